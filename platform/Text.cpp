/*
 * Converts text between UTF-8, UTF-16 and Windows-1251, and folds, compares, hashes, trims, splits
 * and escapes it. DecodeUTF8 is the centre: the UTF-8 walkers advance by the length it returns,
 * which is at least 1 even for bad input, so their loops end. What becomes of a bad byte is up to
 * the caller: it is refused, kept, or replaced by U+FFFD or "?". Comparison, prefix test and hash
 * all read through FoldCursor, so they agree on which texts are equal. The functions share
 * constant tables only and keep no state between calls.
 */
#include "platform/Text.h"

#include <array>

namespace mrl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]. Malformed input (bad lead byte, missing
// continuation, overlong form, surrogate, beyond U+10FFFF) yields nothing:
// ok=false and len=1, so callers step over one byte at a time.
struct Decoded {
  // On failure this is already U+FFFD, so callers that only convert or count need not look at ok.
  char32_t cp;
  std::size_t len;
  bool ok;
};

// The caller must pass i below s.size(), as the first byte is read unchecked.
inline Decoded DecodeUTF8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms; F5 and above would exceed
  // U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  // Must come before the loop, which reads up to s[i + len - 1]; a sequence cut off by the end of
  // the text fails here.
  if (i + len > s.size()) return {kReplacement, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1, false};
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then to
    // 0x20AC.
    cp = cp << 6 | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 gives 0, below min 0x800; ED A0 80 gives the
  // surrogate U+D800; F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1, false};
  return {cp, len, true};
}

// Does not check its argument: the caller must pass no surrogate and nothing above U+10FFFF.
// U+0416, for example, becomes D0 96.
inline void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Windows-1251, bytes 0x80..0xBF (0xC0..0xFF are U+0410..U+044F in order).
// 0x98 has no character in the code page; it is carried as U+0098 so that any
// byte survives a round trip.
constexpr std::array<char16_t, 64> kCP1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Byte 0xC6 gives 0x0410 + 6 = U+0416; only 0x80 to 0xBF need the table.
inline char32_t CP1251ToCodePoint(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kCP1251High[b - 0x80];
}

// 0 when the code point has no byte in Windows-1251.
inline int CodePointToCP1251(char32_t cp) {
  // U+0000 also returns 0 here, the same as "no byte", so the caller has to tell the two apart.
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
  for (std::size_t k = 0; k < kCP1251High.size(); ++k)
    if (kCP1251High[k] == cp) return static_cast<int>(0x80 + k);
  return 0;
}

// Case mapping of the letters the program's names use: ASCII and Cyrillic
// (the basic block with Ё and the other U+0400 letters, and the paired
// letters of the extended Cyrillic ranges).
inline char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c < 0x0400 || c > 0x052F) return c;
  // The capitals U+0400 to U+040F lie 0x50 below their small letters: U+0401 becomes U+0451.
  if (c <= 0x040F) return c + 0x50;
  if (c <= 0x042F) return c + 0x20;
  if (c <= 0x045F) return c;
  // In these ranges capitals are even and the small letter follows, so setting the lowest bit maps
  // both to the small one. The gap from U+0482 to U+0489 holds signs and marks without case.
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F))
    return c | 1;
  // This pair stands apart: its small letter is at the end of the block whose parity is reversed.
  if (c == 0x04C0) return 0x04CF;
  // Here capitals are odd, so U+04C1 becomes U+04C2 while U+04C2 stays.
  if (c >= 0x04C1 && c <= 0x04CE) return (c & 1) ? c + 1 : c;
  return c;
}

// The inverse of ToLower, range by range; a change to one must be mirrored in the other.
inline char32_t ToUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c < 0x0430 || c > 0x052F) return c;
  if (c <= 0x044F) return c - 0x20;
  if (c <= 0x045F) return c - 0x50;
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F))
    return c & ~char32_t{1};
  if (c == 0x04CF) return 0x04C0;
  if (c >= 0x04C1 && c <= 0x04CE) return (c & 1) ? c : c - 1;
  return c;
}

// Walks a UTF-8 text one folded unit at a time: a lower-cased code point, or
// for a malformed byte a value above U+10FFFF that keeps bytes distinct.
class FoldCursor {
 public:
  // Keeps only a view, so the text must outlive the cursor. Next may be called only while AtEnd is
  // false.
  explicit FoldCursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return i_ >= s_.size(); }
  char32_t Next() {
    const auto b = static_cast<unsigned char>(s_[i_]);
    if (b < 0x80) {
      ++i_;
      return (b >= 'A' && b <= 'Z') ? b + 32 : b;
    }
    const Decoded d = DecodeUTF8(s_, i_);
    i_ += d.len;
    // A stray byte FF becomes 0x1100FF, so it can equal neither a real character nor another bad
    // byte value.
    return d.ok ? ToLower(d.cp) : 0x110000 + b;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Malformed bytes are copied as they are, and the letters mapped keep their encoded length, so the
// result is as long as the input.
template <char32_t (*Map)(char32_t)>
std::string MapCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(Map(b));
      ++i;
      continue;
    }
    const Decoded d = DecodeUTF8(s, i);
    if (d.ok)
      AppendUTF8(out, Map(d.cp));
    else
      out += s[i];
    i += d.len;
  }
  return out;
}

template <bool BigEndian>
std::string UTF16BytesToUTF8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd last byte is ignored. The bytes 16 04 give 0x0416 in little endian and 0x1604 in big
  // endian.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(BigEndian ? (a << 8 | b) : (b << 8 | a));
  }
  return UTF16ToUTF8(units);
}

}  // namespace

// A NUL byte counts as valid here, unlike in IsStorableUTF8.
bool IsValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = DecodeUTF8(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

bool IsStorableUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = DecodeUTF8(s, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string ToStorableUTF8(std::string_view s) {
  if (IsStorableUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUTF8(s, i);
    // Bad input is replaced byte by byte: a cut-off E2 82 becomes two U+FFFD, because 82 is then
    // tried as a lead byte and fails.
    if (d.ok && d.cp != 0)
      out.append(s.substr(i, d.len));
    else
      AppendUTF8(out, kReplacement);
    i += d.len;
  }
  return out;
}

std::string CP1251ToUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  // Mostly ASCII, which is the same in both: copied a run at a time.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    out.append(s.data() + i, ascii - i);
    // The run reached the end of the text, so there is no high byte left to read at s[ascii].
    if (ascii == s.size()) break;
    AppendUTF8(out, CP1251ToCodePoint(static_cast<unsigned char>(s[ascii])));
    i = ascii + 1;
  }
  return out;
}

std::string UTF8ToCP1251(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUTF8(s, i);
    i += d.len;
    const int b = d.ok ? CodePointToCP1251(d.cp) : 0;
    // A result of 0 is kept only for a real NUL; otherwise it means unmappable. A malformed
    // sequence gives one "?" for each bad byte.
    out += (d.ok && (b != 0 || d.cp == 0)) ? static_cast<char>(b) : '?';
  }
  return out;
}

std::string UTF16ToUTF8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // Skips the low half, which would otherwise be seen as an unpaired surrogate on the next
      // turn.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // unpaired surrogate
    }
    AppendUTF8(out, c);
  }
  return out;
}

std::u16string UTF8ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUTF8(s, i);
    i += d.len;
    // Reverses UTF16ToUTF8: U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower
    // ten give DE00. A malformed byte comes out as one U+FFFD unit.
    if (d.cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((d.cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((d.cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(d.cp);
    }
  }
  return out;
}

std::string UTF16LEBytesToUTF8(std::string_view bytes) { return UTF16BytesToUTF8<false>(bytes); }
std::string UTF16BEBytesToUTF8(std::string_view bytes) { return UTF16BytesToUTF8<true>(bytes); }

std::size_t UTF16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = DecodeUTF8(utf8, i);
    i += d.len;
    // Matches what UTF8ToUTF16 would produce, with a malformed byte counting as one unit.
    n += d.cp >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::string UTF16Left(std::string_view utf8, std::size_t n) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Decoded d = DecodeUTF8(utf8, i);
    const std::size_t w = d.cp >= 0x10000 ? 2 : 1;
    // Stops before a character that does not fit whole, so the result may be shorter than n: with
    // n = 1, a text starting with U+1F600 gives an empty string.
    if (units + w > n) break;
    units += w;
    i += d.len;
  }
  return std::string(utf8.substr(0, i));
}

std::string LowerCase(std::string_view s) { return MapCase<ToLower>(s); }
std::string UpperCase(std::string_view s) { return MapCase<ToUpper>(s); }

bool SameText(std::string_view a, std::string_view b) {
  // Every letter we fold keeps its UTF-8 length, so texts of different
  // lengths never match.
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  return CompareText(a, b) == 0;
}

// Orders by folded code point, not by alphabet: U+0451 sorts after U+044F. A text that is a prefix
// of the other comes first.
int CompareText(std::string_view a, std::string_view b) {
  FoldCursor x(a), y(b);
  while (!x.AtEnd() && !y.AtEnd()) {
    const char32_t p = x.Next(), q = y.Next();
    if (p != q) return p < q ? -1 : 1;
  }
  if (x.AtEnd() && y.AtEnd()) return 0;
  return x.AtEnd() ? -1 : 1;
}

std::size_t TextHash(std::string_view s) {
  // FNV-1a over the folded units.
  uint64_t h = 14695981039346656037ull;
  FoldCursor c(s);
  while (!c.AtEnd()) {
    // Mixes in a whole code point at a time, so for text beyond ASCII the values differ from a
    // bytewise FNV-1a.
    h ^= c.Next();
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

// Each source character is looked at once, so the "&" of an entity just written is not escaped
// again.
std::string EscapeHTML(std::string_view aText, bool aApostrophe) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (aApostrophe) {
          out += "&#39;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

// Where char is signed, bytes from 0x80 up would compare below the space without the casts, and
// Cyrillic text would be trimmed away.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Empty parts are kept: "a,,b," split at "," gives "a", "", "b" and "".
std::vector<std::string> SplitString(std::string_view s, char sep) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// An empty prefix matches any text. The end of s is tested before x.Next, which must not be called
// there.
bool StartsText(std::string_view prefix, std::string_view s) {
  FoldCursor p(prefix), x(s);
  while (!p.AtEnd()) {
    if (x.AtEnd() || p.Next() != x.Next()) return false;
  }
  return true;
}

}  // namespace mrl
