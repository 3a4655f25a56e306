#pragma once
// Instruments that push their readings as JSON in UDP datagrams: one
// process-wide listener on port 16445 answers each datagram and keeps what
// was received per technological number in a bounded store; the passive-JSON
// terminals hand a device the datagrams of its number.
//
// The store is fed by any host on the network, so it is bounded: datagram
// size, number length and JSON nesting are capped; beyond the caps on bytes,
// numbers and records per number the oldest go first (and are counted); and
// the records of a number no terminal takes are kept only a short while.
#include <atomic>
#include <deque>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/CommunicationTerminal.h"

namespace mrl {

// One received datagram.
struct TTalvoPassiveJSONDeviceData {
  int64_t Timestamp = 0;   // reception, UTC Unix seconds
  std::string DeviceName;  // "deviceName", or "???"
  std::string IP;          // the sender's address
  std::string JSON;        // the whole datagram text (UTF-8)
  // The record's time in UTC Unix ms, parsed once on arrival: the
  // datagram's "timestamp" (the instrument's local wall-clock time counted
  // as UTC, taken back to UTC by this computer's time-zone rules for that
  // date), else the reception time.
  int64_t RecordTime = 0;
};

class ICommunicationTerminalTalvoPassiveJSON {
 public:
  virtual ~ICommunicationTerminalTalvoPassiveJSON() = default;
  // The datagrams received for the terminal's number since the previous
  // retrieval, oldest first, or the cached one while the cache period runs.
  virtual std::vector<TTalvoPassiveJSONDeviceData> Retrieve(int64_t aCachePeriod) = 0;
  // The newest datagram without taking it.
  virtual bool Peek(int64_t aCachePeriod, TTalvoPassiveJSONDeviceData& aData) = 0;
};

struct TPassiveJSONLimits {
  std::size_t MaxDatagram = 8192;
  std::size_t MaxTechNumber = 32;
  int MaxDepth = 16;
  std::size_t MaxNumbers = 4096;
  std::size_t MaxRecordsPerNumber = 1000;
  // Every record held, counted by its texts.
  std::size_t MaxStoredBytes = 64u * 1024u * 1024u;
  // How long the records of a number that no terminal takes are kept.
  int64_t UnwatchedKeepMs = 60000;
};

// What a datagram is: ignored (no reply), taken (reply), or a JSON value of
// another kind (reported as the listener's exception, no reply).
enum class TPassiveJSONDatagram { Ignored, Accepted, Failed };

// Decodes one datagram (code page 1251) into a record and its number; pure,
// apart from the time-zone rules. aNowMs is the reception time.
TPassiveJSONDatagram ParsePassiveJSONDatagram(std::string_view aBytes, int64_t aNowMs, const std::string& aIP,
                                              const TPassiveJSONLimits& aLimits, std::string& aTechNumber,
                                              TTalvoPassiveJSONDeviceData& aRecord, std::string& aError);
// The reply text: the local wall-clock time counted as UTC, in seconds.
std::string PassiveJSONReply(int64_t aNowMs);

class TTalvoPassiveJSONStore {
 public:
  static TTalvoPassiveJSONStore& Instance();

  // Handles a datagram from aIP; the reply to send when it was stored. A
  // datagram of another JSON kind throws std::runtime_error with its reason.
  std::optional<std::string> HandleDatagram(std::string_view aBytes, const std::string& aIP);
  // A terminal takes the number's records (counted per terminal): they are
  // kept until taken rather than only UnwatchedKeepMs.
  void Watch(const std::string& aTechNumber);
  void Unwatch(const std::string& aTechNumber);
  // Every datagram of the number, oldest first; the number's list stays,
  // empty.
  std::vector<TTalvoPassiveJSONDeviceData> Take(const std::string& aTechNumber);
  // The newest datagram of the number, left in place.
  bool Newest(const std::string& aTechNumber, TTalvoPassiveJSONDeviceData& aData);
  // Every record held, of every number, copied under the store's lock.
  std::vector<TTalvoPassiveJSONDeviceData> AllRecords();
  // (number, newest datagram or an empty one), sorted by number.
  std::vector<std::pair<std::string, TTalvoPassiveJSONDeviceData>> GetBufferedTalvoPassiveJSONDevices();

  // Records dropped by the caps so far (a diagnostic).
  uint64_t Dropped() const { return FDropped.load(); }
  // Datagrams handled so far, stored or not.
  uint64_t Handled() const { return FHandled.load(); }
  // What the records held now count against MaxStoredBytes.
  std::size_t StoredBytes();
  void SetLimits(const TPassiveJSONLimits& aLimits);
  TPassiveJSONLimits Limits();
  void Clear();

 private:
  struct TEntry {
    std::string TechNumber;
    // Oldest first; the cap drops from the front.
    std::deque<TTalvoPassiveJSONDeviceData> Records;
    uint64_t LastArrival = 0;
    std::size_t Bytes = 0;
  };
  TEntry* Find(const std::string& aTechNumber);
  bool Watched(const std::string& aTechNumber) const;
  void DropFront(TEntry& aEntry);
  // Drops the records of unwatched numbers older than their keep (at most
  // once a second), then the oldest records until the bytes fit.
  void Prune(int64_t aNowMs);

  std::mutex FMonitor;
  std::vector<TEntry> FEntries;  // sorted by number
  std::vector<std::pair<std::string, int>> FWatched;  // sorted by number
  uint64_t FArrivals = 0;
  std::size_t FBytes = 0;
  int64_t FLastPruneMs = 0;
  TPassiveJSONLimits FLimits;
  std::atomic<uint64_t> FDropped{0};
  std::atomic<uint64_t> FHandled{0};
};

// The listener. A terminal counts as one user while it holds its use; the
// count and the opening and closing are serialised by one lock.
class TTalvoPassiveJSONUDPServer {
 public:
  static constexpr int kDefaultPort = 16445;
  static TTalvoPassiveJSONUDPServer& Instance();
  ~TTalvoPassiveJSONUDPServer();

  // Counts the caller's use once (aCounted tells whether it counts already)
  // and opens the listener when it is closed. Opening failures are
  // journalled, the use given back, and the error thrown. True when open.
  bool Acquire(bool& aCounted);
  // Gives the caller's use back (once); the last use closes the listener.
  void Release(bool& aCounted);
  // Closes the listener (the count stays).
  void Deactivate();

  bool Active();
  int UsageCount();
  int Port() const { return FPort; }

  // The desktop program leaves the listener to a running service.
  void SetYieldToService(bool aYield) { FYieldToService.store(aYield); }

 private:
  TTalvoPassiveJSONUDPServer() = default;
  void Open();  // under FStateLock
  void Close();  // under FStateLock
  void Run(int aSocket);
  void ReportException(const std::string& aMessage);

  std::mutex FStateLock;
  int FUsageCount = 0;
  int FPort = kDefaultPort;
  int FSocket = -1;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
  std::atomic<bool> FYieldToService{false};

  std::mutex FReportLock;
  int64_t FLastReportMs = 0;
  uint64_t FSuppressed = 0;
};

// The terminals. Only the Wi-Fi class is registered: device files name it.
class TCommunicationTerminalTalvoPassiveJSON : public TCommunicationTerminal,
                                               public ICommunicationTerminalTalvoPassiveJSON {
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;

  std::string Description() const override;  // inherited + " " + number
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;

  std::vector<TTalvoPassiveJSONDeviceData> Retrieve(int64_t aCachePeriod) override;
  bool Peek(int64_t aCachePeriod, TTalvoPassiveJSONDeviceData& aData) override;

  TCommunicationTerminalTalvoPassiveJSON();
  ~TCommunicationTerminalTalvoPassiveJSON() override;

  const std::string& TechNumber() const { return FTechNumber; }
  void SetTechNumber(const std::string& aValue);
  bool KeepOnlyLastData() const { return FKeepOnlyLastData; }
  void SetKeepOnlyLastData(bool aValue) { FKeepOnlyLastData = aValue; }

 protected:
  std::string FTechNumber = "10000000";
  bool FKeepOnlyLastData = false;

 private:
  void Refresh(const TTalvoPassiveJSONDeviceData& aRecord, int64_t aCachePeriod);
  // Used by the polling thread of the device only.
  int64_t FCacheKey = 0;
  TTalvoPassiveJSONDeviceData FCacheValue;
};

class TCommunicationTerminalTalvoPassiveJSONUDP : public TCommunicationTerminalTalvoPassiveJSON {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoPassiveJSONUDP)
 public:
  // Tries to open the listener; a failure is journalled and retried at the
  // next Retrieve, so the device still loads.
  TCommunicationTerminalTalvoPassiveJSONUDP();
  ~TCommunicationTerminalTalvoPassiveJSONUDP() override;

  std::string Description() const override;  // + " @ 16445"
  static std::string CommunicationTerminalName();  // "UDP/IP"
  // Opens the listener first when it is not held; its failure reaches the
  // poll.
  std::vector<TTalvoPassiveJSONDeviceData> Retrieve(int64_t aCachePeriod) override;

  bool HoldsListener() const { return FHolds; }

 private:
  bool FCounted = false;
  bool FHolds = false;
};

class TCommunicationTerminalTalvoPassiveJSONWiFi : public TCommunicationTerminalTalvoPassiveJSONUDP {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoPassiveJSONWiFi)
 public:
  static std::string CommunicationTerminalName();  // "Wi-Fi (UDP/IP)"
};


}  // namespace mrl
