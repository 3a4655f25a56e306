// Guards the language manager: Russian defaults, English twins, the language switch, toolkit captions and the "%s" filler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl {
namespace {

// Checks how texts are looked up in the process-wide language manager. Resource strings carry a
// Russian default, and twins registered under the string's address or under a text key replace it
// when their language is active. The registrations below run before main and stay for the whole
// process, so tests may read them in any order but cannot register the same key again. The fixture
// restores the language after each test, since the manager is shared by all of them. Locale
// variables, toolkit captions, the placeholder filler and reading from several threads are covered
// as well.
MRL_RESOURCESTRING(rsTestGreeting, "Привет");
MRL_RESOURCESTRING(rsTestRussianOnly, "Только по-русски");
MRL_RESOURCESTRING(rsTestPollPeriod, "Период %s мс увеличен до %s мс");

// The key is the address of the string, so it must be the same object that LoadResString is given.
// rsTestRussianOnly is left out on purpose for the fallback test.
const TEnglishTwins gTestTwins{{&rsTestGreeting, "Hello"}};
const TEnglishUITwins gTestUITwins{{"TTestFormOkButtonText", "OK"}};
// The comma expression makes the registration part of a variable's initialization, so it runs once
// before any test; the value is simply true.
const bool gTestRussianUITwin =
    (TLanguageManager::GetInstance().AddRussianUIString("TTestDuplicateFormCaption", "Форма"), true);

// Every test leaves the process-wide language as it found it.
class LanguageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Manager().Language(); }
  void TearDown() override { Manager().SetLanguage(saved_); }
  static TLanguageManager& Manager() { return TLanguageManager::GetInstance(); }
  TLanguage saved_ = TLanguage::Russian;
};

// Depends on no earlier test leaving another language behind, which the fixture takes care of.
TEST_F(LanguageManagerTest, StartsInRussianWithDefaultTexts) {
  EXPECT_EQ(Manager().Language(), TLanguage::Russian);
  EXPECT_EQ(Manager().LanguageString(), "ru");
  EXPECT_EQ(LoadResString(rsTestGreeting), "Привет");
  EXPECT_EQ(LoadResString(rsTestRussianOnly), "Только по-русски");
}

TEST_F(LanguageManagerTest, EnglishUsesTwinsAndKeepsDefaultsWithoutOne) {
  Manager().SetEnglishLanguage();
  EXPECT_EQ(Manager().LanguageString(), "en");
  EXPECT_EQ(LoadResString(rsTestGreeting), "Hello");
  // A string without an English twin gives its Russian default, not an empty text.
  EXPECT_EQ(LoadResString(rsTestRussianOnly), "Только по-русски");
  Manager().SetRussianLanguage();
  EXPECT_EQ(LoadResString(rsTestGreeting), "Привет");
}

TEST_F(LanguageManagerTest, SetLanguageByCodeSelectsRussianOnlyForExactRu) {
  // The match is on the exact two letters: upper case or a trailing space already selects English,
  // as does an empty code.
  const struct {
    const char* code;
    TLanguage expected;
  } cases[] = {{"ru", TLanguage::Russian}, {"RU", TLanguage::English}, {"en", TLanguage::English},
               {"de", TLanguage::English}, {"", TLanguage::English},   {"ru ", TLanguage::English}};
  for (const auto& c : cases) {
    // Starts from the opposite language, so the case passes only if the next call really changes
    // it.
    Manager().SetLanguage(TLanguage::Russian == c.expected ? TLanguage::English : TLanguage::Russian);
    // The explicit string_view selects the overload that takes a code, not the one that takes a
    // TLanguage.
    Manager().SetLanguage(std::string_view(c.code));
    EXPECT_EQ(Manager().Language(), c.expected) << '"' << c.code << '"';
  }
}

TEST_F(LanguageManagerTest, LanguageCodeOfLocale) {
  // The code is the part before "_", "." or "@", in lower case: "RU_ru" gives "ru" and "sr@latin"
  // gives "sr". "C" and "POSIX" name no language and give an empty code, with or without an
  // encoding.
  const struct {
    const char* locale;
    const char* code;
  } cases[] = {{"ru_RU.UTF-8", "ru"}, {"en_US", "en"},  {"de", "de"},         {"RU_ru", "ru"},
               {"sr@latin", "sr"},    {"C", ""},        {"C.UTF-8", ""},      {"POSIX", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(LanguageCodeOfLocale(c.locale), c.code) << c.locale;
}

// Restores the locale variables the test changes.
class ScopedLocaleEnv {
 public:
  // Saves each variable and then clears it, so the test starts without a locale whatever the
  // machine has set.
  ScopedLocaleEnv() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      // nullopt marks a variable that was not set, which is different from one set to an empty
      // text; the destructor needs this to choose between setenv and unsetenv.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  // saved_ was filled in the order of kNames, so the same index belongs to the same variable.
  ~ScopedLocaleEnv() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i])
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LanguageManagerTest, SystemLanguageFollowsLocaleVariablesInOrder) {
  ScopedLocaleEnv env;
  Manager().SetSystemLanguage();
  EXPECT_EQ(Manager().Language(), TLanguage::English) << "no locale at all";

  ::setenv("LANG", "ru_RU.UTF-8", 1);
  // The variables are read at this call; changing one has no effect on the language until
  // SetSystemLanguage runs again.
  Manager().SetSystemLanguage();
  EXPECT_EQ(Manager().Language(), TLanguage::Russian);

  ::setenv("LC_MESSAGES", "en_GB.UTF-8", 1);
  // LANG still says Russian, so English can only come from LC_MESSAGES. The next step overrides
  // both in the same way with LC_ALL.
  Manager().SetSystemLanguage();
  EXPECT_EQ(Manager().Language(), TLanguage::English) << "LC_MESSAGES before LANG";

  ::setenv("LC_ALL", "ru_RU", 1);
  Manager().SetSystemLanguage();
  EXPECT_EQ(Manager().Language(), TLanguage::Russian) << "LC_ALL before the others";

  ::setenv("LC_ALL", "C", 1);
  Manager().SetSystemLanguage();
  EXPECT_EQ(Manager().Language(), TLanguage::English);
}

// ButtonCaption is asked with the platform's English caption. In English the answer is that
// caption itself, and a caption it does not know, such as "Maybe", comes back unchanged in Russian
// too.
TEST_F(LanguageManagerTest, ButtonCaptionsFollowTheLanguage) {
  Manager().SetRussianLanguage();
  const struct {
    const char* platform;
    const char* russian;
  } buttons[] = {{"Yes", "Да"},           {"No", "Нет"},         {"Cancel", "Отмена"},
                 {"Abort", "Прервать"},   {"Retry", "Повторить"}, {"Ignore", "Игнорировать"},
                 {"Help", "Помощь"},      {"Close", "Закрыть"}};
  for (const auto& b : buttons) EXPECT_EQ(Manager().ButtonCaption(b.platform), b.russian);
  EXPECT_EQ(LoadResString(rsToolkitYes), "Да");
  EXPECT_EQ(Manager().ButtonCaption("Maybe"), "Maybe");

  Manager().SetEnglishLanguage();
  for (const auto& b : buttons) EXPECT_EQ(Manager().ButtonCaption(b.platform), b.platform);
}

TEST_F(LanguageManagerTest, ToolkitTranslationsEndWithTheDialogCaptions) {
  const std::vector<std::pair<std::string, std::string>> russianTail = {
      {"All", "Все"},         {"No to All", "Нет для всех"}, {"Yes to &All", "Да для всех"},
      {"Warning", "Внимание"}, {"Error", "Ошибка"},          {"Information", "Информация"},
      {"Confirm", "Подтверждение"}};

  Manager().SetRussianLanguage();
  auto table = Manager().ToolkitTranslations();
  // Guards the subtraction below: end() - 7 is valid only in a table of at least seven pairs.
  ASSERT_GE(table.size(), russianTail.size());
  EXPECT_EQ(std::vector(table.end() - 7, table.end()), russianTail);

  Manager().SetEnglishLanguage();
  table = Manager().ToolkitTranslations();
  // Eight is the seven dialog captions plus at least the one English twin registered above.
  ASSERT_GE(table.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) {
    // Counts from the end, because the number of pairs before the tail is open: with 20 pairs the
    // indexes run from 13 to 19.
    const auto& [platform, caption] = table[table.size() - 7 + i];
    EXPECT_EQ(platform, russianTail[i].first);
    EXPECT_EQ(caption, platform);
  }
  const auto okTwin = std::find(table.begin(), table.end(),
                                std::pair<std::string, std::string>("TTestFormOkButtonText", "OK"));
  EXPECT_NE(okTwin, table.end()) << "registered UI twins come first";

  std::string text;
  EXPECT_TRUE(Manager().FindUIString("TTestFormOkButtonText", text));
  EXPECT_EQ(text, "OK");
  Manager().SetRussianLanguage();
  // The key has an English twin only, and FindUIString reports that in Russian with false instead
  // of falling back to the other language.
  EXPECT_FALSE(Manager().FindUIString("TTestFormOkButtonText", text));
}

// The places are filled from the pattern only: a value that holds "%s" is
// not filled again, and a place past the last value stays.
TEST_F(LanguageManagerTest, TheFillerPutsTheValuesInThePatternsPlacesInOrder) {
  // Only "%s" is a place: "%d" and a lone "%", even as the last character, are copied as they are.
  // In "100% %d %s" the first value "x" goes to "%s" and "y" is left over without an error.
  const struct {
    const char* Pattern;
    std::initializer_list<std::string> Values;
    const char* Text;
  } cases[] = {
      {"%s: %s", {"a", "b"}, "a: b"},
      {"%s и %s", {"%s", "b"}, "%s и b"},
      {"%s, %s, %s", {"a"}, "a, %s, %s"},
      {"100% %d %s", {"x", "y"}, "100% %d x"},
      {"конец %", {"x"}, "конец %"},
      {"", {"x"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTexts(c.Pattern, c.Values), c.Text) << c.Pattern;
  EXPECT_EQ(LoadResString(rsTestPollPeriod, {"10", "100"}), "Период 10 мс увеличен до 100 мс");
}

TEST_F(LanguageManagerTest, SecondTwinForOneKeyThrows) {
  // A repeated key throws for both languages and for both kinds of key, whether it comes through
  // the manager or through a list of twins.
  EXPECT_THROW(Manager().AddEnglishResourceString(&rsTestGreeting, "Hi"), std::logic_error);
  EXPECT_THROW(Manager().AddRussianResourceString(&rsToolkitYes, "Ага"), std::logic_error);
  EXPECT_THROW(Manager().AddEnglishUIString("TTestFormOkButtonText", "Okay"), std::logic_error);
  // The extra brackets are needed: the preprocessor would otherwise split the macro's argument at
  // the comma inside the braces.
  EXPECT_THROW((TEnglishTwins{{&rsTestGreeting, "Hi"}}), std::logic_error);

  ASSERT_TRUE(gTestRussianUITwin);
  EXPECT_THROW(Manager().AddRussianUIString("TTestDuplicateFormCaption", "Другая"), std::logic_error);

  // The first registration stays in force.
  std::string text;
  Manager().SetRussianLanguage();
  EXPECT_TRUE(Manager().FindUIString("TTestDuplicateFormCaption", text));
  EXPECT_EQ(text, "Форма");
  // The English text is checked too, to show that the failed attempts with "Hi" changed nothing.
  Manager().SetEnglishLanguage();
  EXPECT_EQ(LoadResString(rsTestGreeting), "Hello");
}

// Each lookup has to give one complete text, the old or the new, while another thread switches the
// language.
TEST_F(LanguageManagerTest, OtherThreadsReadWhileTheLanguageChanges) {
  std::atomic<bool> stop{false};
  // The readers count mismatches and the main thread checks the sum once, so a failure does not
  // flood the output from the loops.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string s = LoadResString(rsTestGreeting);
        if (s != "Привет" && s != "Hello") bad.fetch_add(1);
        if (LoadResString(rsTestRussianOnly) != "Только по-русски") bad.fetch_add(1);
      }
    });
  }
  // Odd steps select English and even ones Russian, so the two alternate 2000 times.
  for (int i = 0; i < 2000; ++i) Manager().SetLanguage(i % 2 ? TLanguage::English : TLanguage::Russian);
  stop.store(true);
  // All readers must be joined before the vector goes, since destroying a running std::thread ends
  // the program; it also makes the final count complete.
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);

  Manager().SetEnglishLanguage();
  std::string fromThread;
  // join() comes before the read of fromThread, so the two threads do not touch it at once. A new
  // thread sees the language set by this one: it belongs to the process, not to a thread.
  std::thread([&] { fromThread = LoadResString(rsTestGreeting); }).join();
  EXPECT_EQ(fromThread, "Hello");
}

}  // namespace
}  // namespace mrl
