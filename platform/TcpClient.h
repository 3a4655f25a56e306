#pragma once
// A TCP client for request/response links: connect with a time-out, Nagle
// off, writes of whole buffers and reads that wait at most a time-out. Never
// raises; every failure is a false result.
//
// It is the TCP link under the protocols (a byte stream). One object belongs
// to one thread at a time; it holds no lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Link.h"

namespace mrl {

class TTcpClient : public TDescriptorLink {
 public:
  TTcpClient() : TDescriptorLink(-1, TLinkFraming::Stream) {}
  TTcpClient(std::string aHost, uint16_t aPort) : TDescriptorLink(-1, TLinkFraming::Stream), host_(std::move(aHost)), port_(aPort) {}
  ~TTcpClient() override;
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  void SetConnectTimeout(int aMs) { connectTimeoutMs_ = aMs; }
  void SetReadTimeout(int aMs) { readTimeoutMs_ = aMs; }
  int ConnectTimeout() const { return connectTimeoutMs_; }
  int ReadTimeout() const { return readTimeoutMs_; }

  // Resolves the host (name or address) and connects to the first address
  // that answers within the connect time-out.
  bool Connect(const std::string& aHost, uint16_t aPort);
  void Disconnect();
  bool Connected() const { return fd_ >= 0; }

  // The link's open: connects to the host and port it was made with.
  bool Open() override { return Connect(host_, port_); }
  void Close() override { Disconnect(); }
  // Drops what the connection holds unread, in the kernel and in Pending().
  void Purge() override;
  using TDescriptorLink::Read;
  using TDescriptorLink::Write;
  const std::string& HostName() const { return host_; }
  uint16_t PortNumber() const { return port_; }

  // Sends every byte, waiting at most the read time-out for room.
  bool Write(const uint8_t* aData, size_t aSize);
  bool Write(const std::vector<uint8_t>& aData) { return Write(aData.data(), aData.size()); }
  // Appends what the connection delivers, waiting at most aTimeoutMs for the
  // first byte. False on time-out, on an error and when the peer closed.
  bool ReadSome(std::vector<uint8_t>& aBuffer, int aTimeoutMs);
  // As Read, for a reply that is often there by the time its request has
  // gone (loopback, a LAN): tries the read first and waits, with what is
  // left of the deadline, only when nothing was there. Once a reply was not
  // there, the connection waits in the read itself from then on (a receive
  // time-out within the deadline): one call a reply rather than three.
  TLinkStatus ReadReply(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline);

  // Bytes received and not yet consumed by the protocol on top; they belong
  // to the connection and go with it.
  std::vector<uint8_t>& Pending() { return pending_; }
  // Identifiers of the requests sent on this connection, oldest first, for a
  // protocol that tells a late reply to its own request from a stranger's;
  // they go with the connection. The protocol bounds the list.
  std::vector<uint32_t>& SentTags() { return sentTags_; }

 private:
  std::string host_;
  uint16_t port_ = 0;
  int connectTimeoutMs_ = 3000;
  int readTimeoutMs_ = 3000;
  std::vector<uint8_t> pending_;
  std::vector<uint32_t> sentTags_;
  // The connection's receive time-out once its reads wait in the call; 0
  // while they are only tried.
  int replyWaitMs_ = 0;
};

}  // namespace mrl
