#pragma once
// The client side of one TCP JSON exchange over the platform's TCP client:
// connect within a time-out, write a request line, read answer lines that
// each must arrive within a time-out, and the check of an ARCHIVE header
// line. One object per exchange, owned by one thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/TcpClient.h"
#include "remote/tcpjson/LineBuffer.h"

namespace mrl {

// The clients take answer lines up to 16 MiB: a large device's full document
// is longer than the server's request limit.
inline constexpr std::size_t RemoteAnswerLineLimit = 16u * 1024u * 1024u;

class TRemoteConnection {
 public:
  enum class TRead { Line, Timeout, Closed, TooLong };

  TRemoteConnection() = default;
  ~TRemoteConnection() = default;
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  // Resolves the host (name or address) and connects to the first address
  // that answers within the time-out; Nagle off.
  bool Connect(const std::string& aHost, uint16_t aPort, int aTimeoutMs);
  void Close();
  // The line and CR LF; false when the peer takes nothing for the time-out.
  bool WriteLine(const std::string& aLine, int aTimeoutMs);
  // The next line (CR LF cut) within the time-out.
  TRead ReadLine(std::string& aLine, int aTimeoutMs);

 private:
  TTcpClient FClient;
  TLineBuffer FBuffer{RemoteAnswerLineLimit};
  std::vector<uint8_t> FChunk;
};

// The row count of an ARCHIVE header line: an object with a Boolean
// "success", an object "data" and in it an integer "rows" (not negative).
// False for any other line; throws std::runtime_error for a JSON text that is
// no object.
bool ParseArchiveHeader(const std::string& aLine, int64_t& aRows);

}  // namespace mrl
