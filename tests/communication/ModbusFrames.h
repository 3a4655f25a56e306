// Request and reply frames the Modbus tests build by hand.
#pragma once

#include "communication/ModbusFraming.h"

namespace mrl::test {

// The frame with its RTU checksum appended, low byte first.
inline TBytes WithCRC(TBytes aFrame) {
  const uint16_t crc = ModbusCRC16(aFrame);
  aFrame.push_back(static_cast<uint8_t>(crc));
  aFrame.push_back(static_cast<uint8_t>(crc >> 8));
  return aFrame;
}

}  // namespace mrl::test
