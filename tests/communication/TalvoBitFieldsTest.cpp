// Bits and runs of bits are read and written in byte buffers, bit 0 being the lowest bit of byte 0.
#include <gtest/gtest.h>

#include <cstdint>

#include "communication/BitFields.h"

namespace mrl {
namespace {

TEST(BitFields, SingleBitsLeaveTheirNeighbours) {
  uint8_t buffer[3] = {0x00, 0xFF, 0x00};
  EXPECT_FALSE(GetBit(buffer, 0));
  EXPECT_TRUE(GetBit(buffer, 8));
  EXPECT_TRUE(GetBit(buffer, 15));
  SetBit(buffer, 17, true);
  SetBit(buffer, 9, false);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0xFD);
  EXPECT_EQ(buffer[2], 0x02);
}

TEST(BitFields, RunsOfBits) {
  const uint8_t status = 0x30;
  EXPECT_EQ(GetBits(&status, uint8_t{4}, uint8_t{5}), 3u);
  EXPECT_EQ(GetBits(&status, uint8_t{5}, uint8_t{4}), 0u);  // last below first
  uint8_t writable = 0x30;
  EXPECT_EQ(GetBits(&writable, uint8_t{3}, uint8_t{5}), 6u);

  // Clearing bits 12 to 13 of a 32-bit control word touches nothing else.
  uint32_t word = 0xFFFFFFFFu;
  SetBits(&word, uint16_t{12}, uint16_t{13}, 0u);
  EXPECT_EQ(word, 0xFFFFCFFFu);
  SetBits(&word, uint16_t{4}, uint16_t{5}, 0u);
  EXPECT_EQ(word, 0xFFFFCFCFu);

  // A field across a byte boundary, and one spanning all 32 bits.
  uint8_t bytes[5] = {};
  SetBits(bytes, uint16_t{6}, uint16_t{13}, 0xA5u);
  EXPECT_EQ(GetBits(static_cast<const void*>(bytes), uint16_t{6}, uint16_t{13}), 0xA5u);
  EXPECT_EQ(bytes[0], 0x40);
  EXPECT_EQ(bytes[1], 0x29);
  SetBits(bytes, uint16_t{8}, uint16_t{39}, 0x89ABCDEFu);
  EXPECT_EQ(GetBits(static_cast<const void*>(bytes), uint16_t{8}, uint16_t{39}), 0x89ABCDEFu);
  EXPECT_EQ(bytes[0], 0x40);  // below the field
  SetBits(bytes, uint16_t{9}, uint16_t{8}, 0u);  // last below first: nothing
  EXPECT_EQ(GetBits(static_cast<const void*>(bytes), uint16_t{8}, uint16_t{39}), 0x89ABCDEFu);

  // The 8-bit form writes only the field's width of the value.
  uint8_t small = 0x00;
  SetBits(&small, uint8_t{2}, uint8_t{3}, uint8_t{0xFF});
  EXPECT_EQ(small, 0x0C);
}

}  // namespace
}  // namespace mrl
