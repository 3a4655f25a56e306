#include "remote/web/WebServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <shared_mutex>
#include <thread>

#include "core/Config.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "core/Version.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/TcpListener.h"
#include "platform/WorkCancel.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebFrames.h"
#include "remote/web/WebIcons.h"
#include "remote/web/WebJSON.h"
#include "remote/web/WebPages.h"
#include "remote/web/WebParse.h"
#include "remote/web/WebSessions.h"
#include "remote/web/WebStyle.h"
#include "platform/Text.h"

namespace mrl {

MRL_RESOURCESTRING(rsWebBusy, "Главный поток программы не ответил вовремя!");
MRL_RESOURCESTRING(rsWebMethodNotAllowed, "Метод не поддерживается");
MRL_RESOURCESTRING(rsWebJSONUnavailable, "TCP-сервер недоступен");
MRL_RESOURCESTRING(rsWebInvalidGUID, "\"%s\" не является корректным значением GUID");
MRL_RESOURCESTRING(rsWebLoginDelayed, "Слишком много неудачных попыток входа, повторите позже");
MRL_RESOURCESTRING(rsWebSessionsFull, "Слишком много открытых сеансов, повторите позже");
MRL_RESOURCESTRING(rsWebTooManyDownloads, "Слишком много загрузок одновременно, повторите позже");

namespace {

const TEnglishTwins kTwins{
    {&rsWebAuthenticationFailed, "Authentication failed"},
    {&rsWebObjectNotFound, "Object with GUID %s not found!"},
    {&rsWebDevicesTreeNotFound, "Device tree form not found!"},
    {&rsWebImageListNotFound, "Image list not found!"},
    {&rsWebImageNotFound, "Image not found!"},
    {&rsWebDefineUser,
     "No users are defined: the web server serves only this computer without a login. "
     "Define a user with the permission to access the web server."},
    {&rsWebNotFound, "Not found"},
    {&rsWebBusy, "The main thread of the program did not answer in time!"},
    {&rsWebMethodNotAllowed, "Method not allowed"},
    {&rsWebJSONUnavailable, "The TCP server is not available"},
    {&rsWebInvalidGUID, "'%s' is not a valid GUID value"},
    {&rsWebLoginDelayed, "Too many failed logins, try again later"},
    {&rsWebSessionsFull, "Too many open sessions, try again later"},
    {&rsWebTooManyDownloads, "Too many downloads at once, try again later"},
};

const int64_t GStartTime = NowUnixMs();
constexpr const char* kCookie = "MRLSESSION";
constexpr const char* kHTML = "text/html; charset=utf-8";

std::string Loaded(const TResourceString& aText) { return LoadResString(aText); }

[[noreturn]] void Fail(int aStatus, const std::string& aMessage) { throw EWebError(aStatus, aMessage); }

// This computer's own loopback address; other 127.x addresses count as
// other clients (they may be forwarded from elsewhere).
bool IsLoopback(const std::string& aAddress) {
  return aAddress == "127.0.0.1" || aAddress == "::1" || aAddress == "::ffff:127.0.0.1";
}

TGUID ParseGUIDParam(const std::string& aText) {
  TGUID guid;
  if (!TryStringToGUID(aText, guid)) Fail(400, WebFormat(Loaded(rsWebInvalidGUID), {aText}));
  return guid;
}

std::string PermissionMessage(TUserPermission aPermission) {
  return WebFormat(Loaded(rsUserPermissionAbsent), {LoadResString(UserPermissionCaption(aPermission))});
}

// A deployed style sheet, read whole when it is a regular file of a sane
// size; false otherwise (the built-in one is served then).
bool ReadDeployedStyle(const std::string& aFile, std::string& aContent) {
  constexpr std::size_t kMaxBytes = 1 << 20;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(aFile, ec) || std::filesystem::file_size(aFile, ec) > kMaxBytes || ec)
    return false;
  std::ifstream file(aFile, std::ios::binary);
  if (!file) return false;
  aContent.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// The connections' pool: a fixed number of threads and a bounded queue of
// accepted connections. While the queue is full the accept loop waits here,
// so further connections wait in the kernel's listen backlog and, past it,
// are not taken: a flood costs a bounded amount of our memory. The wait ends
// when a thread takes a connection (each is bounded by the read and write
// time-outs) or when the server stops.
class TWebConnectionPool {
 public:
  TWebConnectionPool(std::size_t aThreads, std::size_t aCapacity) : FCapacity(std::max<std::size_t>(1, aCapacity)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, aThreads); ++i) FThreads.emplace_back([this] { Work(); });
  }
  ~TWebConnectionPool() { Shutdown(); }

  void Enqueue(std::function<void()> aTask) {
    std::unique_lock<std::mutex> lock(FLock);
    FRoom.wait(lock, [&] { return FQueue.size() < FCapacity || FReleased; });
    if (FReleased) {
      // Stopping: the server socket is closed already, so the task only
      // closes its connection, at once.
      lock.unlock();
      aTask();
      return;
    }
    FQueue.push_back(std::move(aTask));
    FPeak = std::max(FPeak, FQueue.size());
    FWork.notify_one();
  }

  // The server stops: the accept loop no longer waits for room.
  void Release() {
    std::lock_guard<std::mutex> lock(FLock);
    FReleased = true;
    FRoom.notify_all();
  }

  // The threads finish what is queued (after a stop each queued connection
  // is only closed) and end.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReleased = FShutdown = true;
      FRoom.notify_all();
      FWork.notify_all();
    }
    for (auto& thread : FThreads)
      if (thread.joinable()) thread.join();
  }

  // Connections accepted and waiting for a thread.
  std::size_t Queued() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueue.size();
  }
  std::size_t Peak() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPeak;
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWork.wait(lock, [&] { return FShutdown || !FQueue.empty(); });
        if (FQueue.empty()) return;
        task = std::move(FQueue.front());
        FQueue.pop_front();
        FRoom.notify_one();
      }
      task();
    }
  }

  const std::size_t FCapacity;
  mutable std::mutex FLock;
  std::condition_variable FRoom, FWork;
  std::deque<std::function<void()>> FQueue;
  std::size_t FPeak = 0;
  bool FReleased = false, FShutdown = false;
  std::vector<std::thread> FThreads;
};

// What a page's header lists of a data window, copied on the main thread so
// the pages that need no more than that are built on the connection's thread
// (the main thread is shared by every request and the whole station).
class TWebFrameListing final : public IWebFrame {
 public:
  explicit TWebFrameListing(const IWebFrame& aFrame)
      : FKind(aFrame.Kind()), FGUID(aFrame.GUID()), FCaption(aFrame.Caption()), FPermission(aFrame.ViewPermission()) {}
  TWebFrameKind Kind() const override { return FKind; }
  TGUID GUID() const override { return FGUID; }
  std::string Caption() const override { return FCaption; }
  std::optional<TUserPermission> ViewPermission() const override { return FPermission; }

 private:
  TWebFrameKind FKind;
  TGUID FGUID;
  std::string FCaption;
  std::optional<TUserPermission> FPermission;
};

// A connection's bytes as the HTTP layer reads and writes them, with one
// deadline for the whole of a request's reading (its line, headers and body)
// on top of the time-out of each read: a client sending its headers a line
// at a time holds its thread no longer than that.
//
// The writes of a streamed answer are bounded by the answer's progress
// rather than one by one: the time they spend waiting for the client is
// summed, and each span of it must see the client take some bytes.
class TWebSocketStream final : public httplib::Stream {
 public:
  TWebSocketStream(int aFd, int aReadTimeoutMs, int aWriteTimeoutMs)
      : FFd(aFd), FReadTimeoutMs(aReadTimeoutMs), FWriteTimeoutMs(aWriteTimeoutMs) {}

  void SetRequestDeadline(const TDeadline& aDeadline) {
    FDeadline = aDeadline;
    FDeadlinePassed = false;
    FStreaming = false;
  }
  bool RequestDeadlinePassed() const { return FDeadlinePassed; }
  bool HoldsBytes() const { return FBegin < FEnd; }
  // The answer being written streams: judged by progress from here on.
  void BeginStreaming(int aWindowMs, std::size_t aMinBytes) {
    FStreaming = true;
    FWindowMs = std::max(1, aWindowMs);
    FMinBytes = aMinBytes;
    FWaitedMs = 0;
    FWindowBytes = 0;
  }

  bool is_readable() const override { return HoldsBytes() || Wait(POLLIN, ReadWaitMs()); }
  bool is_writable() const override { return FStreaming ? WaitForProgress() : Wait(POLLOUT, FWriteTimeoutMs); }

  ssize_t read(char* aPtr, size_t aSize) override {
    if (!HoldsBytes()) {
      FBegin = FEnd = 0;
      for (;;) {
        if (!Wait(POLLIN, ReadWaitMs())) {
          FDeadlinePassed = FDeadline.Expired();
          return -1;
        }
        const ssize_t n = ::recv(FFd, FBuffer, sizeof FBuffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return n;
        FEnd = static_cast<std::size_t>(n);
        break;
      }
    }
    const std::size_t n = std::min(aSize, FEnd - FBegin);
    std::memcpy(aPtr, FBuffer + FBegin, n);
    FBegin += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* aPtr, size_t aSize) override {
    for (;;) {
      if (!is_writable()) return -1;
      const ssize_t n = ::send(FFd, aPtr, aSize, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n > 0) FWindowBytes += static_cast<std::size_t>(n);
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& aIP, int& aPort) const override {
    uint16_t port = 0;
    aIP = SocketPeerAddress(FFd, &port);
    aPort = port;
  }
  void get_local_ip_and_port(std::string& aIP, int& aPort) const override {
    uint16_t port = 0;
    aIP = SocketLocalAddress(FFd, &port);
    aPort = port;
  }
  socket_t socket() const override { return FFd; }

 private:
  int ReadWaitMs() const { return std::min(FReadTimeoutMs, FDeadline.RemainingMs()); }
  bool Wait(short aEvents, int aTimeoutMs) const {
    const TDeadline until = TDeadline::InMs(aTimeoutMs);
    for (;;) {
      pollfd p{FFd, aEvents, 0};
      const int r = ::poll(&p, 1, until.RemainingMs());
      if (r < 0 && errno == EINTR) continue;
      // A hang-up or an error is readiness too: the read or write says it.
      return r > 0 && (p.revents & POLLNVAL) == 0;
    }
  }

  // Waits for room to write while the answer's progress allows: a span of
  // waiting in which the client took fewer than its bytes ends the answer.
  bool WaitForProgress() const {
    for (;;) {
      if (FWaitedMs >= FWindowMs) {
        if (FWindowBytes < FMinBytes) return false;
        FWaitedMs = 0;
        FWindowBytes = 0;
      }
      const auto from = std::chrono::steady_clock::now();
      const bool ready = Wait(POLLOUT, FWindowMs - FWaitedMs);
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
      FWaitedMs += ready ? static_cast<int>(waited) : FWindowMs;
      if (ready) return true;
    }
  }

  int FFd;
  int FReadTimeoutMs, FWriteTimeoutMs;
  bool FStreaming = false;
  int FWindowMs = 30000;
  std::size_t FMinBytes = 0;
  mutable int FWaitedMs = 0;
  mutable std::size_t FWindowBytes = 0;
  TDeadline FDeadline;
  bool FDeadlinePassed = false;
  char FBuffer[4096];
  std::size_t FBegin = 0, FEnd = 0;
};

// The stream of the connection this thread serves (the HTTP layer hands the
// handlers no stream of its own).
thread_local TWebSocketStream* tConnectionStream = nullptr;

// The heavy answers being written, in all and per client address.
class TWebHeavyGate {
 public:
  // A ticket the answer holds while it is written; null when there is no room.
  std::shared_ptr<void> Enter(const std::string& aAddress, int aMax, int aMaxPerAddress) {
    std::lock_guard<std::mutex> lock(FLock);
    int& mine = FPerAddress[aAddress];
    if ((aMax > 0 && FTotal >= aMax) || (aMaxPerAddress > 0 && mine >= aMaxPerAddress)) {
      if (mine == 0) FPerAddress.erase(aAddress);
      return nullptr;
    }
    ++mine;
    ++FTotal;
    return std::shared_ptr<void>(this, [aAddress](TWebHeavyGate* aGate) { aGate->Leave(aAddress); });
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<std::size_t>(FTotal);
  }

 private:
  void Leave(const std::string& aAddress) {
    std::lock_guard<std::mutex> lock(FLock);
    --FTotal;
    if (auto it = FPerAddress.find(aAddress); it != FPerAddress.end() && --it->second <= 0) FPerAddress.erase(it);
  }
  mutable std::mutex FLock;
  int FTotal = 0;
  std::map<std::string, int> FPerAddress;
};

// What a streamed answer holds before it goes to the socket: whole chunks of
// about this size.
constexpr std::size_t kStreamChunkBytes = std::size_t{256} << 10;

// The HTTP layer with the connection road of our own: the layer accepts and
// parses, and hands each accepted connection to OnConnection, which serves
// its requests through ProcessRequest and closes it.
class TWebHTTPServer final : public httplib::Server {
 public:
  std::function<void(TWebHTTPServer&, int)> OnConnection;
  bool ProcessRequest(httplib::Stream& aStream, bool aCloseConnection, bool& aConnectionClosed) {
    return process_request(aStream, aCloseConnection, aConnectionClosed, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t aSocket) override {
    OnConnection(*this, aSocket);
    return true;
  }
};

// The HTTP layer owns and deletes its task queue when its accept loop ends;
// the pool itself stays ours, so a stop can release its waiting accept loop.
class TWebTaskQueue final : public httplib::TaskQueue {
 public:
  explicit TWebTaskQueue(TWebConnectionPool& aPool) : FPool(aPool) {}
  void enqueue(std::function<void()> aTask) override { FPool.Enqueue(std::move(aTask)); }
  void shutdown() override { FPool.Shutdown(); }

 private:
  TWebConnectionPool& FPool;
};

}  // namespace

int64_t WebServerStartTime() { return GStartTime; }

class TWebServer::TImpl {
 public:
  TImpl(uint16_t aPort, std::string aBind) : FPort(aPort), FBindAddress(std::move(aBind)) {}

  // Settings
  mutable std::mutex FSettingsLock;
  bool FShouldBeActive = false;
  uint16_t FPort;
  std::string FBindAddress;
  std::string FAllowOrigin;
  bool FAllowRemoteWithoutUsers = false;
  TWebServerLimits FLimits;
  // Held shared by a JSON request while it uses the TCP server, so the
  // server is never taken away under one.
  std::shared_mutex FTCPServerLock;
  TTCPServer* FTCPServer = nullptr;
  std::string FStyleFolder;
  TWebServer* FOwner = nullptr;

  // Running
  std::mutex FRunLock;
  std::unique_ptr<httplib::Server> FServer;
  std::unique_ptr<TWebConnectionPool> FPool;
  std::thread FThread;
  std::atomic<uint16_t> FBoundPort{0};
  std::atomic<bool> FStopping{false};
  // The connections being served: their sockets (a stop shuts them down)
  // and their count per client address.
  std::mutex FConnectionsLock;
  std::set<int> FConnectionFds;
  std::map<std::string, int> FConnectionsPerAddress;
  std::unique_ptr<TWebSessions> FSessions = std::make_unique<TWebSessions>();

  // Calls off the main-thread steps of the connections when the server stops.
  TSynchronizeCancel FMainThreadCancel;
  // Outlives every answer's ticket: the tickets go with the HTTP layer.
  TWebHeavyGate FHeavy;

  TWebServerLimits Limits() {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return FLimits;
  }

  struct EWebBusy {};
  // A ticket for a heavy answer of the client, or 503 with Retry-After.
  std::shared_ptr<void> EnterHeavy(const httplib::Request& aReq) {
    const TWebServerLimits limits = Limits();
    std::shared_ptr<void> ticket = FHeavy.Enter(aReq.remote_addr, limits.MaxHeavyAnswers, limits.MaxHeavyAnswersPerAddress);
    if (!ticket) throw EWebBusy();
    return ticket;
  }

  // The answer written as the writer goes, in chunks; a client that leaves
  // or reads too slowly, or a stop, cuts it (the connection is closed). A
  // stop also cuts the work between two pieces: the rows read and the
  // pictures drawn ask the server's flag as they go, so a drawing of
  // millions of points never keeps the program from ending.
  void Stream(httplib::Response& aRes, const std::string& aType, std::shared_ptr<void> aTicket, TWebWriter aWriter) {
    const TWebServerLimits limits = Limits();
    aRes.set_chunked_content_provider(
        aType,
        [this, writer = std::move(aWriter), limits](std::size_t, httplib::DataSink& aSink) {
          if (tConnectionStream != nullptr)
            tConnectionStream->BeginStreaming(limits.ProgressWindowMs, limits.ProgressMinBytes);
          std::string held;
          const auto send = [&] {
            if (!held.empty() && !aSink.write(held.data(), held.size())) throw std::runtime_error("the client left");
            held.clear();
          };
          SetWebAnswerCancel(&FMainThreadCancel);
          // Not the server's cancel on this thread past this answer.
          const std::shared_ptr<void> reset(nullptr, [](void*) { SetWebAnswerCancel(nullptr); });
          const TWorkCancelScope cancel(FStopping);
          try {
            writer([&](std::string_view aPiece) {
              if (FStopping.load()) throw std::runtime_error("the server stops");
              held.append(aPiece);
              if (held.size() >= kStreamChunkBytes) send();
            });
            send();
          } catch (const std::exception&) {
            return false;
          }
          aSink.done();
          return true;
        },
        [ticket = std::move(aTicket)](bool) mutable { ticket.reset(); });
  }

  void StreamPage(httplib::Response& aRes, std::shared_ptr<void> aTicket, TWebPage aPage) {
    aRes.set_header("Cache-Control", "no-cache");
    Stream(aRes, kHTML, std::move(aTicket), [page = std::move(aPage)](const TWebSink& aSink) {
      aSink(page.Head);
      if (page.Content) page.Content(aSink);
      aSink(page.Tail);
    });
  }

  // A main-thread step: the owner's events around it, a deadline for the
  // main thread to take it, and a stop gives up on it.
  void Step(const std::function<void()>& aWork) {
    TWebServer* owner = FOwner;
    const auto step = [&aWork, owner] {
      if (owner->OnSynchronizeStart) owner->OnSynchronizeStart();
      try {
        aWork();
      } catch (...) {
        if (owner->OnSynchronizeEnd) owner->OnSynchronizeEnd();
        throw;
      }
      if (owner->OnSynchronizeEnd) owner->OnSynchronizeEnd();
    };
    if (!SynchronizeWithin(step, TDeadline::InMs(FLimits.MainThreadTimeoutMs), &FMainThreadCancel))
      Fail(503, Loaded(rsWebBusy));
  }

  struct TRequestState {
    std::shared_ptr<TUser> User;  // null: no users defined
    std::string SessionId;        // empty: no session (no users)
  };

  void SetCookie(httplib::Response& aRes, const std::string& aId) {
    aRes.set_header("Set-Cookie", std::string(kCookie) + "=" + aId + "; Path=/; HttpOnly; SameSite=Lax");
  }
  void ExpireCookie(httplib::Response& aRes) {
    aRes.set_header("Set-Cookie", std::string(kCookie) +
                                      "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  }
  void Unauthorized(httplib::Response& aRes) {
    aRes.status = 401;
    aRes.set_header("WWW-Authenticate", "Basic realm=\"Talvo Mirelon " + std::to_string(ProgramMajorVersion()) + "." +
                                            std::to_string(ProgramMinorVersion()) + "." +
                                            std::to_string(ProgramMicroVersion()) + "." + ProgramLiteralVersion() +
                                            "\", charset=\"UTF-8\"");
    aRes.set_content(Loaded(rsWebAuthenticationFailed), "text/plain; charset=utf-8");
  }

  // The login road; false when the reply is set and the request ends.
  bool Login(const httplib::Request& aReq, httplib::Response& aRes, TRequestState& aState) {
    if (Users == nullptr || Users->Empty()) {
      bool remote;
      {
        std::lock_guard<std::mutex> lock(FSettingsLock);
        remote = FAllowRemoteWithoutUsers;
      }
      if (!remote && !IsLoopback(aReq.remote_addr)) {
        aRes.status = 403;
        aRes.set_content(Loaded(rsWebDefineUser), "text/plain; charset=utf-8");
        return false;
      }
      return true;
    }
    const int64_t now = Clock().MonotonicMs();
    const std::string id = FindCookie(aReq.get_header_value("Cookie"), kCookie);
    if (!id.empty()) {
      std::shared_ptr<TUser> user;
      switch (FSessions->Find(id, now, user)) {
        case TWebSessions::TState::LoggedIn:
          aState.User = std::move(user);
          aState.SessionId = id;
          return true;
        case TWebSessions::TState::Ended:
          FSessions->Remove(id);
          ExpireCookie(aRes);
          Unauthorized(aRes);
          return false;
        case TWebSessions::TState::None:
          break;
      }
    }
    std::string name, password;
    // A request without credentials is the browser asking how to log in:
    // no failed login.
    if (!ParseBasicAuthorization(aReq.get_header_value("Authorization"), name, password)) {
      Unauthorized(aRes);
      return false;
    }
    // A login is checked only after the delay that failures from the address
    // and for the name earned; meanwhile it is told to come back, unchecked,
    // so the right password is never answered as a wrong one.
    if (const int64_t delay = FSessions->LoginDelay(aReq.remote_addr, name, now); delay > 0) {
      aRes.status = 429;
      aRes.set_header("Retry-After", std::to_string((delay + 999) / 1000));
      aRes.set_content(Loaded(rsWebLoginDelayed), "text/plain; charset=utf-8");
      return false;
    }
    std::shared_ptr<TUser> found;
    const std::string hash = TUser::HashPassword(password);
    for (const auto& user : Users->Snapshot()) {
      const bool match = ConstantTimeEquals(user->PasswordHash(), hash) && user->Name() == name;
      if (match && !found) found = user;
    }
    if (!found) {
      FSessions->LoginFailed(aReq.remote_addr, name, now);
      Unauthorized(aRes);
      return false;
    }
    FSessions->LoginSucceeded(aReq.remote_addr, name);
    if (!found->PermissionPresent(TUserPermission::upWebServerAccess)) {
      // The session keeps an entry with no user: its next request ends it.
      const std::string ended = FSessions->Open(nullptr, aReq.remote_addr, now);
      if (!ended.empty()) SetCookie(aRes, ended);
      Fail(403, PermissionMessage(TUserPermission::upWebServerAccess));
    }
    // A client that sends its credentials with every request and never the
    // cookie keeps the one session of its user and address: one login.
    std::shared_ptr<TUser> kept;
    aState.SessionId = FSessions->FindOf(found->GUID(), aReq.remote_addr, now, kept);
    if (!aState.SessionId.empty()) {
      aState.User = std::move(kept);
      SetCookie(aRes, aState.SessionId);
      return true;
    }
    auto copy = std::make_shared<TUser>(found->GUID());
    copy->Assign(*found);
    aState.SessionId = FSessions->Open(copy, aReq.remote_addr, now);
    if (aState.SessionId.empty()) Fail(503, Loaded(rsWebSessionsFull));
    aState.User = copy;
    SetCookie(aRes, aState.SessionId);
    if (Journal != nullptr) Journal->JournalWebServerUserLoggedIn(copy.get());
    return true;
  }

  TWebPageContext Context(const TRequestState& aState) {
    TWebPageContext context;
    context.User = aState.User.get();
    context.Trees = DevicesTreeFrames();
    for (auto& frame : WebFrames())
      if (frame->Persistent()) context.Frames.push_back(frame);
    context.StartTime = GStartTime;
    context.Now = NowUnixMs();
    return context;
  }

  // The context with the windows' listings only: taken in a short
  // main-thread step, used anywhere.
  TWebPageContext ListingContext(const TRequestState& aState) {
    TWebPageContext context;
    Step([&] {
      context = Context(aState);
      for (auto& frame : context.Frames) frame = std::make_shared<TWebFrameListing>(*frame);
    });
    return context;
  }

  void Page(httplib::Response& aRes, std::string aBody) {
    aRes.set_header("Cache-Control", "no-cache");
    aRes.set_content(std::move(aBody), kHTML);
  }

  static std::string Param(const httplib::Request& aReq, const char* aName) {
    return aReq.has_param(aName) ? aReq.get_param_value(aName) : std::string();
  }

  void AssertAccess(const TRequestState& aState, const TGUID& aGUID, const std::string& aCaption) {
    if (aState.User && !aState.User->ObjectAccessible(aGUID))
      Fail(403, WebFormat(Loaded(rsUserObjectNotAccessible), {aCaption}));
  }
  void AssertPermission(const TRequestState& aState, TUserPermission aPermission) {
    if (aState.User && !aState.User->PermissionPresent(aPermission)) Fail(403, PermissionMessage(aPermission));
  }

  static bool FindTree(const TGUID& aGUID, TDevicesTreeFrame& aFrame) {
    for (const auto& tree : DevicesTreeFrames())
      if (tree.GUID == aGUID) {
        aFrame = tree;
        return true;
      }
    return false;
  }

  static std::shared_ptr<IWebFrame> FindFrame(const TGUID& aGUID, const TWebFrameKind* aKind) {
    for (auto& frame : WebFrames())
      if (frame->Persistent() && frame->GUID() == aGUID && (aKind == nullptr || frame->Kind() == *aKind)) return frame;
    return nullptr;
  }

  // The format index: absent takes the default (-1: required).
  static int ParseFormat(const httplib::Request& aReq, const std::vector<TWebFormat>& aFormats, int aDefault) {
    const std::string text = Param(aReq, "format");
    const int count = static_cast<int>(aFormats.size());
    if (text.empty() && aDefault >= 0) return aDefault;
    return static_cast<int>(ParseWebInteger(text, 0, count - 1));
  }

  void Image(const httplib::Request& aReq, httplib::Response& aRes) {
    const TGUID guid = ParseGUIDParam(Param(aReq, "guid"));
    const int64_t index = ParseWebInteger(Param(aReq, "index"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    const std::string list = Param(aReq, "list");
    // The list of the window named (a list of its kind), or a shared one.
    TWebImageList images;
    TWebPicture picture;
    bool found = false;
    Step([&] {
      if (guid.IsEmpty()) {
        images = FindSharedWebImageList(list);
      } else if (TDevicesTreeFrame tree; FindTree(guid, tree)) {
        images = FindWebImageList(TWebFrameKind::DevicesTree, list);
      } else if (auto frame = FindFrame(guid, nullptr)) {
        images = FindWebImageList(frame->Kind(), list);
      }
      if (images) found = images(index, picture);
    });
    if (!images) Fail(404, Loaded(rsWebImageListNotFound));
    if (!found) Fail(404, Loaded(rsWebImageNotFound));
    // Encoded here, on the connection's thread.
    aRes.set_header("Cache-Control", "max-age=31536000");
    aRes.set_content(EncodePNG(picture), "image/png");
  }

  std::vector<TWebNode> TreeSnapshots(const TDevicesTreeFrame& aTree) {
    std::vector<TWebNode> nodes;
    for (TDevice* device : AttachedDevices(aTree)) nodes.push_back(WebDeviceSnapshot(*device));
    return nodes;
  }

  void Frame(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState) {
    const TGUID guid = ParseGUIDParam(Param(aReq, "guid"));
    const int64_t start = ParseWebDateTime(Param(aReq, "start"));
    const int64_t end = ParseWebDateTime(Param(aReq, "end"));
    const int64_t chunk = WebTimeChunkMs(Param(aReq, "chunk-type"), Param(aReq, "chunk-value"));
    TDevicesTreeFrame tree;
    if (FindTree(guid, tree)) {
      AssertAccess(aState, tree.GUID, tree.Caption);
      // Values are read under each device's monitor here, on the connection
      // thread, never on the main thread.
      const std::vector<TWebNode> nodes = TreeSnapshots(tree);
      Page(aRes, DevicesTreePageHTM(ListingContext(aState), tree, nodes));
      return;
    }
    std::shared_ptr<void> ticket = EnterHeavy(aReq);
    TWebPage page;
    Step([&] {
      auto frame = FindFrame(guid, nullptr);
      if (!frame) Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
      AssertAccess(aState, frame->GUID(), frame->Caption());
      if (const std::optional<TUserPermission> permission = frame->ViewPermission())
        AssertPermission(aState, *permission);
      const TWebPageRequest request{start, end, chunk, !Param(aReq, "backward").empty(),
                                    !Param(aReq, "forward").empty()};
      if (!frame->PageHTM(Context(aState), request, page))
        Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
    });
    StreamPage(aRes, std::move(ticket), std::move(page));
  }

  void Device(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState) {
    const TGUID guid = ParseGUIDParam(Param(aReq, "guid"));
    const std::string objectText = Param(aReq, "object");
    const TGUID object = objectText.empty() ? GUID_NULL : ParseGUIDParam(objectText);
    TDevice* device = FindDevice(guid);
    if (device == nullptr) Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
    TDevicesTreeFrame tree;
    if (!FindDevicesTreeFrame(*device, tree)) Fail(404, Loaded(rsWebDevicesTreeNotFound));
    AssertAccess(aState, tree.GUID, tree.Caption);
    const TWebNode node = WebDeviceSnapshot(*device);
    const TWebSessionMemory memory = FSessions->Memory(aState.SessionId);
    Page(aRes, DevicePageHTM(ListingContext(aState), tree, node, object, memory));
  }

  void CommonJournal(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState) {
    const int64_t start = ParseWebDateTime(Param(aReq, "start"));
    const int64_t end = ParseWebDateTime(Param(aReq, "end"));
    AssertPermission(aState, TUserPermission::upViewJournal);
    std::shared_ptr<void> ticket = EnterHeavy(aReq);
    TWebPage page;
    Step([&] { page = JournalPage(Context(aState), nullptr, start, end); });
    StreamPage(aRes, std::move(ticket), std::move(page));
  }

  void WindowDownload(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState,
                      TWebFrameKind aKind, int aDefaultFormat) {
    const std::string guidText = Param(aReq, "guid");
    const TGUID guid = ParseGUIDParam(guidText);
    const int64_t start = ParseWebDateTime(Param(aReq, "start"));
    const int64_t end = ParseWebDateTime(Param(aReq, "end"));
    const int64_t chunk = WebTimeChunkMs(Param(aReq, "chunk-type"), Param(aReq, "chunk-value"));
    std::shared_ptr<void> ticket = EnterHeavy(aReq);
    TWebWriter writer;
    TWebFormat info;
    Step([&] {
      auto frame = FindFrame(guid, &aKind);
      if (!frame)
        Fail(404, WebFormat(Loaded(rsWebObjectNotFound),
                            {aKind == TWebFrameKind::Monitoring ? guidText : GUIDToString(guid)}));
      const std::vector<TWebFormat> formats = frame->Formats();
      const int format = ParseFormat(aReq, formats, aDefaultFormat);
      info = formats[static_cast<std::size_t>(format)];
      AssertAccess(aState, frame->GUID(), frame->Caption());
      if (const std::optional<TUserPermission> permission = frame->ViewPermission())
        AssertPermission(aState, *permission);
      aRes.set_header("Cache-Control", "no-cache");
      aRes.set_header("Content-Disposition", WebContentDisposition(frame->Caption(), info.Extension));
      if (aKind == TWebFrameKind::Journal || (aKind != TWebFrameKind::Monitoring && !frame->AutoUpdate()))
        frame->UpdateFromWebInterface(start, end, chunk, aState.User.get());
      writer = frame->PrepareSave(format, aState.User.get());
    });
    Stream(aRes, info.ContentType, WithUser(std::move(ticket), aState.User), std::move(writer));
  }

  // The ticket that also keeps the request's user alive for the writer.
  static std::shared_ptr<void> WithUser(std::shared_ptr<void> aTicket, std::shared_ptr<TUser> aUser) {
    return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<TUser>>>(std::move(aTicket),
                                                                                       std::move(aUser));
  }

  void DeviceDownload(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState,
                      TWebFrameKind aKind, TUserPermission aPermission, int aDefaultFormat) {
    const TGUID guid = ParseGUIDParam(Param(aReq, "guid"));
    const std::string objectText = Param(aReq, "object");
    const TGUID object = objectText.empty() ? guid : ParseGUIDParam(objectText);
    const int64_t start = ParseWebDateTime(Param(aReq, "start"));
    const int64_t end = ParseWebDateTime(Param(aReq, "end"));
    if (aKind == TWebFrameKind::Summary) {
      const std::string type = Param(aReq, "chunk-type"), value = Param(aReq, "chunk-value");
      WebTimeChunkMs(type, value);
      FSessions->SetChunk(aState.SessionId, type.empty() ? 0 : static_cast<int>(ParseWebInteger(type, 0, 4)),
                          value.empty() ? 0 : ParseWebInteger(value, 0, std::numeric_limits<int64_t>::max()));
    }
    const int64_t chunk = aKind == TWebFrameKind::Summary
                              ? WebTimeChunkMs(Param(aReq, "chunk-type"), Param(aReq, "chunk-value"))
                              : 0;
    bool made = false;
    std::shared_ptr<void> ticket = EnterHeavy(aReq);
    TWebWriter writer;
    TWebFormat info;
    // The window made for this request is attached to the devices: it is
    // made and freed on the main thread; its writer works over a copy.
    Step([&] {
      TDevice* device = FindDevice(guid);
      if (device == nullptr) Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
      TDevicesTreeFrame tree;
      if (!FindDevicesTreeFrame(*device, tree)) Fail(404, Loaded(rsWebDevicesTreeNotFound));
      AssertAccess(aState, tree.GUID, tree.Caption);
      AssertPermission(aState, aPermission);
      IGUIDAble* found = device->FindObject(object);
      if (found == nullptr) Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(object)}));
      const std::shared_ptr<IWebFrame> frame = WebObjectFrame(aKind, found, aState.User.get());
      if (!frame) return;
      made = true;
      const std::vector<TWebFormat> formats = frame->Formats();
      const int format = ParseFormat(aReq, formats, aDefaultFormat);
      info = formats[static_cast<std::size_t>(format)];
      aRes.set_header("Content-Disposition", WebContentDisposition(frame->Caption(), info.Extension));
      frame->UpdateFromWebInterface(start, end, chunk, aState.User.get());
      writer = frame->PrepareSave(format, aState.User.get());
    });
    FSessions->SetRange(aState.SessionId, start, end);
    aRes.set_header("Cache-Control", "no-cache");
    // A kind whose windows the program does not make is not provided.
    if (!made) WebFormatNotProvided();
    Stream(aRes, info.ContentType, WithUser(std::move(ticket), aState.User), std::move(writer));
  }

  void Query(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState) {
    const std::string request = Param(aReq, "request");
    using K = TWebFrameKind;
    if (request == "image") return Image(aReq, aRes);
    if (request == "frame") return Frame(aReq, aRes, aState);
    if (request == "device") return Device(aReq, aRes, aState);
    if (request == "common-journal") return CommonJournal(aReq, aRes, aState);
    if (request == "chart") return WindowDownload(aReq, aRes, aState, K::Chart, 1);
    if (request == "grid") return WindowDownload(aReq, aRes, aState, K::Grid, -1);
    if (request == "summary") return WindowDownload(aReq, aRes, aState, K::Summary, 0);
    if (request == "monitoring") return WindowDownload(aReq, aRes, aState, K::Monitoring, 1);
    if (request == "journal") return WindowDownload(aReq, aRes, aState, K::Journal, -1);
    if (request == "device-chart")
      return DeviceDownload(aReq, aRes, aState, K::Chart, TUserPermission::upViewChartStatistic, 1);
    if (request == "device-grid")
      return DeviceDownload(aReq, aRes, aState, K::Grid, TUserPermission::upViewGridStatistic, -1);
    if (request == "device-summary")
      return DeviceDownload(aReq, aRes, aState, K::Summary, TUserPermission::upViewSummaryStatistic, 0);
    Fail(404, Loaded(rsWebNotFound));
  }

  void Handle(const httplib::Request& aReq, httplib::Response& aRes) {
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      if (!FAllowOrigin.empty()) {
        aRes.set_header("Access-Control-Allow-Origin", FAllowOrigin);
        aRes.set_header("Vary", "Origin");
      }
    }
    // Connections wait for a thread: this one is closed after its answer
    // rather than holding its thread for its next request.
    if (FPool->Queued() > 0) aRes.set_header("Connection", "close");
    try {
      TRequestState state;
      if (!Login(aReq, aRes, state)) return;
      const bool form = aReq.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
      if (aReq.method == "POST" && !aReq.body.empty() && !form) return JSONRoad(aReq, aRes, state);
      if (aReq.method != "GET") Fail(405, Loaded(rsWebMethodNotAllowed));
      if (aReq.params.empty()) return Path(aReq, aRes, state);
      Query(aReq, aRes, state);
    } catch (const EWebBusy&) {
      aRes.set_header("Retry-After", "5");
      ErrorReply(aRes, 503, Loaded(rsWebTooManyDownloads));
    } catch (const EWebError& e) {
      ErrorReply(aRes, e.Status(), e.what());
    } catch (const EUserAccessDenied& e) {
      ErrorReply(aRes, 403, e.what());
    } catch (const std::exception& e) {
      ErrorReply(aRes, 500, e.what());
    }
  }

  static void ErrorReply(httplib::Response& aRes, int aStatus, const std::string& aMessage) {
    aRes.status = aStatus;
    aRes.set_content(EscapeHTML(aMessage, true), kHTML);
  }

  void JSONRoad(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState) {
    constexpr const char* kType = "application/json; charset=utf-8";
    const std::string operation = WebJSONOperation(aReq.body);
    if (operation == "ARCHIVE") {
      // The rows go out as they are read, never all in memory.
      std::shared_ptr<TUser> user = aState.User;
      aRes.set_chunked_content_provider(kType, [user, body = aReq.body](std::size_t, httplib::DataSink& aSink) {
        try {
          WebJSONRequest(body, user.get(), nullptr, [&aSink](const std::string& aBlock) {
            if (!aSink.write(aBlock.data(), aBlock.size())) throw std::runtime_error("the client left");
          });
        } catch (const std::exception&) {
          return false;  // the connection is closed with the answer cut
        }
        aSink.done();
        return true;
      });
      return;
    }
    std::shared_lock<std::shared_mutex> lock(FTCPServerLock);
    TTCPServer* tcp = FTCPServer;
    if (operation.empty() && tcp == nullptr) Fail(503, Loaded(rsWebJSONUnavailable));
    std::string text;
    WebJSONRequest(aReq.body, aState.User.get(), tcp, [&text](const std::string& aBlock) { text += aBlock; });
    aRes.set_content(std::move(text), kType);
  }

  void Path(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState) {
    if (aReq.path == "/") return Page(aRes, HomePageHTM(ListingContext(aState)));
    if (aReq.path == "/logout") {
      if (!aState.SessionId.empty()) {
        std::shared_ptr<TUser> user = FSessions->EndUser(aState.SessionId);
        if (user && Journal != nullptr) Journal->JournalWebServerUserLoggedOut(user.get());
      }
      aRes.set_redirect("/", 302);
      return;
    }
    if (aReq.path == "/favicon.ico") {
      aRes.set_content(WebFaviconICO(), "application/octet-stream");
      return;
    }
    if (aReq.path == "/style.css") {
      std::string folder;
      {
        std::lock_guard<std::mutex> lock(FSettingsLock);
        folder = FStyleFolder;
      }
      if (folder.empty()) folder = ExtractFilePath(ExecutablePath());
      if (!folder.empty() && folder.back() != '/') folder += '/';
      // A style sheet deployed in the folder is the operator's own; without
      // one the pages get the station's.
      std::string content;
      if (!folder.empty() && ReadDeployedStyle(folder + "style.css", content))
        aRes.set_content(std::move(content), "text/css; charset=utf-8");
      else
        aRes.set_content(std::string(WebStyleSheet()), "text/css; charset=utf-8");
      return;
    }
    Fail(404, Loaded(rsWebNotFound));
  }

  static std::string PeerAddress(int aFd) { return SocketPeerAddress(aFd); }

  enum class TAdmission { Served, Busy, Stopping };
  // Whether a thread may serve the connection: one address holds at most
  // its share of the threads, and the last free threads are kept for
  // addresses that hold none yet.
  TAdmission Admit(int aFd, const std::string& aAddress, const TWebServerLimits& aLimits) {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    if (FStopping.load()) return TAdmission::Stopping;
    int& mine = FConnectionsPerAddress[aAddress];
    const int active = static_cast<int>(FConnectionFds.size());
    const bool overShare = aLimits.MaxConnectionsPerAddress > 0 && mine >= aLimits.MaxConnectionsPerAddress;
    const bool reserved = aLimits.ReservedThreads > 0 && mine > 0 &&
                          active >= std::max(1, aLimits.ThreadCount) - aLimits.ReservedThreads;
    if (overShare || reserved) {
      if (mine == 0) FConnectionsPerAddress.erase(aAddress);
      return TAdmission::Busy;
    }
    ++mine;
    FConnectionFds.insert(aFd);
    return TAdmission::Served;
  }
  // Before the socket is closed, so a stop never shuts down a reused one.
  void Leave(int aFd, const std::string& aAddress) {
    std::lock_guard<std::mutex> lock(FConnectionsLock);
    FConnectionFds.erase(aFd);
    auto it = FConnectionsPerAddress.find(aAddress);
    if (it != FConnectionsPerAddress.end() && --it->second <= 0) FConnectionsPerAddress.erase(it);
  }

  // Waits for the next request of a kept connection (its first bytes);
  // false when the connection stays idle past the time-out, closes or the
  // server stops.
  bool WaitForRequest(int aFd, int aTimeoutMs) {
    const TDeadline deadline = TDeadline::InMs(aTimeoutMs);
    while (!FStopping.load()) {
      pollfd p{aFd, POLLIN, 0};
      // In slices: a stop that came before the socket was registered is seen.
      const int r = ::poll(&p, 1, std::min(100, deadline.RemainingMs()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r > 0) return (p.revents & POLLNVAL) == 0;
      if (deadline.Expired()) return false;
    }
    return false;
  }

  // One accepted connection, on a thread of the pool: its requests one after
  // another while it is kept alive; then it is closed.
  void ServeConnection(TWebHTTPServer& aServer, int aFd) {
    TWebServerLimits limits;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      limits = FLimits;
    }
    const std::string address = PeerAddress(aFd);
    const TAdmission admission = Admit(aFd, address, limits);
    if (admission == TAdmission::Busy) {
      // Told so rather than dropped: a browser tries again later.
      static const std::string kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
      [[maybe_unused]] const ssize_t n = ::send(aFd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (admission == TAdmission::Served) {
      // Request and answer: an answer's last bytes go out at once, not after
      // the peer's delayed acknowledgement.
      const int one = 1;
      ::setsockopt(aFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      TWebSocketStream stream(aFd, limits.ReadTimeoutMs, limits.WriteTimeoutMs);
      tConnectionStream = &stream;
      const int keepAliveMs = std::max(1000, limits.KeepAliveTimeoutMs);
      for (int left = 1000; left > 0 && !FStopping.load(); --left) {
        if (!stream.HoldsBytes() && !WaitForRequest(aFd, keepAliveMs)) break;
        stream.SetRequestDeadline(TDeadline::InMs(limits.RequestReadTimeoutMs));
        bool closed = false;
        if (!aServer.ProcessRequest(stream, left == 1, closed) || closed) break;
        // A request that did not arrive in time ends its connection, whatever
        // the client goes on sending.
        if (stream.RequestDeadlinePassed()) break;
      }
      tConnectionStream = nullptr;
      Leave(aFd, address);
    }
    ::shutdown(aFd, SHUT_RDWR);
    ::close(aFd);
  }

  void Start() {
    TWebServerLimits limits;
    uint16_t port;
    std::string bind;
    {
      std::lock_guard<std::mutex> lock(FSettingsLock);
      limits = FLimits;
      port = FPort;
      bind = FBindAddress;
    }
    FSessions = std::make_unique<TWebSessions>(TWebSessionLimits{limits.SessionIdleTimeoutMs, limits.MaxSessions,
                                                                 limits.LoginFailureDelayMs,
                                                                 std::max<int64_t>(limits.LoginFailureDelayMs * 16, 0),
                                                                 4096});
    auto server = std::make_unique<TWebHTTPServer>();
    server->OnConnection = [this](TWebHTTPServer& aServer, int aFd) { ServeConnection(aServer, aFd); };
    auto pool = std::make_unique<TWebConnectionPool>(static_cast<std::size_t>(std::max(1, limits.ThreadCount)),
                                                     static_cast<std::size_t>(std::max(1, limits.QueuedConnections)));
    TWebConnectionPool* rawPool = pool.get();
    server->new_task_queue = [rawPool] { return new TWebTaskQueue(*rawPool); };
    // The HTTP layer listens with a backlog of 5; the socket's descriptor is
    // kept to widen it once bound.
    auto listenSocket = std::make_shared<int>(-1);
    // Not the layer's defaults, which share the port (SO_REUSEPORT) with any
    // other process that asks: a second station would take half the clients.
    server->set_socket_options([listenSocket](int aSocket) {
      const int one = 1;
      ::setsockopt(aSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      *listenSocket = aSocket;
    });
    server->set_payload_max_length(limits.MaxBodyBytes);
    server->set_read_timeout(std::chrono::milliseconds(limits.ReadTimeoutMs));
    server->set_write_timeout(std::chrono::milliseconds(limits.WriteTimeoutMs));
    auto handler = [this](const httplib::Request& aReq, httplib::Response& aRes) { Handle(aReq, aRes); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    server->Options(".*", handler);
    int bound;
    if (port == 0) {
      bound = server->bind_to_any_port(bind);
    } else {
      bound = server->bind_to_port(bind, port) ? port : -1;
    }
    if (bound <= 0) throw std::runtime_error("Could not bind socket " + bind + ":" + std::to_string(port));
    if (*listenSocket >= 0) ::listen(*listenSocket, std::max(1, limits.ListenBacklog));
    FStopping.store(false);
    FMainThreadCancel.Reset();
    FPool = std::move(pool);
    FServer = std::move(server);
    FBoundPort.store(static_cast<uint16_t>(bound));
    httplib::Server* raw = FServer.get();
    FThread = std::thread([raw] { raw->listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the loop would
    // then never end: wait (bounded) until it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!raw->is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  bool Stop() {
    if (!FServer) return false;
    FStopping.store(true);
    FMainThreadCancel.Cancel();
    FServer->stop();
    FPool->Release();
    {
      // The connections' reads and waits end at once.
      std::lock_guard<std::mutex> lock(FConnectionsLock);
      for (int fd : FConnectionFds) ::shutdown(fd, SHUT_RDWR);
    }
    if (FThread.joinable()) FThread.join();
    FServer.reset();
    FPool.reset();
    FBoundPort.store(0);
    FSessions->Clear();
    return true;
  }
};

TWebServer::TWebServer(uint16_t aPort, std::string aBindAddress)
    : FImpl(std::make_unique<TImpl>(aPort, std::move(aBindAddress))) {
  FImpl->FOwner = this;
}

TWebServer::~TWebServer() {
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  FImpl->Stop();
}

bool TWebServer::ShouldBeActive() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FShouldBeActive;
}
void TWebServer::SetShouldBeActive(bool aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FShouldBeActive = aValue;
}
uint16_t TWebServer::Port() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FPort;
}
void TWebServer::SetPort(uint16_t aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FPort = aValue;
}
std::string TWebServer::AllowOrigin() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FAllowOrigin;
}
void TWebServer::SetAllowOrigin(std::string aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FAllowOrigin = std::move(aValue);
}
bool TWebServer::AllowRemoteWithoutUsers() const {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  return FImpl->FAllowRemoteWithoutUsers;
}
void TWebServer::SetAllowRemoteWithoutUsers(bool aValue) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FAllowRemoteWithoutUsers = aValue;
}
void TWebServer::SetLimits(const TWebServerLimits& aLimits) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FLimits = aLimits;
}
void TWebServer::SetTCPServer(TTCPServer* aServer) {
  std::unique_lock<std::shared_mutex> lock(FImpl->FTCPServerLock);
  FImpl->FTCPServer = aServer;
}
void TWebServer::SetStyleFolder(std::string aFolder) {
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  FImpl->FStyleFolder = std::move(aFolder);
}

std::string TWebServer::WebServerConfigFile() { return ConfigDirectory() + "webserver.ini"; }
void TWebServer::LoadWebServer() { LoadWebServer(WebServerConfigFile()); }

void TWebServer::LoadWebServer(const std::string& aFile) {
  try {
    TMemIniFile ini(aFile);
    const char* section = "WebServer";
    std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
    FImpl->FShouldBeActive = ini.ReadBool(section, "Active", FImpl->FShouldBeActive);
    const int port = ini.ReadInteger(section, "Port", FImpl->FPort);
    if (port > 0 && port <= 65535) FImpl->FPort = static_cast<uint16_t>(port);
    FImpl->FAllowOrigin = ini.ReadString(section, "AllowOrigin", FImpl->FAllowOrigin);
    FImpl->FAllowRemoteWithoutUsers = ini.ReadBool(section, "AllowRemoteWithoutUsers", FImpl->FAllowRemoteWithoutUsers);
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalWebServerException(e.what());
  }
  Activate();
}

void TWebServer::SaveWebServer() const { SaveWebServer(WebServerConfigFile()); }

void TWebServer::SaveWebServer(const std::string& aFile) const {
  TMemIniFile ini(aFile);
  ini.Clear();
  const char* section = "WebServer";
  std::lock_guard<std::mutex> lock(FImpl->FSettingsLock);
  ini.WriteBool(section, "Active", FImpl->FShouldBeActive);
  ini.WriteInteger(section, "Port", FImpl->FPort);
  if (!FImpl->FAllowOrigin.empty()) ini.WriteString(section, "AllowOrigin", FImpl->FAllowOrigin);
  if (FImpl->FAllowRemoteWithoutUsers) ini.WriteBool(section, "AllowRemoteWithoutUsers", true);
  ini.UpdateFile();
}

void TWebServer::Activate() {
  if (!ShouldBeActive()) return;
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  FImpl->Stop();
  try {
    FImpl->Start();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalWebServerException(e.what());
    return;
  }
  if (Journal != nullptr) {
    Journal->JournalWebServerStarted(FImpl->FBoundPort.load());
    if (AllowRemoteWithoutUsers() && (Users == nullptr || Users->Empty())) Journal->JournalWebServerOpenWithoutUsers();
  }
}

void TWebServer::Deactivate() {
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  if (FImpl->Stop() && Journal != nullptr) Journal->JournalWebServerStopped();
}

void TWebServer::Restart() {
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  if (!FImpl->Stop()) return;
  try {
    FImpl->Start();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalWebServerException(e.what());
  }
}

bool TWebServer::Listening() const { return FImpl->FBoundPort.load() != 0; }
uint16_t TWebServer::BoundPort() const { return FImpl->FBoundPort.load(); }
std::size_t TWebServer::SessionCount() const { return FImpl->FSessions->Count(); }

TWebServerLoad TWebServer::Load() const {
  std::lock_guard<std::mutex> lock(FImpl->FRunLock);
  TWebServerLoad load;
  if (FImpl->FPool) {
    load.QueuedConnections = FImpl->FPool->Queued();
    load.PeakQueuedConnections = FImpl->FPool->Peak();
  }
  std::lock_guard<std::mutex> connections(FImpl->FConnectionsLock);
  load.ServedConnections = FImpl->FConnectionFds.size();
  load.HeavyAnswers = FImpl->FHeavy.Count();
  return load;
}

}  // namespace mrl
