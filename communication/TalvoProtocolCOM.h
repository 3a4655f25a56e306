#pragma once
// The maker's serial ASCII protocol on a serial port: opening and setting up
// the port, sending and receiving frames, and the read, write and identify
// operations with their blocks, attempts and port lock.
//
// Every operation takes the port lock (resource identifier: the port name as
// configured), opens the port, exchanges, closes it and releases the lock,
// on every path out. Nothing is kept between operations. Failures of the line
// or the protocol give false; nothing is thrown for them.
//
// Port names are device paths ("/dev/ttyUSB0", a pty path) or names in /dev.
#include <cstdint>
#include <string>

#include "platform/SerialPort.h"

namespace mrl {

// Timing of one exchange: up to kCOMAttempts attempts, each waiting for its
// reply kCOMReceiveCycles x kCOMCyclePauseMs from the send. The exchange
// itself is the maker's exchange of TalvoExchange.h with the serial table.
inline constexpr int kCOMAttempts = 3;
inline constexpr int kCOMReceiveCycles = 12;
inline constexpr int kCOMCyclePauseMs = 25;
inline constexpr int kCOMOpenAttempts = 3;

// Opens the port raw and exclusive with the speed, 8 data bits, no parity,
// one stop bit, DTR and RTS off. An empty name fails. Only the opening decides
// the result.
bool OpenCOMPort(const std::string& aPort, uint32_t aSpeed, TSerialPort& aHandle);
void CloseCOMPort(TSerialPort& aHandle);
// Appends what is waiting on the line, in up to 3 passes when the first gets
// nothing; true when at least one byte came.
bool ReadCOMAvailable(TSerialPort& aHandle, std::string& aData);
// Sends aText followed by its checksum and CR.
bool SendCOMFrame(TSerialPort& aHandle, const std::string& aText);
// Assembles one reply within aCycles receive cycles of kCOMCyclePauseMs from
// the call, checking it as each piece arrives. aReply is the framed text
// without checksum, starting with "!" or "?".
bool ReceiveCOMFrame(TSerialPort& aHandle, std::string& aReply, int aCycles);

// Why the last operation of the calling thread could not open its port (an
// unknown baud rate names the rate); empty when it opened.
const std::string& LastCOMError();

// aCount bytes of area aMem from memory address aAddr of the instrument at
// device address aAddress, in blocks of aBlock bytes (brought into 1..255).
// After a failure aData may hold the blocks read before it. A count of 0 fails.
bool ExchangeCOMRead(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, char aMem, uint32_t aAddr,
                     uint8_t* aData, uint32_t aCount, uint16_t aBlock);
bool ExchangeCOMWrite(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, char aMem, uint32_t aAddr,
                      const uint8_t* aData, uint32_t aCount, uint16_t aBlock);
// The identification text (UTF-8 from code page 1251).
bool ExchangeCOMIDRead(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, std::string& aIDString);
// The identification for the instrument search: after each request a fixed
// wait of aDelay ms, then one read of what came. An open line (only 0xFF
// bytes) yields nothing.
bool ExchangeCOMIDReadDelayed(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, std::string& aIDString,
                              uint32_t aDelay);

}  // namespace mrl
