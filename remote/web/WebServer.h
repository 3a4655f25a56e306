#pragma once
// The web server: a browser logs in with a program user (HTTP Basic, then a
// session cookie), browses the device trees and devices with their current
// values, opens the data windows as pages and downloads what they offer; a
// program POSTing a request of the TCP JSON protocol gets its answer lines,
// with what the logged-in user may see (remote/web/WebJSON.h).
//
// Security: every request needs a user holding upWebServerAccess. Failed
// logins delay the next ones from the address and for the name (429 with
// Retry-After meanwhile); a client sending credentials without the cookie
// keeps one session; a full session store refuses newcomers. With no
// users defined only loopback clients are served without a login, unless
// "AllowRemoteWithoutUsers" is set (journalled as a warning at activation).
// Cross-origin reads are refused unless "AllowOrigin" names an origin.
//
// Fairness: a request must arrive whole within a bound, one client address
// gets a share of the threads and the last thread waits for a new address,
// so slow or many connections of one client never lock the others out.
//
// Heavy answers (downloads and the data windows' pages) are few at once, in
// all and per address, and 503 with Retry-After past that, so the threads
// left serve the small requests. They stream: a short main-thread step with
// a deadline copies what the window's settings say, then the connection's
// thread reads the stored values and writes the answer in chunks as it goes,
// a few hundred KiB held at most. A client that reads slower than a few kB
// in a span loses its answer; a stop cuts every answer at once.
//
// Threads: the HTTP layer serves connections on a fixed pool; page building
// and the work of queries run as main-thread steps with a deadline;
// sessions are guarded by their store's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/LanguageManager.h"

namespace mrl {

class TTCPServer;

struct TWebServerLimits {
  int ThreadCount = 16;
  // Accepted connections waiting for a thread; past them, connections wait
  // in the system's listen backlog, and past that they are not taken.
  int QueuedConnections = 64;
  int ListenBacklog = 512;
  std::size_t MaxBodyBytes = 1 << 20;
  int ReadTimeoutMs = 15000;   // of each read
  int WriteTimeoutMs = 15000;  // of each write of a small answer
  // A streamed answer is judged by its progress: while its writes wait for
  // the client, it must take at least ProgressMinBytes in every
  // ProgressWindowMs of waiting, or the answer is cut.
  int ProgressWindowMs = 30000;
  std::size_t ProgressMinBytes = 4096;
  // Heavy answers (downloads, the data windows' pages) served at once, in
  // all and for one client address; past them 503 with Retry-After.
  int MaxHeavyAnswers = 4;
  int MaxHeavyAnswersPerAddress = 2;
  // A request's line, headers and body are read within this, however the
  // bytes trickle in; past it the connection is closed.
  int RequestReadTimeoutMs = 10000;
  // Connections one client address has served at once (a browser opens up
  // to six); more are answered 503 and closed. 0: no cap.
  int MaxConnectionsPerAddress = 6;
  // Threads kept for addresses that hold no connection: with only these
  // free, a newcomer from an address already served is answered 503.
  int ReservedThreads = 1;
  // An idle connection holds its thread this long (whole seconds).
  int KeepAliveTimeoutMs = 5000;
  int MainThreadTimeoutMs = 30000;
  int64_t SessionIdleTimeoutMs = int64_t{8} * 3600 * 1000;
  std::size_t MaxSessions = 1024;
  int64_t LoginFailureDelayMs = 500;
};

struct TWebServerLoad {
  std::size_t QueuedConnections = 0;      // accepted, waiting for a thread
  std::size_t PeakQueuedConnections = 0;  // since the server started
  std::size_t ServedConnections = 0;      // held by a thread now
  std::size_t HeavyAnswers = 0;           // downloads and window pages being written
};

class TWebServer {
 public:
  static constexpr uint16_t DefaultPort = 8077;

  // Not listening; port 8077 (0 lets the system choose: tests).
  explicit TWebServer(uint16_t aPort = DefaultPort, std::string aBindAddress = "0.0.0.0");
  ~TWebServer();
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  bool ShouldBeActive() const;
  void SetShouldBeActive(bool aValue);
  uint16_t Port() const;
  void SetPort(uint16_t aValue);
  std::string AllowOrigin() const;
  void SetAllowOrigin(std::string aValue);
  bool AllowRemoteWithoutUsers() const;
  void SetAllowRemoteWithoutUsers(bool aValue);
  void SetLimits(const TWebServerLimits& aLimits);  // before Activate
  // The TCP server whose request handler the JSON road calls (not owned);
  // waits for the JSON requests using the previous one.
  void SetTCPServer(TTCPServer* aServer);
  // The folder of "style.css"; the executable's folder by default.
  void SetStyleFolder(std::string aFolder);

  std::function<void()> OnSynchronizeStart;
  std::function<void()> OnSynchronizeEnd;

  static std::string WebServerConfigFile();
  void LoadWebServer();
  void LoadWebServer(const std::string& aFile);
  void SaveWebServer() const;
  void SaveWebServer(const std::string& aFile) const;

  void Activate();
  void Deactivate();
  void Restart();
  bool Listening() const;
  uint16_t BoundPort() const;
  std::size_t SessionCount() const;
  TWebServerLoad Load() const;

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

// The program's start time (Unix ms), shown in every page header.
int64_t WebServerStartTime();

MRL_RESOURCESTRING(rsWebAuthenticationFailed, "Вход не выполнен");
MRL_RESOURCESTRING(rsWebObjectNotFound, "Объект с идентификатором %s не найден!");
MRL_RESOURCESTRING(rsWebDevicesTreeNotFound, "Не найдено окно списка устройств прибора!");
MRL_RESOURCESTRING(rsWebImageListNotFound, "Не найден список изображений!");
MRL_RESOURCESTRING(rsWebImageNotFound, "Изображение не найдено!");
MRL_RESOURCESTRING(rsWebDefineUser,
                   "Пользователи не заданы: веб-сервер обслуживает без входа только этот компьютер. "
                   "Создайте пользователя с правом доступа к веб-серверу.");
MRL_RESOURCESTRING(rsWebNotFound, "Не найдено");

}  // namespace mrl
