#pragma once
// Modbus RTU and Modbus ASCII reads over a serial port, as a read-only
// master: one request per read, the reply checked and retried as each
// framing allows.
//
// Results of a read: True with the data bytes; False with one byte (the
// slave's exception code); False with no data (no reply, a damaged reply, or
// one that fails the checks). Nothing raises for a line fault.
#include <cstdint>
#include <string>

#include "communication/ModbusFraming.h"
#include "platform/SerialPort.h"

namespace mrl {

// How long a serial read waits for a reply.
constexpr int kModbusSerialReplyTimeoutMs = 500;

// Opens and configures the port; aHandle is closed first. An empty port name
// fails at once.
bool ModbusRTUOpen(const std::string& aPort, int aSpeed, uint8_t aDataBits, uint8_t aParity,
                   uint8_t aStopBits, TSerialPort& aHandle);
bool ModbusRTUClose(TSerialPort& aHandle);
bool ModbusASCIIOpen(const std::string& aPort, int aSpeed, uint8_t aDataBits, uint8_t aParity,
                     uint8_t aStopBits, TSerialPort& aHandle);
bool ModbusASCIIClose(TSerialPort& aHandle);

// At most 4 requests: a reply from another slave or with a byte count that
// does not fit is retried; no reply or a CRC error ends the read at once.
bool ModbusRTURead(TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister,
                   uint16_t aCount, TBytes& aData, int aTimeoutMs = kModbusSerialReplyTimeoutMs);

// At most 4 requests: an LRC error, an odd digit count, another slave or a
// byte count that does not fit is retried; no reply ends the read at once.
bool ModbusASCIIRead(TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction,
                     uint16_t aRegister, uint16_t aCount, TBytes& aData,
                     int aTimeoutMs = kModbusSerialReplyTimeoutMs);

}  // namespace mrl
