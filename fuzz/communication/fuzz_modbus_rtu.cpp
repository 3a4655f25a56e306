// Any bytes received as an RTU reply are checked without a fault, and only a reply of the asked size passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "communication/ModbusFraming.h"

// Input: slave, function, register count, then the received frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t slave = data[0], function = data[1];
  const uint16_t count = data[2];
  const uint8_t* frame = data + 3;
  const size_t n = size - 3;
  const size_t expected = mrl::ModbusRTUExpectedLength(frame, n, function);
  if (n >= 3 && (expected < 5 || expected > 260)) std::abort();
  const mrl::TModbusReply reply = mrl::ModbusRTUCheckReply(frame, n, slave, function, count);
  switch (reply.Kind) {
    case mrl::TModbusReplyKind::Data:
      if (reply.Data.size() != 2u * count || reply.Data.size() + 5 > n) std::abort();
      if (mrl::ModbusCRC16(frame, n - 2) != (frame[n - 2] | frame[n - 1] << 8)) std::abort();
      break;
    case mrl::TModbusReplyKind::Exception:
      if (reply.Data.size() != 1 || frame[1] == function) std::abort();
      break;
    default:
      if (!reply.Data.empty()) std::abort();
  }
  return 0;
}
