/*
 * Takes in TCP connections and reports which of many sockets are ready. The listener keeps two
 * descriptors, a non-blocking listening socket and an eventfd, and its wait polls both, so that
 * another thread can end the wait without a connection. A caller listens, waits, accepts when the
 * wait reports Ready, and clears the wake after Woken. The second class wraps an epoll instance:
 * sockets are registered with a tag, and each wait hands back the tags of those with something to
 * report.
 */
#include "platform/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mrl {

namespace {

// For a family other than IPv4 and IPv6 the text is empty and aPort keeps the value the caller
// gave it.
std::string AddressText(const sockaddr_storage& aAddress, uint16_t& aPort) {
  char text[INET6_ADDRSTRLEN] = {};
  if (aAddress.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(aAddress);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    aPort = ntohs(v4.sin_port);
  } else if (aAddress.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(aAddress);
    // An IPv4 peer of a dual-stack socket is named as IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    else
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    aPort = ntohs(v6.sin6_port);
  }
  return text;
}

}  // namespace

// When the socket has no peer (not connected, or already reset), the text is empty and aPort
// receives 0. A null aPort is accepted.
std::string SocketPeerAddress(int aFd, uint16_t* aPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  uint16_t port = 0;
  std::string text;
  if (::getpeername(aFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) text = AddressText(address, port);
  if (aPort != nullptr) *aPort = port;
  return text;
}

std::string SocketLocalAddress(int aFd, uint16_t* aPort) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  uint16_t port = 0;
  std::string text;
  if (::getsockname(aFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) text = AddressText(address, port);
  if (aPort != nullptr) *aPort = port;
  return text;
}

TTcpListener::~TTcpListener() { Close(); }

// Takes a numeric address only, as inet_pton resolves no names. Throws on failure, and the
// listener is then closed, even if it was listening before the call.
void TTcpListener::Listen(const std::string& aBindAddress, uint16_t aPort) {
  Close();
  sockaddr_storage address{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (::inet_pton(AF_INET, aBindAddress.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(aPort);
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, aBindAddress.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(aPort);
    length = sizeof v6;
  } else {
    throw std::runtime_error("bad bind address " + aBindAddress);
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // A port left in TIME_WAIT by the previous run is taken again; one another
  // process listens on is not (no SO_REUSEPORT).
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The text is built before close, which may overwrite errno.
    const std::string message = "port " + std::to_string(aPort) + ": " + std::strerror(errno);
    ::close(fd);
    throw std::runtime_error(message);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const std::string message = std::string("eventfd: ") + std::strerror(errno);
    ::close(fd);
    throw std::runtime_error(message);
  }
  // bind left length at the size of one family's address, so it is set back to the whole storage.
  // Reading the address back matters for aPort 0, where the kernel picks the port; v4 and v6 refer
  // to this same storage and so see its answer.
  length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The members are set only after the last step that can throw, so a failed call leaves no
  // descriptor number behind in them.
  fd_ = fd;
  wake_ = wake;
  port_ = ntohs(address.ss_family == AF_INET ? v4.sin_port : v6.sin6_port);
}

void TTcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
  fd_ = wake_ = -1;
  port_ = 0;
}

// An interrupted poll starts again with only the time that is left.
TTcpListener::TWait TTcpListener::WaitForConnection(const TDeadline& aDeadline) {
  if (fd_ < 0) return TWait::Failed;
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int r = ::poll(p, 2, aDeadline.RemainingMs());
    if (r < 0) {
      if (errno == EINTR) continue;
      return TWait::Failed;
    }
    // Tested first, so a wake wins over a waiting connection. It is not consumed here: each later
    // wait returns Woken too until ClearWake runs.
    if (p[1].revents & POLLIN) return TWait::Woken;
    if (p[0].revents & POLLIN) return TWait::Ready;
    if (p[0].revents & (POLLERR | POLLNVAL)) return TWait::Failed;
    if (r == 0 || aDeadline.Expired()) return TWait::TimedOut;
  }
}

// Empty both when nothing is waiting and on an error. A connection reported as Ready may be gone
// by now; the non-blocking listening socket then returns at once instead of stalling the caller.
std::optional<TAcceptedConnection> TTcpListener::Accept() {
  if (fd_ < 0) return std::nullopt;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // On Linux an accepted socket does not inherit the listening socket's flags, so they are asked
  // for again.
  const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  TAcceptedConnection accepted;
  accepted.Fd = fd;
  accepted.PeerAddress = AddressText(peer, accepted.PeerPort);
  return accepted;
}

void TTcpListener::Wake() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

// One read empties the counter: after three calls of Wake it returns 3 and leaves 0. With no wake
// pending it returns at once, as the eventfd is non-blocking.
void TTcpListener::ClearWake() {
  if (wake_ < 0) return;
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_, &value, sizeof value);
}

namespace {

// An interest of 0 still reports a hang-up or error, since EPOLLRDHUP is always requested and the
// kernel adds EPOLLHUP and EPOLLERR unasked.
uint32_t EpollEvents(uint32_t aInterest, bool aOneShot) {
  uint32_t events = EPOLLRDHUP;
  if (aInterest & TSocketEvents::Readable) events |= EPOLLIN;
  if (aInterest & TSocketEvents::Writable) events |= EPOLLOUT;
  if (aOneShot) events |= EPOLLONESHOT;
  return events;
}

}  // namespace

TSocketEvents::TSocketEvents() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
}

TSocketEvents::~TSocketEvents() {
  if (fd_ >= 0) ::close(fd_);
}

// The tag is stored by the kernel and never dereferenced here, so what it points to must outlive
// its last report. With aOneShot the socket falls silent after one report until Arm is called.
// False if the socket is already registered.
bool TSocketEvents::Add(int aFd, void* aTag, uint32_t aInterest, bool aOneShot) {
  epoll_event e{};
  e.events = EpollEvents(aInterest, aOneShot);
  e.data.ptr = aTag;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, aFd, &e) == 0;
}

// Replaces both tag and interest, and always sets one-shot, even for a socket added without it.
// Fails for a socket that was never added.
bool TSocketEvents::Arm(int aFd, void* aTag, uint32_t aInterest) {
  epoll_event e{};
  e.events = EpollEvents(aInterest, true);
  e.data.ptr = aTag;
  return ::epoll_ctl(fd_, EPOLL_CTL_MOD, aFd, &e) == 0;
}

// Events that an earlier Wait has already returned may still carry this socket's tag.
void TSocketEvents::Remove(int aFd) {
  epoll_event e{};
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, aFd, &e);
}

// Returns at most 64 events a call, even for an aMax of 200; sockets left out are still ready and
// come with a later call. A time-out, an interruption and an error all give 0.
int TSocketEvents::Wait(TEvent* aEvents, int aMax, int aTimeoutMs) {
  constexpr int kBatch = 64;
  epoll_event got[kBatch];
  const int n = ::epoll_wait(fd_, got, aMax < kBatch ? aMax : kBatch, aTimeoutMs);
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    aEvents[i].Tag = got[i].data.ptr;
    aEvents[i].Readable = (got[i].events & EPOLLIN) != 0;
    aEvents[i].Writable = (got[i].events & EPOLLOUT) != 0;
    // Can be set together with Readable: a peer that sent its last bytes and closed leaves data
    // still to be read.
    aEvents[i].Hangup = (got[i].events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) != 0;
  }
  return n;
}

}  // namespace mrl
