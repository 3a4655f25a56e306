#include "communication/TalvoProtocolCOM.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/PortLock.h"
#include "communication/TalvoProtocol.h"

namespace mrl {

namespace {

// The most one call takes off the line, so a line that floods cannot keep a
// reader; a reply is far shorter.
constexpr std::size_t kReadLimit = 4096;

void Pause(int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }

// Waits up to aMs for bytes to arrive; returns at once when some are there.
void WaitCOMInput(TSerialPort& aHandle, int aMs) {
  pollfd p{aHandle.Handle(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && (p.revents & POLLIN) == 0) {
      // A hang-up reports at once and for ever; keep the pause.
      Pause(static_cast<int>(left.count()));
    }
    return;
  }
}

// Lock, open with its attempts, run aBody on the open port, close, unlock.
template <class F>
bool WithCOMPort(const std::string& aPort, uint32_t aSpeed, F&& aBody) {
  TExchangeLock lock(aPort);
  TSerialPort port;
  bool open = false;
  for (int attempt = 0; attempt < kCOMOpenAttempts && !open; ++attempt) {
    open = OpenCOMPort(aPort, aSpeed, port);
    if (!open) Pause(kCOMCyclePauseMs);
  }
  if (!open) return false;
  struct TCloser {
    TSerialPort& Port;
    ~TCloser() { CloseCOMPort(Port); }
  } closer{port};
  return aBody(port);
}

enum class TExchangeResult { NoReply, Accepted, Refused };

// One request and its reply, in up to kCOMAttempts attempts. A "?" reply with
// a good checksum ends the exchange at once.
TExchangeResult ExchangeCOMFrame(TSerialPort& aHandle, const std::string& aRequest, std::string& aReply) {
  for (int attempt = 0; attempt < kCOMAttempts; ++attempt) {
    aHandle.Purge();
    if (!SendCOMFrame(aHandle, aRequest)) continue;
    if (ReceiveCOMFrame(aHandle, aReply, kCOMReceiveCycles))
      return aReply[0] == '!' ? TExchangeResult::Accepted : TExchangeResult::Refused;
  }
  return TExchangeResult::NoReply;
}

// Cuts aCount bytes into full blocks and one partial block; the first block
// that fails ends the run.
template <class F>
bool RunBlocks(uint32_t aAddr, uint32_t aCount, uint16_t aBlock, F&& aBlockFn) {
  if (aCount == 0) return false;
  const uint32_t block = ClampTalvoBlock(aBlock);
  const uint32_t full = aCount / block;
  const uint32_t rest = aCount % block;
  for (uint32_t k = 0; k < full; ++k)
    if (!aBlockFn(aAddr + k * block, k * block, static_cast<uint8_t>(block))) return false;
  if (rest > 0 && !aBlockFn(aAddr + aCount - rest, aCount - rest, static_cast<uint8_t>(rest))) return false;
  return true;
}

}  // namespace

bool OpenCOMPort(const std::string& aPort, uint32_t aSpeed, TSerialPort& aHandle) {
  if (aPort.empty()) {
    aHandle.Close();
    return false;
  }
  TSerialPort::TSettings settings;
  settings.Speed = static_cast<int>(aSpeed);
  settings.DataBits = 8;
  settings.Parity = TSerialPort::TParity::None;
  settings.StopBits = 1;
  return aHandle.Open(aPort, settings);
}

void CloseCOMPort(TSerialPort& aHandle) { aHandle.Close(); }

bool ReadCOMAvailable(TSerialPort& aHandle, std::string& aData) {
  aData.clear();
  std::vector<uint8_t> bytes;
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
  std::string buffer;
  std::string chunk;
  for (int cycle = 0; cycle < aCycles; ++cycle) {
    if (ReadCOMAvailable(aHandle, chunk)) {
      buffer += chunk;
      switch (TalvoAssembleReply(buffer, aReply)) {
        case TTalvoReplyState::Accepted:
          return true;
        case TTalvoReplyState::Overflow:
          return false;
        case TTalvoReplyState::Incomplete:
        case TTalvoReplyState::BadChecksum:
          break;
      }
    }
    WaitCOMInput(aHandle, kCOMCyclePauseMs);
  }
  return false;
}

bool ExchangeCOMRead(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, char aMem, uint32_t aAddr,
                     uint8_t* aData, uint32_t aCount, uint16_t aBlock) {
  if (aCount == 0 || aData == nullptr) return false;
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    return RunBlocks(aAddr, aCount, aBlock, [&](uint32_t addr, uint32_t offset, uint8_t count) {
      std::string reply;
      if (ExchangeCOMFrame(port, TalvoReadRequest(aAddress, aMem, addr, count), reply) != TExchangeResult::Accepted)
        return false;
      return TalvoDecodeReadReply(reply, count, aData + offset);
    });
  });
}

bool ExchangeCOMWrite(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, char aMem, uint32_t aAddr,
                      const uint8_t* aData, uint32_t aCount, uint16_t aBlock) {
  if (aCount == 0 || aData == nullptr) return false;
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    return RunBlocks(aAddr, aCount, aBlock, [&](uint32_t addr, uint32_t offset, uint8_t count) {
      std::string reply;
      return ExchangeCOMFrame(port, TalvoWriteRequest(aAddress, aMem, addr, aData + offset, count), reply) ==
             TExchangeResult::Accepted;
    });
  });
}

bool ExchangeCOMIDRead(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, std::string& aIDString) {
  aIDString.clear();
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    std::string reply;
    if (ExchangeCOMFrame(port, TalvoIdentifyRequest(aAddress), reply) != TExchangeResult::Accepted) return false;
    return TalvoDecodeIdentificationReply(reply, aIDString);
  });
}

bool ExchangeCOMIDReadDelayed(const std::string& aPort, uint32_t aSpeed, uint16_t aAddress, std::string& aIDString,
                              uint32_t aDelay) {
  aIDString.clear();
  return WithCOMPort(aPort, aSpeed, [&](TSerialPort& port) {
    std::string received;
    for (int attempt = 0; attempt < kCOMAttempts && received.empty(); ++attempt) {
      port.Purge();
      if (!SendCOMFrame(port, TalvoIdentifyRequest(aAddress))) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(aDelay));
      ReadCOMAvailable(port, received);
    }
    std::string text;
    if (!TalvoParseDelayedIdentification(received, text)) return false;
    aIDString = text;
    return true;
  });
}

}  // namespace mrl
