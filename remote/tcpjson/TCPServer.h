#pragma once
// The TCP JSON server: other programs and other instances of the station read
// this station's devices with one-line JSON requests (PING, LIST, DATA,
// ARCHIVE). Access is given per device and per device-tree window; the
// protocol carries no credentials, so the server is meant for a trusted LAN:
// with the default settings (inactive, no full access, empty lists) it
// exposes nothing but PING and an empty LIST.
//
// Threads: the settings are changed on the main thread (LoadTCPServer, the
// settings dialog) and read by the request threads under the server's lock.
// One thread waits on every connection for its peer (at most MaxConnections
// at once and a share of them per client address): for a whole request line,
// and for room for the rest of an answer. Each line is handled by one of a
// bounded pool of request threads, so a connection costs a thread only while
// a request of it is handled and a slow peer holds none. LIST, the window
// check of the access rule and the two task events run on the main thread
// through a call that Deactivate cancels, so stopping the server never waits
// for a main thread that is itself stopping the server.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"

namespace mrl {

class TDevice;

struct TTCPServerLimits {
  // A connection beyond it is closed at once. Connections whose peers have
  // left count until the request threads holding them are done; a newcomer
  // waits (up to 1 s) for those rather than being closed.
  int MaxConnections = 256;
  // One client address holds at most this many (a quarter of the cap); at
  // its share its connection quiet longest makes room for its newcomer.
  int MaxConnectionsPerAddress = 64;
  int IdleTimeoutMs = 60000;        // between request lines
  int FirstLineTimeoutMs = 10000;   // for the first whole line of a connection
  int WriteTimeoutMs = 15000;       // for room in the peer's window
  std::size_t MaxLineBytes = 16384;  // of a request line
  int MaxJSONDepth = 64;            // nesting of a request document
  int MainThreadTimeoutMs = 30000;  // for a call handed to the main thread
  // Request threads at most: as many as the CPUs run at once, more only
  // while requests wait behind ones held up (by the main thread, or a
  // device in the middle of its poll).
  int MaxRequestThreads = 32;
};

class TTCPServer {
 public:
  static constexpr uint16_t DefaultPort = 15445;

  // Not listening yet; empty lists. aPort 0 lets the system choose (tests).
  explicit TTCPServer(uint16_t aPort = DefaultPort, std::string aBindAddress = "0.0.0.0");
  ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // Settings (main thread)
  bool ShouldBeActive() const;
  void SetShouldBeActive(bool aValue);
  bool FullAccess() const;
  void SetFullAccess(bool aValue);
  std::vector<TGUID> AllowedDevices() const;
  void SetAllowedDevices(std::vector<TGUID> aValue);
  std::vector<TGUID> AllowedDevicesTrees() const;
  void SetAllowedDevicesTrees(std::vector<TGUID> aValue);
  void SetLimits(const TTCPServerLimits& aLimits);  // before Activate
  const TTCPServerLimits& Limits() const;

  // Called on the main thread before each request is handled and after its
  // answer was sent.
  std::function<void()> OnTaskStart;
  std::function<void()> OnTaskEnd;

  // "tcpserver.ini" of the configuration folder (which is created).
  static std::string TCPServerConfigFile();
  // Reads the file (missing keys keep the current values), then Activate.
  void LoadTCPServer();
  void LoadTCPServer(const std::string& aFile);
  // Rewrites the file whole; listening does not change.
  void SaveTCPServer() const;
  void SaveTCPServer(const std::string& aFile) const;

  // Listens when ShouldBeActive is set (restarting when it listened
  // already) and journals the start; a failure is journalled, never raised.
  void Activate();
  // Stops listening and closes every connection; journals the stop.
  void Deactivate();
  bool Listening() const;
  // The port listened on (the chosen one when created with 0); 0 when not
  // listening.
  uint16_t BoundPort() const;
  // Connections being served now.
  int ConnectionCount() const;
  // Requests waiting for the main thread now.
  int PendingMainThreadCalls() const;

  // One request text; the answer lines, each a complete JSON document. Never
  // raises for a failure of the request: that comes back as one error line.
  std::vector<std::string> ProceedJSONRequest(const std::string& aRequest);
  // Raises the access error unless the device may be read.
  void AssertDeviceAccess(const TDevice& aDevice);

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

// The error line of a failed request: {"success":false,"error":"<text>"}
// with the text escaped as a JSON string.
std::string TCPServerErrorLine(std::string_view aMessage);

// The lines of an ARCHIVE answer for a device and a period, each handed to
// aLine as it is made (the header, then one per row): they are never all in
// memory. Throws the request's error before the header; a failure after it
// (aLine's own included) leaves the answer broken and is thrown on.
void StreamArchive(TDevice& aDevice, int64_t aStart, int64_t aEnd,
                   const std::function<void(const std::string&)>& aLine);

// The version text that PING answers: "major.minor.micro.literal".
std::string MRLVersionText();

MRL_RESOURCESTRING(rsTCPServerInvalidJSON, "Некорректный JSON!");
MRL_RESOURCESTRING(rsTCPServerInvalidKey, "Некорректное или отсутствующее значение поля %s!");
MRL_RESOURCESTRING(rsTCPServerDeviceNotFound, "Прибор не найден!");
MRL_RESOURCESTRING(rsTCPServerDeviceAccessDenied, "Доступ к прибору запрещён!");
MRL_RESOURCESTRING(rsTCPServerInvalidDataType, "Неизвестный тип запрашиваемых данных!");
MRL_RESOURCESTRING(rsTCPServerInvalidPeriod, "Некорректный или отсутствующий временной период!");
MRL_RESOURCESTRING(rsTCPServerQueryError, "Ошибка выгрузки из базы данных!");
MRL_RESOURCESTRING(rsTCPServerUnknownRequest, "Неизвестный запрос!");
MRL_RESOURCESTRING(rsTCPServerBusy, "Главный поток программы не ответил вовремя!");

}  // namespace mrl
