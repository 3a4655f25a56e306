// Decoding of instrument memory into maker's-protocol values: offsets, sizes,
// shifts and masks taken from the input never read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/TalvoParameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Header: offset (int64), size (int32), unsigned flag, shift, mask (uint64);
  // the rest is the memory image.
  constexpr size_t header = 8 + 4 + 1 + 1 + 8;
  if (size < header) return 0;
  int64_t offset = 0;
  int32_t valueSize = 0;
  uint64_t mask = 0;
  std::memcpy(&offset, data, 8);
  std::memcpy(&valueSize, data + 8, 4);
  const bool isUnsigned = (data[12] & 1) != 0;
  const uint8_t shift = data[13];
  std::memcpy(&mask, data + 14, 8);
  const std::span<const uint8_t> memory(data + header, size - header);

  // Small offsets and sizes reach the interesting cases more often.
  for (const int64_t o : {offset, offset & 0x0F}) {
    for (const int32_t s : {valueSize, valueSize & 0x0F}) {
      int64_t integer = 0;
      if (mrl::DecodeTalvoInteger(memory, o, s, isUnsigned, shift, mask, integer) == mrl::TTalvoDecodeResult::Ok &&
          (o < 0 || static_cast<uint64_t>(o) + static_cast<uint64_t>(s) > memory.size()))
        __builtin_trap();
      double value = 0.0;
      if (mrl::DecodeTalvoDouble(memory, o, s, value) == mrl::TTalvoDecodeResult::Ok &&
          (o < 0 || static_cast<uint64_t>(o) + static_cast<uint64_t>(s) > memory.size()))
        __builtin_trap();
    }
  }
  return 0;
}
