#include "remote/web/WebServer.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <shared_mutex>
#include <sstream>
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
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebFrames.h"
#include "remote/web/WebIcons.h"
#include "remote/web/WebPages.h"
#include "remote/web/WebParse.h"
#include "remote/web/WebSessions.h"

namespace mrl {

MRL_RESOURCESTRING(rsWebBusy, "Главный поток программы не ответил вовремя!");
MRL_RESOURCESTRING(rsWebMethodNotAllowed, "Метод не поддерживается");
MRL_RESOURCESTRING(rsWebJSONUnavailable, "TCP-сервер недоступен");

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
  if (!TryStringToGUID(aText, guid)) Fail(400, "\"" + aText + "\" is not a valid GUID");
  return guid;
}

std::string PermissionMessage(TUserPermission aPermission) {
  return WebFormat(Loaded(rsUserPermissionAbsent), {LoadResString(UserPermissionCaption(aPermission))});
}

struct TFormatInfo {
  const char* Extension;
  const char* ContentType;
};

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
      : FKind(aFrame.Kind()), FGUID(aFrame.GUID()), FCaption(aFrame.Caption()) {}
  TWebFrameKind Kind() const override { return FKind; }
  TGUID GUID() const override { return FGUID; }
  std::string Caption() const override { return FCaption; }

 private:
  TWebFrameKind FKind;
  TGUID FGUID;
  std::string FCaption;
};

// The HTTP layer waits for a connection's next request, and reads one, with
// no look at a stop: a stop shuts down every connection still open to the
// port (the listening socket is closed first), so its thread ends at once.
void ShutDownConnections(uint16_t aPort) {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
    uint16_t port = 0;
    if (local.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    if (port != aPort) continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  ::closedir(folder);
}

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
  std::unique_ptr<TWebSessions> FSessions = std::make_unique<TWebSessions>();

  // A main-thread step: the owner's events around it, a deadline for the
  // main thread to take it, and a stop gives up on it.
  void Step(const std::function<void()>& aWork) {
    struct TCall {
      std::mutex Lock;
      std::condition_variable Done;
      bool Started = false, Finished = false, Cancelled = false;
      std::exception_ptr Failure;
    };
    auto call = std::make_shared<TCall>();
    TWebServer* owner = FOwner;
    Queue([call, aWork, owner] {
      {
        std::lock_guard<std::mutex> lock(call->Lock);
        if (call->Cancelled) return;
        call->Started = true;
      }
      if (owner->OnSynchronizeStart) owner->OnSynchronizeStart();
      try {
        aWork();
      } catch (...) {
        call->Failure = std::current_exception();
      }
      if (owner->OnSynchronizeEnd) owner->OnSynchronizeEnd();
      std::lock_guard<std::mutex> lock(call->Lock);
      call->Finished = true;
      call->Done.notify_all();
    });
    std::unique_lock<std::mutex> lock(call->Lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FLimits.MainThreadTimeoutMs);
    while (!call->Finished && !call->Started && !FStopping.load() && std::chrono::steady_clock::now() < deadline)
      call->Done.wait_for(lock, std::chrono::milliseconds(50));
    if (!call->Started && !call->Finished) {
      call->Cancelled = true;
      Fail(503, Loaded(rsWebBusy));
    }
    // Started: the main thread finishes it (it only reads and builds).
    call->Done.wait(lock, [&] { return call->Finished; });
    if (call->Failure) std::rethrow_exception(call->Failure);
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
    // A login is checked only after the delay that failures from the
    // address earned; meanwhile it is refused unchecked.
    if (FSessions->LoginDelay(aReq.remote_addr, now) > 0) {
      Unauthorized(aRes);
      return false;
    }
    std::string name, password;
    std::shared_ptr<TUser> found;
    if (ParseBasicAuthorization(aReq.get_header_value("Authorization"), name, password)) {
      const std::string hash = TUser::HashPassword(password);
      for (const auto& user : Users->Snapshot()) {
        const bool match = ConstantTimeEquals(user->PasswordHash(), hash) && user->Name() == name;
        if (match && !found) found = user;
      }
    }
    if (!found) {
      FSessions->LoginFailed(aReq.remote_addr, now);
      Unauthorized(aRes);
      return false;
    }
    FSessions->LoginSucceeded(aReq.remote_addr);
    if (!found->PermissionPresent(TUserPermission::upWebServerAccess)) {
      // The session keeps an entry with no user: its next request ends it.
      SetCookie(aRes, FSessions->Open(nullptr, now));
      Fail(403, PermissionMessage(TUserPermission::upWebServerAccess));
    }
    auto copy = std::make_shared<TUser>(found->GUID());
    copy->Assign(*found);
    aState.SessionId = FSessions->Open(copy, now);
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

  static TUserPermission KindPermission(TWebFrameKind aKind, bool& aNeeded) {
    aNeeded = true;
    switch (aKind) {
      case TWebFrameKind::Chart: return TUserPermission::upViewChartStatistic;
      case TWebFrameKind::Grid: return TUserPermission::upViewGridStatistic;
      case TWebFrameKind::Summary: return TUserPermission::upViewSummaryStatistic;
      case TWebFrameKind::Journal: return TUserPermission::upViewJournal;
      default: aNeeded = false; return TUserPermission::upWebServerAccess;
    }
  }

  static std::vector<TFormatInfo> Formats(TWebFrameKind aKind) {
    switch (aKind) {
      case TWebFrameKind::Chart:
      case TWebFrameKind::Monitoring:
        return {{".jpg", "image/jpeg"}, {".png", "image/png"}, {".pdf", "application/pdf"}};
      case TWebFrameKind::Grid:
      case TWebFrameKind::Journal:
        return {{".txt", "text/plain"}, {".csv", "text/csv"}, {".pdf", "application/pdf"}};
      case TWebFrameKind::Summary: return {{".txt", "text/plain"}, {".pdf", "application/pdf"}};
      default: return {};
    }
  }

  // The format index: absent takes the default (-1: required).
  static int ParseFormat(const httplib::Request& aReq, TWebFrameKind aKind, int aDefault) {
    const std::string text = Param(aReq, "format");
    const int count = static_cast<int>(Formats(aKind).size());
    if (text.empty() && aDefault >= 0) return aDefault;
    return static_cast<int>(ParseWebInteger(text, 0, count - 1));
  }

  void Image(const httplib::Request& aReq, httplib::Response& aRes) {
    const TGUID guid = ParseGUIDParam(Param(aReq, "guid"));
    const int64_t index = ParseWebInteger(Param(aReq, "index"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    const std::string list = Param(aReq, "list");
    bool exists = false;
    Step([&] {
      if (guid.IsEmpty()) {
        exists = list == "CommonImageList" || list == "JournalImageList";
        return;
      }
      TDevicesTreeFrame tree;
      if (FindTree(guid, tree)) {
        exists = list == WebTreeImageList;
        return;
      }
      auto frame = FindFrame(guid, nullptr);
      exists = frame && frame->Kind() == TWebFrameKind::Journal && list == "JournalImageList";
    });
    if (!exists) Fail(404, Loaded(rsWebImageListNotFound));
    bool found = false;
    std::string png;
    if (!WebIconPNG(list, index, found, png)) Fail(404, Loaded(rsWebImageListNotFound));
    if (!found) Fail(404, Loaded(rsWebImageNotFound));
    aRes.set_header("Cache-Control", "max-age=31536000");
    aRes.set_content(std::move(png), "image/png");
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
    std::string body;
    Step([&] {
      auto frame = FindFrame(guid, nullptr);
      if (!frame) Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
      AssertAccess(aState, frame->GUID(), frame->Caption());
      bool needed;
      const TUserPermission permission = KindPermission(frame->Kind(), needed);
      if (needed) AssertPermission(aState, permission);
      const TWebPageContext context = Context(aState);
      switch (frame->Kind()) {
        case TWebFrameKind::Chart: {
          int64_t s = start, e = end;
          const int64_t shift = frame->DataFrameMs();
          if (!Param(aReq, "backward").empty()) s -= shift, e -= shift;
          if (!Param(aReq, "forward").empty()) s += shift, e += shift;
          body = ChartPageHTM(context, *frame, s, e);
          break;
        }
        case TWebFrameKind::Grid: body = GridPageHTM(context, *frame, start, end); break;
        case TWebFrameKind::Summary: body = SummaryPageHTM(context, *frame, start, end, chunk); break;
        case TWebFrameKind::Monitoring: body = MonitoringPageHTM(context, *frame); break;
        case TWebFrameKind::Journal: body = JournalPageHTM(context, frame.get(), start, end); break;
        case TWebFrameKind::DevicesTree: Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
      }
    });
    Page(aRes, std::move(body));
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
    std::string body;
    Step([&] { body = JournalPageHTM(Context(aState), nullptr, start, end); });
    Page(aRes, std::move(body));
  }

  void WindowDownload(const httplib::Request& aReq, httplib::Response& aRes, const TRequestState& aState,
                      TWebFrameKind aKind, int aDefaultFormat) {
    const std::string guidText = Param(aReq, "guid");
    const TGUID guid = ParseGUIDParam(guidText);
    const int64_t start = ParseWebDateTime(Param(aReq, "start"));
    const int64_t end = ParseWebDateTime(Param(aReq, "end"));
    const int64_t chunk = WebTimeChunkMs(Param(aReq, "chunk-type"), Param(aReq, "chunk-value"));
    const int format = ParseFormat(aReq, aKind, aDefaultFormat);
    const TFormatInfo info = Formats(aKind)[static_cast<std::size_t>(format)];
    std::string body;
    Step([&] {
      auto frame = FindFrame(guid, &aKind);
      if (!frame)
        Fail(404, WebFormat(Loaded(rsWebObjectNotFound),
                            {aKind == TWebFrameKind::Monitoring ? guidText : GUIDToString(guid)}));
      AssertAccess(aState, frame->GUID(), frame->Caption());
      bool needed;
      const TUserPermission permission = KindPermission(aKind, needed);
      if (needed) AssertPermission(aState, permission);
      aRes.set_header("Cache-Control", "no-cache");
      aRes.set_header("Content-Disposition", WebContentDisposition(frame->Caption(), info.Extension));
      if (aKind == TWebFrameKind::Journal || (aKind != TWebFrameKind::Monitoring && !frame->AutoUpdate()))
        frame->UpdateFromWebInterface(start, end, chunk, aState.User.get());
      body = frame->Save(format, aState.User.get());
    });
    aRes.set_content(std::move(body), info.ContentType);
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
    const int format = ParseFormat(aReq, aKind, aDefaultFormat);
    (void)format;
    Step([&] {
      TDevice* device = FindDevice(guid);
      if (device == nullptr) Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(guid)}));
      TDevicesTreeFrame tree;
      if (!FindDevicesTreeFrame(*device, tree)) Fail(404, Loaded(rsWebDevicesTreeNotFound));
      AssertAccess(aState, tree.GUID, tree.Caption);
      AssertPermission(aState, aPermission);
      if (device->FindObject(object) == nullptr)
        Fail(404, WebFormat(Loaded(rsWebObjectNotFound), {GUIDToString(object)}));
    });
    FSessions->SetRange(aState.SessionId, start, end);
    aRes.set_header("Cache-Control", "no-cache");
    // The chart, grid and summary windows of a device object come with the
    // data windows; until then the download is not provided.
    WebFormatNotProvided();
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
      if (aReq.method == "POST" && !aReq.body.empty() && !form) return JSONRoad(aReq, aRes);
      if (aReq.method != "GET") Fail(405, Loaded(rsWebMethodNotAllowed));
      if (aReq.params.empty()) return Path(aReq, aRes, state);
      Query(aReq, aRes, state);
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
    aRes.set_content(HTMLEscape(aMessage), kHTML);
  }

  void JSONRoad(const httplib::Request& aReq, httplib::Response& aRes) {
    std::shared_lock<std::shared_mutex> lock(FTCPServerLock);
    TTCPServer* tcp = FTCPServer;
    if (tcp == nullptr) Fail(503, Loaded(rsWebJSONUnavailable));
    std::string text;
    // Each answer line ends with CR LF, as over TCP, so rows stay apart.
    for (const std::string& line : tcp->ProceedJSONRequest(aReq.body)) text += line + "\r\n";
    aRes.set_content(std::move(text), "application/json; charset=utf-8");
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
      std::ifstream file(folder + "style.css", std::ios::binary);
      if (!file) Fail(404, "Cannot open file \"" + folder + "style.css\"");
      std::ostringstream content;
      content << file.rdbuf();
      aRes.set_content(content.str(), "text/css; charset=utf-8");
      return;
    }
    Fail(404, Loaded(rsWebNotFound));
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
    auto server = std::make_unique<httplib::Server>();
    auto pool = std::make_unique<TWebConnectionPool>(static_cast<std::size_t>(std::max(1, limits.ThreadCount)),
                                                     static_cast<std::size_t>(std::max(1, limits.QueuedConnections)));
    TWebConnectionPool* rawPool = pool.get();
    server->new_task_queue = [rawPool] { return new TWebTaskQueue(*rawPool); };
    // The HTTP layer listens with a backlog of 5; the socket's descriptor is
    // kept to widen it once bound.
    auto listenSocket = std::make_shared<int>(-1);
    server->set_socket_options([listenSocket](int aSocket) {
      httplib::default_socket_options(aSocket);
      *listenSocket = aSocket;
    });
    server->set_payload_max_length(limits.MaxBodyBytes);
    server->set_read_timeout(std::chrono::milliseconds(limits.ReadTimeoutMs));
    server->set_write_timeout(std::chrono::milliseconds(limits.WriteTimeoutMs));
    server->set_keep_alive_timeout(std::max(1, limits.KeepAliveTimeoutMs / 1000));
    server->set_keep_alive_max_count(1000);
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
    FServer->stop();
    FPool->Release();
    ShutDownConnections(FBoundPort.load());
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
  return load;
}

}  // namespace mrl
