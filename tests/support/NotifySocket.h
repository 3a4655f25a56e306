#pragma once
// The service manager's end of NOTIFY_SOCKET, for tests that start
// MRLService as systemd would.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace mrl::test {

class TNotifySocket {
 public:
  // aEveryUser: a service started as another user may send to it as well.
  explicit TNotifySocket(const std::string& aPath, bool aEveryUser = false) : FPath(aPath) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    aPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (FFd >= 0 && (::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                     (aEveryUser && ::chmod(aPath.c_str(), 0777) != 0))) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TNotifySocket() {
    if (FFd >= 0) ::close(FFd);
    ::unlink(FPath.c_str());
  }
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;
  bool Bound() const { return FFd >= 0; }
  // The next message, or "" when none arrives before the time-out.
  std::string Receive(std::chrono::milliseconds aTimeout) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(aTimeout.count())) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  std::string FPath;
  int FFd = -1;
};

}  // namespace mrl::test
