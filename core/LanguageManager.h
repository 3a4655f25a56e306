#pragma once
// Russian/English texts. Every message of the program is a resource text with a
// Russian default; modules register the English twins when they initialise.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mrl {

// A resource text: its identity is its address, its default text is Russian.
struct TResourceString {
  const char* Text;
};

// Declares a resource text in a header (one identity across the program).
#define MRL_RESOURCESTRING(name, text) inline constexpr ::mrl::TResourceString name{text}

// The toolkit's own texts of the standard buttons and dialog captions. Their
// defaults are English; the manager registers the Russian twins of the buttons.
MRL_RESOURCESTRING(rsToolkitYes, "Yes");
MRL_RESOURCESTRING(rsToolkitNo, "No");
MRL_RESOURCESTRING(rsToolkitCancel, "Cancel");
MRL_RESOURCESTRING(rsToolkitAbort, "Abort");
MRL_RESOURCESTRING(rsToolkitRetry, "Retry");
MRL_RESOURCESTRING(rsToolkitIgnore, "Ignore");
MRL_RESOURCESTRING(rsToolkitHelp, "Help");
MRL_RESOURCESTRING(rsToolkitClose, "Close");
MRL_RESOURCESTRING(rsToolkitAll, "All");
MRL_RESOURCESTRING(rsToolkitNoToAll, "No to All");
MRL_RESOURCESTRING(rsToolkitYesToAll, "Yes to &All");
MRL_RESOURCESTRING(rsToolkitWarning, "Warning");
MRL_RESOURCESTRING(rsToolkitError, "Error");
MRL_RESOURCESTRING(rsToolkitInformation, "Information");
MRL_RESOURCESTRING(rsToolkitConfirm, "Confirm");

enum class TLanguage { Russian, English };

class TLanguageManager {
 public:
  static TLanguageManager& GetInstance();
  TLanguageManager(const TLanguageManager&) = delete;
  TLanguageManager& operator=(const TLanguageManager&) = delete;

  TLanguage Language() const;
  std::string LanguageString() const;  // "ru" / "en"

  void SetLanguage(TLanguage language);
  // "ru" selects Russian; any other text, the empty one included, English.
  void SetLanguage(std::string_view code);
  // From the user's locale (LC_ALL / LC_MESSAGES / LANG); empty selects English.
  void SetSystemLanguage();
  void SetRussianLanguage();
  void SetEnglishLanguage();

  // The text in the current language; the default when no twin exists. Safe
  // from any thread.
  std::string TranslateResourceString(const TResourceString& rs) const;

  // Registration, at module initialisation. A second twin for one key throws
  // std::logic_error.
  void AddRussianUIString(const std::string& key, const std::string& translation);
  void AddEnglishUIString(const std::string& key, const std::string& translation);
  void AddRussianResourceString(const TResourceString* rs, const std::string& translation);
  void AddEnglishResourceString(const TResourceString* rs, const std::string& translation);

  // The UI twin of a key in the current language, if any (TranslateUI uses it).
  bool FindUIString(const std::string& key, std::string& out) const;
  // The toolkit's table of standard-dialog captions for the current language,
  // (platform text, caption) pairs: the registered UI twins, then the seven
  // dialog captions.
  std::vector<std::pair<std::string, std::string>> ToolkitTranslations() const;
  // Caption of a standard message-box button ("Yes", "No", "Cancel", "Abort",
  // "Retry", "Ignore", "Help", "Close") in the current language; any other
  // text comes back unchanged.
  std::string ButtonCaption(std::string_view platformText) const;

 private:
  TLanguageManager();
  std::string TranslateLocked(const TResourceString& rs) const;

  mutable std::mutex monitor_;
  std::unordered_map<std::string, std::string> russianUI_, englishUI_;
  std::unordered_map<const TResourceString*, std::string> russianRes_, englishRes_;
  TLanguage language_ = TLanguage::Russian;
};

// The text of a resource text in the current language.
std::string LoadResString(const TResourceString& rs);
// The text with its "%s" places filled in order; the values are not read
// again for places, and places past the last value stay as they are.
std::string FormatTexts(const std::string& aFormat, std::initializer_list<std::string> aValues);
// The resource text, filled.
std::string LoadResString(const TResourceString& rs, std::initializer_list<std::string> aValues);

// Two-letter language code of a locale name ("ru_RU.UTF-8" -> "ru"); empty for
// the "C" and "POSIX" locales and for an empty name.
std::string LanguageCodeOfLocale(std::string_view locale);

// Registers English twins from a static object in a module's .cpp:
//   static const TEnglishTwins twins{{&rsA, "A"}, {&rsB, "B"}};
struct TEnglishTwins {
  TEnglishTwins(std::initializer_list<std::pair<const TResourceString*, const char*>> twins);
};
struct TEnglishUITwins {
  TEnglishUITwins(std::initializer_list<std::pair<const char*, const char*>> twins);
};

}  // namespace mrl
