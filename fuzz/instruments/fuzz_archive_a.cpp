// Any bytes decoded as a marker/data archive (the portable line's 8-byte and 16-byte records) end without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzDevice.h"
#include "instruments/ArchiveEngines.h"

// Input: a selector byte (record layout), then the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> archive(data + 1, size - 1);
  int reports = 0;
  auto progress = [&reports](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
    ++reports;
  };
  switch (data[0] % 3) {
    case 0: {
      const bool ok = mrl::ParseArchiveA(mrl::fuzz::FuzzDevice(false), *mrl::kDARBEN3F8Spec.Archive.A, archive, progress);
      // A row needs a whole record.
      if (ok && archive.size() < 8) std::abort();
      break;
    }
    case 1:
      mrl::ParseArchiveA(mrl::fuzz::FuzzDevice(false), *mrl::kZUNAR6LKSpec.Archive.A, archive, progress);
      break;
    default:
      if (!mrl::ParseArchiveA(mrl::fuzz::FuzzDevice(data[0] & 4), *mrl::kDARBEN3LSpec.Archive.A, archive, progress))
        std::abort();  // this model's decoder is true whatever it reads
  }
  if (static_cast<size_t>(reports) > archive.size() / 4 + 1) std::abort();
  return 0;
}
