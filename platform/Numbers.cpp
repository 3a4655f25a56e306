#include "platform/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace mrl {

namespace {

// A finite, non-zero double as decimal digits (no leading/trailing zeros
// required) and the exponent of the first digit: value = 0.d1d2... * 10^point.
struct TDecimal {
  bool negative = false;
  std::string digits;  // empty means zero
  int point = 0;       // digits before the decimal point
};

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Splits the output of to_chars in scientific form ("-d.ddde+XX").
TDecimal FromScientific(const char* first, const char* last) {
  TDecimal d;
  const char* p = first;
  if (p < last && *p == '-') {
    d.negative = true;
    ++p;
  }
  int exp10 = 0;
  for (; p < last && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  if (p < last && *p == 'e') {
    ++p;
    bool neg = false;
    if (p < last && (*p == '+' || *p == '-')) neg = *p++ == '-';
    for (; p < last; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (neg) exp10 = -exp10;
  }
  d.point = exp10 + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  std::size_t lead = 0;
  while (lead < d.digits.size() && d.digits[lead] == '0') ++lead;
  if (lead) {
    d.digits.erase(0, lead);
    d.point -= static_cast<int>(lead);
  }
  if (d.digits.empty()) d.point = 0;
  return d;
}

TDecimal ShortestDecimal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(buf, r.ptr);
}

// Rounds to `decimals` places after the point, half away from zero, on the
// decimal digits themselves (so 2.675 really is 2.675, not 2.67499999...).
void RoundDecimal(TDecimal& d, int decimals) {
  if (d.digits.empty()) return;
  long keep = static_cast<long>(d.point) + decimals;  // digits that stay
  if (keep >= static_cast<long>(d.digits.size())) return;
  if (keep < 0) {
    d.digits.clear();
    d.point = 0;
    return;
  }
  bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    long i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    } else {
      ++d.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.point = 0;
}

// Plain fixed text of a decimal with exactly `decimals` places.
std::string FixedText(const TDecimal& d, int decimals) {
  std::string out;
  if (d.negative && !d.digits.empty()) out.push_back('-');
  const long n = static_cast<long>(d.digits.size());
  auto digitAt = [&](long pos) -> char {  // pos 0 = first digit after the leading point
    return pos >= 0 && pos < n ? d.digits[static_cast<std::size_t>(pos)] : '0';
  };
  if (d.point <= 0) {
    out.push_back('0');
  } else {
    for (long i = 0; i < d.point; ++i) out.push_back(digitAt(i));
  }
  if (decimals > 0) {
    out.push_back('.');
    for (long i = 0; i < decimals; ++i) out.push_back(digitAt(d.point + i));
  }
  return out;
}

// Shortest forms never need more places than this (the smallest subnormal
// has 324 leading zeros); it also bounds a silly count read from a file.
constexpr int kMaxDecimals = 340;

}  // namespace

std::string FloatToStrInvariant(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  TDecimal d = FromScientific(buf, r.ptr);
  std::string out;
  if (d.negative) out.push_back('-');
  // Fixed notation while the integer part fits in 15 digits and the value is
  // at least 0.0001; scientific otherwise.
  if (d.point > 15 || d.point < -3) {
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back('.');
      out.append(d.digits, 1, std::string::npos);
    }
    out.push_back('E');
    out += std::to_string(d.point - 1);
    return out;
  }
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point), std::string::npos);
  }
  return out;
}

std::string FloatToStrShortest(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string FormatFixed(double v, int decimals) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  TDecimal d = ShortestDecimal(v);
  RoundDecimal(d, decimals);
  return FixedText(d, decimals);  // a result of zero carries no sign
}

double RoundHalfAway(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  std::string s = FormatFixed(v, decimals);
  double out = 0;
  std::from_chars(s.data(), s.data() + s.size(), out);
  return out;
}

std::optional<double> TryParseDouble(std::string_view text) {
  // Grammar: [+|-] digits [. digits] [(e|E) [+|-] digits], with at least one
  // mantissa digit. Checked here so that from_chars never sees "inf", "nan",
  // hex floats or a second sign.
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::size_t mantissaEnd = i;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  double value = 0;
  const char* first = text.data() + mantissa;
  const char* last = text.data() + n;
  auto r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to represent reads as zero; too large is not a number we keep.
    bool tiny = false;
    std::size_t firstNonZero = std::string_view::npos;
    long pointPos = static_cast<long>(mantissaEnd - mantissa);
    for (std::size_t k = mantissa; k < mantissaEnd; ++k) {
      if (text[k] == '.') pointPos = static_cast<long>(k - mantissa);
      else if (text[k] != '0' && firstNonZero == std::string_view::npos) firstNonZero = k - mantissa;
    }
    long exp10 = 0;
    if (mantissaEnd < n) {
      std::string_view e = text.substr(mantissaEnd + 1);
      bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      for (char c : e) exp10 = exp10 > 100000 ? exp10 : exp10 * 10 + (c - '0');
      if (eneg) exp10 = -exp10;
    }
    if (firstNonZero != std::string_view::npos)
      tiny = exp10 + pointPos - static_cast<long>(firstNonZero) < 0;
    if (!tiny) return std::nullopt;
    value = 0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> ParseDecimalDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}
}  // namespace

std::optional<int64_t> TryParseInt64(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (!s.empty() && s[0] == '$') {
    hex = true;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  if (hex) {
    // Hexadecimal is a 64-bit pattern: "$FFFFFFFFFFFFFFFF" is -1, as the
    // settings files have always read it. More than 64 bits is an error.
    uint64_t v = 0;
    for (char c : s) {
      int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      if (v >> 60) return std::nullopt;
      v = v << 4 | static_cast<uint64_t>(d);
    }
    if (negative) v = ~v + 1;
    return static_cast<int64_t>(v);
  }
  auto mag = ParseDecimalDigits(s);
  if (!mag) return std::nullopt;
  const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                  : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (*mag > limit) return std::nullopt;
  if (negative) return static_cast<int64_t>(~*mag + 1);
  return static_cast<int64_t>(*mag);
}

std::optional<uint64_t> TryParseUInt64(std::string_view text) { return ParseDecimalDigits(text); }

std::string IntToStr(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string UIntToStr(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace mrl
