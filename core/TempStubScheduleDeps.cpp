// TEMP stand-in for the language manager until it lands.
#include <string>

#include "core/LanguageManager.h"

namespace mrl {

// Adds no step of its own: the language in force at first is whatever the header gives language_.
TLanguageManager::TLanguageManager() = default;
// A function-local static is built on the first call, so a TEnglishTwins object in another file
// can register its texts during static initialisation, whichever file goes first.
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
    // The key is the address of the resource string, so a copy with the same text finds no
    // translation and falls through to its own Text.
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
