// TEMP stand-in for the event journal until it lands on main.
#include "core/Journal.h"

#include "core/Device.h"

namespace mrl {

TJournal* Journal = nullptr;

void TJournal::JournalDeviceDatabaseInitializationException(const TDevice& aDevice, std::string_view aMessage) {
  if (Sink) Sink("DatabaseInitializationException " + aDevice.Name() + " " + std::string(aMessage));
}
void TJournal::JournalParameterThresholdViolated(const TParameter& aParameter, const TThreshold& aThreshold) {
  if (Sink) Sink("Violated " + aParameter.Name() + " " + aThreshold.SymbolicDescription());
}
void TJournal::JournalParameterThresholdNormalized(const TParameter& aParameter, const TThreshold& aThreshold) {
  if (Sink) Sink("Normalized " + aParameter.Name() + " " + aThreshold.SymbolicDescription());
}

}  // namespace mrl
