// TEMP stand-ins for the clock, number text and INI layers until they land.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Numbers.h"

namespace mrl {

int64_t TSystemClock::NowUnixMs() const { return static_cast<int64_t>(std::time(nullptr)) * 1000; }
int64_t TSystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
namespace {
TSystemClock gSystemClock;
IClock* gClock = &gSystemClock;
}  // namespace
IClock& Clock() { return *gClock; }
void SetClock(IClock* clock) { gClock = clock ? clock : &gSystemClock; }
std::tm UnixMsToLocalTm(int64_t unixMs) {
  std::time_t t = static_cast<std::time_t>(unixMs / 1000 - (unixMs % 1000 < 0));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
int64_t LocalTmToUnixMs(std::tm tm) {
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

std::string FloatToStrInvariant(double v) {
  if (v != v) return "NAN";
  if (v == 1.0 / 0.0) return "INF";
  if (v == -1.0 / 0.0) return "-INF";
  if (v == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", v);
  std::string s(buf);
  const auto epos = s.find('e');
  int exp = std::atoi(s.c_str() + epos + 1);
  std::string mant = s.substr(0, epos);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits = mant.substr(0, 1) + mant.substr(2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp < -5 || exp >= 15) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exp);
  } else if (exp < 0) {
    out = "0." + std::string(-exp - 1, '0') + digits;
  } else {
    if (static_cast<int>(digits.size()) <= exp + 1)
      out = digits + std::string(exp + 1 - digits.size(), '0');
    else
      out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return neg ? "-" + out : out;
}
std::optional<double> TryParseDouble(std::string_view text) {
  if (text.empty() || text.front() == ' ') return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}
std::optional<int64_t> TryParseInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}
std::string IntToStr(int64_t v) { return std::to_string(v); }

struct TMemIniFileBase::Section {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Values;
};
static bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
TMemIniFileBase::TMemIniFileBase() = default;
TMemIniFileBase::~TMemIniFileBase() = default;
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
int32_t TMemIniFileBase::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  auto v = TryParseInt64(ReadString(section, key, ""));
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int32_t>(*v) : def;
}
void TMemIniFileBase::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}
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
    if (line.front() == '[' && line.back() == ']') {
      cur = &FindOrAdd(line.substr(1, line.size() - 2));
    } else if (cur) {
      auto eq = line.find('=');
      if (eq != std::string::npos) cur->Values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

}  // namespace mrl
