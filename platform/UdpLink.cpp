/*
 * Opens UDP sockets for two uses: a connected socket to one peer, and a broadcast from several
 * local addresses with the replies gathered. Open resolves the host and keeps the first candidate
 * address that connects. LocalIPv4Bindings supplies address pairs that BroadcastAndCollect can
 * turn into one socket each, polled together until the deadline or the datagram limit. Sockets are
 * non-blocking, so waiting happens in poll.
 */
#include "platform/UdpLink.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mrl {

namespace {

std::string Dotted(in_addr aAddress) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &aAddress, text, sizeof text);
  return text;
}

}  // namespace

bool TUdpLink::Open() {
  Close();
  ClearTimedOut();
  if (host_.empty()) {
    SetError("no host");
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The service text is the decimal port, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port_);
  if (::getaddrinfo(host_.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    SetError("unknown host " + host_);
    return false;
  }
  // The loop ends at the first address that connects, because fd_ is then no longer negative.
  for (const addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    // Connecting a datagram socket sends nothing; it fixes the peer and fails at once when no
    // route exists.
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
  }
  ::freeaddrinfo(list);
  if (fd_ < 0) SetError("no route to " + host_ + ":" + service);
  return fd_ >= 0;
}

std::vector<TIPv4Binding> LocalIPv4Bindings() {
  std::vector<TIPv4Binding> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    const in_addr mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
    in_addr broadcast{};
    broadcast.s_addr = (address.s_addr & mask.s_addr) | ~mask.s_addr;
    result.push_back({Dotted(address), Dotted(broadcast)});
  }
  ::freeifaddrs(list);
  return result;
}

std::vector<TDatagram> BroadcastAndCollect(const std::vector<TIPv4Binding>& aBindings, uint16_t aPort,
                                           const std::vector<uint8_t>& aRequest, const TDeadline& aDeadline,
                                           std::size_t aMaxDatagrams, std::size_t aMaxSize) {
  std::vector<TDatagram> result;
  std::vector<pollfd> sockets;
  for (const TIPv4Binding& b : aBindings) {
    // The local port stays 0, so the system picks a free one, and replies come back to it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(aPort);
    if (::inet_pton(AF_INET, b.Address.c_str(), &local.sin_addr) != 1) continue;
    if (::inet_pton(AF_INET, b.Broadcast.c_str(), &target.sin_addr) != 1) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::sendto(fd, aRequest.data(), aRequest.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
      ::close(fd);
      continue;
    }
    sockets.push_back({fd, POLLIN, 0});
  }
  // With MSG_TRUNC the receive returns the datagram's full length even when it was cut. With
  // aMaxSize 512, a 600-byte datagram returns 600 and is dropped before the copy could run past
  // the buffer.
  std::vector<uint8_t> buffer(aMaxSize + 1);
  while (!sockets.empty() && !aDeadline.Expired() && result.size() < aMaxDatagrams) {
    for (pollfd& p : sockets) p.revents = 0;
    const int r = ::poll(sockets.data(), sockets.size(), aDeadline.RemainingMs());
    // A signal is no failure: the wait starts again with the time then left.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (pollfd& p : sockets) {
      if ((p.revents & POLLIN) == 0) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const ssize_t n = ::recvfrom(p.fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer),
                                   &length);
      if (n < 0 || static_cast<std::size_t>(n) > aMaxSize) continue;
      // Several sockets can be ready in one pass, so the limit is tested before each reply is
      // added.
      if (result.size() >= aMaxDatagrams) break;
      result.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), Dotted(peer.sin_addr),
                        ntohs(peer.sin_port)});
    }
  }
  for (const pollfd& p : sockets) ::close(p.fd);
  return result;
}

}  // namespace mrl
