#pragma once
// A listening socket on a loopback address: the kernel completes every
// connection, and nothing ever reads or answers (a hung device, a mail
// server that never greets).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace mrl::test {

class TSilentPeer {
 public:
  explicit TSilentPeer(const std::string& aAddress = "127.0.0.1") {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, aAddress.c_str(), &a.sin_addr);
    socklen_t size = sizeof a;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FFd, 16) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    FPort = ntohs(a.sin_port);
  }
  ~TSilentPeer() {
    if (FFd >= 0) ::close(FFd);
  }
  TSilentPeer(const TSilentPeer&) = delete;
  TSilentPeer& operator=(const TSilentPeer&) = delete;
  // 0 when the socket could not be set up.
  uint16_t Port() const { return FPort; }
  // A connection waits in the backlog: a peer is inside its exchange.
  bool Connected() const {
    pollfd p{FFd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

}  // namespace mrl::test
