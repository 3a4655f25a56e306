#pragma once
// Little-endian words in byte buffers: the order in which the maker's
// instruments lay out their memory, records and binary frames. The caller
// has checked that the bytes are there.
#include <cstdint>
#include <cstring>

namespace mrl {

inline uint16_t LoadU16(const uint8_t* aBytes) {
  return static_cast<uint16_t>(aBytes[0] | aBytes[1] << 8);
}

inline uint32_t LoadU32(const uint8_t* aBytes) {
  return static_cast<uint32_t>(aBytes[0]) | static_cast<uint32_t>(aBytes[1]) << 8 |
         static_cast<uint32_t>(aBytes[2]) << 16 | static_cast<uint32_t>(aBytes[3]) << 24;
}

// An IEEE 754 single stored as a little-endian word.
inline float LoadF32(const uint8_t* aBytes) {
  const uint32_t bits = LoadU32(aBytes);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

inline void StoreU16(uint8_t* aBytes, uint16_t aValue) {
  aBytes[0] = static_cast<uint8_t>(aValue);
  aBytes[1] = static_cast<uint8_t>(aValue >> 8);
}

inline void StoreU32(uint8_t* aBytes, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aBytes[i] = static_cast<uint8_t>(aValue >> (8 * i));
}

}  // namespace mrl
