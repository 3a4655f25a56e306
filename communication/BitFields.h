#pragma once
// Single bits and runs of bits in byte buffers, for control and status words.
// Bit 0 is the least significant bit of byte 0; bit n is bit (n mod 8) of
// byte (n div 8). The caller keeps the bit numbers inside its buffer; a field
// spans at most 32 bits.
#include <cstdint>

namespace mrl {

bool GetBit(const void* aBuffer, uint16_t aBit);
// Sets or clears one bit; the other bits of its byte stay as they are.
void SetBit(void* aBuffer, uint16_t aBit, bool aValue);

// Bit (b - aFirst) of the result is bit b of the buffer, for b from aFirst to
// aLast; 0 when aLast is below aFirst.
uint32_t GetBits(const void* aBuffer, uint8_t aFirst, uint8_t aLast);
uint32_t GetBits(void* aBuffer, uint8_t aFirst, uint8_t aLast);
uint32_t GetBits(const void* aBuffer, uint16_t aFirst, uint16_t aLast);

// Writes the low (aLast - aFirst + 1) bits of aValue into bits aFirst to aLast;
// nothing when aLast is below aFirst.
void SetBits(void* aBuffer, uint8_t aFirst, uint8_t aLast, uint8_t aValue);
void SetBits(void* aBuffer, uint16_t aFirst, uint16_t aLast, uint32_t aValue);

}  // namespace mrl
