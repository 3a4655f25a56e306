/*
 * Creates random GUIDs and turns them into text and back, with the ordering and hash that
 * containers need. Text is checked in full before a result is stored, and StringToGUID only adds
 * an exception to what TryStringToGUID does. The only state kept between calls is the fallback
 * generator's, one per thread.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cstdio>
#include <random>
#include <stdexcept>

namespace mrl {

bool TGUID::IsEmpty() const { return *this == GUID_NULL; }

bool operator<(const TGUID& a, const TGUID& b) {
  if (a.D1 != b.D1) return a.D1 < b.D1;
  if (a.D2 != b.D2) return a.D2 < b.D2;
  if (a.D3 != b.D3) return a.D3 < b.D3;
  // memcmp compares unsigned bytes, so the whole ordering is that of the text GUIDToString gives.
  return std::memcmp(a.D4, b.D4, 8) < 0;
}

TGUID NewGUID() {
  // From the kernel's generator: identities may end up in places where being
  // guessable matters, and a seeded generator is predictable from its output.
  uint64_t words[2];
  if (::getrandom(words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            (static_cast<uint64_t>(std::random_device{}()) << 32)};
    words[0] = rng();
    words[1] = rng();
  }
  uint64_t hi = words[0], lo = words[1];
  TGUID g;
  g.D1 = static_cast<uint32_t>(hi >> 32);
  g.D2 = static_cast<uint16_t>(hi >> 16);
  g.D3 = static_cast<uint16_t>((hi & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  // Keeps six random bits below the fixed top bits 10: 0xFF becomes 0xBF, so this byte prints with
  // 8, 9, A or B first.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string GUIDToString(const TGUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3,
                g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return buf;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// pos + n must lie within s, which the caller's length check ensures. Each digit shifts the
// earlier ones up four bits, so "1F" gives 1, then 31. out is changed even on failure.
bool ParseHex(std::string_view s, std::size_t pos, std::size_t n, uint64_t& out) {
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int v = HexValue(s[pos + i]);
    if (v < 0) return false;
    out = out << 4 | static_cast<uint64_t>(v);
  }
  return true;
}
}  // namespace

bool TryStringToGUID(std::string_view s, TGUID& out) {
  // The length goes first, so that the fixed positions up to 37 can be read without running past
  // the text.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
      s[24] != '-')
    return false;
  uint64_t d1, d2, d3, d4a, d4b;
  if (!ParseHex(s, 1, 8, d1) || !ParseHex(s, 10, 4, d2) || !ParseHex(s, 15, 4, d3) ||
      !ParseHex(s, 20, 4, d4a) || !ParseHex(s, 25, 12, d4b))
    return false;
  TGUID g;
  g.D1 = static_cast<uint32_t>(d1);
  g.D2 = static_cast<uint16_t>(d2);
  g.D3 = static_cast<uint16_t>(d3);
  g.D4[0] = static_cast<uint8_t>(d4a >> 8);
  g.D4[1] = static_cast<uint8_t>(d4a);
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(d4b >> (40 - 8 * i));
  out = g;
  return true;
}

TGUID StringToGUID(std::string_view text) {
  TGUID g;
  if (!TryStringToGUID(text, g))
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid GUID");
  return g;
}

std::size_t TGUIDHash::operator()(const TGUID& g) const noexcept {
  uint64_t a = (static_cast<uint64_t>(g.D1) << 32) | (static_cast<uint64_t>(g.D2) << 16) | g.D3;
  uint64_t b;
  std::memcpy(&b, g.D4, 8);
  // The multiplier is odd, so nothing of a is lost; a plain a ^ b would be 0 whenever the two
  // words match.
  return std::hash<uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
}

}  // namespace mrl
