#include "platform/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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
  replyWaitMs_ = 0;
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

TLinkStatus TTcpClient::ReadReply(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) {
  if (fd_ < 0 || aMax == 0) return ReadStreamFd(fd_, aBuffer, aMax, aDeadline, true);
  for (;;) {
    // Every other read and write of the connection stays non-blocking: they
    // wait in poll with their deadline, or not at all.
    const bool waits = replyWaitMs_ > 0 && aDeadline.RemainingMs() >= replyWaitMs_;
    uint8_t chunk[1024];
    const ssize_t n = ::recv(fd_, chunk, aMax < sizeof chunk ? aMax : sizeof chunk, waits ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      aBuffer.insert(aBuffer.end(), chunk, chunk + n);
      return TLinkStatus::Ok;
    }
    if (n == 0) {
      SetError("the peer closed the connection");
      return TLinkStatus::Closed;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      SetError(std::string("read: ") + std::strerror(errno));
      return TLinkStatus::Failed;
    }
    if (waits || replyWaitMs_ > 0 || errno == EINTR) break;
    // The first reply that was not there: from now on the reads wait in the
    // call, at most half of what this one is given, so within any deadline
    // that has that much left.
    const int wait = static_cast<int>(aDeadline.RemainingMs() / 2);
    if (wait <= 0) break;
    const timeval limit{wait / 1000, (wait % 1000) * 1000};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 || ::fcntl(fd_, F_SETFL, 0) != 0) break;
    replyWaitMs_ = wait;
  }
  // What is left of the deadline is waited for in poll.
  return ReadStreamFd(fd_, aBuffer, aMax, aDeadline, false);
}

bool TTcpClient::ReadSome(std::vector<uint8_t>& aBuffer, int aTimeoutMs) {
  return Read(aBuffer, 64 * 1024, TDeadline::InMs(aTimeoutMs)) == TLinkStatus::Ok;
}

}  // namespace mrl
