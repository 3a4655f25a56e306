#pragma once
// The monitoring screens' part of the station: the screens of the
// configuration folder, loaded once the devices are, and served to the web
// server (its image, downloads and image-map areas) and to the reports.
#include <functional>
#include <string>

#include "core/ProcessObjects.h"

namespace mrl {

class TMonitoringFrameModel;

// Adds the step "monitorings"; aError gets a file that could not be read.
void AddMonitoringSteps(TProcessSteps& aSteps, std::function<void(const std::string&)> aError);
// The screens loaded (main thread).
std::vector<TMonitoringFrameModel*> StationMonitoringFrames();

}  // namespace mrl
