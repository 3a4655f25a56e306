// TEMP stand-ins for the tolerant INI float reader and the language manager
// until they land.
#include <string>

#include "core/IniFiles.h"
#include "core/LanguageManager.h"
#include "platform/Numbers.h"

namespace mrl {

double TMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  std::string s = ReadString(section, key, "");
  for (char& c : s)
    if (c == ',') c = '.';
  auto v = TryParseDouble(s);
  return v ? *v : def;
}

TLanguageManager::TLanguageManager() = default;
TLanguageManager& TLanguageManager::GetInstance() {
  static TLanguageManager instance;
  return instance;
}
void TLanguageManager::SetLanguage(TLanguage language) {
  std::lock_guard lock(monitor_);
  language_ = language;
}
void TLanguageManager::SetRussianLanguage() { SetLanguage(TLanguage::Russian); }
void TLanguageManager::SetEnglishLanguage() { SetLanguage(TLanguage::English); }
std::string TLanguageManager::TranslateResourceString(const TResourceString& rs) const {
  std::lock_guard lock(monitor_);
  if (language_ == TLanguage::English) {
    auto it = englishRes_.find(&rs);
    if (it != englishRes_.end()) return it->second;
  }
  return rs.Text;
}
void TLanguageManager::AddEnglishResourceString(const TResourceString* rs, const std::string& translation) {
  std::lock_guard lock(monitor_);
  englishRes_[rs] = translation;
}
std::string LoadResString(const TResourceString& rs) {
  return TLanguageManager::GetInstance().TranslateResourceString(rs);
}
TEnglishTwins::TEnglishTwins(std::initializer_list<std::pair<const TResourceString*, const char*>> twins) {
  for (auto& [rs, text] : twins) TLanguageManager::GetInstance().AddEnglishResourceString(rs, text);
}

}  // namespace mrl
