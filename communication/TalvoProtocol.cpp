/*
 * Builds the request texts of the serial protocol and takes replies apart. The request builders
 * return bare text, which TalvoFrame completes with checksum and CR. On the way back
 * TalvoAssembleReply cuts a frame out of the caller's buffer, TalvoCheckFrame strips its checksum,
 * and a decoder reads the body. The delayed identification does all of this in one call on a
 * single read.
 */
#include "communication/TalvoProtocol.h"

#include "platform/Text.h"

namespace mrl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Fixed width, highest digit first: 0x1A in 4 digits uses shifts 12, 8, 4, 0 and gives "001A".
// Bits above the width are dropped.
void AppendHex(std::string& aText, uint32_t aValue, int aDigits) {
  for (int shift = (aDigits - 1) * 4; shift >= 0; shift -= 4) aText += kHexDigits[(aValue >> shift) & 15];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char UpperArea(char aMem) { return (aMem >= 'a' && aMem <= 'z') ? static_cast<char>(aMem - 'a' + 'A') : aMem; }

std::string RequestHead(uint16_t aAddress) {
  std::string text = "$";
  AppendHex(text, aAddress, 4);
  return text;
}

// Area 'r', address 0x12345 and count 16 give "R234510".
void AppendMemoryRange(std::string& aText, char aMem, uint32_t aAddr, uint8_t aCount) {
  aText += UpperArea(aMem);
  AppendHex(aText, aAddr & 0xFFFFu, 4);
  AppendHex(aText, aCount, 2);
}

}  // namespace

// Compares in 64 bits before narrowing, so 70000 becomes 255 instead of wrapping to 4464; 0 and
// negatives become 1.
uint16_t ClampTalvoBlock(int64_t aBlock) {
  if (aBlock < kTalvoMinBlock) return kTalvoMinBlock;
  if (aBlock > kTalvoMaxBlock) return kTalvoMaxBlock;
  return static_cast<uint16_t>(aBlock);
}

std::string TalvoChecksum(std::string_view aText) {
  uint32_t sum = 0;
  // Read as unsigned char so that bytes from 0x80 up add their positive value.
  for (unsigned char c : aText) sum += c;
  std::string digits;
  AppendHex(digits, sum & 0xFFu, 2);
  return digits;
}

// The CR stays outside the sum. For "$0001IR" the bytes add up to 0x180, so the frame is
// "$0001IR80" and CR.
std::string TalvoFrame(std::string_view aText) {
  std::string frame(aText);
  frame += TalvoChecksum(aText);
  frame += '\r';
  return frame;
}

std::string TalvoReadRequest(uint16_t aAddress, char aMem, uint32_t aAddr, uint8_t aCount) {
  std::string text = RequestHead(aAddress);
  text += 'R';
  AppendMemoryRange(text, aMem, aAddr, aCount);
  return text;
}

std::string TalvoWriteRequest(uint16_t aAddress, char aMem, uint32_t aAddr, const uint8_t* aData, uint8_t aCount) {
  std::string text = RequestHead(aAddress);
  text += 'W';
  AppendMemoryRange(text, aMem, aAddr, aCount);
  // The 8-bit counter is enough: at the largest count, 255, it stops on reaching 255 and never
  // wraps.
  for (uint8_t i = 0; i < aCount; ++i) AppendHex(text, aData[i], 2);
  return text;
}

std::string TalvoIdentifyRequest(uint16_t aAddress) { return RequestHead(aAddress) + "IR"; }

bool TalvoCheckFrame(std::string_view aFrame, std::string& aReply) {
  // Three characters are the least: a start character and two checksum digits. The CR must already
  // be removed.
  if (aFrame.size() < 3 || aFrame.size() > kTalvoMaxReplyFrame) return false;
  const std::string_view body = aFrame.substr(0, aFrame.size() - 2);
  if (aFrame.substr(aFrame.size() - 2) != TalvoChecksum(body)) return false;
  aReply.assign(body);
  return true;
}

TTalvoReplyState TalvoAssembleReply(std::string& aBuffer, std::string& aReply) {
  std::size_t start = aBuffer.find('!');
  if (start == std::string::npos) start = aBuffer.find('?');
  if (start == std::string::npos) {
    aBuffer.clear();
    return TTalvoReplyState::Incomplete;
  }
  // Searching from the start character keeps a CR in earlier noise from ending the frame.
  const std::size_t cr = aBuffer.find('\r', start);
  if (cr == std::string::npos) {
    // An unfinished reply stays in the buffer for the caller to append to. The limit of 519
    // characters ends the wait on a line that sends no CR.
    aBuffer.erase(0, start);
    return aBuffer.size() > kTalvoMaxReplyFrame ? TTalvoReplyState::Overflow : TTalvoReplyState::Incomplete;
  }
  aBuffer = aBuffer.substr(start, cr - start);
  if (aBuffer.size() > kTalvoMaxReplyFrame) return TTalvoReplyState::Overflow;
  // A frame under three characters also ends as BadChecksum. A "?" reply with a good checksum is
  // Accepted here; the decoders are what turn it down.
  return TalvoCheckFrame(aBuffer, aReply) ? TTalvoReplyState::Accepted : TTalvoReplyState::BadChecksum;
}

bool TalvoDecodeReadReply(std::string_view aReply, uint8_t aCount, uint8_t* aData) {
  if (aReply.empty() || aReply[0] != '!') return false;
  // For aCount 2 this is 11: the start character, 6 header characters and pairs at 7-8 and 9-10.
  // The exact match keeps the indexing below in bounds.
  if (aReply.size() != 2u * aCount + 7u) return false;
  for (std::size_t i = 0; i < aCount; ++i) {
    const int high = HexValue(aReply[7 + 2 * i]);
    const int low = HexValue(aReply[8 + 2 * i]);
    if (high < 0 || low < 0) return false;
    aData[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool TalvoDecodeIdentificationReply(std::string_view aReply, std::string& aIDString) {
  // Exactly 7 characters pass and give an empty text.
  if (aReply.size() < 7 || aReply[0] != '!') return false;
  aIDString = CP1251ToUTF8(aReply.substr(7));
  return true;
}

bool TalvoParseDelayedIdentification(std::string_view aReceived, std::string& aIDString) {
  if (aReceived.empty()) return false;
  if (aReceived.find_first_not_of('\xFF') == std::string_view::npos) return false;
  const std::size_t start = aReceived.find('!');
  if (start == std::string_view::npos) return false;
  const std::size_t cr = aReceived.find('\r', start);
  if (cr == std::string_view::npos) return false;
  std::string reply;
  if (!TalvoCheckFrame(aReceived.substr(start, cr - start), reply)) return false;
  return TalvoDecodeIdentificationReply(reply, aIDString);
}

}  // namespace mrl
