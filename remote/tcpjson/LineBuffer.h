#pragma once
// Lines of the TCP JSON protocol cut from a byte stream: a line ends with LF,
// a CR before the LF is dropped, and a line longer than the limit is refused
// as soon as that many bytes are buffered without an LF (so a peer cannot
// make us hold more than the limit). Pure: no sockets, no clock.
#include <cstddef>
#include <string>
#include <string_view>

namespace mrl {

class TLineBuffer {
 public:
  enum class TResult { Line, NeedMore, TooLong };

  explicit TLineBuffer(std::size_t aLimit) : FLimit(aLimit) {}
  void Append(std::string_view aBytes) { FData.append(aBytes); }
  // The next complete line into aLine; NeedMore when none is complete yet;
  // TooLong when the next line exceeds the limit (the buffer is then useless).
  TResult Take(std::string& aLine);
  // Whether an LF waits in what is held: a complete line (or one too long).
  bool HoldsLine() const { return FData.find('\n', FStart + FScan) != std::string::npos; }
  // Bytes held that belong to no complete line yet.
  std::size_t Pending() const { return FData.size() - FStart; }
  std::size_t Limit() const { return FLimit; }

 private:
  std::size_t FLimit;
  std::string FData;
  std::size_t FStart = 0;  // first byte not yet taken
  std::size_t FScan = 0;   // bytes from FStart already known to hold no LF
};

}  // namespace mrl
