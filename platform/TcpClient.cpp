#include "platform/TcpClient.h"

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

int ConnectOne(const addrinfo* ai, const TDeadline& aDeadline) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    // Writable with neither error nor hang-up is a connection made; only
    // anything else asks the socket what became of it.
    const int ev = PollFd(fd, POLLOUT, aDeadline);
    int err = 0;
    socklen_t len = sizeof err;
    if (ev <= 0 || (ev != POLLOUT && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0))) {
      ::close(fd);
      return -1;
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
  ClearTimedOut();
  host_ = aHost;
  port_ = aPort;
  if (aHost.empty()) {
    SetError("no host");
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(aPort);
  if (::getaddrinfo(aHost.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    SetError("unknown host " + aHost);
    return false;
  }
  const TDeadline deadline = TDeadline::InMs(connectTimeoutMs_);
  for (const addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) fd_ = ConnectOne(ai, deadline);
  ::freeaddrinfo(list);
  if (fd_ < 0) SetError("no connection to " + aHost + ":" + service);
  return fd_ >= 0;
}

void TTcpClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  sentTags_.clear();
}

void TTcpClient::Purge() {
  pending_.clear();
  DrainFd(fd_);
}

bool TTcpClient::Write(const uint8_t* aData, size_t aSize) {
  return Write(aData, aSize, TDeadline::InMs(readTimeoutMs_)) == TLinkStatus::Ok;
}

bool TTcpClient::ReadSome(std::vector<uint8_t>& aBuffer, int aTimeoutMs) {
  return Read(aBuffer, 64 * 1024, TDeadline::InMs(aTimeoutMs)) == TLinkStatus::Ok;
}

}  // namespace mrl
