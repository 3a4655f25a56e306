/*
 * Keeps the current language and, for Russian and English, one table of twins for resource texts
 * and one for UI strings, all guarded by monitor_. Twins come in through the Add methods, which
 * TEnglishTwins and TEnglishUITwins call from their constructors. A lookup picks the table of the
 * current language at that moment, so a language change affects later calls and not strings
 * already handed out. A resource without a twin falls back to its own text, while a missing UI
 * string is reported to the caller.
 */
#include "core/LanguageManager.h"

#include <cstdlib>
#include <stdexcept>

namespace mrl {

namespace {

// Platform is an address because the resource tables are keyed by address, not by text.
struct TButtonText {
  const TResourceString* Platform;
  const char* Russian;
};

// The standard buttons, in the order message boxes number them.
constexpr TButtonText kButtons[] = {
    {&rsToolkitYes, "Да"},           {&rsToolkitNo, "Нет"},
    {&rsToolkitCancel, "Отмена"},    {&rsToolkitAbort, "Прервать"},
    {&rsToolkitRetry, "Повторить"},  {&rsToolkitIgnore, "Игнорировать"},
    {&rsToolkitHelp, "Помощь"},      {&rsToolkitClose, "Закрыть"},
};

// Captions of the toolkit's standard dialogs.
constexpr TButtonText kDialogCaptions[] = {
    {&rsToolkitAll, "Все"},
    {&rsToolkitNoToAll, "Нет для всех"},
    {&rsToolkitYesToAll, "Да для всех"},
    {&rsToolkitWarning, "Внимание"},
    {&rsToolkitError, "Ошибка"},
    {&rsToolkitInformation, "Информация"},
    {&rsToolkitConfirm, "Подтверждение"},
};

std::string Describe(const std::string& key) { return key; }
std::string Describe(const TResourceString* rs) { return rs->Text != nullptr ? rs->Text : ""; }

// Every key gets exactly one twin; a second one is a programming error that
// shows at start-up.
template <typename Map, typename Key>
void AddOnce(Map& map, const Key& key, const std::string& translation, const std::string& what) {
  // emplace leaves an existing entry alone, so the first translation survives the throw.
  if (!map.emplace(key, translation).second)
    throw std::logic_error("A " + what + " twin is already registered for \"" + Describe(key) + "\"");
}

}  // namespace

// Since the button twins are entered here, a later AddRussianResourceString for one of these
// buttons throws. The dialog captions are not entered; ToolkitTranslations reads them from their
// own array.
TLanguageManager::TLanguageManager() {
  // The toolkit's buttons get their Russian names before any module asks.
  for (const auto& b : kButtons) russianRes_.emplace(b.Platform, b.Russian);
}

// Built on the first call, so static objects in other source files can register twins whatever
// order they are initialized in.
TLanguageManager& TLanguageManager::GetInstance() {
  // Never destroyed: texts may still be fetched while other statics go away.
  static TLanguageManager* instance = new TLanguageManager();
  return *instance;
}

TLanguage TLanguageManager::Language() const {
  std::lock_guard<std::mutex> lock(monitor_);
  return language_;
}

// Language() takes the lock, so this must not be called with monitor_ held: a std::mutex cannot be
// locked twice by one thread.
std::string TLanguageManager::LanguageString() const {
  return Language() == TLanguage::Russian ? "ru" : "en";
}

void TLanguageManager::SetLanguage(TLanguage language) {
  if (language == TLanguage::English)
    SetEnglishLanguage();
  else
    SetRussianLanguage();
}

// Only the exact code "ru" selects Russian; "RU", an empty code or any other language gives
// English.
void TLanguageManager::SetLanguage(std::string_view code) {
  if (code == "ru")
    SetRussianLanguage();
  else
    SetEnglishLanguage();
}

// Cuts the locale at its first separator: "ru_RU.UTF-8" gives "ru", and "C.UTF-8" gives "C" and
// therefore an empty code. Without a separator, end is npos and the whole name is kept.
std::string LanguageCodeOfLocale(std::string_view locale) {
  const auto end = locale.find_first_of("_.@");
  std::string_view lang = locale.substr(0, end);
  if (lang == "C" || lang == "POSIX") return {};
  std::string code(lang);
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return code;
}

void TLanguageManager::SetSystemLanguage() {
  // The same precedence the C library uses for messages.
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the next one still gets its turn.
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // With none of the variables set, the code is empty and English is chosen.
  SetLanguage(LanguageCodeOfLocale(locale));
}

void TLanguageManager::SetRussianLanguage() {
  std::lock_guard<std::mutex> lock(monitor_);
  language_ = TLanguage::Russian;
}

void TLanguageManager::SetEnglishLanguage() {
  std::lock_guard<std::mutex> lock(monitor_);
  language_ = TLanguage::English;
}

// The caller must hold monitor_. Taking the lock here would deadlock ToolkitTranslations, which
// calls this while holding it.
std::string TLanguageManager::TranslateLocked(const TResourceString& rs) const {
  const auto& twins = language_ == TLanguage::English ? englishRes_ : russianRes_;
  const auto it = twins.find(&rs);
  if (it != twins.end()) return it->second;
  return rs.Text != nullptr ? rs.Text : "";
}

std::string TLanguageManager::TranslateResourceString(const TResourceString& rs) const {
  std::lock_guard<std::mutex> lock(monitor_);
  return TranslateLocked(rs);
}

void TLanguageManager::AddRussianUIString(const std::string& key, const std::string& translation) {
  std::lock_guard<std::mutex> lock(monitor_);
  AddOnce(russianUI_, key, translation, "Russian UI");
}

void TLanguageManager::AddEnglishUIString(const std::string& key, const std::string& translation) {
  std::lock_guard<std::mutex> lock(monitor_);
  AddOnce(englishUI_, key, translation, "English UI");
}

void TLanguageManager::AddRussianResourceString(const TResourceString* rs,
                                                const std::string& translation) {
  // Lookups use the address of a real resource, so an entry under null could never be found.
  if (rs == nullptr) throw std::invalid_argument("AddRussianResourceString: no resource text");
  std::lock_guard<std::mutex> lock(monitor_);
  AddOnce(russianRes_, rs, translation, "Russian resource");
}

void TLanguageManager::AddEnglishResourceString(const TResourceString* rs,
                                                const std::string& translation) {
  if (rs == nullptr) throw std::invalid_argument("AddEnglishResourceString: no resource text");
  std::lock_guard<std::mutex> lock(monitor_);
  AddOnce(englishRes_, rs, translation, "English resource");
}

// Leaves out untouched when it returns false, which lets the caller tell a missing twin from an
// empty translation.
bool TLanguageManager::FindUIString(const std::string& key, std::string& out) const {
  std::lock_guard<std::mutex> lock(monitor_);
  const auto& twins = language_ == TLanguage::English ? englishUI_ : russianUI_;
  const auto it = twins.find(key);
  if (it == twins.end()) return false;
  out = it->second;
  return true;
}

// One lock spans the whole build, so the UI strings and the captions belong to the same language
// even if another thread switches meanwhile.
std::vector<std::pair<std::string, std::string>> TLanguageManager::ToolkitTranslations() const {
  std::lock_guard<std::mutex> lock(monitor_);
  const bool russian = language_ == TLanguage::Russian;
  const auto& ui = russian ? russianUI_ : englishUI_;
  std::vector<std::pair<std::string, std::string>> table(ui.begin(), ui.end());
  for (const auto& c : kDialogCaptions) {
    std::string platform = TranslateLocked(*c.Platform);
    // Outside Russian the caption equals the first half of the pair. It has to be made before the
    // next line moves platform away.
    std::string caption = russian ? std::string(c.Russian) : platform;
    table.emplace_back(std::move(platform), std::move(caption));
  }
  return table;
}

// Takes no lock itself, as kButtons is constant and TranslateResourceString locks. While Russian
// is set, the text of rsToolkitYes comes back as "Да"; a text that matches no button is returned
// unchanged.
std::string TLanguageManager::ButtonCaption(std::string_view platformText) const {
  for (const auto& b : kButtons)
    if (platformText == b.Platform->Text) return TranslateResourceString(*b.Platform);
  return std::string(platformText);
}

std::string LoadResString(const TResourceString& rs) {
  return TLanguageManager::GetInstance().TranslateResourceString(rs);
}

// Fills each "%s" from left to right: "%s of %s" with the single value "3" gives "3 of %s".
// Surplus values are dropped, inserted values are not scanned again, and there is no escape, so
// "%%s" becomes a percent sign followed by the value.
std::string FormatTexts(const std::string& aFormat, std::initializer_list<std::string> aValues) {
  std::string result;
  auto value = aValues.begin();
  for (std::size_t i = 0; i < aFormat.size(); ++i) {
    if (aFormat[i] == '%' && i + 1 < aFormat.size() && aFormat[i + 1] == 's' && value != aValues.end()) {
      result += *value++;
      // Steps over the 's'; the loop's own increment steps over the '%'.
      ++i;
    } else {
      result += aFormat[i];
    }
  }
  return result;
}

// Translation comes before filling, so a twin must keep its placeholders in the order of the
// values.
std::string LoadResString(const TResourceString& rs, std::initializer_list<std::string> aValues) {
  return FormatTexts(LoadResString(rs), aValues);
}

// A null or repeated resource throws out of the constructor, and the twins ahead of it in the list
// stay registered.
TEnglishTwins::TEnglishTwins(
    std::initializer_list<std::pair<const TResourceString*, const char*>> twins) {
  auto& manager = TLanguageManager::GetInstance();
  for (const auto& [rs, text] : twins) manager.AddEnglishResourceString(rs, text);
}

TEnglishUITwins::TEnglishUITwins(std::initializer_list<std::pair<const char*, const char*>> twins) {
  auto& manager = TLanguageManager::GetInstance();
  for (const auto& [key, text] : twins) manager.AddEnglishUIString(key, text);
}

}  // namespace mrl
