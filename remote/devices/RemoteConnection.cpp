/*
 * Exchanges CR LF-ended lines with a server over one TCP client and checks archive header lines.
 * Received bytes pass through FBuffer, which hands out one line at a time and keeps the rest for
 * the next ReadLine. Connect closes the old link first, so each exchange starts empty.
 */
#include "remote/devices/RemoteConnection.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/Deadline.h"

namespace mrl {

namespace {

// What one read takes from the connection at most.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

void TRemoteConnection::Close() {
  FClient.Disconnect();
  // Drops unread text of the old connection, which would otherwise run into the first answer of
  // the next one.
  FBuffer = TLineBuffer(RemoteAnswerLineLimit);
}

bool TRemoteConnection::Connect(const std::string& aHost, uint16_t aPort, int aTimeoutMs) {
  Close();
  FClient.SetConnectTimeout(aTimeoutMs);
  return FClient.Connect(aHost, aPort);
}

bool TRemoteConnection::WriteLine(const std::string& aLine, int aTimeoutMs) {
  if (!FClient.Connected()) return false;
  const std::string data = aLine + "\r\n";
  return FClient.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size(), TDeadline::InMs(aTimeoutMs)) ==
         TLinkStatus::Ok;
}

TRemoteConnection::TRead TRemoteConnection::ReadLine(std::string& aLine, int aTimeoutMs) {
  if (!FClient.Connected()) return TRead::Closed;
  // One deadline covers the whole line, however many reads it takes: with 5000 ms, a peer sending
  // a byte each second still ends in Timeout.
  const TDeadline deadline = TDeadline::InMs(aTimeoutMs);
  for (;;) {
    // Asked before the socket, since an earlier read may have brought several lines at once.
    switch (FBuffer.Take(aLine)) {
      case TLineBuffer::TResult::Line: return TRead::Line;
      case TLineBuffer::TResult::TooLong: return TRead::TooLong;
      case TLineBuffer::TResult::NeedMore: break;
    }
    FChunk.clear();
    switch (FClient.Read(FChunk, kReadChunk, deadline)) {
      case TLinkStatus::Ok:
        FBuffer.Append(std::string_view(reinterpret_cast<const char*>(FChunk.data()), FChunk.size()));
        break;
      case TLinkStatus::TimedOut: return TRead::Timeout;
      default: return TRead::Closed;
    }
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
  // Checked before the cast: 9223372036854775808 is refused here. A count of -1 takes the other
  // branch and is stored, yet the result is false, so aRows has meaning only after true.
  if (rows->is_number_unsigned()) {
    if (rows->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    aRows = static_cast<int64_t>(rows->get<uint64_t>());
  } else {
    aRows = rows->get<int64_t>();
  }
  return aRows >= 0;
}

}  // namespace mrl
