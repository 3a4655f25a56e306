#pragma once
// The binary frames of the maker's USB, UDP/Wi-Fi and Bluetooth LE transports,
// apart from any link: request builders and reply decoders. The serial ASCII
// frames live in TalvoProtocol.h.
//
// Numbers are least significant byte first. Checksums are 8-bit: 0xFF plus the
// listed bytes, modulo 256. Everything here is pure: no lock, no state. Every
// decoder checks each length it reads against the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

using TTalvoFrame = std::vector<uint8_t>;

inline constexpr uint8_t kTalvoIdentifyCommand = 0x8F;
inline constexpr char kTalvoAnyTechNumber[] = "99999999";
// An identification text has room for this many bytes.
inline constexpr std::size_t kTalvoIdentificationRoom = 255;

// Area numbers of the binary transports: R 0, F 1, I 2, P 3, D 4. aAll false
// takes only R, F and I (UDP and Wi-Fi). Any other character (lower case too)
// is refused.
bool TalvoAreaNumber(char aMem, bool aAll, uint8_t& aNumber);

uint8_t TalvoBinaryChecksum(const uint8_t* aData, std::size_t aSize);

// What a decoder made of a reply.
enum class TTalvoDecode : uint8_t {
  Incomplete,  // a stream reply not whole yet
  Accepted,    // good; the data are out
  Retry,       // damaged or short: the attempt failed
  Refused,     // a bad status (or a reply that cannot fit): the request fails at once
  Echo,        // USB: the report still holds the request
};

// --- UDP and Wi-Fi ------------------------------------------------------------
// Head: address (4), count or command data length (2), area (| 0x80 for a
// read) or command code, 0; then the write or command data.
TTalvoFrame TalvoIPReadRequest(uint8_t aArea, uint32_t aAddr, uint16_t aCount);
TTalvoFrame TalvoIPWriteRequest(uint8_t aArea, uint32_t aAddr, const uint8_t* aData, uint16_t aCount);
TTalvoFrame TalvoIPCommandRequest(uint8_t aCommand, const uint8_t* aData, uint16_t aLength);
// A read reply: status (0), 3 unexamined bytes, the aCount data bytes. aStream
// says whether fewer bytes may still be on their way (Wi-Fi) or the reply is a
// whole datagram (UDP). A status other than 0 is Refused as soon as it is
// seen.
TTalvoDecode TalvoIPDecodeRead(const uint8_t* aReply, std::size_t aSize, uint16_t aCount, bool aStream, uint8_t* aData);
TTalvoDecode TalvoIPDecodeWrite(const uint8_t* aReply, std::size_t aSize, bool aStream);
// A command reply: status, 3 bytes, length m (2), 2 bytes, m data bytes. A
// reply longer than aRoom is Refused, never cut. aLength is m.
TTalvoDecode TalvoIPDecodeCommand(const uint8_t* aReply, std::size_t aSize, bool aStream, uint8_t* aData,
                                  std::size_t aRoom, std::size_t& aLength);
// One datagram of the broadcast search: its text (up to three zero-ended
// strings in code page 1251, joined by single spaces, as UTF-8); false when
// the datagram does not count.
bool TalvoDecodeSearchReply(const uint8_t* aReply, std::size_t aSize, std::string& aText);

// --- USB HID feature reports ----------------------------------------------------
// A report is aLength bytes, byte 0 the report identifier (0). The block length
// is aLength - 9, at most 255; a report of 9 bytes or less is not usable (0).
uint32_t TalvoUSBBlockLength(std::size_t aReportLength);
TTalvoFrame TalvoUSBReadRequest(std::size_t aReportLength, uint8_t aArea, uint32_t aAddr, uint8_t aCount);
TTalvoFrame TalvoUSBWriteRequest(std::size_t aReportLength, uint8_t aArea, uint32_t aAddr, const uint8_t* aData,
                                 uint8_t aCount);
TTalvoFrame TalvoUSBCommandRequest(std::size_t aReportLength, uint8_t aCommand, const uint8_t* aData, uint8_t aLength);
// aRequest is what was set; a reply equal to it is Echo. aCheckSum: the
// instrument's checksum mode (product identifier 0x1000 or above).
TTalvoDecode TalvoUSBDecodeRead(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize, bool aCheckSum,
                                uint8_t aCount, uint8_t* aData);
TTalvoDecode TalvoUSBDecodeWrite(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize,
                                 bool aCheckSum);
// Status 0 or 254; the m + 1 bytes from the length byte on go to aData (m
// checked against the report and against aRoom).
TTalvoDecode TalvoUSBDecodeCommand(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize,
                                   bool aCheckSum, uint8_t* aData, std::size_t aRoom, std::size_t& aLength);
// The identification text of a command reply (length byte first): the m bytes
// after it, zero bytes as spaces, trimmed.
std::string TalvoUSBIdentificationText(const uint8_t* aData, std::size_t aLength);
// The first run of 8 digits of an identification text; empty when none.
std::string TalvoTechNumberOf(std::string_view aText);

// --- Bluetooth LE characteristic values ------------------------------------------
inline constexpr std::size_t kTalvoBLEBlock = 239;
inline constexpr std::size_t kTalvoBLEReplyRoom = 251;    // read and write replies
inline constexpr std::size_t kTalvoBLECommandRoom = 239;  // command replies
TTalvoFrame TalvoBLEReadRequest(uint8_t aArea, uint32_t aAddr, uint8_t aCount);
TTalvoFrame TalvoBLEWriteRequest(uint8_t aArea, uint32_t aAddr, const uint8_t* aData, uint8_t aCount);
TTalvoFrame TalvoBLECommandRequest(uint8_t aCommand, const uint8_t* aData, uint8_t aLength);
TTalvoDecode TalvoBLEDecodeRead(const uint8_t* aReply, std::size_t aSize, uint8_t aCount, uint8_t* aData);
TTalvoDecode TalvoBLEDecodeWrite(const uint8_t* aReply, std::size_t aSize);
// The L - 4 data bytes; a reply longer than the command room is Refused.
TTalvoDecode TalvoBLEDecodeCommand(const uint8_t* aReply, std::size_t aSize, uint8_t* aData, std::size_t aRoom,
                                   std::size_t& aLength);

}  // namespace mrl
