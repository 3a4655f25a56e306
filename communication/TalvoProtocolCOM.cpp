/*
 * Runs read, write and identify operations with an instrument on a serial port. Each operation
 * hands a lambda to one wrapper, which locks the port, opens it, calls the lambda on the open
 * handle and closes it again. The lambda usually builds a session around the port and passes it to
 * the shared exchange with the serial transport; the delayed identification sends and reads on the
 * port directly. The one thing kept after a call is a per-thread text telling why the port did not
 * open.
 */
#include "communication/TalvoProtocolCOM.h"

#include <chrono>
#include <thread>
#include <vector>

#include "communication/TalvoExchange.h"
#include "communication/TalvoProtocol.h"
#include "platform/PortLock.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// The most one call takes off the line, so a line that floods cannot keep a
// reader; a reply is far shorter.
constexpr std::size_t kReadLimit = 4096;

// One text per thread, so operations running at once on different ports do not overwrite each
// other's reason.
thread_local std::string tLastCOMError;

// Lock, open with its attempts, run aBody on the open port, close, unlock.
template <class F>
bool WithCOMPort(const std::string& aPort, uint32_t aSpeed, F&& aBody) {
  tLastCOMError.clear();
  TExchangeLock lock(aPort);
  TSerialPort port;
  bool open = false;
  // The pause also follows the last failed attempt, so a port that never opens costs at least 3 x
  // 25 = 75 ms, with the lock held throughout.
  for (int attempt = 0; attempt < kCOMOpenAttempts && !open; ++attempt) {
    open = OpenCOMPort(aPort, aSpeed, port);
    if (!open) PauseMs(kCOMCyclePauseMs);
  }
  if (!open) {
    tLastCOMError = port.ErrorText();
    return false;
  }
  // Declared after the lock and the port, so it is destroyed first: the port is closed while the
  // lock is still held, even if aBody throws.
  struct TCloser {
    TSerialPort& Port;
    ~TCloser() { CloseCOMPort(Port); }
  } closer{port};
  return aBody(port);
}

// The session only borrows the port and must not outlive the WithCOMPort call that owns it.
TTalvoSession COMSession(TSerialPort& aPort, const std::string& aName, uint16_t aAddress, uint16_t aBlock) {
  TTalvoSession session;
  session.Link = &aPort;
  session.Resource = aName;
  session.DeviceAddress = aAddress;
  session.Block = aBlock;
  return session;
}

}  // namespace

const std::string& LastCOMError() { return tLastCOMError; }

bool OpenCOMPort(const std::string& aPort, uint32_t aSpeed, TSerialPort& aHandle) {
  if (aPort.empty()) {
    aHandle.Close();
    return false;
  }
  TSerialPort::TSettings settings;
  // A speed beyond the int range becomes -1 instead of a wrapped value: 3000000000 gives -1,
  // 115200 stays 115200.
  settings.Speed = aSpeed > 0x7FFFFFFFu ? -1 : static_cast<int>(aSpeed);
  settings.DataBits = 8;
  settings.Parity = TSerialPort::TParity::None;
  settings.StopBits = 1;
  return aHandle.Open(aPort, settings);
}

void CloseCOMPort(TSerialPort& aHandle) { aHandle.Close(); }

bool ReadCOMAvailable(TSerialPort& aHandle, std::string& aData) {
  aData.clear();
  std::vector<uint8_t> bytes;
  // A further pass starts only while nothing has come. Once bytes are there, reading ends at the
  // first empty read or at 4096 bytes, without waiting for the rest of a reply.
  for (int pass = 0; pass < 3 && bytes.empty(); ++pass)
    while (bytes.size() < kReadLimit && aHandle.Read(bytes, kReadLimit - bytes.size(), 0) > 0) {
    }
  aData.assign(bytes.begin(), bytes.end());
  return !aData.empty();
}

bool SendCOMFrame(TSerialPort& aHandle, const std::string& aText) {
  const std::string frame = TalvoFrame(aText);
  return aHandle.Write(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
}

bool ReceiveCOMFrame(TSerialPort& aHandle, std::string& aReply, int aCycles) {
  // The budget runs from the call; the reply is checked as each piece comes,
  // however many pieces the line cuts it into.
  const TDeadline budget = TDeadline::InMs(static_cast<int64_t>(aCycles) * kCOMCyclePauseMs);
  std::string buffer;
  std::vector<uint8_t> bytes;
  for (;;) {
    bytes.clear();
    if (aHandle.Read(bytes, kReadLimit, budget) != TLinkStatus::Ok) return false;
    buffer.append(bytes.begin(), bytes.end());
    // The whole text since the call is checked each time. A bad checksum ends nothing: the bytes
    // stay in the buffer and reading goes on, within 12 x 25 = 300 ms when aCycles is 12.
    switch (TalvoAssembleReply(buffer, aReply)) {
      case TTalvoReplyState::Accepted: return true;
      case TTalvoReplyState::Overflow: return false;
      case TTalvoReplyState::Incomplete:
      case TTalvoReplyState::BadChecksum: break;
    }
  }
}

bool ExchangeCOMRead(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, char aMem, uint32_t aAddr,
                     uint8_t* aData, uint32_t aCount, uint16_t aBlock) {
  // Refused before the wrapper, so bad arguments neither wait for the lock nor open the port.
  if (aCount == 0 || aData == nullptr) return false;
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    TTalvoSession session = COMSession(port, aPort, aAddress, aBlock);
    return TalvoExchangeRead(TalvoSerialTransport(), session, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeCOMWrite(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, char aMem, uint32_t aAddr,
                      const uint8_t* aData, uint32_t aCount, uint16_t aBlock) {
  if (aCount == 0 || aData == nullptr) return false;
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    TTalvoSession session = COMSession(port, aPort, aAddress, aBlock);
    return TalvoExchangeWrite(TalvoSerialTransport(), session, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeCOMIDRead(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, std::string& aIDString) {
  aIDString.clear();
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    TTalvoSession session = COMSession(port, aPort, aAddress, kTalvoDefaultBlock);
    std::vector<uint8_t> reply(kTalvoMaxReplyFrame);
    std::size_t length = 0;
    if (!TalvoExchangeCommand(TalvoSerialTransport(), session, 0, nullptr, 0, reply.data(), reply.size(), length))
      return false;
    aIDString = CP1251ToUTF8(std::string_view(reinterpret_cast<const char*>(reply.data()), length));
    return true;
  });
}

bool ExchangeCOMIDReadDelayed(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, std::string& aIDString,
                              uint32_t aDelay) {
  aIDString.clear();
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    std::string received;
    for (int attempt = 0; attempt < kCOMAttempts && received.empty(); ++attempt) {
      // Drops bytes left from an earlier attempt, so that what is read after the pause answers
      // this request.
      port.Purge();
      if (!SendCOMFrame(port, TalvoIdentifyRequest(aAddress))) continue;
      PauseMs(aDelay);
      ReadCOMAvailable(port, received);
    }
    std::string text;
    // The loop stops at the first bytes of any kind, so an unreadable answer fails here without
    // another request, and aIDString stays empty.
    if (!TalvoParseDelayedIdentification(received, text)) return false;
    aIDString = text;
    return true;
  });
}

}  // namespace mrl
