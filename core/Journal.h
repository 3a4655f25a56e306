#pragma once
// TEMP stand-in for the event journal until it lands on main: records the
// reports the device model makes so its tests can see them.
#include <functional>
#include <string>
#include <string_view>

namespace mrl {

class TDevice;
class TParameter;
class TThreshold;

enum class TSeverity { Info = 0, Warning = 1, Error = 2 };

class TJournal {
 public:
  void JournalDeviceDatabaseInitializationException(const TDevice& aDevice, std::string_view aMessage);
  void JournalParameterThresholdViolated(const TParameter& aParameter, const TThreshold& aThreshold);
  void JournalParameterThresholdNormalized(const TParameter& aParameter, const TThreshold& aThreshold);
  std::function<void(const std::string&)> Sink;
};

extern TJournal* Journal;

}  // namespace mrl
