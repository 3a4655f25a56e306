#include "communication/ModbusSerial.h"

#include <chrono>
#include <thread>

namespace mrl {

namespace {

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point aDeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The longest ASCII reply line: ":" + 2 * (3 + 255 + 1) digits + CR LF.
constexpr size_t kMaxASCIIReply = 1 + 2 * 259 + 2;
// The longest RTU reply frame: 3 + 255 + 2.
constexpr size_t kMaxRTUReply = 260;

constexpr int kMaxAttempts = 4;

bool SerialOpen(const std::string& aPort, int aSpeed, uint8_t aDataBits, uint8_t aParity,
                uint8_t aStopBits, TSerialPort& aHandle) {
  aHandle.Close();
  if (aPort.empty()) return false;
  return aHandle.Open(aPort, ModbusSerialSettings(aSpeed, aDataBits, aParity, aStopBits));
}

bool FinishRead(const TModbusReply& aReply, TBytes& aData) {
  aData.clear();
  if (aReply.Kind == TModbusReplyKind::Data) {
    aData = aReply.Data;
    return true;
  }
  if (aReply.Kind == TModbusReplyKind::Exception) aData = aReply.Data;
  return false;
}

}  // namespace

TSerialPort::TSettings ModbusSerialSettings(int aSpeed, uint8_t aDataBits, uint8_t aParity,
                                            uint8_t aStopBits) {
  TSerialPort::TSettings s;
  s.Speed = aSpeed;
  s.DataBits = aDataBits == 7 ? 7 : 8;
  s.Parity = aParity == 1   ? TSerialPort::TParity::Odd
             : aParity == 2 ? TSerialPort::TParity::Even
                            : TSerialPort::TParity::None;
  s.StopBits = aStopBits == 2 ? 2 : 1;
  return s;
}

bool ModbusRTUOpen(const std::string& aPort, int aSpeed, uint8_t aDataBits, uint8_t aParity,
                   uint8_t aStopBits, TSerialPort& aHandle) {
  return SerialOpen(aPort, aSpeed, aDataBits, aParity, aStopBits, aHandle);
}

bool ModbusRTUClose(TSerialPort& aHandle) { return aHandle.CloseChecked(); }

bool ModbusASCIIOpen(const std::string& aPort, int aSpeed, uint8_t aDataBits, uint8_t aParity,
                     uint8_t aStopBits, TSerialPort& aHandle) {
  return SerialOpen(aPort, aSpeed, aDataBits, aParity, aStopBits, aHandle);
}

bool ModbusASCIIClose(TSerialPort& aHandle) { return aHandle.CloseChecked(); }

bool ModbusRTUReceive(TSerialPort& aHandle, TBytes& aReply, uint8_t aFunction, int aTimeoutMs) {
  aReply.clear();
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    const size_t expected = ModbusRTUExpectedLength(aReply.data(), aReply.size(), aFunction);
    if (expected != 0 && aReply.size() >= expected) {
      aReply.resize(expected);
      return true;
    }
    const size_t want = expected != 0 ? expected - aReply.size() : kMaxRTUReply - aReply.size();
    if (aHandle.Read(aReply, want, RemainingMs(deadline)) == 0) return false;
  }
}

bool ModbusRTUExchange(TSerialPort& aHandle, const TBytes& aRequest, TBytes& aReply,
                       uint8_t aFunction, int aTimeoutMs) {
  aReply.clear();
  aHandle.Purge();
  if (!aHandle.Write(aRequest)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ModbusRTUReceive(aHandle, aReply, aFunction, aTimeoutMs)) return false;
  // The silence that ends a frame on the line before the next request.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

bool ModbusRTURead(TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister,
                   uint16_t aCount, TBytes& aData, int aTimeoutMs) {
  aData.clear();
  const TBytes request = ModbusRTURequest(aSlaveID, aFunction, aRegister, aCount);
  TModbusReply reply;
  int attempts = 0;
  do {
    TBytes frame;
    if (!ModbusRTUExchange(aHandle, request, frame, aFunction, aTimeoutMs)) return false;
    reply = ModbusRTUCheckReply(frame.data(), frame.size(), aSlaveID, aFunction, aCount);
    ++attempts;
    if (reply.Kind == TModbusReplyKind::Fail) return false;
  } while (reply.Kind == TModbusReplyKind::Retry && attempts < kMaxAttempts);
  return FinishRead(reply, aData);
}

bool ModbusASCIIReceive(TSerialPort& aHandle, std::string& aReply, int aTimeoutMs) {
  aReply.clear();
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  TBytes buffer;
  while (!ModbusASCIIReplyComplete(aReply)) {
    if (aReply.size() >= kMaxASCIIReply) return false;
    buffer.clear();
    if (aHandle.Read(buffer, kMaxASCIIReply - aReply.size(), RemainingMs(deadline)) == 0)
      return false;
    aReply.append(buffer.begin(), buffer.end());
  }
  return true;
}

bool ModbusASCIIExchange(TSerialPort& aHandle, const std::string& aRequest, std::string& aReply,
                         int aTimeoutMs) {
  aReply.clear();
  aHandle.Purge();
  if (!aHandle.Write(reinterpret_cast<const uint8_t*>(aRequest.data()), aRequest.size()))
    return false;
  return ModbusASCIIReceive(aHandle, aReply, aTimeoutMs);
}

bool ModbusASCIIRead(TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction,
                     uint16_t aRegister, uint16_t aCount, TBytes& aData, int aTimeoutMs) {
  aData.clear();
  const std::string request = ModbusASCIIRequest(aSlaveID, aFunction, aRegister, aCount);
  TModbusReply reply;
  int attempts = 0;
  do {
    std::string text;
    if (!ModbusASCIIExchange(aHandle, request, text, aTimeoutMs)) return false;
    reply = ModbusASCIICheckReply(text, aSlaveID, aFunction, aCount);
    ++attempts;
    if (reply.Kind == TModbusReplyKind::Fail) return false;
  } while (reply.Kind == TModbusReplyKind::Retry && attempts < kMaxAttempts);
  return FinishRead(reply, aData);
}

}  // namespace mrl
