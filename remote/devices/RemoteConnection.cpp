#include "remote/devices/RemoteConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace mrl {

namespace {

using SteadyClock = std::chrono::steady_clock;

int RemainingMs(SteadyClock::time_point aDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

}  // namespace

TRemoteConnection::~TRemoteConnection() { Close(); }

void TRemoteConnection::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TRemoteConnection::Connect(const std::string& aHost, uint16_t aPort, int aTimeoutMs) {
  Close();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(aTimeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (aHost.empty() || ::getaddrinfo(aHost.c_str(), std::to_string(aPort).c_str(), &hints, &found) != 0) return false;
  for (addrinfo* a = found; a != nullptr && FFd < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do r = ::poll(&p, 1, RemainingMs(deadline));
      while (r < 0 && errno == EINTR);
      int error = 0;
      socklen_t length = sizeof error;
      connected = r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FFd = fd;
  }
  ::freeaddrinfo(found);
  return FFd >= 0;
}

bool TRemoteConnection::WriteLine(const std::string& aLine, int aTimeoutMs) {
  if (FFd < 0) return false;
  const std::string data = aLine + "\r\n";
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(aTimeoutMs);
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(FFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{FFd, POLLOUT, 0};
      const int wait = RemainingMs(deadline);
      if (wait == 0 || ::poll(&p, 1, wait) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

TRemoteConnection::TRead TRemoteConnection::ReadLine(std::string& aLine, int aTimeoutMs) {
  if (FFd < 0) return TRead::Closed;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(aTimeoutMs);
  char chunk[65536];
  for (;;) {
    switch (FBuffer.Take(aLine)) {
      case TLineBuffer::TResult::Line: return TRead::Line;
      case TLineBuffer::TResult::TooLong: return TRead::TooLong;
      case TLineBuffer::TResult::NeedMore: break;
    }
    const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
    if (n > 0) {
      FBuffer.Append(std::string_view(chunk, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return TRead::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return TRead::Closed;
    const int wait = RemainingMs(deadline);
    if (wait == 0) return TRead::Timeout;
    pollfd p{FFd, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return TRead::Closed;
  }
}

bool ParseArchiveHeader(const std::string& aLine, int64_t& aRows) {
  using TJSON = nlohmann::json;
  const TJSON header = TJSON::parse(aLine, nullptr, false);
  if (header.is_discarded()) return false;
  if (!header.is_object()) throw std::runtime_error("Invalid class typecast");
  auto success = header.find("success");
  auto data = header.find("data");
  if (success == header.end() || !success->is_boolean() || data == header.end() || !data->is_object()) return false;
  auto rows = data->find("rows");
  if (rows == data->end() || !rows->is_number_integer()) return false;
  if (rows->is_number_unsigned()) {
    if (rows->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    aRows = static_cast<int64_t>(rows->get<uint64_t>());
  } else {
    aRows = rows->get<int64_t>();
  }
  return aRows >= 0;
}

}  // namespace mrl
