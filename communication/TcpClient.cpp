/*
 * Runs a non-blocking TCP socket as if it were a blocking one with time limits: an operation tries
 * its system call first and falls back to poll when the socket is not ready. Connect walks the
 * resolved addresses until one yields a descriptor, which Write and ReadSome then use until
 * Disconnect. The waits within one call share one steady-clock deadline, so retries and partial
 * sends do not extend the limit.
 */
#include "communication/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace mrl {

namespace {

int RemainingMs(std::chrono::steady_clock::time_point aDeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      aDeadline - std::chrono::steady_clock::now());
  // A passed deadline must give 0, because poll takes a negative time-out as "wait for ever".
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int ConnectOne(const addrinfo* ai, std::chrono::steady_clock::time_point aDeadline) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, RemainingMs(aDeadline));
      if (r < 0 && errno == EINTR) continue;
      int err = 0;
      socklen_t len = sizeof err;
      // Writability only says that the attempt has ended. SO_ERROR tells how: a refused connection
      // also wakes poll, but leaves err non-zero.
      if (r <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
      }
      break;
    }
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

TTcpClient::~TTcpClient() { Disconnect(); }

bool TTcpClient::Connect(const std::string& aHost, uint16_t aPort) {
  Disconnect();
  if (aHost.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(aPort);
  if (::getaddrinfo(aHost.c_str(), service.c_str(), &hints, &list) != 0 || !list) return false;
  // Starts after name resolution and is shared by all addresses: of 3000 ms, a first address that
  // takes 2000 leaves 1000 for the rest.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
  for (const addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) fd_ = ConnectOne(ai, deadline);
  ::freeaddrinfo(list);
  return fd_ >= 0;
}

void TTcpClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Left-over bytes of the old connection must not be read as the start of an answer on the next
  // one.
  pending_.clear();
}

bool TTcpClient::Write(const uint8_t* aData, size_t aSize) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs_);
  size_t done = 0;
  while (done < aSize) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    ssize_t n = ::send(fd_, aData + done, aSize - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

bool TTcpClient::ReadSome(std::vector<uint8_t>& aBuffer, int aTimeoutMs) {
  if (fd_ < 0) return false;
  // A zero or negative time-out still makes one recv, so bytes that have already arrived are
  // returned.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs > 0 ? aTimeoutMs : 0);
  for (;;) {
    uint8_t chunk[1024];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      aBuffer.insert(aBuffer.end(), chunk, chunk + n);
      return true;
    }
    if (n == 0) return false;  // the peer closed
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
}

}  // namespace mrl
