#pragma once
// A bare loopback TCP client for the server tests: sends bytes, reads lines
// until a deadline, tells when the server closed the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace mrl::test {

class TRawClient {
 public:
  TRawClient() = default;
  ~TRawClient() { Close(); }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;
  TRawClient(TRawClient&& o) noexcept : FFd(o.FFd), FBuffer(std::move(o.FBuffer)) { o.FFd = -1; }

  // From aSource (another loopback address, "127.0.0.2") when given.
  bool Connect(uint16_t aPort, const char* aSource = nullptr) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) return false;
    if (aSource != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, aSource, &from.sin_addr);
      if (::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int Fd() const { return FFd; }
  void SetReceiveBuffer(int aBytes) { ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &aBytes, sizeof aBytes); }
  // Close sends a reset rather than a FIN.
  void ResetOnClose() {
    const linger hard{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }

  bool Send(const std::string& aBytes) {
    std::size_t sent = 0;
    while (sent < aBytes.size()) {
      const ssize_t n = ::send(FFd, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  enum class TRead { Line, Closed, Timeout };
  // The next line without its CR LF.
  TRead ReadLine(std::string& aLine, int aTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
      const std::size_t lf = FBuffer.find('\n');
      if (lf != std::string::npos) {
        aLine = FBuffer.substr(0, lf);
        if (!aLine.empty() && aLine.back() == '\r') aLine.pop_back();
        FBuffer.erase(0, lf + 1);
        return TRead::Line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return TRead::Timeout;
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
      if (n <= 0) return TRead::Closed;
      FBuffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Raw bytes as they come (for CR LF checks).
  const std::string& Buffer() const { return FBuffer; }

 private:
  int FFd = -1;
  std::string FBuffer;
};

}  // namespace mrl::test

namespace mrl::test {

// A connection held open only to occupy a listener's queue.
class TRawClientFd {
 public:
  explicit TRawClientFd(uint16_t aPort) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~TRawClientFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TRawClientFd(TRawClientFd&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
  TRawClientFd(const TRawClientFd&) = delete;

 private:
  int FFd = -1;
};

}  // namespace mrl::test
