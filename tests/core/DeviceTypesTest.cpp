// Device types and aliases: categories and kind names in both languages, platforms, discontinued models, features.
#include <gtest/gtest.h>

#include "support/TestKinds.h"

namespace mrl::test {
namespace {

class DeviceTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestKinds(); }
  // The language manager is shared by the whole process, so a test that ends in English would
  // change the texts other tests see.
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

TEST_F(DeviceTypesTest, CategoriesInTheirFixedOrder) {
  struct Case {
    int index;
    const char* russian;
    const char* english;
  };
  const Case cases[] = {{0, "Другие", "Other"}, {2, "ДАРБЕН-3", "DARBEN-3"}, {12, "ЗЕФРА-3", "ZEFRA-3"},
                        {14, "ТАЛВИ", "TALVI"}};
  for (const Case& c : cases) {
    // The alias is built once per case and asked in both languages, so the category name must be
    // looked up on each call and not stored.
    TDeviceAlias alias(c.index, "M", "", {});
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(alias.CategoryName(), c.russian);
    TLanguageManager::GetInstance().SetEnglishLanguage();
    EXPECT_EQ(alias.CategoryName(), c.english);
  }
  // 14 is the last valid index; values just outside either end give an empty name instead of
  // reading past the table.
  EXPECT_EQ(TDeviceAlias(15, "M", "", {}).CategoryName(), "");
  EXPECT_EQ(TDeviceAlias(-1, "M", "", {}).CategoryName(), "");
}

TEST_F(DeviceTypesTest, AliasDescriptionsTakeTheLanguageOfTheMoment) {
  auto build = [] {
    return TDeviceAlias::Create(2, "ДАРБЕН-3 Ф 1-3",
                                LoadResString(rsDeviceKindThermohygrometerDARBEN3) + ", with pressure",
                                TDeviceFeatures{1, 7, 255});
  };
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // The description is fixed when the alias is built: this one stays English after the language
  // changes.
  const TDeviceAlias english = build();
  TLanguageManager::GetInstance().SetRussianLanguage();
  const TDeviceAlias russian = build();
  EXPECT_EQ(english.Description, "Thermohygrometer DARBEN-3, with pressure");
  EXPECT_EQ(russian.Description, "Термогигрометр ДАРБЕН-3, with pressure");
  EXPECT_TRUE(english.Features.Contains(255));
  EXPECT_TRUE(english.Features.Contains(7));
  EXPECT_FALSE(english.Features.Contains(2));
  EXPECT_FALSE(english.Features.Contains(256));
  // Features hold the values 0 to 255; 300 and -1 are dropped, which leaves the set empty.
  TDeviceFeatures features{300, -1};
  EXPECT_TRUE(features.Empty());
}

TEST_F(DeviceTypesTest, PlatformsAndDiscontinuedDecideWhatIsListed) {
  const TDeviceType everywhere = TTestDevice::DeviceType();
  const TDeviceType windowsOnly = TPassiveDevice::DeviceType();
  EXPECT_TRUE(everywhere.Listed(false, pfLinux));
  EXPECT_TRUE(everywhere.Listed(false, pfWindows));
  EXPECT_FALSE(windowsOnly.Listed(false, pfLinux));
  EXPECT_TRUE(windowsOnly.Listed(false, pfWindows));
  EXPECT_FALSE(windowsOnly.Listed(false));  // this program runs on Linux
  TDeviceType old = everywhere;
  old.Discontinued = true;
  EXPECT_FALSE(old.Listed(false));
  // The first argument asks for discontinued types to be included.
  EXPECT_TRUE(old.Listed(true));
}

}  // namespace
}  // namespace mrl::test
