#pragma once
// The fake instrument behind the maker's serial ASCII protocol on the master
// end of a pty pair, so the real serial terminal (or a station) polls it.
// Requests for device address 1 (unless set) are answered from the
// instrument's images in COM mode; others get no reply. Runs on a thread of
// its own and stops within a second of its destruction.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "instruments/support/FakeTalvoInstrument.h"

namespace mrl::itest {

class TTalvoSimulator {
 public:
  explicit TTalvoSimulator(std::shared_ptr<TFakeTalvoInstrument> aInstrument, uint16_t aAddress = 1);
  ~TTalvoSimulator();
  TTalvoSimulator(const TTalvoSimulator&) = delete;
  TTalvoSimulator& operator=(const TTalvoSimulator&) = delete;

  const std::string& PortName() const { return FPortName; }
  bool Ready() const { return FMaster >= 0; }
  // Requests with a good checksum received so far.
  std::size_t Requests() const { return FRequests.load(); }

 private:
  void Run();
  void HandleFrame(const std::string& aFrame);
  void Send(const std::string& aBytes);

  std::shared_ptr<TFakeTalvoInstrument> FInstrument;
  uint16_t FAddress;
  int FMaster = -1;
  int FSlave = -1;
  int FWake[2] = {-1, -1};
  std::string FPortName;
  std::atomic<bool> FStop{false};
  std::atomic<std::size_t> FRequests{0};
  std::thread FThread;
};

// A lock folder and a configuration folder of the test's own; the device
// list is emptied at both ends.
class TTempFolders {
 public:
  TTempFolders();
  ~TTempFolders();
  const std::string& Config() const { return FConfig; }

 private:
  std::string FConfig;
  std::string FLocks;
};

}  // namespace mrl::itest
