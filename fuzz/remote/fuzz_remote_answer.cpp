// Any byte stream a server sends is cut into bounded lines and read as ARCHIVE header and rows by the client without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/devices/DeviceMRLRemote.h"
#include "remote/tcpjson/LineBuffer.h"
#include "remote/devices/RemoteConnection.h"

// Input: the line limit (one byte, times 16), the chunk size (one byte), then
// the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = (static_cast<std::size_t>(data[0]) + 1) * 16;
  const std::size_t chunk = static_cast<std::size_t>(data[1]) + 1;
  mrl::TLineBuffer buffer(limit);
  bool header = true;
  std::string line;
  for (std::size_t at = 2; at < size;) {
    const std::size_t n = std::min(chunk, size - at);
    buffer.Append(std::string_view(reinterpret_cast<const char*>(data) + at, n));
    at += n;
    for (;;) {
      const auto result = buffer.Take(line);
      if (result == mrl::TLineBuffer::TResult::TooLong) return 0;
      if (result == mrl::TLineBuffer::TResult::NeedMore) break;
      if (line.size() > limit || line.find('\n') != std::string::npos) std::abort();
      try {
        if (header) {
          int64_t rows = 0;
          if (mrl::ParseArchiveHeader(line, rows) && rows < 0) std::abort();
          header = false;
        } else {
          int64_t timestamp = 0;
          std::vector<mrl::TDeviceMRLRemote::TStatisticCell> cells;
          (void)mrl::TDeviceMRLRemote::ParseStatisticRow(line, timestamp, cells);
        }
      } catch (const std::runtime_error&) {
        // JSON that is no object: the call raises, as documented.
      }
    }
    if (buffer.Pending() > limit + 1) std::abort();
  }
  return 0;
}
