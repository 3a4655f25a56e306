#include "communication/ModbusSerial.h"

namespace mrl {

namespace {

// The longest ASCII reply line: ":" + 2 * (3 + 255 + 1) digits + CR LF.
constexpr size_t kMaxASCIIReply = 1 + 2 * 259 + 2;
// The longest RTU reply frame: 3 + 255 + 2.
constexpr size_t kMaxRTUReply = 260;

constexpr int kMaxAttempts = 4;

// Line values as the serial terminals map them: data bits 7 or 8; parity 0
// none, 1 odd, 2 even; stop bits 0 one, 2 two.
TSerialPort::TSettings ModbusSerialSettings(int aSpeed, uint8_t aDataBits, uint8_t aParity, uint8_t aStopBits) {
  TSerialPort::TSettings s;
  s.Speed = aSpeed;
  s.DataBits = aDataBits == 7 ? 7 : 8;
  s.Parity = aParity == 1   ? TSerialPort::TParity::Odd
             : aParity == 2 ? TSerialPort::TParity::Even
                            : TSerialPort::TParity::None;
  s.StopBits = aStopBits == 2 ? 2 : 1;
  return s;
}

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

namespace {

// What tells RTU from ASCII: the request, when a received frame is whole, its
// check (which says what is retried), and the quiet the line needs.
struct TModbusSerialFraming {
  TBytes (*Request)(uint8_t aSlave, uint8_t aFunction, uint16_t aRegister, uint16_t aCount);
  // The length of the whole frame once it is known and there; 0 until then.
  size_t (*WholeLength)(const TBytes& aReceived, uint8_t aFunction);
  size_t MaxReply;
  TModbusReply (*Check)(const TBytes& aFrame, uint8_t aSlave, uint8_t aFunction, uint16_t aCount);
  int QuietMs;  // before reading the reply and after it, so frames stay apart
};

TBytes RTURequest(uint8_t aSlave, uint8_t aFunction, uint16_t aRegister, uint16_t aCount) {
  return ModbusRTURequest(aSlave, aFunction, aRegister, aCount);
}

size_t RTUWhole(const TBytes& aReceived, uint8_t aFunction) {
  const size_t expected = ModbusRTUExpectedLength(aReceived.data(), aReceived.size(), aFunction);
  return expected != 0 && aReceived.size() >= expected ? expected : 0;
}

TModbusReply RTUCheck(const TBytes& aFrame, uint8_t aSlave, uint8_t aFunction, uint16_t aCount) {
  return ModbusRTUCheckReply(aFrame.data(), aFrame.size(), aSlave, aFunction, aCount);
}

TBytes ASCIIRequest(uint8_t aSlave, uint8_t aFunction, uint16_t aRegister, uint16_t aCount) {
  const std::string text = ModbusASCIIRequest(aSlave, aFunction, aRegister, aCount);
  return TBytes(text.begin(), text.end());
}

size_t ASCIIWhole(const TBytes& aReceived, uint8_t) {
  return ModbusASCIIReplyComplete(std::string(aReceived.begin(), aReceived.end())) ? aReceived.size() : 0;
}

TModbusReply ASCIICheck(const TBytes& aFrame, uint8_t aSlave, uint8_t aFunction, uint16_t aCount) {
  return ModbusASCIICheckReply(std::string(aFrame.begin(), aFrame.end()), aSlave, aFunction, aCount);
}

const TModbusSerialFraming kRTU{RTURequest, RTUWhole, kMaxRTUReply, RTUCheck, 5};
const TModbusSerialFraming kASCII{ASCIIRequest, ASCIIWhole, kMaxASCIIReply, ASCIICheck, 0};

// Receives one whole frame within the deadline; false when none came.
bool Receive(const TModbusSerialFraming& aFraming, TSerialPort& aHandle, TBytes& aReply, uint8_t aFunction,
             const TDeadline& aDeadline) {
  aReply.clear();
  for (;;) {
    if (const size_t whole = aFraming.WholeLength(aReply, aFunction); whole != 0) {
      aReply.resize(whole);
      return true;
    }
    if (aReply.size() >= aFraming.MaxReply) return false;
    if (aHandle.Read(aReply, aFraming.MaxReply - aReply.size(), aDeadline) != TLinkStatus::Ok) return false;
  }
}

bool Exchange(const TModbusSerialFraming& aFraming, TSerialPort& aHandle, const TBytes& aRequest, TBytes& aReply,
              uint8_t aFunction, int aTimeoutMs) {
  aReply.clear();
  aHandle.Purge();
  if (!aHandle.Write(aRequest)) return false;
  const TDeadline deadline = TDeadline::InMs(aTimeoutMs);
  if (aFraming.QuietMs > 0) PauseMs(aFraming.QuietMs);
  if (!Receive(aFraming, aHandle, aReply, aFunction, deadline)) return false;
  if (aFraming.QuietMs > 0) PauseMs(aFraming.QuietMs);
  return true;
}

// The one read loop: at most 4 requests while the check says Retry; no reply
// or a Fail ends the read at once.
bool Read(const TModbusSerialFraming& aFraming, TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction,
          uint16_t aRegister, uint16_t aCount, TBytes& aData, int aTimeoutMs) {
  aData.clear();
  const TBytes request = aFraming.Request(aSlaveID, aFunction, aRegister, aCount);
  TModbusReply reply;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    TBytes frame;
    if (!Exchange(aFraming, aHandle, request, frame, aFunction, aTimeoutMs)) return false;
    reply = aFraming.Check(frame, aSlaveID, aFunction, aCount);
    if (reply.Kind != TModbusReplyKind::Retry) break;
  }
  return FinishRead(reply, aData);
}

}  // namespace

bool ModbusRTURead(TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister, uint16_t aCount,
                   TBytes& aData, int aTimeoutMs) {
  return Read(kRTU, aHandle, aSlaveID, aFunction, aRegister, aCount, aData, aTimeoutMs);
}

bool ModbusASCIIRead(TSerialPort& aHandle, uint8_t aSlaveID, uint8_t aFunction, uint16_t aRegister,
                     uint16_t aCount, TBytes& aData, int aTimeoutMs) {
  return Read(kASCII, aHandle, aSlaveID, aFunction, aRegister, aCount, aData, aTimeoutMs);
}

}  // namespace mrl
