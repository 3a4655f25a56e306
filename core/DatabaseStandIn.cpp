// TEMP stand-in for the device database's write rules until they land on
// main: every poll of a device that writes statistics is "written", and the
// write stores nothing.
#include "core/Device.h"

namespace mrl {

bool TDevice::TimeToWriteToDatabase() { return FWriteStatistic; }

void TDevice::WriteToDatabaseRealTime() {}

}  // namespace mrl
