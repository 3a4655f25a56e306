#pragma once
// UDP for request/response links: a connected datagram socket (one datagram
// per request, one per reply, replies only from the peer), and the broadcast
// of one datagram from every local IPv4 network with the replies collected.
//
// One object belongs to one thread at a time; it holds no lock.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Link.h"

namespace mrl {

class TUdpLink : public TDescriptorLink {
 public:
  TUdpLink(std::string aHost, uint16_t aPort)
      : TDescriptorLink(-1, TLinkFraming::Message), host_(std::move(aHost)), port_(aPort) {}
  ~TUdpLink() override { Close(); }

  // Resolves the host (name or address) and connects a datagram socket to it.
  bool Open() override;
  using TDescriptorLink::Write;

 private:
  std::string host_;
  uint16_t port_;
};

// One local IPv4 address and the directed broadcast address of its network,
// (address AND mask) OR (NOT mask), both dotted.
struct TIPv4Binding {
  std::string Address;
  std::string Broadcast;
};
// Every local IPv4 address of an interface that is up, from getifaddrs.
std::vector<TIPv4Binding> LocalIPv4Bindings();

struct TDatagram {
  std::vector<uint8_t> Data;
  std::string PeerIP;
  uint16_t PeerPort = 0;
};
// From a socket bound to each binding's address, sends aRequest to its
// broadcast address and port aPort; collects the replies to every socket in
// arrival order until the deadline, at most aMaxDatagrams of at most
// aMaxSize bytes (longer ones are dropped).
std::vector<TDatagram> BroadcastAndCollect(const std::vector<TIPv4Binding>& aBindings, uint16_t aPort,
                                           const std::vector<uint8_t>& aRequest, const TDeadline& aDeadline,
                                           std::size_t aMaxDatagrams, std::size_t aMaxSize);

}  // namespace mrl
