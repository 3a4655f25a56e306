// Any bytes decoded by each model's TIME/NEXT table (Legacy, F-R, VEDUS-9/6 with its trailer, SUVAL-8, the sealed line's older firmware) end without a fault; only the F-R table raises, and only its parse-error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>

#include "FuzzDevice.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/DeviceDARBEN3FN.h"
#include "instruments/DeviceTaggedArchive.h"

// Input: a byte choosing the table, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const mrl::TArchiveBSpec* specs[] = {
      mrl::kDARBEN3F8LegacySpec.Firmware[0].Archive->B,
      mrl::kDARBEN3FRSpec.Archive.B,
      mrl::kBlockVEDUS96Spec.Archive.B,
      mrl::kSUVAL8LRBSpec.Archive.B,
      mrl::kDARBEN3F6NSpec.Firmware[0].Archive->B,
  };
  const std::size_t which = data[0] % 5;
  const mrl::TArchiveBSpec& spec = *specs[which];
  auto progress = [](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
  };
  try {
    mrl::ParseArchiveB(mrl::fuzz::FuzzDevice((data[0] & 4) != 0), spec, std::span<const uint8_t>(data + 1, size - 1),
                       progress);
  } catch (const std::runtime_error& e) {
    if (which != 1 || std::string(e.what()) != mrl::LoadResString(mrl::rsFRStatisticParseError)) std::abort();
  }
  return 0;
}
