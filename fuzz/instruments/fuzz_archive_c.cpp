// Any bytes decoded as fixed f32 records, with NaN faults or status bytes, end without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzDevice.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "instruments/ArchiveEngines.h"

namespace {
constexpr mrl::TArchiveCField kNaNFields[] = {{0, 0}, {4, 4}, {8, 8}};
constexpr mrl::TArchiveCField kStatusFields[] = {{4, 0, 1}, {8, 4, 2}, {12, 8, 3}};
const mrl::TResourceString* const kTexts[] = {&mrl::rsSensorFailure, nullptr, &mrl::rsBelowLowLimit,
                                              &mrl::rsAboveHighLimit};
}  // namespace

// Input: a layout byte, then the records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> records(data + 1, size - 1);
  const bool status = data[0] & 1;
  const mrl::TArchiveCSpec spec =
      status ? mrl::TArchiveCSpec{16, 0, true, kStatusFields, kTexts, nullptr, false}
             : mrl::TArchiveCSpec{16, 12, (data[0] & 2) != 0, kNaNFields, {}, &mrl::rsSensorFailure, true};
  auto progress = [](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
  };
  const bool any = mrl::ParseArchiveC(mrl::fuzz::FuzzDevice(false), spec, records, progress);
  if (any != (records.size() >= 16)) std::abort();
  return 0;
}
