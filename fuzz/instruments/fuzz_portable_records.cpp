// Any bytes decoded as the internal records of each portable profile, and as line blocks or snapshots, end without a fault and within the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzDevice.h"
#include "instruments/PortableStatistic.h"

// Input: a selector byte (profile and parser), then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  int reports = 0;
  auto progress = [&reports](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
    ++reports;
  };
  const mrl::TPortableProfile* profiles[] = {&mrl::kPortableProfileDARBEN3L3, &mrl::kPortableProfileZUNAR6LK3,
                                             &mrl::kPortableProfileDARBEN3F1, &mrl::kPortableProfileDARBEN3F13,
                                             &mrl::kPortableProfileDARBEN3F43};
  const mrl::TPortableProfile& profile = *profiles[(data[0] >> 2) % 5];
  mrl::TDevice& device = mrl::fuzz::FuzzDevice(data[0] & 0x80);
  switch (data[0] & 3) {
    case 0: {
      const bool ok = mrl::ParseInternalRecords(device, bytes, profile, progress);
      if (ok && !profile.Records->AlwaysTrue && bytes.size() < 8) std::abort();  // a row needs a record
      if (static_cast<size_t>(reports) > bytes.size() / 4 + 1) std::abort();
      break;
    }
    case 1:
      mrl::ParseSDCardTextBlocks(device, bytes, profile, progress);
      if (static_cast<size_t>(reports) > bytes.size() / 128) std::abort();
      break;
    default:
      if (mrl::ParseSnapshots(device, bytes, progress) && bytes.size() < 72) std::abort();
  }
  return 0;
}
