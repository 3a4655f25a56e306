// Bytes from a serial line, fed in pieces, must assemble and decode as replies without a fault and never yield an over-long or unframed reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "communication/TalvoProtocol.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) std::abort();
}

// The reply of one receive: the line's bytes in pieces, as the cycles see them.
void Assemble(std::string_view aLine, std::size_t aPiece) {
  std::string buffer, reply;
  for (std::size_t at = 0; at < aLine.size(); at += aPiece) {
    buffer.append(aLine.substr(at, aPiece));
    const mrl::TTalvoReplyState state = mrl::TalvoAssembleReply(buffer, reply);
    Check(buffer.size() <= mrl::kTalvoMaxReplyFrame + aPiece);
    if (state == mrl::TTalvoReplyState::Overflow) return;
    if (state != mrl::TTalvoReplyState::Accepted) continue;
    Check(!reply.empty() && (reply[0] == '!' || reply[0] == '?'));
    Check(reply.size() + 2 <= mrl::kTalvoMaxReplyFrame);
    Check(mrl::TalvoFrame(reply) == buffer + "\r");
    for (unsigned count : {0u, 1u, 4u, 64u, 255u}) {
      uint8_t data[255];
      if (mrl::TalvoDecodeReadReply(reply, static_cast<uint8_t>(count), data)) Check(reply.size() == 2 * count + 7);
    }
    std::string id;
    (void)mrl::TalvoDecodeIdentificationReply(reply, id);
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the line is cut into reads.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  Assemble(line, piece);
  Assemble(line, line.size() + 1);
  std::string id;
  if (mrl::TalvoParseDelayedIdentification(line, id)) Check(line.find('\r') != std::string_view::npos);
  return 0;
}
