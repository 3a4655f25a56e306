#pragma once
// The journal reports the device model makes. The event journal fills these
// in when it starts; while a report is not set, nothing is reported. Set them
// on the main thread before any polling starts; they are called from the
// polling threads.
#include <functional>
#include <string>

namespace mrl {

class TDevice;
class TParameter;
class TThreshold;

struct TDeviceModelJournal {
  std::function<void(const TParameter& aParameter, const TThreshold& aThreshold)> ParameterThresholdViolated;
  std::function<void(const TParameter& aParameter, const TThreshold& aThreshold)> ParameterThresholdNormalized;
  std::function<void(const TDevice& aDevice, const std::string& aMessage)> DeviceDatabaseInitializationException;
};

TDeviceModelJournal& DeviceModelJournal();

}  // namespace mrl
