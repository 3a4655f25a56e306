// Any bytes decoded as memory-image records end without a fault and never read outside a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzDevice.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "instruments/ArchiveEngines.h"

namespace {
const mrl::TResourceString* const kTexts[] = {&mrl::rsSensorFailure, &mrl::rsBelowLowLimit, &mrl::rsAboveHighLimit};
}  // namespace

// Input: a record-size byte, then the records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Small records put some parameters' values and status bytes outside the
  // record: they must be skipped, not read.
  const int32_t recordSize = 8 + data[0] % 64 * 4;
  const mrl::TArchiveDSpec spec{recordSize, recordSize - 4, true, recordSize / 2, 0xF7, kTexts};
  mrl::TByteArraySource source(std::span<const uint8_t>(data + 1, size - 1));
  if (!mrl::ParseArchiveD(mrl::fuzz::FuzzDevice(data[0] & 128), spec, source, {})) std::abort();
  return 0;
}
