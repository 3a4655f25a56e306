/*
 * Reads and writes bit fields one bit at a time, so a field may start at any bit and cross byte
 * boundaries on hosts of either byte order. The range functions loop over GetBit and SetBit; their
 * 8-bit overloads widen the arguments and forward to the 16-bit ones.
 */
#include "communication/BitFields.h"

namespace mrl {

bool GetBit(const void* aBuffer, uint16_t aBit) {
  const auto* bytes = static_cast<const uint8_t*>(aBuffer);
  return (bytes[aBit / 8] >> (aBit % 8)) & 1u;
}

void SetBit(void* aBuffer, uint16_t aBit, bool aValue) {
  auto* bytes = static_cast<uint8_t*>(aBuffer);
  const uint8_t mask = static_cast<uint8_t>(1u << (aBit % 8));
  if (aValue)
    bytes[aBit / 8] |= mask;
  else
    bytes[aBit / 8] &= static_cast<uint8_t>(~mask);
}

uint32_t GetBits(const void* aBuffer, uint16_t aFirst, uint16_t aLast) {
  uint32_t result = 0;
  if (aLast < aFirst) return 0;
  // Wider fields than the value would shift past its top.
  const unsigned count = aLast - aFirst + 1u > 32u ? 32u : aLast - aFirst + 1u;
  // With aFirst 6 and aLast 9, count is 4: bits 6 and 7 of byte 0 land in result bits 0 and 1,
  // bits 0 and 1 of byte 1 in result bits 2 and 3.
  for (unsigned i = 0; i < count; ++i)
    if (GetBit(aBuffer, static_cast<uint16_t>(aFirst + i))) result |= 1u << i;
  return result;
}

uint32_t GetBits(const void* aBuffer, uint8_t aFirst, uint8_t aLast) {
  return GetBits(aBuffer, static_cast<uint16_t>(aFirst), static_cast<uint16_t>(aLast));
}

uint32_t GetBits(void* aBuffer, uint8_t aFirst, uint8_t aLast) {
  // Without the cast, void* would match this overload better and the 16-bit arguments the other
  // one, which makes the call ambiguous.
  return GetBits(static_cast<const void*>(aBuffer), static_cast<uint16_t>(aFirst), static_cast<uint16_t>(aLast));
}

void SetBits(void* aBuffer, uint16_t aFirst, uint16_t aLast, uint32_t aValue) {
  if (aLast < aFirst) return;
  const unsigned count = aLast - aFirst + 1u > 32u ? 32u : aLast - aFirst + 1u;
  for (unsigned i = 0; i < count; ++i) SetBit(aBuffer, static_cast<uint16_t>(aFirst + i), (aValue >> i) & 1u);
}

// aValue holds eight bits, so a wider field gets zeros from bit aFirst + 8 up.
void SetBits(void* aBuffer, uint8_t aFirst, uint8_t aLast, uint8_t aValue) {
  SetBits(aBuffer, static_cast<uint16_t>(aFirst), static_cast<uint16_t>(aLast), static_cast<uint32_t>(aValue));
}

}  // namespace mrl
