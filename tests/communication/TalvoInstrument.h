#pragma once
// A maker's instrument for the tests of the binary transports: one memory
// model (areas R, F, I, P, D and the identification) that answers the USB,
// UDP/Wi-Fi and Bluetooth LE frames, and front ends that serve it over a real
// link: UDP and TCP on loopback (or any address, for network namespaces). The
// fake hidraw and BlueZ front ends use the model directly.
//
// Faults are set on the model and apply to the next requests whatever the
// front end. Every member may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mrl::test {

using TFrameBytes = std::vector<uint8_t>;

class TTalvoInstrument {
 public:
  enum class TFault {
    None,
    Silent,       // no reply
    BadStatus,    // status byte 1
    BadChecksum,  // the checksum off by one (USB in checksum mode, BLE)
    Short,        // the reply one byte short
    Late,         // the reply after DelayMs
    Pieces,       // a stream reply in pieces of PieceSize bytes, DelayMs apart
    Surplus,      // bytes of no frame after the reply
    Echo,         // USB: the report still holds the request (Count times)
    Drop,         // TCP: the connection is closed instead of a reply
    LongReply,    // the identification announces 300 bytes
  };
  struct TRequest {
    uint8_t Code;  // area number (| 0x80 for a read) or command code
    uint32_t Addr;
    uint32_t Count;
    bool operator==(const TRequest& o) const { return Code == o.Code && Addr == o.Addr && Count == o.Count; }
  };
  struct TAnswer {
    TFrameBytes Bytes;
    bool Silent = false;
    bool Drop = false;
    int DelayMs = 0;
    std::size_t Piece = 0;  // 0: whole
  };

  TTalvoInstrument();

  void SetMemory(char aArea, uint32_t aOffset, const std::vector<uint8_t>& aBytes);
  std::vector<uint8_t> Memory(char aArea, uint32_t aOffset, std::size_t aCount) const;
  // Zero-ended strings of the identification reply (UTF-8; sent in CP1251).
  void SetIdentification(const std::vector<std::string>& aParts);
  void SetFault(TFault aFault, int aCount = -1, int aDelayMs = 0, std::size_t aPiece = 1);
  // Runs after each write a UDP or TCP request made, outside the model's
  // lock: what the firmware does with a written cell, such as dropping the
  // records it was told were read.
  void SetAfterWrite(std::function<void(TTalvoInstrument&, char aArea, uint32_t aAddress)> aHook);

  std::vector<TRequest> Requests() const;
  void ClearRequests();
  bool WaitForRequests(std::size_t aCount, std::chrono::milliseconds aTimeout) const;

  TAnswer AnswerIP(const uint8_t* aFrame, std::size_t aSize);
  // aReport: the set feature report (L bytes).
  TAnswer AnswerUSB(const TFrameBytes& aReport, bool aCheckSum);
  TAnswer AnswerBLE(const uint8_t* aFrame, std::size_t aSize);

 private:
  // The fault for this request (counted down); under the lock.
  TFault TakeFault(int& aDelay, std::size_t& aPiece);
  std::vector<uint8_t>& Area(uint8_t aNumber);
  void Log(const TRequest& aRequest);

  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::vector<std::vector<uint8_t>> FAreas;
  TFrameBytes FIdentification;
  TFault FFault = TFault::None;
  int FFaultCount = -1;
  int FDelayMs = 0;
  std::size_t FPiece = 1;
  std::vector<TRequest> FRequests;
  std::function<void(TTalvoInstrument&, char, uint32_t)> FAfterWrite;
};

// UDP: one reply datagram per request datagram.
class TTalvoUDPSimulator {
 public:
  explicit TTalvoUDPSimulator(TTalvoInstrument& aInstrument, const std::string& aAddress = "127.0.0.1",
                              uint16_t aPort = 0);
  ~TTalvoUDPSimulator();
  uint16_t Port() const { return FPort; }
  bool Ready() const { return FSocket >= 0; }

 private:
  void Run();
  TTalvoInstrument& FInstrument;
  int FSocket = -1;
  int FWake[2] = {-1, -1};
  uint16_t FPort = 0;
  std::thread FThread;
};

// TCP: a listener taking several connections, each a stream of requests.
class TTalvoTCPSimulator {
 public:
  explicit TTalvoTCPSimulator(TTalvoInstrument& aInstrument);
  ~TTalvoTCPSimulator();
  uint16_t Port() const { return FPort; }
  bool Ready() const { return FListener >= 0; }
  // Connections accepted so far.
  int Connections() const;
  // Switched off and on: every open connection is closed (the listener stays).
  void Restart();

 private:
  void Run();
  TTalvoInstrument& FInstrument;
  int FListener = -1;
  int FWake[2] = {-1, -1};
  uint16_t FPort = 0;
  std::thread FThread;
  mutable std::mutex FMutex;
  std::condition_variable FRestarted;
  int FAccepted = 0;
  bool FRestart = false;
};

}  // namespace mrl::test
