// Any text received as an ASCII reply is checked without a fault, and only a reply of the asked size passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "communication/ModbusFraming.h"

// Input: slave, function, register count, then the received text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t slave = data[0], function = data[1];
  const uint16_t count = data[2];
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  const bool complete = mrl::ModbusASCIIReplyComplete(text);
  const mrl::TModbusReply reply = mrl::ModbusASCIICheckReply(text, slave, function, count);
  if (!complete && reply.Kind != mrl::TModbusReplyKind::Fail) std::abort();
  switch (reply.Kind) {
    case mrl::TModbusReplyKind::Data:
      if (reply.Data.size() != 2u * count || 2 * (reply.Data.size() + 4) + 3 > text.size()) std::abort();
      break;
    case mrl::TModbusReplyKind::Exception:
      if (reply.Data.size() != 1) std::abort();
      break;
    default:
      if (!reply.Data.empty()) std::abort();
  }
  return 0;
}
