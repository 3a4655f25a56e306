#pragma once
// The order in which MRLService starts and stops its subsystems. Each
// subsystem is a named object with start and stop; a subsystem not built into
// this program is left out of the list, so the order holds as they arrive.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ProcessObjects.h"

namespace mrl {

struct TServiceSubsystem {
  std::function<void()> Start;
  std::function<void()> Stop;
};

// Names in start order.
const std::vector<std::string>& ServiceStartOrder();
// Names in stop order (not the reverse of the start: the clients and the
// exporter stop after the devices, the journal after them).
const std::vector<std::string>& ServiceStopOrder();

// Fills the steps in start order with the subsystems there are, each with
// its rank of the stop order.
void AddServiceSubsystems(TProcessSteps& aSteps, const std::map<std::string, TServiceSubsystem>& aSubsystems);

}  // namespace mrl
