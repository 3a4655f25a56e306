#pragma once
// A TCP client for request/response links: connect with a time-out, Nagle
// off, writes of whole buffers and reads that wait at most a time-out. Never
// raises; every failure is a false result.
//
// One object belongs to one thread at a time; it holds no lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mrl {

class TTcpClient {
 public:
  TTcpClient() = default;
  ~TTcpClient();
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

  // Sends every byte, waiting at most the read time-out for room.
  bool Write(const uint8_t* aData, size_t aSize);
  bool Write(const std::vector<uint8_t>& aData) { return Write(aData.data(), aData.size()); }
  // Appends what the connection delivers, waiting at most aTimeoutMs for the
  // first byte. False on time-out, on an error and when the peer closed.
  bool ReadSome(std::vector<uint8_t>& aBuffer, int aTimeoutMs);

  // Bytes received and not yet consumed by the protocol on top; they belong
  // to the connection and go with it.
  std::vector<uint8_t>& Pending() { return pending_; }

 private:
  int fd_ = -1;
  int connectTimeoutMs_ = 3000;
  int readTimeoutMs_ = 3000;
  std::vector<uint8_t> pending_;
};

}  // namespace mrl
