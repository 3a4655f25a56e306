/*
 * Lists the core's kinds and registers them after naming the core units. The unit calls run once
 * per process, while RegisterKinds runs on each call and can so bring back kinds cut from the
 * registries.
 */
#include "core/CoreClasses.h"

#include <mutex>

#include "core/CalculatedParameters.h"
#include "core/CoreUnits.h"
#include "core/Parameter.h"
#include "core/TalvoParameter.h"

namespace mrl {

const TKindList& CoreKinds() {
  static const TKindList kinds{
      TTalvoDoubleParameter::StaticClass(),
      TTalvoIntegerParameter::StaticClass(),
      TCalculatedDoubleParameter::StaticClass(),
  };
  return kinds;
}

void RegisterCoreClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    units::ThresholdUnit();
    units::ParameterUnit();
    units::ChannelUnit();
    units::DeviceUnit();
    units::CommunicationTerminalUnit();
    units::DeviceTypesUnit();
    units::CalculatedParametersUnit();
  });
  RegisterKinds(CoreKinds());
}

}  // namespace mrl
