#pragma once
// Time conversions the data windows share.
#include <cstdint>

namespace mrl {

// Unix milliseconds to whole seconds, halves to even (1500 -> 2, 2500 -> 2).
inline int64_t RoundMsToSeconds(int64_t aMs) {
  int64_t q = aMs / 1000;
  int64_t rem = aMs % 1000;
  if (rem < 0) {
    rem += 1000;
    --q;
  }
  if (rem > 500 || (rem == 500 && (q % 2 != 0))) ++q;
  return q;
}

}  // namespace mrl
