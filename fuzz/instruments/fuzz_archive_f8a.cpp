// Any bytes decoded as the DARBEN-3 F 8-A's 16-byte f32 records end without a fault and with progress in 0..100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzDevice.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/DeviceDARBEN3F8A.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto progress = [](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
  };
  const mrl::TArchiveCSpec& spec = *mrl::kDARBEN3F8ASpec.Archive.C;
  mrl::ParseArchiveC(mrl::fuzz::FuzzDevice(size % 2 == 0), spec, std::span<const uint8_t>(data, size), progress);
  return 0;
}
