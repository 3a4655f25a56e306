// Any byte stream received on a Modbus TCP connection is framed and checked without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "communication/ModbusFraming.h"

// Input: unit, function, count (two bytes, high first), then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t unit = data[0], function = data[1];
  const uint16_t count = static_cast<uint16_t>(data[2] << 8 | data[3]);
  const uint8_t* stream = data + 4;
  size_t left = size - 4;
  for (;;) {
    size_t frameSize = 0;
    const auto state = mrl::ModbusTCPFrameAt(stream, left, frameSize);
    if (state != mrl::TModbusTCPFrameState::Complete) break;
    if (frameSize > left || frameSize <= mrl::kModbusTCPHeaderSize ||
        frameSize > mrl::kModbusTCPHeaderSize + mrl::kModbusTCPMaxLength)
      std::abort();
    (void)mrl::ModbusTCPTransactionOf(stream);
    const uint8_t* body = stream + mrl::kModbusTCPHeaderSize;
    const size_t bodySize = frameSize - mrl::kModbusTCPHeaderSize;
    const mrl::TModbusReply reply = mrl::ModbusTCPCheckReply(body, bodySize, unit, function, count);
    if (reply.Kind == mrl::TModbusReplyKind::Data && reply.Data.size() + 3 > bodySize) std::abort();
    if (reply.Kind == mrl::TModbusReplyKind::Exception && reply.Data.size() != 1) std::abort();
    if (reply.Kind == mrl::TModbusReplyKind::Retry) std::abort();
    stream += frameSize;
    left -= frameSize;
  }
  return 0;
}
