#pragma once
// Per-value status bytes: several models keep one status byte beside each
// measured value, tested in a fixed bit order where the first set bit names
// the fault. The order and texts are each model's table.
#include <cstdint>
#include <span>

#include "core/LanguageManager.h"

namespace mrl {

struct TValueStatusBit {
  int Bit;
  const TResourceString* Text;
};

// The text of the first set bit of aStatus in table order; null when none.
inline const TResourceString* FirstValueFault(std::span<const TValueStatusBit> aTable, uint8_t aStatus) {
  for (const TValueStatusBit& b : aTable)
    if (b.Bit >= 0 && b.Bit < 8 && (aStatus >> b.Bit & 1u) != 0) return b.Text;
  return nullptr;
}

}  // namespace mrl
