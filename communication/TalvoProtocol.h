#pragma once
// Framing of the maker's serial ASCII protocol, apart from any transport.
//
// Request: "$", device address (4 hex digits), command, checksum (2 hex
// digits), CR. Reply: "!" (accepted) or "?" (refused), body, checksum, CR.
// The checksum is the byte sum modulo 256 of every character from the start
// character up to the last one before it, in upper-case hex; a reply's
// checksum is compared as text, so lower-case digits are refused.
//
// Commands (request text after the device address / reply body):
//   read memory  "R", area, memory address (4 hex), count (2 hex)
//                / 6 unexamined characters, then 2 hex digits per byte
//   write memory "W", area, memory address, count, 2 hex digits per byte
//                / not examined
//   identify     "IR" / 6 unexamined characters, then the identification
//                text (code page 1251)
//
// Everything here is pure: no lock, no state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mrl {

// A block holds 1 to 255 bytes (the count is two hex digits).
inline constexpr uint16_t kTalvoMinBlock = 1;
inline constexpr uint16_t kTalvoMaxBlock = 255;
inline constexpr uint16_t kTalvoDefaultBlock = 64;
// The longest reply a well-behaved instrument sends, from its start character
// to its checksum inclusive: a read of a full block. Longer replies are
// refused, so nothing from the line grows without bound.
inline constexpr std::size_t kTalvoMaxReplyFrame = 1 + 6 + 2 * kTalvoMaxBlock + 2;

// A block size brought into 1..255.
uint16_t ClampTalvoBlock(int64_t aBlock);

// Two upper-case hex digits of the byte sum of aText modulo 256.
std::string TalvoChecksum(std::string_view aText);
// aText followed by its checksum and CR.
std::string TalvoFrame(std::string_view aText);

// Request texts without checksum and CR. The area is sent upper-cased, the
// memory address cut to its low 16 bits.
std::string TalvoReadRequest(uint16_t aAddress, char aMem, uint32_t aAddr, uint8_t aCount);
std::string TalvoWriteRequest(uint16_t aAddress, char aMem, uint32_t aAddr, const uint8_t* aData, uint8_t aCount);
std::string TalvoIdentifyRequest(uint16_t aAddress);

// One step of assembling a reply from what the line delivered so far.
enum class TTalvoReplyState : uint8_t {
  Incomplete,   // no start character, or no CR after it yet
  Accepted,     // a framed reply with a good checksum
  BadChecksum,  // framed, but the checksum does not match
  Overflow,     // longer than any reply can be
};
// Looks for the first "!" (else the first "?") and the first CR after it in
// aBuffer. Framed: aBuffer keeps only the characters from the start character
// up to the one before the CR, and on a good checksum aReply is that text
// without its two checksum characters. Bytes before a start character are
// dropped; a buffer with no start character is emptied.
TTalvoReplyState TalvoAssembleReply(std::string& aBuffer, std::string& aReply);

// A framed text (start character up to the checksum) with a good checksum:
// aReply is the text without the checksum.
bool TalvoCheckFrame(std::string_view aFrame, std::string& aReply);

// A read reply: starts with "!", exactly 2 * aCount + 7 characters, then
// aCount hex pairs (either letter case) from the 8th character on. Bytes are
// stored as they are decoded, so a bad pair leaves the earlier ones in aData.
bool TalvoDecodeReadReply(std::string_view aReply, uint8_t aCount, uint8_t* aData);
// An identification reply: starts with "!" and has its 6 header characters;
// aIDString is the rest, converted from code page 1251 to UTF-8.
bool TalvoDecodeIdentificationReply(std::string_view aReply, std::string& aIDString);
// What the delayed identification received in one read: fails when empty or
// every byte is 0xFF (an open line), unless the text from the first "!"
// through the first CR after it is framed with a good checksum and fits a
// reply; aIDString as for TalvoDecodeIdentificationReply.
bool TalvoParseDelayedIdentification(std::string_view aReceived, std::string& aIDString);

}  // namespace mrl
