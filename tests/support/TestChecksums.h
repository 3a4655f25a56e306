#pragma once
// The checksums the fake instruments check and sign with, written here from
// the protocols' definitions and apart from the station's own, so that a
// fault in the station's checksum shows as a refused frame instead of being
// mirrored by its fake peer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mrl::test {

// The serial ASCII protocol: the byte values of every character from the
// start character on, summed modulo 256, as two upper-case hex digits.
inline std::string SerialSum(std::string_view aText) {
  unsigned sum = 0;
  for (char c : aText) sum = (sum + static_cast<unsigned char>(c)) % 256;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[sum / 16], kDigits[sum % 16]};
}

// The text as it goes on the line: its checksum digits, then CR.
inline std::string SerialFrame(std::string_view aText) {
  return std::string(aText) + SerialSum(aText) + "\r";
}

// The binary protocols (USB HID, UDP and Wi-Fi, Bluetooth LE): 0xFF plus the
// listed bytes, modulo 256.
inline uint8_t BinarySum(const uint8_t* aBytes, std::size_t aCount) {
  unsigned sum = 0xFF;
  for (std::size_t i = 0; i < aCount; ++i) sum = (sum + aBytes[i]) % 256;
  return static_cast<uint8_t>(sum);
}

}  // namespace mrl::test
