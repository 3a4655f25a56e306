#include "remote/tcpjson/TCPServer.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/Config.h"
#include "core/Device.h"
#include "core/DeviceDatabase.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/StatisticQuery.h"
#include "core/Version.h"
#include "platform/MainThread.h"
#include "platform/Numbers.h"
#include "platform/Deadline.h"
#include "platform/Sqlite.h"
#include "platform/TcpListener.h"
#include "platform/Text.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/JSONRequest.h"
#include "remote/tcpjson/LineBuffer.h"

namespace mrl {

namespace {

using SteadyClock = std::chrono::steady_clock;

const TEnglishTwins kTwins{
    {&rsTCPServerInvalidJSON, "Invalid JSON!"},
    {&rsTCPServerInvalidKey, "Invalid or missing key %s!"},
    {&rsTCPServerDeviceNotFound, "Device not found!"},
    {&rsTCPServerDeviceAccessDenied, "Device access not allowed!"},
    {&rsTCPServerInvalidDataType, "Invalid requested data type!"},
    {&rsTCPServerInvalidPeriod, "Invalid or missing key datetime period!"},
    {&rsTCPServerQueryError, "Error quering data from database!"},
    {&rsTCPServerUnknownRequest, "Unknown request!"},
    {&rsTCPServerBusy, "The main thread of the program did not answer in time!"},
};

using tcpjson::AppendJSONString;
using tcpjson::Envelope;
using tcpjson::ErrorLine;
using tcpjson::ERequestError;
using tcpjson::Fail;
using tcpjson::FailKey;
using tcpjson::ParseRequest;
using tcpjson::ReadInt64;
using tcpjson::ReadText;
using tcpjson::TJSON;

// Thrown out of an answer that failed after its first line went out.
class EAnswerBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint64_t IdOf(const TGUID& aGUID) { return aGUID.D1; }

// Whether the peer of a socket polled for POLLRDHUP has left and nothing is
// left to do for it: it reset the connection, or it closed its side, every
// byte it sent before (all in the socket already) has been read and every
// byte written to it has been taken. (A peer that closes its side after a
// request and reads no answer keeps its connection busy until the write
// time-out.)
bool PeerLeft(const pollfd& aPolled) {
  if ((aPolled.revents & (POLLHUP | POLLERR)) != 0) return true;
  if ((aPolled.revents & POLLRDHUP) == 0) return false;
  int unread = 0, unsent = 0;
  return ::ioctl(aPolled.fd, FIONREAD, &unread) == 0 && unread == 0 && ::ioctl(aPolled.fd, SIOCOUTQ, &unsent) == 0 &&
         unsent == 0;
}

// ---------------------------------------------------------------------------
// ARCHIVE

struct TArchiveColumn {
  uint64_t Id = 0;
  enum class TKind : uint8_t { Double, Integer, Other } Kind = TKind::Other;
  int Decimal = 0;
};

void AppendRow(std::string& aLine, const TStatisticRow& aRow, const std::vector<TArchiveColumn>& aColumns) {
  aLine.clear();
  aLine += "{\"success\":true,\"data\":{\"timestamp\":";
  aLine += IntToStr(aRow.DataDateTime());
  aLine += ",\"parameters\":[";
  for (std::size_t i = 0; i < aColumns.size(); ++i) {
    const TArchiveColumn& column = aColumns[i];
    if (i > 0) aLine += ',';
    aLine += "{\"id\":";
    aLine += UIntToStr(column.Id);
    if (!aRow.IsNull(i)) {
      if (column.Kind == TArchiveColumn::TKind::Double) {
        // A double goes as the text it was stored with, in its decimals.
        aLine += ",\"value\":\"";
        aLine += FormatFixed(aRow.AsFloat(i), column.Decimal);
        aLine += '"';
      } else if (column.Kind == TArchiveColumn::TKind::Integer) {
        aLine += ",\"value\":";
        aLine += IntToStr(aRow.AsInteger(i));
      }
    }
    aLine += '}';
  }
  aLine += "]}}";
}

TArchiveColumn ArchiveColumnOf(const TParameter& aParameter) {
  TArchiveColumn column;
  column.Id = IdOf(aParameter.GUID());
  if (const auto* real = dynamic_cast<const IDoubleParameter*>(&aParameter)) {
    column.Kind = TArchiveColumn::TKind::Double;
    column.Decimal = real->Decimal();
  } else if (dynamic_cast<const IIntegerParameter*>(&aParameter) != nullptr) {
    column.Kind = TArchiveColumn::TKind::Integer;
  }
  return column;
}

// The lines of an ARCHIVE answer, made one at a time from a read of its own
// in one read transaction: the count and the rows see the same data while
// the poller goes on writing, and an answer of any length can go out as
// fast as its peer takes it, never all in memory.
class TArchiveLines {
 public:
  // Throws the request's error: nothing of the answer exists yet.
  TArchiveLines(TDevice& aDevice, int64_t aStart, int64_t aEnd) {
    uint64_t id = 0;
    try {
      {
        TMonitorLock lock(aDevice.Monitor());
        if (aDevice.FDConnection() == nullptr) Fail(rsTCPServerQueryError);
        id = IdOf(aDevice.GUID());
      }
      FReader.emplace(aDevice, aDevice.Parameters(), aStart, aEnd);
      // Under the monitor: the parameters' kinds and decimals are the poller's.
      TMonitorLock lock(aDevice.Monitor());
      for (TParameter* p : FReader->Columns()) FColumns.push_back(ArchiveColumnOf(*p));
      FCount = FReader->Count();
    } catch (const std::exception&) {
      Fail(rsTCPServerQueryError);
    }
    FHeader = Envelope("{\"id\":" + UIntToStr(id) + ",\"rows\":" + IntToStr(FCount) + "}");
  }

  const std::string& Header() const { return FHeader; }

  // The next row's line; false after the last the header announced. Throws
  // EAnswerBroken when the rows cannot be read (the answer is then broken).
  bool Next(std::string& aLine) {
    if (FWritten >= FCount) return false;
    try {
      // The count was taken in the same snapshot; the rows match it.
      if (!FReader->Next()) throw EAnswerBroken("the rows ended before the count");
      AppendRow(aLine, FReader->Row(), FColumns);
    } catch (const EAnswerBroken&) {
      throw;
    } catch (const std::exception& e) {
      throw EAnswerBroken(e.what());
    }
    ++FWritten;
    return true;
  }

 private:
  std::optional<TStatisticReader> FReader;
  std::vector<TArchiveColumn> FColumns;
  int64_t FCount = 0;
  int64_t FWritten = 0;
  std::string FHeader;
};

// Where the lines of one answer go.
class TAnswerSink {
 public:
  virtual ~TAnswerSink() = default;
  virtual void Line(std::string aLine) = 0;
  // The rows of an ARCHIVE answer after its header: taken at once unless the
  // sink sends them as its peer takes them.
  virtual void Rest(std::unique_ptr<TArchiveLines> aLines) {
    std::string line;
    while (aLines->Next(line)) Line(line);
  }
};

class TVectorSink final : public TAnswerSink {
 public:
  std::vector<std::string> Lines;
  void Line(std::string aLine) override { Lines.push_back(std::move(aLine)); }
};

// The answer bytes of a connection, CR LF after each line; an ARCHIVE's rows
// are kept to be made as the peer takes the answer.
class TConnectionSink final : public TAnswerSink {
 public:
  TConnectionSink(std::string& aOutput, std::unique_ptr<TArchiveLines>& aRest) : FOutput(aOutput), FRest(aRest) {}
  void Line(std::string aLine) override {
    FOutput += aLine;
    FOutput += "\r\n";
  }
  void Rest(std::unique_ptr<TArchiveLines> aLines) override { FRest = std::move(aLines); }

 private:
  std::string& FOutput;
  std::unique_ptr<TArchiveLines>& FRest;
};

}  // namespace

// ---------------------------------------------------------------------------

class TTCPServer::TImpl {
 public:
  // The longest a newcomer at the cap waits for connections that are ending.
  static constexpr int kRoomWaitMs = 1000;
  // How much of an ARCHIVE answer is made before it goes out: the rows are
  // read as the peer takes them.
  static constexpr std::size_t kAnswerPieceBytes = 64 * 1024;
  // A request queued this long with no thread free for it gets one more
  // thread (up to the limit): the threads there are are held up, by a busy
  // main thread or a device in the middle of a long poll.
  static constexpr int kStalledQueueMs = 50;
  // A request thread left idle this long ends.
  static constexpr int kWorkerIdleMs = 30000;
  // The loop looks at its deadlines at least this often.
  static constexpr int kLoopSliceMs = 1000;

  TImpl(TTCPServer& aOwner, uint16_t aPort, std::string aBindAddress)
      : FOwner(aOwner), FPort(aPort), FBindAddress(std::move(aBindAddress)) {}
  ~TImpl() { Stop(false); }

  TTCPServer& FOwner;
  const uint16_t FPort;
  const std::string FBindAddress;
  TTCPServerLimits FLimits;

  mutable std::mutex FSettingsLock;
  bool FShouldBeActive = false;
  bool FFullAccess = false;
  std::vector<TGUID> FAllowedDevices;
  std::vector<TGUID> FAllowedDevicesTrees;

  // Calls off the main-thread calls of the connections when the server stops.
  TSynchronizeCancel FMainThreadCancel;

  // Listening
  std::mutex FRunLock;  // Activate / Deactivate
  TTcpListener FListenSocket;
  std::atomic<uint16_t> FBoundPort{0};
  std::atomic<bool> FStopping{false};

  // One thread (the loop) waits on the listener and on every connection
  // that waits for its peer: for the next line, or for room for the rest of
  // an answer. A whole line goes to a request thread of a bounded pool,
  // which handles it, sends what the peer takes at once and gives the
  // connection back to the loop. So a connection costs a thread only while
  // a request of it is handled, and a peer that is slow to send or to read
  // holds no thread at all.
  std::thread FLoop;
  std::atomic<std::thread::id> FLoopId{};
  std::unique_ptr<TSocketEvents> FEvents;
  char FListenTag = 0, FWakeTag = 0;  // the tags of the listener's events

  enum class TState : uint8_t {
    Reading,  // the loop waits for the next whole line
    Writing,  // the loop waits for room for the rest of an answer
    Working,  // a request thread has it (queued or running)
  };
  enum class TJob : uint8_t { Request, MoreAnswer, TaskEnd };

  struct TConnection {
    explicit TConnection(std::size_t aLineLimit) : Buffer(aLineLimit) {}
    int Fd = -1;
    std::string Address;  // the peer's, as text
    std::list<TConnection>::iterator Self;

    // Under FLock.
    TState State = TState::Reading;
    TJob Job = TJob::Request;
    bool Registered = false;  // in the loop's event set
    bool Closed = false;
    // Set while it owes the peer nothing more: it holds no complete line and
    // handles no request (its answer may still be going out). So from the
    // accept until it holds a line, again from an answer's last write until
    // it takes more, and once it is done with the connection.
    bool Waiting = true;
    // Set once its address needed the room while a request thread had it:
    // its socket is shut down and it ends when the thread is done with it.
    bool Evicted = false;
    // When the peer last sent bytes (or connected, or had its answer).
    int64_t LastActivityMs = 0;
    // Reading: for the next whole line; Writing: for room in the window.
    int64_t DeadlineMs = 0;
    int64_t QueuedMs = 0;

    // Its owner's alone: the loop while Reading or Writing, the request
    // thread while Working.
    TLineBuffer Buffer;
    std::string Line;    // the request in hand
    std::string Output;  // answer bytes, sent up to Sent
    std::size_t Sent = 0;
    std::unique_ptr<TArchiveLines> Archive;  // the rows still to make
    bool TaskStarted = false;                // OnTaskStart ran for the request in hand
    bool CloseAfterTask = false;             // the task end is all that is left
  };

  // The connections, their states and the request queue and threads.
  std::mutex FLock;
  std::list<TConnection> FConnections;
  // Closed ones, freed by the loop once none of its events can name them.
  std::list<TConnection> FClosed;
  std::atomic<int> FConnectionCount{0};
  int64_t FNextDeadlineMs = 0;  // no loop-held connection's deadline is sooner
  int64_t FLoopWakeMs = 0;      // when the loop's wait ends by itself
  // A newcomer at the cap waiting for connections that are ending; the
  // listener is not looked at meanwhile.
  std::optional<TAcceptedConnection> FParked;
  int64_t FParkedUntilMs = 0;

  struct TWorker {
    std::thread Thread;
    bool Done = false;  // under FLock: the thread is ending, it may be joined
  };
  std::deque<TConnection*> FJobs;  // at most one for each connection
  std::condition_variable FWork;   // with FLock
  std::list<TWorker> FWorkers;
  int FThreads = 0;      // running
  int FIdleWorkers = 0;  // waiting in FWork
  int FCoreThreads = 2;  // started without waiting for a stall
  int64_t FGrownMs = 0;  // when a stall last got a thread
  bool FPoolStopping = false;


  // --- settings ------------------------------------------------------------

  struct TAccess {
    bool Full;
    bool Device;
  };
  bool DeviceAllowed(const TDevice& aDevice, bool& aFull) const {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    aFull = FFullAccess;
    return std::find(FAllowedDevices.begin(), FAllowedDevices.end(), aDevice.GUID()) != FAllowedDevices.end();
  }
  bool TreeAllowed(const TGUID& aGUID) const {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return std::find(FAllowedDevicesTrees.begin(), FAllowedDevicesTrees.end(), aGUID) != FAllowedDevicesTrees.end();
  }

  // Throws the busy error when the main thread does not take aWork in time
  // or the server stops first; aWork's own exception is rethrown.
  void OnMainThread(const std::function<void()>& aWork) {
    if (!SynchronizeWithin(aWork, TDeadline::InMs(FLimits.MainThreadTimeoutMs), &FMainThreadCancel))
      Fail(rsTCPServerBusy);
  }

  void TaskEvent(const std::function<void()>& aEvent) {
    if (aEvent) OnMainThread(aEvent);
  }

  // --- access --------------------------------------------------------------

  void AssertDeviceAccess(const TDevice& aDevice) {
    bool full = false;
    if (DeviceAllowed(aDevice, full) || full) return;
    bool allowed = false;
    OnMainThread([&] {
      TDevicesTreeFrame frame;
      allowed = FindDevicesTreeFrame(aDevice, frame) && TreeAllowed(frame.GUID);
    });
    if (!allowed) Fail(rsTCPServerDeviceAccessDenied);
  }

  // --- requests ------------------------------------------------------------

  std::string Ping() {
    std::string data = "{\"mrlVersion\":";
    AppendJSONString(data, MRLVersionText());
    data += '}';
    return data;
  }

  std::string List() {
    std::string data;
    OnMainThread([&] {
      data = tcpjson::ListDocument(
          [this](const TDevicesTreeFrame& aFrame, TDevice& aDevice) {
            bool full = false;
            const bool deviceAllowed = DeviceAllowed(aDevice, full);
            return full || TreeAllowed(aFrame.GUID) || deviceAllowed;
          },
          false);
    });
    return data;
  }

  TDevice& FindServedDevice(const TJSON& aRequest) {
    std::string techNumber;
    if (!ReadText(aRequest, "device", techNumber)) FailKey("device");
    TDevice* device = FindDeviceByTechNumber(techNumber);
    if (device == nullptr) Fail(rsTCPServerDeviceNotFound);
    AssertDeviceAccess(*device);
    return *device;
  }

  std::string Data(const TJSON& aRequest) {
    TDevice& device = FindServedDevice(aRequest);
    std::string type = "full";
    ReadText(aRequest, "type", type);
    // The document shows one whole poll: the poller holds this monitor for
    // the whole of it.
    TMonitorLock lock(device.Monitor());
    if (SameText(type, "FULL")) return device.FullJSON();
    if (SameText(type, "STRUCTURE")) return device.StructureJSON();
    if (SameText(type, "VALUES")) return device.ValuesJSON();
    Fail(rsTCPServerInvalidDataType);
  }

  // The rows stream from a read of the request's own in one read
  // transaction: the count and the rows see the same data while the poller
  // goes on writing.
  void Archive(const TJSON& aRequest, TAnswerSink& aSink) {
    TDevice& device = FindServedDevice(aRequest);
    int64_t start = 0, end = 0;
    if (!ReadInt64(aRequest, "start", start) || !ReadInt64(aRequest, "end", end)) Fail(rsTCPServerInvalidPeriod);
    auto lines = std::make_unique<TArchiveLines>(device, start, end);
    aSink.Line(lines->Header());
    aSink.Rest(std::move(lines));
  }

  void Proceed(const std::string& aRequest, TAnswerSink& aSink) {
    std::string failure;
    try {
      const TJSON request = ParseRequest(aRequest, FLimits.MaxJSONDepth);
      if (!request.is_object()) Fail(rsTCPServerInvalidJSON);
      std::string operation;
      if (!ReadText(request, "request", operation)) FailKey("request");
      if (SameText(operation, "PING"))
        aSink.Line(Envelope(Ping()));
      else if (SameText(operation, "LIST"))
        aSink.Line(Envelope(List()));
      else if (SameText(operation, "DATA"))
        aSink.Line(Envelope(Data(request)));
      else if (SameText(operation, "ARCHIVE"))
        Archive(request, aSink);
      else
        Fail(rsTCPServerUnknownRequest);
      return;
    } catch (const EAnswerBroken&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown error";
    }
    aSink.Line(ErrorLine(failure));
  }

  std::vector<std::string> ProceedToVector(const std::string& aRequest) {
    TVectorSink sink;
    try {
      Proceed(aRequest, sink);
    } catch (const std::exception& e) {
      // Nothing went out yet: the whole answer becomes the error line.
      sink.Lines.assign(1, ErrorLine(e.what()));
    }
    return std::move(sink.Lines);
  }

  // --- connections ---------------------------------------------------------

  static int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
  }

  bool OnLoop() const { return std::this_thread::get_id() == FLoopId.load(); }

  // The loop sleeps until FLoopWakeMs; a sooner moment set elsewhere wakes it.
  void WakeLoopBeforeLocked(int64_t aMs) {
    if (aMs < FLoopWakeMs && !OnLoop()) {
      FLoopWakeMs = aMs;
      FListenSocket.Wake();
    }
  }

  void SetDeadlineLocked(TConnection& aConnection, int64_t aMs) {
    aConnection.DeadlineMs = aMs;
    if (aMs < FNextDeadlineMs) FNextDeadlineMs = aMs;
    WakeLoopBeforeLocked(aMs);
  }

  void CloseLocked(TConnection& aConnection) {
    if (aConnection.Closed) return;
    if (aConnection.Fd >= 0) ::close(aConnection.Fd);  // which takes it out of the event set
    aConnection.Fd = -1;
    aConnection.Closed = true;
    aConnection.Waiting = true;
    --FConnectionCount;
    FClosed.splice(FClosed.end(), FConnections, aConnection.Self);
    // A newcomer may be waiting for the room.
    if (FParked) WakeLoopBeforeLocked(0);
  }

  // By its owner, which does not touch it afterwards.
  void Close(TConnection& aConnection) {
    aConnection.Archive.reset();  // its read ends here, not on the loop
    std::lock_guard<std::mutex> lock(FLock);
    CloseLocked(aConnection);
  }

  // Hands the connection back to the loop to wait for its peer. When the
  // server is stopping there is no loop any more: it is closed instead.
  void WaitForPeerLocked(TConnection& aConnection, TState aState) {
    if (FStopping.load() || aConnection.Evicted) return CloseLocked(aConnection);
    aConnection.State = aState;
    const uint32_t interest = aState == TState::Reading ? TSocketEvents::Readable : TSocketEvents::Writable;
    const bool armed = aConnection.Registered ? FEvents->Arm(aConnection.Fd, &aConnection, interest)
                                              : FEvents->Add(aConnection.Fd, &aConnection, interest, true);
    if (!armed) return CloseLocked(aConnection);
    aConnection.Registered = true;
  }

  // Hands the connection to a request thread; false (the connection is
  // then closed) when no thread can be had at all.
  bool QueueLocked(TConnection& aConnection, TJob aJob) {
    const int64_t now = SteadyMs();
    aConnection.State = TState::Working;
    aConnection.Job = aJob;
    aConnection.QueuedMs = now;
    if (aJob != TJob::TaskEnd) aConnection.Waiting = false;
    FJobs.push_back(&aConnection);
    // The idle threads take the queue in turn: one each.
    if (FIdleWorkers >= static_cast<int>(FJobs.size())) {
      FWork.notify_one();
      return true;
    }
    if (FThreads < FCoreThreads && StartWorkerLocked()) return true;
    if (FThreads < MaxThreads() && Stalled(now) && StartWorkerLocked()) {
      FGrownMs = now;
      return true;
    }
    if (FThreads > 0) {
      // The loop looks again when the queue has waited long enough.
      if (FThreads < MaxThreads()) WakeLoopBeforeLocked(StallMs());
      return true;
    }
    FJobs.pop_back();
    CloseLocked(aConnection);
    return false;
  }

  int MaxThreads() const { return std::max(1, FLimits.MaxRequestThreads); }
  // When the queue counts as stalled: its first request waited long enough
  // with no thread free for it (and one more thread each time).
  int64_t StallMs() const { return std::max(FJobs.front()->QueuedMs, FGrownMs) + kStalledQueueMs; }
  bool Stalled(int64_t aNow) const { return !FJobs.empty() && FIdleWorkers == 0 && aNow >= StallMs(); }

  bool StartWorkerLocked() {
    try {
      TWorker& w = FWorkers.emplace_back();
      try {
        w.Thread = std::thread([this, &w] { Work(w); });
      } catch (...) {
        FWorkers.pop_back();
        return false;
      }
    } catch (...) {
      return false;
    }
    ++FThreads;
    return true;
  }

  void Work(TWorker& aSelf) {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      if (!FJobs.empty()) {
        TConnection& c = *FJobs.front();
        FJobs.pop_front();
        lock.unlock();
        RunGuarded(c);  // c is not touched after this
        lock.lock();
        continue;
      }
      if (FPoolStopping) break;
      ++FIdleWorkers;
      const bool work = FWork.wait_for(lock, std::chrono::milliseconds(kWorkerIdleMs),
                                       [this] { return !FJobs.empty() || FPoolStopping; });
      --FIdleWorkers;
      if (!work) break;
    }
    --FThreads;
    aSelf.Done = true;
  }

  void ReapWorkers() {
    std::list<TWorker> ended;
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        auto next = std::next(it);
        if (it->Done) ended.splice(ended.end(), FWorkers, it);
        it = next;
      }
    }
    for (TWorker& w : ended)
      if (w.Thread.joinable()) w.Thread.join();
  }

  // --- on a request thread -------------------------------------------------

  void Run(TConnection& aConnection) {
    switch (aConnection.Job) {
      case TJob::Request:
        return RunRequest(aConnection);
      case TJob::MoreAnswer:
        if (FStopping.load()) return Abandon(aConnection);
        return SendAnswer(aConnection);
      case TJob::TaskEnd:
        return EndTask(aConnection);
    }
  }

  // Nothing a request does ends its thread: a failure that escaped (no
  // memory) closes the connection, unless it was handed on already.
  void RunGuarded(TConnection& aConnection) {
    try {
      Run(aConnection);
    } catch (...) {
      std::lock_guard<std::mutex> lock(FLock);
      if (!aConnection.Closed && aConnection.State == TState::Working &&
          std::find(FJobs.begin(), FJobs.end(), &aConnection) == FJobs.end())
        CloseLocked(aConnection);
    }
  }

  void RunRequest(TConnection& aConnection) {
    if (FStopping.load()) return Close(aConnection);
    try {
      TaskEvent(FOwner.OnTaskStart);
    } catch (...) {
      // A cancelled or late main-thread call ends the connection.
      return Close(aConnection);
    }
    aConnection.TaskStarted = true;
    try {
      TConnectionSink sink(aConnection.Output, aConnection.Archive);
      Proceed(aConnection.Line, sink);
    } catch (...) {
      return Abandon(aConnection);
    }
    SendAnswer(aConnection);
  }

  // Makes the next piece of an ARCHIVE answer; false when the answer broke
  // (the connection is then abandoned).
  bool MakeMoreAnswer(TConnection& aConnection) {
    try {
      std::string line;
      while (aConnection.Output.size() < kAnswerPieceBytes) {
        if (!aConnection.Archive->Next(line)) {
          aConnection.Archive.reset();  // the read ends with the last row
          break;
        }
        aConnection.Output += line;
        aConnection.Output += "\r\n";
      }
    } catch (...) {
      Abandon(aConnection);
      return false;
    }
    return true;
  }

  enum class TSent { All, Blocked, Failed };
  // Sends what the socket takes now.
  static TSent SendSome(TConnection& aConnection) {
    std::string& out = aConnection.Output;
    while (aConnection.Sent < out.size()) {
      const ssize_t n = ::send(aConnection.Fd, out.data() + aConnection.Sent, out.size() - aConnection.Sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        aConnection.Sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TSent::Blocked;
      return TSent::Failed;
    }
    out.clear();
    aConnection.Sent = 0;
    return TSent::All;
  }

  // Sends the answer made so far; what the peer does not take at once waits
  // on the loop for room. A long answer takes turns with the other requests.
  void SendAnswer(TConnection& aConnection) {
    if (aConnection.Archive && !MakeMoreAnswer(aConnection)) return;
    const bool complete = !aConnection.Archive;
    if (complete) {
      // From the last write on the peer may leave at any moment; unless
      // another line waits, nothing more is owed to it.
      std::lock_guard<std::mutex> lock(FLock);
      aConnection.Waiting = !aConnection.Buffer.HoldsLine();
    }
    switch (SendSome(aConnection)) {
      case TSent::Failed:
        return Abandon(aConnection);
      case TSent::Blocked: {
        std::lock_guard<std::mutex> lock(FLock);
        SetDeadlineLocked(aConnection, SteadyMs() + FLimits.WriteTimeoutMs);
        return WaitForPeerLocked(aConnection, TState::Writing);
      }
      case TSent::All:
        break;
    }
    if (!complete) {
      std::lock_guard<std::mutex> lock(FLock);
      QueueLocked(aConnection, TJob::MoreAnswer);
      return;
    }
    AnswerSent(aConnection);
  }

  void EndTask(TConnection& aConnection) {
    bool ended = true;
    try {
      TaskEvent(FOwner.OnTaskEnd);
    } catch (...) {
      ended = false;
    }
    aConnection.TaskStarted = false;
    if (!ended || aConnection.CloseAfterTask || FStopping.load()) return Close(aConnection);
    NextRequest(aConnection);
  }

  // --- by the connection's owner ---------------------------------------------

  // The answer went out whole: the task ends (on a request thread), then
  // the next line is taken.
  void AnswerSent(TConnection& aConnection) {
    if (aConnection.TaskStarted && FOwner.OnTaskEnd) {
      if (!OnLoop()) return EndTask(aConnection);
      std::lock_guard<std::mutex> lock(FLock);
      QueueLocked(aConnection, TJob::TaskEnd);
      return;
    }
    aConnection.TaskStarted = false;
    NextRequest(aConnection);
  }

  // The answer broke, or its peer is gone: once its task has ended the
  // connection is closed.
  void Abandon(TConnection& aConnection) {
    aConnection.Archive.reset();
    aConnection.Output.clear();
    aConnection.Sent = 0;
    if (!aConnection.TaskStarted || !FOwner.OnTaskEnd) return Close(aConnection);
    aConnection.CloseAfterTask = true;
    if (!OnLoop()) return EndTask(aConnection);
    std::lock_guard<std::mutex> lock(FLock);
    aConnection.Waiting = true;
    QueueLocked(aConnection, TJob::TaskEnd);
  }

  void NextRequest(TConnection& aConnection) {
    std::lock_guard<std::mutex> lock(FLock);
    const int64_t now = SteadyMs();
    aConnection.LastActivityMs = now;
    SetDeadlineLocked(aConnection, now + FLimits.IdleTimeoutMs);
    std::string line;
    switch (aConnection.Buffer.Take(line)) {
      case TLineBuffer::TResult::TooLong:
        return CloseLocked(aConnection);
      case TLineBuffer::TResult::Line:
        if (FStopping.load() || aConnection.Evicted) return CloseLocked(aConnection);
        aConnection.Line = std::move(line);
        QueueLocked(aConnection, TJob::Request);
        return;
      case TLineBuffer::TResult::NeedMore:
        aConnection.Waiting = true;
        return WaitForPeerLocked(aConnection, TState::Reading);
    }
  }

  // --- on the loop ---------------------------------------------------------

  // Reads until a whole line is held (it goes to a request thread) or the
  // socket is empty (the loop waits for more).
  void ReadMore(TConnection& aConnection) {
    char chunk[16384];
    for (;;) {
      std::string line;
      const TLineBuffer::TResult taken = aConnection.Buffer.Take(line);
      if (taken == TLineBuffer::TResult::TooLong) return Close(aConnection);
      if (taken == TLineBuffer::TResult::Line) {
        std::lock_guard<std::mutex> lock(FLock);
        aConnection.Line = std::move(line);
        QueueLocked(aConnection, TJob::Request);
        return;
      }
      const ssize_t n = ::recv(aConnection.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        aConnection.Buffer.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
        std::lock_guard<std::mutex> lock(FLock);
        aConnection.LastActivityMs = SteadyMs();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::lock_guard<std::mutex> lock(FLock);
        aConnection.Waiting = true;
        return WaitForPeerLocked(aConnection, TState::Reading);
      }
      return Close(aConnection);  // closed, failed or shut down to make room
    }
  }

  void WriteMore(TConnection& aConnection) {
    const std::size_t before = aConnection.Sent;
    switch (SendSome(aConnection)) {
      case TSent::Failed:
        return Abandon(aConnection);
      case TSent::Blocked: {
        std::lock_guard<std::mutex> lock(FLock);
        // A peer that takes nothing for the write time-out loses its connection.
        if (aConnection.Sent != before) SetDeadlineLocked(aConnection, SteadyMs() + FLimits.WriteTimeoutMs);
        return WaitForPeerLocked(aConnection, TState::Writing);
      }
      case TSent::All:
        break;
    }
    if (aConnection.Archive) {
      std::lock_guard<std::mutex> lock(FLock);
      QueueLocked(aConnection, TJob::MoreAnswer);
      return;
    }
    AnswerSent(aConnection);
  }

  void Handle(TConnection& aConnection) {
    TState state;
    {
      std::lock_guard<std::mutex> lock(FLock);
      // An event taken before the connection was closed or handed on.
      if (aConnection.Closed || aConnection.State == TState::Working) return;
      state = aConnection.State;
    }
    if (state == TState::Reading)
      ReadMore(aConnection);
    else
      WriteMore(aConnection);
  }

  // Polls the sockets of the connections chosen for whether their peers
  // left (see PeerLeft); Waiting is looked at again after the socket, so a
  // connection that took bytes since is not counted.
  template <typename TChoose>
  std::vector<TConnection*> DepartedLocked(TChoose aChoose) {
    std::vector<pollfd> polled;
    std::vector<TConnection*> owners;
    for (TConnection& c : FConnections)
      if (c.Waiting && aChoose(c)) {
        polled.push_back({c.Fd, POLLRDHUP, 0});
        owners.push_back(&c);
      }
    std::vector<TConnection*> departed;
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0) return departed;
    for (std::size_t i = 0; i < polled.size(); ++i)
      if (PeerLeft(polled[i]) && owners[i]->Waiting) departed.push_back(owners[i]);
    return departed;
  }

  // Ends a connection the loop holds now; one whose task has started ends
  // that first on a request thread.
  void EndOnLoopLocked(TConnection& aConnection) {
    if (aConnection.State == TState::Writing && aConnection.TaskStarted && FOwner.OnTaskEnd) {
      ::shutdown(aConnection.Fd, SHUT_RDWR);
      aConnection.Archive.reset();
      aConnection.Output.clear();
      aConnection.Sent = 0;
      aConnection.CloseAfterTask = true;
      aConnection.Waiting = true;
      QueueLocked(aConnection, TJob::TaskEnd);
      return;
    }
    CloseLocked(aConnection);
  }

  // The connections the loop holds whose peers have left end now.
  void EndDepartedLocked() {
    for (TConnection* c : DepartedLocked([](const TConnection& c) { return c.State != TState::Working; }))
      EndOnLoopLocked(*c);
  }

  // Connections a request thread holds that will end as soon as it is done
  // with them: they owe their peers nothing, and the peer has reset the
  // connection or closed its side with nothing left unread (or it was shut
  // down to make room).
  int EndingLocked() {
    return static_cast<int>(DepartedLocked([](const TConnection& c) { return c.State == TState::Working; }).size());
  }

  // One address may hold only its share of the cap, so a peer that opens
  // connections and sends nothing cannot lock the others out. At its share,
  // its connection quiet longest that owes it nothing makes room; false
  // when every one of them is busy.
  bool RoomForAddressLocked(const std::string& aAddress) {
    const int share = std::max(1, FLimits.MaxConnectionsPerAddress);
    std::vector<TConnection*> held;
    for (TConnection& c : FConnections)
      if (!c.Evicted && c.Address == aAddress) held.push_back(&c);
    if (static_cast<int>(held.size()) < share) return true;
    // Those whose peers have left end by themselves and take no share; the
    // loop's own end now.
    std::vector<pollfd> polled;
    for (TConnection* c : held) polled.push_back({c->Fd, POLLRDHUP, 0});
    if (::poll(polled.data(), polled.size(), 0) < 0) return false;
    int live = 0;
    TConnection* quietest = nullptr;
    std::vector<TConnection*> departed;
    for (std::size_t i = 0; i < held.size(); ++i) {
      TConnection& c = *held[i];
      if (c.Waiting && PeerLeft(polled[i])) {
        if (c.State != TState::Working) departed.push_back(&c);
        continue;
      }
      ++live;
      if (c.Waiting && (quietest == nullptr || c.LastActivityMs < quietest->LastActivityMs)) quietest = &c;
    }
    for (TConnection* c : departed) EndOnLoopLocked(*c);
    if (live < share) return true;
    if (quietest == nullptr) return false;
    if (quietest->State == TState::Working) {
      quietest->Evicted = true;
      ::shutdown(quietest->Fd, SHUT_RDWR);
    } else {
      EndOnLoopLocked(*quietest);
    }
    return true;
  }

  void AddLocked(TAcceptedConnection& aAccepted) {
    const auto it = FConnections.emplace(FConnections.end(), FLimits.MaxLineBytes);
    TConnection& c = *it;
    c.Self = it;
    c.Fd = aAccepted.Fd;
    c.Address = std::move(aAccepted.PeerAddress);
    const int64_t now = SteadyMs();
    c.LastActivityMs = now;
    ++FConnectionCount;
    // A peer that has not yet sent one whole line gets the shorter wait: a
    // connection held open with nothing in it serves no one.
    SetDeadlineLocked(c, now + std::min(FLimits.FirstLineTimeoutMs, FLimits.IdleTimeoutMs));
  }

  // Takes a new connection when the rules leave room for it; its request
  // is often there already, so it is read at once.
  void Admit(TAcceptedConnection aAccepted) {
    // A peer that is gone before it is taken (a flood of connections reset
    // at once) costs no room.
    pollfd polled{aAccepted.Fd, POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) > 0 && PeerLeft(polled)) {
      ::close(aAccepted.Fd);
      return;
    }
    TConnection* admitted = nullptr;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!RoomForAddressLocked(aAccepted.PeerAddress)) {
        ::close(aAccepted.Fd);
        return;
      }
      if (FConnectionCount.load() >= FLimits.MaxConnections) EndDepartedLocked();
      if (FConnectionCount.load() < FLimits.MaxConnections) {
        AddLocked(aAccepted);
        admitted = &FConnections.back();
      } else if (EndingLocked() > 0) {
        // Connections whose peers have left are still counted until their
        // request threads are done with them, which on a busy machine can
        // be most of them: the newcomer waits for those (bounded) rather
        // than being turned away.
        FParked = std::move(aAccepted);
        FParkedUntilMs = SteadyMs() + kRoomWaitMs;
      } else {
        // Every counted connection is really in use.
        ::close(aAccepted.Fd);
      }
    }
    if (admitted != nullptr) ReadMore(*admitted);
  }

  // The parked newcomer gets the room, or gives up at its deadline or once
  // no counted connection is ending.
  void LookAtParked(int64_t aNow) {
    TConnection* admitted = nullptr;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FParked) return;
      if (FConnectionCount.load() >= FLimits.MaxConnections) EndDepartedLocked();
      if (FConnectionCount.load() < FLimits.MaxConnections) {
        AddLocked(*FParked);
        admitted = &FConnections.back();
      } else if (aNow >= FParkedUntilMs || EndingLocked() == 0) {
        ::close(FParked->Fd);
      } else {
        return;
      }
      FParked.reset();
      FEvents->Arm(FListenSocket.Fd(), &FListenTag, TSocketEvents::Readable);
    }
    if (admitted != nullptr) ReadMore(*admitted);
  }

  void AcceptWaiting() {
    // A bounded batch, so the connections already held are served between.
    for (int i = 0; i < 64; ++i) {
      std::optional<TAcceptedConnection> accepted = FListenSocket.Accept();
      if (!accepted) break;
      Admit(std::move(*accepted));
      std::lock_guard<std::mutex> lock(FLock);
      if (FParked) return;  // the listener waits until the newcomer is placed
    }
    std::lock_guard<std::mutex> lock(FLock);
    FEvents->Arm(FListenSocket.Fd(), &FListenTag, TSocketEvents::Readable);
  }

  // What is due: connections past their deadlines end, the parked newcomer
  // is looked at, a stalled queue gets a thread, and the closed connections
  // are freed (no event of the loop names them any more).
  void Tick() {
    const int64_t now = SteadyMs();
    std::list<TConnection> closed;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (now >= FNextDeadlineMs) {
        FNextDeadlineMs = now + kLoopSliceMs;
        std::vector<TConnection*> expired;
        for (TConnection& c : FConnections) {
          if (c.State == TState::Working) continue;
          if (c.DeadlineMs <= now)
            expired.push_back(&c);
          else
            FNextDeadlineMs = std::min(FNextDeadlineMs, c.DeadlineMs);
        }
        // Reading: no whole line in time (idle); Writing: no room in time.
        for (TConnection* c : expired) EndOnLoopLocked(*c);
      }
      if (FThreads < MaxThreads() && Stalled(now) && StartWorkerLocked()) FGrownMs = now;
      closed.splice(closed.end(), FClosed);
    }
    LookAtParked(now);
    closed.clear();
    ReapWorkers();
  }

  int LoopWaitMs() {
    std::lock_guard<std::mutex> lock(FLock);
    const int64_t now = SteadyMs();
    int64_t wake = std::min(now + kLoopSliceMs, FNextDeadlineMs);
    // Each connection that ends wakes the loop; the slice looks again at
    // peers that left meanwhile.
    if (FParked) wake = std::min(wake, now + 20);
    if (!FJobs.empty() && FIdleWorkers == 0 && FThreads < MaxThreads()) wake = std::min(wake, StallMs());
    FLoopWakeMs = std::max(wake, now);
    return static_cast<int>(FLoopWakeMs - now);
  }

  void Loop() {
    FLoopId.store(std::this_thread::get_id());
    constexpr int kEvents = 64;
    TSocketEvents::TEvent events[kEvents];
    while (!FStopping.load()) {
      const int n = FEvents->Wait(events, kEvents, LoopWaitMs());
      for (int i = 0; i < n && !FStopping.load(); ++i) {
        void* tag = events[i].Tag;
        if (tag == &FWakeTag)
          FListenSocket.ClearWake();
        else if (tag == &FListenTag)
          AcceptWaiting();
        else
          Handle(*static_cast<TConnection*>(tag));
      }
      if (!FStopping.load()) Tick();
    }
  }

  // Throws std::runtime_error naming the failing step.
  void Start() {
    FListenSocket.Listen(FBindAddress, FPort);
    try {
      FEvents = std::make_unique<TSocketEvents>();
      if (!FEvents->Add(FListenSocket.Fd(), &FListenTag, TSocketEvents::Readable, true) ||
          !FEvents->Add(FListenSocket.WakeFd(), &FWakeTag, TSocketEvents::Readable, false))
        throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    } catch (...) {
      FEvents.reset();
      FListenSocket.Close();
      throw;
    }
    FStopping.store(false);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FPoolStopping = false;
      FNextDeadlineMs = SteadyMs() + kLoopSliceMs;
      // As many threads as the CPUs the process may use, before any stall.
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
      FCoreThreads = std::min(MaxThreads(), std::max(2, cpus));
    }
    FMainThreadCancel.Reset();
    FBoundPort.store(FListenSocket.Port());
    FLoop = std::thread([this] { Loop(); });
  }

  // Returns whether it was listening.
  bool Stop(bool aJournal) {
    if (!FLoop.joinable()) return false;
    FStopping.store(true);
    FListenSocket.Wake();
    FLoop.join();
    FLoopId.store(std::thread::id());
    FMainThreadCancel.Cancel();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FListenSocket.Close();
      if (FParked) ::close(FParked->Fd);
      FParked.reset();
      // The loop's connections end now; the request threads end theirs
      // promptly (their sockets are shut, their main-thread calls cancelled).
      std::vector<TConnection*> held;
      for (TConnection& c : FConnections) held.push_back(&c);
      for (TConnection* c : held) {
        if (c->State == TState::Working)
          ::shutdown(c->Fd, SHUT_RDWR);
        else
          CloseLocked(*c);
      }
    }
    // The main-thread queue keeps draining meanwhile.
    WaitUntil([this] { return FConnectionCount.load() == 0; }, std::chrono::milliseconds(10000));
    std::list<TWorker> workers;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FPoolStopping = true;
      FWork.notify_all();
      workers.splice(workers.end(), FWorkers);
    }
    for (TWorker& w : workers)
      if (w.Thread.joinable()) w.Thread.join();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FJobs.clear();
      FConnections.clear();
      FClosed.clear();
      FConnectionCount.store(0);
    }
    FEvents.reset();
    FBoundPort.store(0);
    if (aJournal && Journal != nullptr) Journal->JournalTCPServerStopped();
    return true;
  }
};


// ---------------------------------------------------------------------------

TTCPServer::TTCPServer(uint16_t aPort, std::string aBindAddress)
    : FImpl(std::make_unique<TImpl>(*this, aPort, std::move(aBindAddress))) {}

TTCPServer::~TTCPServer() {
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  FImpl->Stop(false);
}

bool TTCPServer::ShouldBeActive() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FShouldBeActive;
}
void TTCPServer::SetShouldBeActive(bool aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FShouldBeActive = aValue;
}
bool TTCPServer::FullAccess() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FFullAccess;
}
void TTCPServer::SetFullAccess(bool aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FFullAccess = aValue;
}
std::vector<TGUID> TTCPServer::AllowedDevices() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FAllowedDevices;
}
void TTCPServer::SetAllowedDevices(std::vector<TGUID> aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FAllowedDevices = std::move(aValue);
}
std::vector<TGUID> TTCPServer::AllowedDevicesTrees() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FAllowedDevicesTrees;
}
void TTCPServer::SetAllowedDevicesTrees(std::vector<TGUID> aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FAllowedDevicesTrees = std::move(aValue);
}
void TTCPServer::SetLimits(const TTCPServerLimits& aLimits) { FImpl->FLimits = aLimits; }
const TTCPServerLimits& TTCPServer::Limits() const { return FImpl->FLimits; }

std::string TTCPServer::TCPServerConfigFile() { return ConfigDirectory() + "tcpserver.ini"; }

void TTCPServer::LoadTCPServer() { LoadTCPServer(TCPServerConfigFile()); }

void TTCPServer::LoadTCPServer(const std::string& aFile) {
  try {
    TMemIniFile ini(aFile);
    const char* section = "TCPServer";
    auto readList = [&](const char* aKey, std::vector<TGUID>& aList) {
      aList.clear();
      for (int i = 0;; ++i) {
        const std::string key = aKey + std::to_string(i);
        if (!ini.ValueExists(section, key)) break;
        aList.push_back(ini.ReadGUID(section, key, GUID_NULL));
      }
    };
    std::vector<TGUID> devices, trees;
    readList("AllowedDevices", devices);
    readList("AllowedDevicesTrees", trees);
    std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
    FImpl->FShouldBeActive = ini.ReadBool(section, "Active", FImpl->FShouldBeActive);
    FImpl->FFullAccess = ini.ReadBool(section, "FullAccess", FImpl->FFullAccess);
    FImpl->FAllowedDevices = std::move(devices);
    FImpl->FAllowedDevicesTrees = std::move(trees);
  } catch (const std::exception& e) {
    // An unreadable file leaves the settings as they were.
    if (Journal != nullptr) Journal->JournalTCPServerException(e.what());
  }
  Activate();
}

void TTCPServer::SaveTCPServer() const { SaveTCPServer(TCPServerConfigFile()); }

void TTCPServer::SaveTCPServer(const std::string& aFile) const {
  TMemIniFile ini(aFile);
  ini.Clear();
  const char* section = "TCPServer";
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  ini.WriteBool(section, "Active", FImpl->FShouldBeActive);
  ini.WriteBool(section, "FullAccess", FImpl->FFullAccess);
  for (std::size_t i = 0; i < FImpl->FAllowedDevices.size(); ++i)
    ini.WriteGUID(section, "AllowedDevices" + std::to_string(i), FImpl->FAllowedDevices[i]);
  for (std::size_t i = 0; i < FImpl->FAllowedDevicesTrees.size(); ++i)
    ini.WriteGUID(section, "AllowedDevicesTrees" + std::to_string(i), FImpl->FAllowedDevicesTrees[i]);
  ini.UpdateFile();
}

void TTCPServer::Activate() {
  if (!ShouldBeActive()) return;
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  FImpl->Stop(false);
  try {
    FImpl->Start();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalTCPServerException(e.what());
    return;
  }
  if (Journal != nullptr) Journal->JournalTCPServerStarted(FImpl->FBoundPort.load());
}

void TTCPServer::Deactivate() {
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  FImpl->Stop(true);
}

bool TTCPServer::Listening() const { return FImpl->FBoundPort.load() != 0; }
uint16_t TTCPServer::BoundPort() const { return FImpl->FBoundPort.load(); }
int TTCPServer::ConnectionCount() const { return FImpl->FConnectionCount.load(); }
int TTCPServer::PendingMainThreadCalls() const { return FImpl->FMainThreadCancel.Waiting(); }

std::vector<std::string> TTCPServer::ProceedJSONRequest(const std::string& aRequest) {
  return FImpl->ProceedToVector(aRequest);
}

void TTCPServer::AssertDeviceAccess(const TDevice& aDevice) { FImpl->AssertDeviceAccess(aDevice); }

std::string TCPServerErrorLine(std::string_view aMessage) { return ErrorLine(aMessage); }

void StreamArchive(TDevice& aDevice, int64_t aStart, int64_t aEnd,
                   const std::function<void(const std::string&)>& aLine) {
  TArchiveLines lines(aDevice, aStart, aEnd);
  aLine(lines.Header());
  try {
    std::string line;
    while (lines.Next(line)) aLine(line);
  } catch (const EAnswerBroken&) {
    throw;
  } catch (const std::exception& e) {
    throw EAnswerBroken(e.what());
  }
}

std::string MRLVersionText() {
  return std::to_string(ProgramMajorVersion()) + "." + std::to_string(ProgramMinorVersion()) + "." +
         std::to_string(ProgramMicroVersion()) + "." + ProgramLiteralVersion();
}

}  // namespace mrl
