#pragma once
// Modbus read requests and the checks of their replies, as pure functions over
// bytes: the RTU, ASCII and TCP framings of one six-byte read body (address,
// function, start register, register count). The transports send what these
// build and hand what they receive back to them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mrl {

using TBytes = std::vector<uint8_t>;

// Modbus CRC-16 (polynomial 0xA001 reflected, start 0xFFFF); written low
// byte first. An empty array gives 0xFFFF.
uint16_t ModbusCRC16(const uint8_t* aData, size_t aSize);
inline uint16_t ModbusCRC16(const TBytes& aData) { return ModbusCRC16(aData.data(), aData.size()); }
// Two's complement of the 8-bit sum; 0 for an empty array.
uint8_t ModbusLRC(const uint8_t* aData, size_t aSize);
inline uint8_t ModbusLRC(const TBytes& aData) { return ModbusLRC(aData.data(), aData.size()); }

// The six-byte read body.
TBytes ModbusTCPBody(uint8_t aUnitID, uint8_t aFunction, uint16_t aRegister, uint16_t aCount);
// The 6-byte MBAP header: transaction, protocol, length, each high byte first.
TBytes ModbusTCPHeader(uint16_t aTransactionID, uint16_t aProtocolID, uint16_t aLength);
// Header plus body (12 bytes).
TBytes ModbusTCPRequest(uint16_t aTransactionID, uint16_t aProtocolID, uint8_t aUnitID,
                        uint8_t aFunction, uint16_t aRegister, uint16_t aCount);
// Body plus CRC, low byte first (8 bytes).
TBytes ModbusRTURequest(uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister, uint16_t aCount);
// ":" + body and LRC in upper-case hexadecimal + CR LF (17 characters).
std::string ModbusASCIIRequest(uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister,
                               uint16_t aCount);

// What one received reply means for a read.
enum class TModbusReplyKind {
  Data,       // a normal reply: Data holds the data bytes
  Exception,  // the slave's exception reply: Data holds the one exception code
  Retry,      // this attempt failed, another request may be sent
  Fail,       // the read fails at once, no retry
};
struct TModbusReply {
  TModbusReplyKind Kind = TModbusReplyKind::Fail;
  TBytes Data;
};

// Register counts the serial framings accept: the byte count is one byte.
constexpr uint16_t kModbusMaxSerialRegisters = 127;

// RTU: how many bytes the frame received so far will have in all; 0 while
// that is not known yet (fewer than 3 bytes). An exception reply has 5 bytes,
// a normal one 5 plus its byte count.
size_t ModbusRTUExpectedLength(const uint8_t* aFrame, size_t aSize, uint8_t aFunction);
// RTU: the check of a whole received frame (CRC included).
TModbusReply ModbusRTUCheckReply(const uint8_t* aFrame, size_t aSize, uint8_t aSlaveID,
                                 uint8_t aFunction, uint16_t aCount);

// ASCII: whether the text received so far is a whole reply: ":", at least 8
// hexadecimal digits of either case, CR LF, nothing else.
bool ModbusASCIIReplyComplete(const std::string& aText);
// ASCII: the check of a whole reply text (":" ... CR LF).
TModbusReply ModbusASCIICheckReply(const std::string& aText, uint8_t aSlaveID, uint8_t aFunction,
                                   uint16_t aCount);

// TCP framing of a received stream.
constexpr size_t kModbusTCPHeaderSize = 6;
constexpr uint16_t kModbusTCPMaxLength = 254;  // unit identifier + the largest PDU
enum class TModbusTCPFrameState { NeedMore, Complete, Bad };
// Looks at the start of a received stream: Complete with aFrameSize (header
// plus what the length field counts) when a whole frame is there; Bad when
// the header cannot start a Modbus TCP frame (protocol not 0, length 0 or
// beyond the largest frame).
TModbusTCPFrameState ModbusTCPFrameAt(const uint8_t* aData, size_t aSize, size_t& aFrameSize);
uint16_t ModbusTCPTransactionOf(const uint8_t* aFrame);
// TCP: the check of a reply body (what follows the header): unit, function,
// byte count, data. The byte count must fit the body and, for the read
// functions 1 to 4, match the quantity asked for (coils and discrete inputs
// pack eight to a byte). No retry in this framing: Retry never comes back.
TModbusReply ModbusTCPCheckReply(const uint8_t* aBody, size_t aSize, uint8_t aUnitID,
                                 uint8_t aFunction, uint16_t aCount);

}  // namespace mrl
