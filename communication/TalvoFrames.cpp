/*
 * Builds the binary request frames for UDP and Wi-Fi, USB and Bluetooth LE and checks the replies
 * to them. The functions keep no state: each decoder gets the received bytes, returns a verdict
 * that steers the attempts in the exchange, and copies data out only after all its checks have
 * passed. Across the three framings a read carries the area number with bit 0x80 set, a write the
 * bare area number, and a command its own code with address 0.
 */
#include "communication/TalvoFrames.h"

#include <cstring>

#include "platform/LittleEndian.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Address in bytes 0 to 3, count in 4 and 5, code in 6, a zero in 7, then the data. There is no
// checksum in this framing. A read request is thus always 8 bytes long.
TTalvoFrame IPRequest(uint32_t aAddr, uint16_t aCount, uint8_t aCode, const uint8_t* aData, std::size_t aDataSize) {
  TTalvoFrame frame(8 + aDataSize, 0);
  StoreU32(frame.data(), aAddr);
  StoreU16(frame.data() + 4, aCount);
  frame[6] = aCode;
  if (aDataSize > 0) std::memcpy(frame.data() + 8, aData, aDataSize);
  return frame;
}

bool EqualsRequest(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize) {
  // The sizes are compared first, so memcmp never runs past the shorter buffer.
  return aSize == aRequest.size() && std::memcmp(aRequest.data(), aReply, aSize) == 0;
}

TTalvoFrame USBRequest(std::size_t aLength, uint32_t aAddr, uint8_t aCode, uint8_t aCount, const uint8_t* aData,
                       std::size_t aDataSize) {
  // The caller keeps 8 + data + checksum within the report.
  TTalvoFrame frame(aLength, 0);
  // Must come before the stores below: it ensures room for 7 bytes of head, the data and the
  // checksum. The empty frame returned tells the exchange to send nothing.
  if (aLength < 8 + aDataSize) return {};
  // Byte 0 stays zero and is left out of the checksum; the head proper starts at byte 1. The
  // unused end of the report stays zero too.
  StoreU32(frame.data() + 1, aAddr);
  frame[5] = aCode;
  frame[6] = aCount;
  if (aDataSize > 0) std::memcpy(frame.data() + 7, aData, aDataSize);
  frame[7 + aDataSize] = TalvoBinaryChecksum(frame.data() + 1, 6 + aDataSize);
  return frame;
}

TTalvoFrame BLERequest(uint32_t aAddr, uint8_t aCode, uint8_t aCount, const uint8_t* aData, std::size_t aDataSize) {
  TTalvoFrame frame(9 + aDataSize, 0);
  frame[0] = 0x21;
  // The total length has to fit one byte, so the data may be at most 246 bytes long.
  frame[1] = static_cast<uint8_t>(9 + aDataSize);
  StoreU32(frame.data() + 2, aAddr);
  frame[6] = aCode;
  frame[7] = aCount;
  if (aDataSize > 0) std::memcpy(frame.data() + 8, aData, aDataSize);
  // Covers address, code, count and data, but neither the first byte nor the length byte.
  frame[8 + aDataSize] = TalvoBinaryChecksum(frame.data() + 2, 6 + aDataSize);
  return frame;
}

}  // namespace

bool TalvoAreaNumber(char aMem, bool aAll, uint8_t& aNumber) {
  // The position in this string is the number sent to the instrument: R is 0, F 1, I 2, P 3 and D
  // 4. Reordering it would address other memory. The short set is simply the first three.
  static constexpr char kAreas[] = "RFIPD";
  const std::size_t count = aAll ? 5 : 3;
  for (std::size_t i = 0; i < count; ++i)
    if (kAreas[i] == aMem) {
      aNumber = static_cast<uint8_t>(i);
      return true;
    }
  return false;
}

uint8_t TalvoBinaryChecksum(const uint8_t* aData, std::size_t aSize) {
  // The sum starts at 0xFF and keeps its low byte: the bytes 1 and 2 give 0x102, so 0x02. An empty
  // range gives 0xFF.
  uint32_t sum = 0xFF;
  for (std::size_t i = 0; i < aSize; ++i) sum += aData[i];
  return static_cast<uint8_t>(sum);
}

// --- UDP and Wi-Fi

TTalvoFrame TalvoIPReadRequest(uint8_t aArea, uint32_t aAddr, uint16_t aCount) {
  // Area 2 becomes code 0x82.
  return IPRequest(aAddr, aCount, static_cast<uint8_t>(aArea | 0x80), nullptr, 0);
}

TTalvoFrame TalvoIPWriteRequest(uint8_t aArea, uint32_t aAddr, const uint8_t* aData, uint16_t aCount) {
  return IPRequest(aAddr, aCount, aArea, aData, aCount);
}

TTalvoFrame TalvoIPCommandRequest(uint8_t aCommand, const uint8_t* aData, uint16_t aLength) {
  return IPRequest(0, aLength, aCommand, aData, aLength);
}

TTalvoDecode TalvoIPDecodeRead(const uint8_t* aReply, std::size_t aSize, uint16_t aCount, bool aStream, uint8_t* aData) {
  // Four bytes of head, the first being the status, then the data.
  const std::size_t need = static_cast<std::size_t>(aCount) + 4;
  if (!aStream) {
    // A datagram counts once it is long enough; then its status decides.
    if (aSize < need) return TTalvoDecode::Retry;
    if (aReply[0] != 0) return TTalvoDecode::Refused;
  } else {
    // On a stream the status is judged as soon as the head is there, so an error reply without
    // data is refused at once instead of waiting for the budget to run out.
    if (aSize >= 4 && aReply[0] != 0) return TTalvoDecode::Refused;
    if (aSize < need) return TTalvoDecode::Incomplete;
  }
  std::memcpy(aData, aReply + 4, aCount);
  return TTalvoDecode::Accepted;
}

TTalvoDecode TalvoIPDecodeWrite(const uint8_t* aReply, std::size_t aSize, bool aStream) {
  if (aSize < 4) return aStream ? TTalvoDecode::Incomplete : TTalvoDecode::Retry;
  return aReply[0] == 0 ? TTalvoDecode::Accepted : TTalvoDecode::Refused;
}

TTalvoDecode TalvoIPDecodeCommand(const uint8_t* aReply, std::size_t aSize, bool aStream, uint8_t* aData,
                                  std::size_t aRoom, std::size_t& aLength) {
  aLength = 0;
  if (aSize < 4) return aStream ? TTalvoDecode::Incomplete : TTalvoDecode::Retry;
  if (aReply[0] != 0) return TTalvoDecode::Refused;
  // With a good status but no length field, a datagram is refused, while a stream waits for more.
  if (aSize < 6) return aStream ? TTalvoDecode::Incomplete : TTalvoDecode::Refused;
  const std::size_t m = LoadU16(aReply + 4);
  // Longer than its buffer: fails, never cut or overrun.
  if (m > aRoom) return TTalvoDecode::Refused;
  // The data starts at byte 8, so a reply with m = 10 needs 18 bytes. The room was checked before,
  // so a stream does not wait for data that could not be stored.
  if (aSize < m + 8) return aStream ? TTalvoDecode::Incomplete : TTalvoDecode::Refused;
  if (m > 0) std::memcpy(aData, aReply + 8, m);
  aLength = m;
  return TTalvoDecode::Accepted;
}

bool TalvoDecodeSearchReply(const uint8_t* aReply, std::size_t aSize, std::string& aText) {
  aText.clear();
  if (aSize < 6 || aReply[0] != 0) return false;
  const std::size_t m = LoadU16(aReply + 4);
  if (aSize < 8 + m) return false;
  std::size_t at = 8;
  std::string text;
  // Takes up to three zero-terminated strings from byte 8 on and joins them with blanks: A, B and
  // C become "A B C".
  for (int k = 0; k < 3 && at < aSize; ++k) {
    const void* zero = std::memchr(aReply + at, 0, aSize - at);
    if (!zero) break;  // a string without its zero is not taken
    const std::size_t end = static_cast<const uint8_t*>(zero) - aReply;
    text += CP1251ToUTF8(std::string_view(reinterpret_cast<const char*>(aReply + at), end - at));
    text += ' ';
    at = end + 1;
  }
  // Each string added a blank after it, so one is dropped from the end. An empty string still
  // leaves its blank in the text.
  if (!text.empty()) text.pop_back();
  aText = text;
  return true;
}

// --- USB

uint32_t TalvoUSBBlockLength(std::size_t aReportLength) {
  if (aReportLength <= 9) return 0;
  const std::size_t block = aReportLength - 9;
  // The count travels in one byte, hence the cap. A 65-byte report gives blocks of 56 bytes; the 9
  // bytes kept back cover the head and checksum of a request.
  return block > 255 ? 255 : static_cast<uint32_t>(block);
}

TTalvoFrame TalvoUSBReadRequest(std::size_t aReportLength, uint8_t aArea, uint32_t aAddr, uint8_t aCount) {
  return USBRequest(aReportLength, aAddr, static_cast<uint8_t>(aArea | 0x80), aCount, nullptr, 0);
}

TTalvoFrame TalvoUSBWriteRequest(std::size_t aReportLength, uint8_t aArea, uint32_t aAddr, const uint8_t* aData,
                                 uint8_t aCount) {
  return USBRequest(aReportLength, aAddr, aArea, aCount, aData, aCount);
}

TTalvoFrame TalvoUSBCommandRequest(std::size_t aReportLength, uint8_t aCommand, const uint8_t* aData, uint8_t aLength) {
  return USBRequest(aReportLength, 0, aCommand, aLength, aData, aLength);
}

TTalvoDecode TalvoUSBDecodeRead(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize, bool aCheckSum,
                                uint8_t aCount, uint8_t* aData) {
  // The echo test comes first, because a returned request could otherwise pass for a reply: its
  // byte 1 belongs to the address and may be 0, just like a good status.
  if (EqualsRequest(aRequest, aReply, aSize)) return TTalvoDecode::Echo;
  // In checksum mode one more byte precedes the data and the checksum follows it, so 16 bytes need
  // a reply of 20 instead of 18. A longer report is accepted, since reports may be padded.
  const std::size_t need = aCheckSum ? 4u + aCount : 2u + aCount;
  if (aSize < need) return TTalvoDecode::Retry;
  // A bad status is tried again on USB, whereas the IP decoders refuse it.
  if (aReply[1] != 0) return TTalvoDecode::Retry;
  if (aCheckSum && aReply[3 + aCount] != TalvoBinaryChecksum(aReply + 2, 1u + aCount)) return TTalvoDecode::Retry;
  std::memcpy(aData, aReply + (aCheckSum ? 3 : 2), aCount);
  return TTalvoDecode::Accepted;
}

TTalvoDecode TalvoUSBDecodeWrite(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize,
                                 bool aCheckSum) {
  if (EqualsRequest(aRequest, aReply, aSize)) return TTalvoDecode::Echo;
  if (aSize < (aCheckSum ? 4u : 2u)) return TTalvoDecode::Retry;
  if (aReply[1] != 0) return TTalvoDecode::Retry;
  if (aCheckSum && aReply[3] != TalvoBinaryChecksum(aReply + 1, 2)) return TTalvoDecode::Retry;
  return TTalvoDecode::Accepted;
}

TTalvoDecode TalvoUSBDecodeCommand(const TTalvoFrame& aRequest, const uint8_t* aReply, std::size_t aSize,
                                   bool aCheckSum, uint8_t* aData, std::size_t aRoom, std::size_t& aLength) {
  aLength = 0;
  if (EqualsRequest(aRequest, aReply, aSize)) return TTalvoDecode::Echo;
  if (aSize < 3) return TTalvoDecode::Retry;
  // Commands accept 254 as a status besides 0, unlike reads and writes.
  if (aReply[1] != 0 && aReply[1] != 254) return TTalvoDecode::Retry;
  const std::size_t m = aReply[2];
  // The length byte must fit the report it came in, and the caller's room.
  if (3 + m + (aCheckSum ? 1 : 0) > aSize) return TTalvoDecode::Retry;
  // The length byte is handed over together with the data, so the caller needs room for m + 1
  // bytes.
  if (m + 1 > aRoom) return TTalvoDecode::Refused;
  if (aCheckSum && aReply[3 + m] != TalvoBinaryChecksum(aReply + 2, 1 + m)) return TTalvoDecode::Retry;
  // aData[0] receives the length byte and the data follows, while aLength counts only the data.
  // With m = 0 nothing is copied, so callers must go by aLength.
  if (m > 0) std::memcpy(aData, aReply + 2, m + 1);
  aLength = m;
  return TTalvoDecode::Accepted;
}

std::string TalvoUSBIdentificationText(const uint8_t* aData, std::size_t aLength) {
  // Skips the length byte that TalvoUSBDecodeCommand puts first; aData must hold aLength + 1
  // bytes.
  std::string text(reinterpret_cast<const char*>(aData + 1), aLength);
  for (char& c : text)
    if (c == '\0') c = ' ';
  return Trim(CP1251ToUTF8(text));
}

std::string TalvoTechNumberOf(std::string_view aText) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] >= '0' && aText[i] <= '9') {
      // Returns the first eight digits in a row, even out of a longer run: "A123456789" gives
      // "12345678". Seven digits or fewer give an empty string.
      if (++run == 8) return std::string(aText.substr(i - 7, 8));
    } else {
      run = 0;
    }
  }
  return {};
}

// --- Bluetooth LE

TTalvoFrame TalvoBLEReadRequest(uint8_t aArea, uint32_t aAddr, uint8_t aCount) {
  return BLERequest(aAddr, static_cast<uint8_t>(aArea | 0x80), aCount, nullptr, 0);
}

TTalvoFrame TalvoBLEWriteRequest(uint8_t aArea, uint32_t aAddr, const uint8_t* aData, uint8_t aCount) {
  return BLERequest(aAddr, aArea, aCount, aData, aCount);
}

TTalvoFrame TalvoBLECommandRequest(uint8_t aCommand, const uint8_t* aData, uint8_t aLength) {
  return BLERequest(0, aCommand, aLength, aData, aLength);
}

TTalvoDecode TalvoBLEDecodeRead(const uint8_t* aReply, std::size_t aSize, uint8_t aCount, uint8_t* aData) {
  // The size must match exactly, as a value is neither padded nor continued: 16 data bytes need
  // 20. Failures here are final, since the BLE table allows a single attempt.
  if (aSize != 4u + aCount || aSize > kTalvoBLEReplyRoom) return TTalvoDecode::Refused;
  if (aReply[1] != 0) return TTalvoDecode::Refused;
  // Covers everything from byte 2 up to the checksum itself, which is the last byte.
  if (aReply[aSize - 1] != TalvoBinaryChecksum(aReply + 2, aSize - 3)) return TTalvoDecode::Refused;
  std::memcpy(aData, aReply + 3, aCount);
  return TTalvoDecode::Accepted;
}

TTalvoDecode TalvoBLEDecodeWrite(const uint8_t* aReply, std::size_t aSize) {
  if (aSize != 4 || aReply[1] != 0) return TTalvoDecode::Refused;
  // The same sum as TalvoBinaryChecksum over the single byte 2: 0x05 gives 0x04.
  return aReply[3] == static_cast<uint8_t>(0xFF + aReply[2]) ? TTalvoDecode::Accepted : TTalvoDecode::Refused;
}

TTalvoDecode TalvoBLEDecodeCommand(const uint8_t* aReply, std::size_t aSize, uint8_t* aData, std::size_t aRoom,
                                   std::size_t& aLength) {
  aLength = 0;
  // The lower bound also keeps aSize - 3 and aSize - 4 below from wrapping around.
  if (aSize < 4 || aSize > kTalvoBLECommandRoom) return TTalvoDecode::Refused;
  if (aReply[1] != 0) return TTalvoDecode::Refused;
  if (aReply[aSize - 1] != TalvoBinaryChecksum(aReply + 2, aSize - 3)) return TTalvoDecode::Refused;
  // No length field is used; the data is what remains of the message after 3 bytes of head and the
  // checksum.
  const std::size_t m = aSize - 4;
  if (m > aRoom) return TTalvoDecode::Refused;
  if (m > 0) std::memcpy(aData, aReply + 3, m);
  aLength = m;
  return TTalvoDecode::Accepted;
}

}  // namespace mrl
