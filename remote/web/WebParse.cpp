/*
 * Turns text from web requests into typed values and writes the text that goes back in replies.
 * The parsers fail in two ways: the Base64, Basic and cookie helpers report through a bool or an
 * empty string, while the date and integer parsers throw through one shared helper. Time chunks
 * build on the integer parser, and the unit table serves both reading a chunk and picking its
 * display unit. No function keeps state between calls.
 */
#include "remote/web/WebParse.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>

#include "platform/Clock.h"

namespace mrl {

MRL_RESOURCESTRING(rsWebInvalidDateTime, "\"%s\" не является корректной датой и временем");
MRL_RESOURCESTRING(rsWebInvalidInteger, "\"%s\" не является корректным целым числом");

namespace {

// Each twin carries one %s like its Russian text, since Bad passes exactly one argument.
const TEnglishTwins kTwins{
    {&rsWebInvalidDateTime, "'%s' is not a valid date and time"},
    {&rsWebInvalidInteger, "'%s' is not a valid integer value"},
};

// Being noreturn matters to the callers: they use the parsed numbers right after the check, with
// no return of their own.
[[noreturn]] void Bad(const TResourceString& aText, std::string_view aValue) {
  throw EWebError(400, WebFormat(LoadResString(aText), {aValue}));
}

// Yields the 6-bit value, or -1 outside the alphabet. '=' is outside too, so padding anywhere but
// at the end fails the decode.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The range check comes first, so callers may ask for positions past the end. On failure aValue
// may hold a partial number.
bool Digits(std::string_view aText, std::size_t aPos, std::size_t aCount, int& aValue) {
  if (aPos + aCount > aText.size()) return false;
  aValue = 0;
  for (std::size_t i = aPos; i < aPos + aCount; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(aText[i]))) return false;
    aValue = aValue * 10 + (aText[i] - '0');
  }
  return true;
}

std::string TwoDigits(int aValue) {
  std::string s = std::to_string(aValue);
  return s.size() < 2 ? "0" + s : s;
}

std::string DatePart(const std::tm& tm) {
  return std::to_string(tm.tm_year + 1900) + "-" + TwoDigits(tm.tm_mon + 1) + "-" + TwoDigits(tm.tm_mday);
}

}  // namespace

bool DecodeBase64(std::string_view aText, std::string& aOut) {
  aOut.clear();
  while (!aText.empty() && aText.back() == '=') aText.remove_suffix(1);
  // One character left over carries only 6 bits, too few for a byte.
  if (aText.size() % 4 == 1) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : aText) {
    const int v = Base64Value(c);
    if (v < 0) return false;
    // High bits shifted out of acc are bytes already written; at most 12 low bits are still
    // needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      aOut.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// Both outputs are cleared first and set only at the end, so false leaves them empty.
bool ParseBasicAuthorization(std::string_view aHeader, std::string& aUser, std::string& aPassword) {
  aUser.clear();
  aPassword.clear();
  while (!aHeader.empty() && aHeader.front() == ' ') aHeader.remove_prefix(1);
  // Six characters are "basic" and its space; this also keeps aHeader[5] and substr(6) in range.
  if (aHeader.size() < 6) return false;
  static constexpr std::string_view kScheme = "basic";
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(aHeader[i])) != kScheme[i]) return false;
  if (aHeader[5] != ' ') return false;
  std::string_view data = aHeader.substr(6);
  while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
  while (!data.empty() && data.back() == ' ') data.remove_suffix(1);
  std::string decoded;
  if (!DecodeBase64(data, decoded)) return false;
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  aUser = decoded.substr(0, colon);
  aPassword = decoded.substr(colon + 1);
  return true;
}

std::string FindCookie(std::string_view aCookieHeader, std::string_view aName) {
  std::size_t pos = 0;
  while (pos < aCookieHeader.size()) {
    std::size_t end = aCookieHeader.find(';', pos);
    if (end == std::string_view::npos) end = aCookieHeader.size();
    std::string_view part = aCookieHeader.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const std::size_t eq = part.find('=');
    // The name must match exactly, the first of several equal names wins, and later '=' characters
    // stay in the value.
    if (eq != std::string_view::npos && part.substr(0, eq) == aName) return std::string(part.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}

int64_t ParseWebDateTime(std::string_view aText) {
  if (aText.empty()) return 0;
  int year, month, day, hour = 0, minute = 0;
  // The length test precedes the reads at fixed positions 4 and 7.
  if (!Digits(aText, 0, 4, year) || aText.size() < 10 || aText[4] != '-' || !Digits(aText, 5, 2, month) ||
      aText[7] != '-' || !Digits(aText, 8, 2, day))
    Bad(rsWebInvalidDateTime, aText);
  std::size_t pos = 10;
  while (pos < aText.size() && !std::isdigit(static_cast<unsigned char>(aText[pos]))) ++pos;
  if (pos < aText.size()) {
    // The minutes must end the text: in "2024-05-01T08:30" pos is 11 and 11 + 5 is the size 16,
    // whereas added seconds are refused.
    if (!Digits(aText, pos, 2, hour) || pos + 2 >= aText.size() || aText[pos + 2] != ':' ||
        !Digits(aText, pos + 3, 2, minute) || pos + 5 != aText.size())
      Bad(rsWebInvalidDateTime, aText);
  }
  // February allows 29 here; the leap-year test below refuses it in other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month's range is tested before it indexes kDays.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59)
    Bad(rsWebInvalidDateTime, aText);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) Bad(rsWebInvalidDateTime, aText);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return LocalTmToUnixMs(tm);
}

std::string WebDateTimeInput(int64_t aUnixMs) {
  const std::tm tm = UnixMsToLocalTm(aUnixMs);
  return DatePart(tm) + "T" + TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min);
}

std::string WebDateTimeAddress(int64_t aUnixMs) {
  const std::tm tm = UnixMsToLocalTm(aUnixMs);
  // Seconds count too: 00:00:30 is written with " 00:00".
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return DatePart(tm);
  return DatePart(tm) + " " + TwoDigits(tm.tm_hour) + ":" + TwoDigits(tm.tm_min);
}

int64_t ParseWebInteger(std::string_view aText, int64_t aMin, int64_t aMax) {
  int64_t value = 0;
  std::string_view digits = aText;
  // from_chars takes a minus sign but no plus, so a leading '+' is removed here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Comparing end with the end of the text refuses trailing characters, as in "12a".
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value < aMin || value > aMax)
    Bad(rsWebInvalidInteger, aText);
  return value;
}

int64_t WebTimeChunkUnitSeconds(int aUnit) {
  static constexpr int64_t kSeconds[WebTimeChunkUnits] = {1, 60, 3600, 86400, 604800};
  return aUnit >= 0 && aUnit < WebTimeChunkUnits ? kSeconds[aUnit] : 0;
}

int64_t WebTimeChunkMs(std::string_view aChunkType, std::string_view aChunkValue) {
  const int unit = aChunkType.empty() ? 0 : static_cast<int>(ParseWebInteger(aChunkType, 0, WebTimeChunkUnits - 1));
  const int64_t perUnitMs = WebTimeChunkUnitSeconds(unit) * 1000;
  // Capping the count at this quotient keeps the product below from overflowing. The unit is
  // already within the table, so the divisor is not 0. Unit 2 with value 3 gives 3 x 3600000 =
  // 10800000.
  const int64_t limit = std::numeric_limits<int64_t>::max() / perUnitMs;
  const int64_t value = aChunkValue.empty() ? 0 : ParseWebInteger(aChunkValue, 0, limit);
  return value * perUnitMs;
}

// Rounds to the nearest second, then tries units from the largest down. 7200000 ms is 7200 s:
// weeks and days leave a remainder, hours do not, so unit 2 and value 2. Unit 0 divides any count,
// so the loop finds a unit.
void WebTimeChunkPicker(int64_t aChunkMs, int& aUnit, int64_t& aValue) {
  const int64_t seconds = (aChunkMs + 500) / 1000;
  aUnit = WebTimeChunkUnits - 1;
  aValue = 0;
  if (seconds <= 0) return;
  for (int unit = WebTimeChunkUnits - 1; unit >= 0; --unit) {
    if (seconds % WebTimeChunkUnitSeconds(unit) == 0) {
      aUnit = unit;
      aValue = seconds / WebTimeChunkUnitSeconds(unit);
      return;
    }
  }
}

std::string WebContentDisposition(std::string_view aCaption, std::string_view aExtension) {
  std::string name(aCaption);
  name += aExtension;
  std::string plain;
  std::string encoded;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : name) {
    // Bytes from 0x80 up would be negative as a signed char, breaking the range test, isalnum and
    // the kHex index.
    const auto u = static_cast<unsigned char>(c);
    // A quote or backslash would disturb the quoted filename; the skip comes before both forms are
    // filled, so neither gets these bytes.
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
      if (c != '\r' && c != '\n' && c != '"') continue;
      continue;
    }
    plain.push_back(c);
    if (std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '~') {
      encoded.push_back(c);
    } else {
      // Encoding goes byte by byte: a UTF-8 "é" (C3 A9) becomes %C3%A9.
      encoded.push_back('%');
      encoded.push_back(kHex[u >> 4]);
      encoded.push_back(kHex[u & 15]);
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::string WebFormat(std::string_view aPattern, std::initializer_list<std::string_view> aArgs) {
  std::string out;
  auto arg = aArgs.begin();
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    if (aPattern[i] == '%' && i + 1 < aPattern.size() && (aPattern[i + 1] == 's' || aPattern[i + 1] == 'd')) {
      // A placeholder with no argument left vanishes, and surplus arguments are ignored. Inserted
      // text is not scanned again, so a "%s" inside a value stays as it is.
      if (arg != aArgs.end()) out += *arg++;
      ++i;
    } else {
      out.push_back(aPattern[i]);
    }
  }
  return out;
}

}  // namespace mrl
