#include "core/IniFiles.h"

#include <charconv>
#include <limits>
#include <optional>

#include "platform/Numbers.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Plain unsigned decimal digits, nothing else; nullopt on overflow.
std::optional<uint64_t> ParseUnsignedDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

double TMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  // Files written under a locale with a decimal comma read the same as ours;
  // a text with both separators ("1,234.5") becomes "1.234.5" and is refused.
  std::string text = Trim(ReadString(section, key, ""));
  for (char& c : text)
    if (c == ',') c = '.';
  return TryParseDouble(text).value_or(def);
}

TGUID TMemIniFile::ReadGUID(std::string_view section, std::string_view key, const TGUID& def) const {
  TGUID g;
  if (!TryStringToGUID(ReadString(section, key, ""), g)) return def;
  return g;
}

void TMemIniFile::WriteGUID(std::string_view section, std::string_view key, const TGUID& value) {
  WriteString(section, key, GUIDToString(value));
}

char TMemIniFile::ReadChar(std::string_view section, std::string_view key, char def) const {
  const std::string value = ReadString(section, key, "");
  if (value.empty()) return def;
  return UTF8ToCP1251(value)[0];
}

void TMemIniFile::WriteChar(std::string_view section, std::string_view key, char value) {
  // A letter never set is an empty value, never a NUL byte in the file.
  WriteString(section, key, value == '\0' ? std::string() : CP1251ToUTF8(std::string_view(&value, 1)));
}

uint64_t TMemIniFile::ReadUInt64(std::string_view section, std::string_view key, uint64_t def) const {
  return ParseUnsignedDecimal(ReadString(section, key, "")).value_or(def);
}

void TMemIniFile::WriteUInt64(std::string_view section, std::string_view key, uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  WriteString(section, key, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

bool TMemIniFile::ValuesExist(std::string_view section, std::initializer_list<std::string_view> keys) const {
  if (keys.size() == 0) return false;
  for (std::string_view k : keys)
    if (!ValueExists(section, k)) return false;
  return true;
}

bool TMemIniFile::ValuesExist(std::string_view section, const std::vector<std::string>& keys) const {
  if (keys.empty()) return false;
  for (const std::string& k : keys)
    if (!ValueExists(section, k)) return false;
  return true;
}

}  // namespace mrl
