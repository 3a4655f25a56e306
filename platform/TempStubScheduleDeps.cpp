// TEMP stand-in for the INI layer until it lands.
#include <cctype>
#include <cstdint>
#include <memory>

#include "platform/IniFile.h"
#include "platform/Numbers.h"

namespace mrl {

// Values keeps the order in which keys were added, and a lookup takes the first match, so a later
// duplicate of a key stays hidden.
struct TMemIniFileBase::Section {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Values;
};
// Sizes are compared first, which keeps b[i] in range. The casts matter because std::tolower is
// undefined for a negative char.
static bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
TMemIniFileBase::TMemIniFileBase() = default;
TMemIniFileBase::~TMemIniFileBase() = default;
// The result points into a section owned by sections_, so it must not be used after SetText, which
// clears them. Null means no such section.
TMemIniFileBase::Section* TMemIniFileBase::Find(std::string_view section) const {
  for (auto& s : sections_)
    if (SameAscii(s->Name, section)) return s.get();
  return nullptr;
}
TMemIniFileBase::Section& TMemIniFileBase::FindOrAdd(std::string_view section) {
  if (auto* s = Find(section)) return *s;
  sections_.push_back(std::make_unique<Section>());
  sections_.back()->Name = section;
  return *sections_.back();
}
// The default covers only a missing section or key; a key stored with an empty value returns that
// empty value.
std::string TMemIniFileBase::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  if (auto* s = Find(section))
    for (auto& [k, v] : s->Values)
      if (SameAscii(k, key)) return v;
  return std::string(def);
}
void TMemIniFileBase::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  auto& s = FindOrAdd(section);
  for (auto& [k, v] : s.Values)
    if (SameAscii(k, key)) {
      v = value;
      return;
    }
  s.Values.emplace_back(std::string(key), std::string(value));
}
bool TMemIniFileBase::ValueExists(std::string_view section, std::string_view key) const {
  if (auto* s = Find(section))
    for (auto& [k, v] : s->Values)
      if (SameAscii(k, key)) return true;
  return false;
}
// Parsing in 64 bits first lets a number such as 2147483648 be recognised as out of range and give
// def, instead of wrapping to a negative value.
int32_t TMemIniFileBase::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  auto v = TryParseInt64(ReadString(section, key, ""));
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int32_t>(*v) : def;
}
void TMemIniFileBase::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}
// A number other than 0 counts as true, so "2" and "-1" do too; text that does not parse gives
// def.
bool TMemIniFileBase::ReadBool(std::string_view section, std::string_view key, bool def) const {
  auto v = TryParseInt64(ReadString(section, key, ""));
  return v ? *v != 0 : def;
}
void TMemIniFileBase::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}
double TMemIniFileBase::ReadFloat(std::string_view section, std::string_view key, double def) const {
  auto v = TryParseDouble(ReadString(section, key, ""));
  return v ? *v : def;
}
void TMemIniFileBase::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, FloatToStrInvariant(value));
}
std::string TMemIniFileBase::GetText() const {
  std::string out;
  for (auto& s : sections_) {
    out += "[" + s->Name + "]\r\n";
    for (auto& [k, v] : s->Values) out += k + "=" + v + "\r\n";
    out += "\r\n";
  }
  return out;
}
// Replaces the whole content. Key lines before the first section header are dropped, as are lines
// without "=".
void TMemIniFileBase::SetText(std::string_view text) {
  sections_.clear();
  Section* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string line(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // A lone "[" fails this test because its last character is not "]", so the length minus 2
    // cannot underflow. A repeated header continues the earlier section.
    if (line.front() == '[' && line.back() == ']') {
      cur = &FindOrAdd(line.substr(1, line.size() - 2));
    } else if (cur) {
      auto eq = line.find('=');
      // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c". Blanks are kept, and
      // duplicate keys are appended unchecked.
      if (eq != std::string::npos) cur->Values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

}  // namespace mrl
