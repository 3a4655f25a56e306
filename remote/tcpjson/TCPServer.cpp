#include "remote/tcpjson/TCPServer.h"

#include <linux/sockios.h>
#include <poll.h>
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
#include "platform/Link.h"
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

// The connection is gone (or must go): nothing more is written to it.
class EConnectionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint64_t IdOf(const TGUID& aGUID) { return aGUID.D1; }

// Where the lines of one answer go.
class TAnswerSink {
 public:
  virtual ~TAnswerSink() = default;
  virtual void Line(std::string aLine) = 0;
};

class TVectorSink final : public TAnswerSink {
 public:
  std::vector<std::string> Lines;
  void Line(std::string aLine) override { Lines.push_back(std::move(aLine)); }
};

// Thrown out of an answer that failed after its first line went out.
class EAnswerBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Socket helpers

void CloseFd(int& aFd) {
  if (aFd >= 0) ::close(aFd);
  aFd = -1;
}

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

// Answer lines of one connection go out through a bounded buffer; a peer
// that takes nothing for the write time-out loses its connection.
class TSocketSink final : public TAnswerSink {
 public:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  TSocketSink(int aFd, int aWriteTimeoutMs) : FFd(aFd), FTimeoutMs(aWriteTimeoutMs) { FBuffer.reserve(kBufferBytes); }
  void Line(std::string aLine) override {
    FBuffer += aLine;
    FBuffer += "\r\n";
    if (FBuffer.size() >= kBufferBytes) Flush();
  }
  void Flush() {
    std::size_t sent = 0;
    while (sent < FBuffer.size()) {
      const ssize_t n = ::send(FFd, FBuffer.data() + sent, FBuffer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{FFd, POLLOUT, 0};
        const int r = ::poll(&p, 1, FTimeoutMs);
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        throw EConnectionLost("write time-out");
      }
      throw EConnectionLost("write failed");
    }
    FBuffer.clear();
  }

 private:
  int FFd;
  int FTimeoutMs;
  std::string FBuffer;
};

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

}  // namespace

// ---------------------------------------------------------------------------

class TTCPServer::TImpl {
 public:
  // The longest a newcomer at the cap waits for connections that are ending.
  static constexpr int kRoomWaitMs = 1000;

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
  std::thread FListener;

  struct TConnection {
    int Fd = -1;
    std::string Address;  // the peer's, as text
    std::atomic<bool> Finished{false};
    // Set once its address needed the room: its socket is shut down and its
    // thread about to end.
    std::atomic<bool> Evicted{false};
    // When the peer last sent bytes (or connected), steady ms.
    std::atomic<int64_t> LastActivityMs{0};
    // Set while the thread owes the peer nothing more: it holds no complete
    // line and handles no request (its answer may still be going out). So
    // from the accept until it takes bytes, again from an answer's last
    // write until it takes more, and once it is done with the connection.
    std::atomic<bool> Waiting{true};
  };
  mutable std::mutex FConnectionsLock;
  std::condition_variable FConnectionEnded;  // with FConnectionsLock
  std::list<TConnection> FConnections;
  std::atomic<int> FConnectionCount{0};

  // The connection threads: each serves one connection at a time and then
  // waits for the next, so a client making a connection per request does
  // not cost a thread's start and end each time. There are never more than
  // the connections allowed at once (each connection still has a thread of
  // its own while it is served), and one left idle for kWorkerIdleMs ends.
  static constexpr int kWorkerIdleMs = 30000;
  struct TWorker {
    std::thread Thread;
    bool Done = false;  // under FPoolLock: the thread is ending, it may be joined
  };
  std::mutex FPoolLock;
  std::condition_variable FPoolWork;  // with FPoolLock
  std::deque<TConnection*> FReady;    // accepted, for the next free thread
  std::list<TWorker> FWorkers;
  int FIdleWorkers = 0;               // waiting in FPoolWork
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
    StreamArchive(device, start, end, [&aSink](const std::string& aLine) { aSink.Line(aLine); });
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
    } catch (const EConnectionLost&) {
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

  void Serve(TConnection& aConnection) {
    const int fd = aConnection.Fd;
    TLineBuffer buffer(FLimits.MaxLineBytes);
    TSocketSink sink(fd, FLimits.WriteTimeoutMs);
    char chunk[16384];
    // A peer that has not yet sent one whole line gets the shorter wait: a
    // connection held open with nothing in it serves no one.
    TDeadline deadline = TDeadline::InMs(std::min(FLimits.FirstLineTimeoutMs, FLimits.IdleTimeoutMs));
    try {
      while (!FStopping.load()) {
        std::string line;
        const TLineBuffer::TResult taken = buffer.Take(line);
        if (taken == TLineBuffer::TResult::TooLong) break;
        if (taken == TLineBuffer::TResult::NeedMore) {
          if (deadline.Expired()) break;  // idle
          aConnection.Waiting.store(true);
          const int polled = PollFd(fd, POLLIN, deadline);
          if (polled < 0) break;
          if (polled == 0) continue;  // the deadline is checked above
          const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          if (n <= 0) break;  // closed, failed or shut down to make room
          aConnection.Waiting.store(false);
          aConnection.LastActivityMs.store(SteadyMs());
          buffer.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
          continue;
        }
        bool taskStarted = false;
        try {
          TaskEvent(FOwner.OnTaskStart);
          taskStarted = true;
          Proceed(line, sink);
          // From the last write on the peer may leave at any moment; unless
          // another line waits, nothing more is owed to it.
          aConnection.Waiting.store(!buffer.HoldsLine());
          sink.Flush();
        } catch (...) {
          if (taskStarted) {
            try {
              TaskEvent(FOwner.OnTaskEnd);
            } catch (...) {
            }
          }
          throw;
        }
        TaskEvent(FOwner.OnTaskEnd);
        aConnection.LastActivityMs.store(SteadyMs());
        deadline = TDeadline::InMs(FLimits.IdleTimeoutMs);
      }
    } catch (...) {
      // A broken answer, a lost peer or a cancelled main-thread call end this
      // connection only.
    }
  }

  void ReapFinished() {
    std::list<TConnection> done;
    {
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      for (auto it = FConnections.begin(); it != FConnections.end();) {
        auto next = std::next(it);
        if (it->Finished.load()) done.splice(done.end(), FConnections, it);
        it = next;
      }
    }
    // The threads of those connections are done with them (they end them
    // under FConnectionsLock); threads that ended are joined.
    done.clear();
    ReapWorkers();
  }

  void ReapWorkers() {
    std::list<TWorker> ended;
    {
      std::lock_guard<std::mutex> lock(FPoolLock);
      for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        auto next = std::next(it);
        if (it->Done) ended.splice(ended.end(), FWorkers, it);
        it = next;
      }
    }
    for (TWorker& w : ended)
      if (w.Thread.joinable()) w.Thread.join();
  }

  void Work(TWorker& aSelf) {
    std::unique_lock<std::mutex> lock(FPoolLock);
    for (;;) {
      if (!FReady.empty()) {
        TConnection& c = *FReady.front();
        FReady.pop_front();
        lock.unlock();
        Serve(c);
        c.Waiting.store(true);
        EndConnection(c);  // c is not touched after this
        lock.lock();
        continue;
      }
      if (FPoolStopping) break;
      ++FIdleWorkers;
      const bool work = FPoolWork.wait_for(lock, std::chrono::milliseconds(kWorkerIdleMs),
                                           [this] { return !FReady.empty() || FPoolStopping; });
      --FIdleWorkers;
      if (!work) break;
    }
    aSelf.Done = true;
  }

  // Hands an accepted connection (counted already) to a thread: an idle one
  // when there is one for it, else a new one. False when no thread can be
  // had; the connection is then left to the caller.
  bool Dispatch(TConnection& aConnection) {
    std::lock_guard<std::mutex> lock(FPoolLock);
    FReady.push_back(&aConnection);
    // The idle threads take the queue in turn: one each.
    if (FIdleWorkers >= static_cast<int>(FReady.size())) {
      FPoolWork.notify_one();
      return true;
    }
    try {
      TWorker& w = FWorkers.emplace_back();
      try {
        w.Thread = std::thread([this, &w] { Work(w); });
      } catch (...) {
        FWorkers.pop_back();
        throw;
      }
    } catch (...) {
      FReady.pop_back();
      return false;
    }
    return true;
  }

  // Connections whose thread will end as soon as it runs again: it owes the
  // peer nothing more, and the peer has reset the connection or closed its
  // side with nothing left unread (or it was shut down to make room). Under
  // FConnectionsLock (the threads close their sockets under it, so every Fd
  // here is open).
  int EndingConnections() const {
    std::vector<pollfd> polled;
    std::vector<const TConnection*> owners;
    polled.reserve(FConnections.size());
    owners.reserve(FConnections.size());
    for (const TConnection& c : FConnections)
      if (c.Fd >= 0 && c.Waiting.load()) {
        polled.push_back({c.Fd, POLLRDHUP, 0});
        owners.push_back(&c);
      }
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0) return 0;
    int ending = 0;
    for (std::size_t i = 0; i < polled.size(); ++i)
      // Waiting is looked at again after the socket, so a thread that has
      // taken bytes since is not counted.
      if (PeerLeft(polled[i]) && owners[i]->Waiting.load()) ++ending;
    return ending;
  }

  // One address may hold only its share of the cap, so a peer that opens
  // connections and sends nothing cannot lock the others out. At its share,
  // its connection quiet longest that owes it nothing makes room (shut down
  // here, ended by its thread); false when every one of them is busy.
  bool RoomForAddress(const std::string& aAddress) {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    std::vector<TConnection*> held;
    for (TConnection& c : FConnections)
      if (c.Fd >= 0 && !c.Finished.load() && !c.Evicted.load() && c.Address == aAddress) held.push_back(&c);
    if (static_cast<int>(held.size()) < std::max(1, FLimits.MaxConnectionsPerAddress)) return true;
    // Those whose peers have left end by themselves and take no share.
    std::vector<pollfd> polled;
    for (TConnection* c : held) polled.push_back({c->Fd, POLLRDHUP, 0});
    if (::poll(polled.data(), polled.size(), 0) < 0) return false;
    int live = 0;
    TConnection* quietest = nullptr;
    for (std::size_t i = 0; i < held.size(); ++i) {
      TConnection& c = *held[i];
      const bool waiting = c.Waiting.load();
      if (waiting && PeerLeft(polled[i]) && c.Waiting.load()) continue;
      ++live;
      if (waiting && (quietest == nullptr || c.LastActivityMs.load() < quietest->LastActivityMs.load())) quietest = &c;
    }
    if (live < std::max(1, FLimits.MaxConnectionsPerAddress)) return true;
    if (quietest == nullptr) return false;
    quietest->Evicted.store(true);
    ::shutdown(quietest->Fd, SHUT_RDWR);
    return true;
  }

  // Whether a connection may be served now. At the cap, connections whose
  // peers have already left are still counted until their threads run
  // again, which on a busy machine can be most of them: a newcomer waits for
  // those (bounded) rather than being turned away. When every counted
  // connection is still in use it is closed at once.
  bool RoomForConnection() {
    const TDeadline deadline = TDeadline::InMs(kRoomWaitMs);
    std::unique_lock<std::mutex> lock(FConnectionsLock);
    for (;;) {
      if (FStopping.load()) return false;
      if (FConnectionCount.load() < FLimits.MaxConnections) return true;
      if (deadline.Expired() || EndingConnections() == 0) return false;
      // Woken by each connection that ends; the slice looks again at peers
      // that left meanwhile.
      FConnectionEnded.wait_until(lock, deadline.Min(TDeadline::InMs(20)).At());
    }
  }

  void EndConnection(TConnection& aConnection) {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    CloseFd(aConnection.Fd);
    --FConnectionCount;
    aConnection.Finished.store(true);
    FConnectionEnded.notify_all();
  }

  void Accept() {
    for (;;) {
      std::optional<TAcceptedConnection> accepted = FListenSocket.Accept();
      if (!accepted) return;
      int fd = accepted->Fd;
      ReapFinished();
      // A peer that is gone before it is taken (a flood of connections
      // reset at once) costs no thread and no room.
      pollfd polled{fd, POLLRDHUP, 0};
      if (::poll(&polled, 1, 0) > 0 && PeerLeft(polled)) {
        CloseFd(fd);
        continue;
      }
      if (!RoomForAddress(accepted->PeerAddress) || !RoomForConnection()) {
        CloseFd(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      TConnection& c = FConnections.emplace_back();
      c.Fd = fd;
      c.Address = std::move(accepted->PeerAddress);
      c.LastActivityMs.store(SteadyMs());
      ++FConnectionCount;
      if (!Dispatch(c)) {
        // No thread to be had: the peer is turned away.
        CloseFd(c.Fd);
        --FConnectionCount;
        c.Finished.store(true);
      }
    }
  }

  void Listen() {
    while (!FStopping.load()) {
      const TTcpListener::TWait got = FListenSocket.WaitForConnection(TDeadline::InMs(1000));
      if (got == TTcpListener::TWait::Woken || got == TTcpListener::TWait::Failed) break;
      if (got == TTcpListener::TWait::Ready) Accept();
      ReapFinished();
    }
  }

  // Throws std::runtime_error naming the failing step.
  void Start() {
    FListenSocket.Listen(FBindAddress, FPort);
    FStopping.store(false);
    {
      std::lock_guard<std::mutex> lock(FPoolLock);
      FPoolStopping = false;
    }
    FMainThreadCancel.Reset();
    FBoundPort.store(FListenSocket.Port());
    FListener = std::thread([this] { Listen(); });
  }

  // Returns whether it was listening.
  bool Stop(bool aJournal) {
    if (!FListener.joinable()) return false;
    {
      // An accept waiting for room gives up.
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      FStopping.store(true);
      FConnectionEnded.notify_all();
    }
    FListenSocket.Wake();
    FListener.join();
    FListenSocket.Close();
    FMainThreadCancel.Cancel();
    {
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      for (TConnection& c : FConnections)
        if (c.Fd >= 0) ::shutdown(c.Fd, SHUT_RDWR);
    }
    // Connection threads end promptly now (their sockets are shut, their
    // main-thread calls cancelled); the main-thread queue keeps draining.
    WaitUntil([this] { return FConnectionCount.load() == 0; }, std::chrono::milliseconds(10000));
    // Every thread then ends: those serving end their connections first.
    std::list<TWorker> workers;
    {
      std::lock_guard<std::mutex> lock(FPoolLock);
      FPoolStopping = true;
      FPoolWork.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(FPoolLock);
      workers.splice(workers.end(), FWorkers);
    }
    for (TWorker& w : workers)
      if (w.Thread.joinable()) w.Thread.join();
    {
      std::lock_guard<std::mutex> lock(FPoolLock);
      FReady.clear();
    }
    {
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      FConnections.clear();
    }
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
  std::optional<TStatisticReader> reader;
  std::vector<TArchiveColumn> columns;
  uint64_t id = 0;
  int64_t count = 0;
  try {
    {
      TMonitorLock lock(aDevice.Monitor());
      if (aDevice.FDConnection() == nullptr) Fail(rsTCPServerQueryError);
      id = IdOf(aDevice.GUID());
    }
    reader.emplace(aDevice, aDevice.Parameters(), aStart, aEnd);
    // Under the monitor: the parameters' kinds and decimals are the poller's.
    TMonitorLock lock(aDevice.Monitor());
    for (TParameter* p : reader->Columns()) columns.push_back(ArchiveColumnOf(*p));
    count = reader->Count();
  } catch (const std::exception&) {
    Fail(rsTCPServerQueryError);
  }

  aLine(Envelope("{\"id\":" + UIntToStr(id) + ",\"rows\":" + IntToStr(count) + "}"));
  try {
    std::string line;
    int64_t written = 0;
    // The count was taken in the same snapshot; the rows match it.
    reader->Visit([&](const TStatisticRow& aRow) {
      AppendRow(line, aRow, columns);
      aLine(line);
      return ++written < count;
    });
    if (written != count) throw EAnswerBroken("the rows ended before the count");
  } catch (const EConnectionLost&) {
    throw;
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
