#include "remote/tcpjson/LineBuffer.h"

namespace mrl {

TLineBuffer::TResult TLineBuffer::Take(std::string& aLine) {
  const std::size_t from = FStart + FScan;
  const std::size_t lf = FData.find('\n', from);
  if (lf == std::string::npos) {
    FScan = FData.size() - FStart;
    // A CR may still be followed by the LF, so it does not count yet.
    std::size_t held = FScan;
    if (held > 0 && FData.back() == '\r') --held;
    if (held > FLimit) return TResult::TooLong;
    // Taken lines are dropped from the front once they are the bigger part.
    if (FStart > 0 && FStart >= FData.size() / 2) {
      FData.erase(0, FStart);
      FStart = 0;
    }
    return TResult::NeedMore;
  }
  std::size_t end = lf;
  if (end > FStart && FData[end - 1] == '\r') --end;
  if (end - FStart > FLimit) return TResult::TooLong;
  aLine.assign(FData, FStart, end - FStart);
  FStart = lf + 1;
  FScan = 0;
  if (FStart == FData.size()) {
    FData.clear();
    FStart = 0;
  }
  return TResult::Line;
}

}  // namespace mrl
