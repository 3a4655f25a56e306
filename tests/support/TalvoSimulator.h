#pragma once
// A maker's instrument on a serial line for the tests: it answers the serial
// ASCII protocol on the master end of a pty pair from memory images of its
// areas, for one or more device addresses on the same line, and can be told
// to misbehave (silent, bad checksum, "?" reply, late or split reply, garbage
// around the reply, an open line of 0xFF bytes). An instrument may also be a
// model of its own (a fake of an instrument kind), which then answers the
// reads, writes and identification; a failed exchange of the model keeps the
// line silent.
//
// It runs on a thread of its own; every setter may be called from any thread.
// It keeps the slave end open itself, so closing the port between exchanges
// never hangs the line up.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mrl {
class ICommunicationTerminalTalvo;
}

namespace mrl::test {

class TTalvoSimulator {
 public:
  enum class TFault {
    None,
    Silent,       // no reply
    BadChecksum,  // a reply whose checksum is off by one
    Refuse,       // "?" with a good checksum
    Late,         // the reply after DelayMs
    Split,        // half the reply, DelayMs, the rest
    Garbage,      // bytes before the "!" and after the CR
    OpenLine,     // only 0xFF bytes
    Pieces,       // the reply in pieces of PieceSize bytes, DelayMs apart
  };

  TTalvoSimulator();
  ~TTalvoSimulator();
  TTalvoSimulator(const TTalvoSimulator&) = delete;
  TTalvoSimulator& operator=(const TTalvoSimulator&) = delete;

  // The slave end's device path, to be used as the port name.
  const std::string& PortName() const { return FPortName; }
  bool Ready() const { return FMaster >= 0; }

  // An instrument at a device address with its identification text (UTF-8;
  // sent in code page 1251). Requests to other addresses get no reply.
  void AddInstrument(uint16_t aAddress, const std::string& aIdentification);
  void SetMemory(uint16_t aAddress, char aArea, uint32_t aOffset, const std::vector<uint8_t>& aBytes);
  std::vector<uint8_t> Memory(uint16_t aAddress, char aArea, uint32_t aOffset, std::size_t aCount) const;
  // An instrument at a device address answered by aModel (addresses as the
  // request carries them, 16 bits).
  void AddInstrument(uint16_t aAddress, std::shared_ptr<ICommunicationTerminalTalvo> aModel);

  // The instrument at aAddress answers only while the line is set to aSpeed
  // (baud; 0, the default: at any speed). An instrument with a speed also
  // answers the broadcast address 65535 at that speed; of several, the one
  // with the lowest address answers.
  void SetSpeed(uint16_t aAddress, uint32_t aSpeed);

  // The fault for the next aCount requests to a known instrument (-1: until
  // changed); then it answers normally again.
  void SetFault(TFault aFault, int aCount = -1, int aDelayMs = 0);
  // The piece size of TFault::Pieces (bytes).
  void SetPieceSize(std::size_t aSize);

  // Request texts received (without checksum and CR), in order.
  std::vector<std::string> Requests() const;
  std::size_t RequestCount() const;
  void ClearRequests();
  bool WaitForRequests(std::size_t aCount, std::chrono::milliseconds aTimeout) const;

  // Runs on the simulator's thread for every well-formed request, before the
  // reply is sent.
  void SetRequestHook(std::function<void(const std::string&)> aHook);

 private:
  struct TInstrument {
    std::string Identification;  // CP1251
    std::map<char, std::vector<uint8_t>> Areas;
    std::shared_ptr<ICommunicationTerminalTalvo> Model;  // answers instead of Areas when set
    uint32_t Speed = 0;
  };

  void Run();
  void HandleFrame(const std::string& aFrame);
  std::string Answer(const std::string& aRequest, uint32_t aLineSpeed, bool& aReply);
  uint32_t LineSpeed() const;
  static std::string ModelAnswer(ICommunicationTerminalTalvo& aModel, const std::string& aHead,
                                 const std::string& aCommand, bool& aReply);
  void Send(const std::string& aBytes);
  std::vector<uint8_t>& Area(TInstrument& aInstrument, char aArea);

  int FMaster = -1;
  int FSlave = -1;
  int FWake[2] = {-1, -1};
  std::string FPortName;
  std::thread FThread;

  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::map<uint16_t, TInstrument> FInstruments;
  TFault FFault = TFault::None;
  int FFaultCount = -1;
  int FDelayMs = 0;
  std::size_t FPieceSize = 8;
  std::vector<std::string> FRequests;
  std::function<void(const std::string&)> FHook;
  bool FStop = false;
};

// A lock folder of its own for the duration of a test, so test programs that
// run at the same time never share lock files; removed afterwards.
class TTempLockFolder {
 public:
  TTempLockFolder();
  ~TTempLockFolder();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// A configuration folder of its own for the duration of a test; the device
// list is emptied when the test starts and ends.
class TTempConfigFolder {
 public:
  TTempConfigFolder();
  ~TTempConfigFolder();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Registers every kind of the core and communication libraries (once).
void RegisterTalvoTestKinds();

}  // namespace mrl::test
