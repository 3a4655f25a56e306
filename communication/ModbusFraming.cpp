/*
 * Builds read requests and judges replies for three framings that share one body layout. The
 * serial checks first remove their framing and verify the checksum, then both end in
 * CheckSerialPDU; the TCP check works on a body whose header ModbusTCPFrameAt has already
 * measured. No state is kept between calls, so the caller must supply the same address, function
 * and count for the check as for the request.
 */
#include "communication/ModbusFraming.h"

namespace mrl {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for a character that is no hexadecimal digit, which ModbusASCIIReplyComplete uses to
// reject text before any digits are combined.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The common part of the serial framings once the framing is off: address,
// function, byte count, data.
TModbusReply CheckSerialPDU(const uint8_t* aPDU, size_t aSize, uint8_t aSlaveID,
                            uint8_t aFunction, uint16_t aCount) {
  TModbusReply reply;
  // Address, function and the third byte are read below without further checks, so all three must
  // be present.
  if (aSize < 3) {
    reply.Kind = TModbusReplyKind::Fail;
    return reply;
  }
  // An answer from another address says nothing about this read, so the request may be sent again.
  if (aPDU[0] != aSlaveID) {
    reply.Kind = TModbusReplyKind::Retry;
    return reply;
  }
  // In an exception reply the third byte is the exception code, not a byte count: a read with
  // function 3 may be answered with 0x83 and code 2. This test must come before the byte count is
  // used.
  if (aPDU[1] != aFunction) {
    reply.Kind = TModbusReplyKind::Exception;
    reply.Data.assign(1, aPDU[2]);
    return reply;
  }
  // Two registers need a byte count of 4 and at least 7 bytes in all. Bytes beyond the count are
  // tolerated and do not reach Data.
  const size_t byteCount = aPDU[2];
  if (byteCount != 2u * aCount || aSize < byteCount + 3) {
    reply.Kind = TModbusReplyKind::Retry;
    return reply;
  }
  reply.Kind = TModbusReplyKind::Data;
  reply.Data.assign(aPDU + 3, aPDU + 3 + byteCount);
  return reply;
}

}  // namespace

uint16_t ModbusCRC16(const uint8_t* aData, size_t aSize) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < aSize; ++i) {
    crc ^= aData[i];
    // The reflected form works from the low bit: the bit shifted out decides whether the
    // polynomial is mixed in.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

uint8_t ModbusLRC(const uint8_t* aData, size_t aSize) {
  uint8_t sum = 0;
  for (size_t i = 0; i < aSize; ++i) sum = static_cast<uint8_t>(sum + aData[i]);
  // Adding the LRC to the sum gives 0 modulo 256. The bytes 01 03 00 00 00 0A sum to 0x0E, so the
  // LRC is 0xF2.
  return static_cast<uint8_t>(-sum);
}

TBytes ModbusTCPBody(uint8_t aUnitID, uint8_t aFunction, uint16_t aRegister, uint16_t aCount) {
  return {aUnitID,
          aFunction,
          static_cast<uint8_t>(aRegister >> 8),
          static_cast<uint8_t>(aRegister),
          static_cast<uint8_t>(aCount >> 8),
          static_cast<uint8_t>(aCount)};
}

TBytes ModbusTCPHeader(uint16_t aTransactionID, uint16_t aProtocolID, uint16_t aLength) {
  return {static_cast<uint8_t>(aTransactionID >> 8), static_cast<uint8_t>(aTransactionID),
          static_cast<uint8_t>(aProtocolID >> 8),    static_cast<uint8_t>(aProtocolID),
          static_cast<uint8_t>(aLength >> 8),        static_cast<uint8_t>(aLength)};
}

TBytes ModbusTCPRequest(uint16_t aTransactionID, uint16_t aProtocolID, uint8_t aUnitID,
                        uint8_t aFunction, uint16_t aRegister, uint16_t aCount) {
  TBytes body = ModbusTCPBody(aUnitID, aFunction, aRegister, aCount);
  // The length field counts the body alone, six bytes here, and not the header itself.
  TBytes request = ModbusTCPHeader(aTransactionID, aProtocolID, static_cast<uint16_t>(body.size()));
  request.insert(request.end(), body.begin(), body.end());
  return request;
}

TBytes ModbusRTURequest(uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister, uint16_t aCount) {
  TBytes request = ModbusTCPBody(aSlaveID, aFunction, aRegister, aCount);
  // The CRC covers the address too and must be taken before its own bytes are appended. Its byte
  // order is the reverse of that of the register and count fields.
  const uint16_t crc = ModbusCRC16(request);
  request.push_back(static_cast<uint8_t>(crc));
  request.push_back(static_cast<uint8_t>(crc >> 8));
  return request;
}

std::string ModbusASCIIRequest(uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister,
                               uint16_t aCount) {
  TBytes body = ModbusTCPBody(aSlaveID, aFunction, aRegister, aCount);
  // The LRC is taken over the binary bytes, not over the hexadecimal characters sent for them.
  body.push_back(ModbusLRC(body));
  std::string text = ":";
  for (uint8_t b : body) {
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 15];
  }
  text += "\r\n";
  return text;
}

size_t ModbusRTUExpectedLength(const uint8_t* aFrame, size_t aSize, uint8_t aFunction) {
  if (aSize < 3) return 0;
  // Address, function, exception code and two CRC bytes make 5. A normal reply for two registers
  // has 3 + 4 + 2 = 9.
  if (aFrame[1] != aFunction) return 5;
  return 5 + static_cast<size_t>(aFrame[2]);
}

TModbusReply ModbusRTUCheckReply(const uint8_t* aFrame, size_t aSize, uint8_t aSlaveID,
                                 uint8_t aFunction, uint16_t aCount) {
  // A damaged frame is not retried: fewer than 3 bytes besides the CRC, or a
  // CRC that does not match.
  if (aSize < 5) return {TModbusReplyKind::Fail, {}};
  const size_t pduSize = aSize - 2;
  const uint16_t received =
      static_cast<uint16_t>(aFrame[pduSize] | (static_cast<uint16_t>(aFrame[pduSize + 1]) << 8));
  if (ModbusCRC16(aFrame, pduSize) != received) return {TModbusReplyKind::Fail, {}};
  return CheckSerialPDU(aFrame, pduSize, aSlaveID, aFunction, aCount);
}

bool ModbusASCIIReplyComplete(const std::string& aText) {
  const size_t n = aText.size();
  // The length test comes first because it makes the indexing from the end valid. The minimum of
  // 11 is the colon, 8 digits, CR and LF.
  if (n < 11 || aText[0] != ':' || aText[n - 2] != '\r' || aText[n - 1] != '\n') return false;
  for (size_t i = 1; i < n - 2; ++i)
    if (HexValue(aText[i]) < 0) return false;
  return true;
}

TModbusReply ModbusASCIICheckReply(const std::string& aText, uint8_t aSlaveID, uint8_t aFunction,
                                   uint16_t aCount) {
  if (!ModbusASCIIReplyComplete(aText)) return {TModbusReplyKind::Fail, {}};
  const size_t digits = aText.size() - 3;
  // The completeness test does not look at parity, so an odd number of digits is caught here,
  // before pairs are formed.
  if (digits % 2 != 0) return {TModbusReplyKind::Retry, {}};
  TBytes bytes;
  bytes.reserve(digits / 2);
  // The bound stops before CR: for 11 characters, i takes 1, 3, 5 and 7, giving four bytes.
  for (size_t i = 1; i + 1 < aText.size() - 2; i += 2)
    bytes.push_back(static_cast<uint8_t>(HexValue(aText[i]) << 4 | HexValue(aText[i + 1])));
  // At least 8 digits arrived, so the LRC has at least 3 bytes before it.
  const uint8_t lrc = bytes.back();
  bytes.pop_back();
  // Unlike a CRC mismatch in RTU, a wrong LRC allows another request.
  if (ModbusLRC(bytes) != lrc) return {TModbusReplyKind::Retry, {}};
  return CheckSerialPDU(bytes.data(), bytes.size(), aSlaveID, aFunction, aCount);
}

TModbusTCPFrameState ModbusTCPFrameAt(const uint8_t* aData, size_t aSize, size_t& aFrameSize) {
  aFrameSize = 0;
  // The protocol field is tested as soon as its two bytes are there, so a stream that cannot be
  // Modbus TCP is refused without waiting for the rest of the header.
  if (aSize >= 4 && (aData[2] != 0 || aData[3] != 0)) return TModbusTCPFrameState::Bad;
  if (aSize < kModbusTCPHeaderSize) return TModbusTCPFrameState::NeedMore;
  const uint16_t length = static_cast<uint16_t>(aData[4] << 8 | aData[5]);
  if (length == 0 || length > kModbusTCPMaxLength) return TModbusTCPFrameState::Bad;
  // A body with two registers has length 7, so the frame is complete at 13 bytes; until then
  // aFrameSize stays 0.
  if (aSize < kModbusTCPHeaderSize + length) return TModbusTCPFrameState::NeedMore;
  aFrameSize = kModbusTCPHeaderSize + length;
  return TModbusTCPFrameState::Complete;
}

// Reads two bytes unchecked; call it on a frame that has at least those.
uint16_t ModbusTCPTransactionOf(const uint8_t* aFrame) {
  return static_cast<uint16_t>(aFrame[0] << 8 | aFrame[1]);
}

TModbusReply ModbusTCPCheckReply(const uint8_t* aBody, size_t aSize, uint8_t aUnitID,
                                 uint8_t aFunction, uint16_t aCount) {
  TModbusReply reply;
  reply.Kind = TModbusReplyKind::Fail;
  if (aSize < 3 || aBody[0] != aUnitID) return reply;
  if (aBody[1] != aFunction) {
    reply.Kind = TModbusReplyKind::Exception;
    reply.Data.assign(1, aBody[2]);
    return reply;
  }
  const size_t byteCount = aBody[2];
  if (aSize < byteCount + 3) return reply;
  // Rounds up to whole bytes: 10 coils need (10 + 7) / 8 = 2.
  if ((aFunction == 1 || aFunction == 2) && byteCount != (static_cast<size_t>(aCount) + 7) / 8)
    return reply;
  if ((aFunction == 3 || aFunction == 4) && byteCount != 2u * aCount) return reply;
  reply.Kind = TModbusReplyKind::Data;
  reply.Data.assign(aBody + 3, aBody + 3 + byteCount);
  return reply;
}

}  // namespace mrl
