// Do the quantity, symbol and unit lookups and the measure and display records read as the configuration tables say, in both languages and with bounds?
#include <gtest/gtest.h>

#include <vector>

#include "core/LanguageManager.h"
#include "instruments/DisplayNames.h"
#include "instruments/DisplayRecords.h"

namespace mrl {
namespace {

// The chosen language belongs to a singleton, so it outlives a single test. TearDown puts Russian
// back even when a failed ASSERT leaves the body early, and the next test starts from a known
// language.
class DisplayNames : public ::testing::Test {
 protected:
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

TEST_F(DisplayNames, LookupsGiveTheRowTheNoneTextOrTheFallback) {
  struct TCase {
    unsigned Index;
    const char *Name, *Symbol, *Units, *NameEn, *SymbolEn, *UnitsEn;
  };
  // One index is put to three separate tables, so a row pairs unrelated entries. Index 31 is the
  // empty unit and 32 the empty quantity. At 43 the unit already falls back to "?" while the
  // quantity still has a name, and from 48 on all three give their fallback.
  const TCase cases[] = {
      {0, "Не определен", "?", "?", "Unknown", "?", "?"},
      {12, "Темп. управления", "Т упр.", "кгс/см²", "Control temperature", "T cntrl", "kgf/cm²"},
      {15, "Управление O₂", "O₂", "ед.", "Control oxygen", "O₂", "units"},
      {24, "ТНС", "ТНС", "°Cст", "Thermal load", "ТНС", "°Cdt"},  // the symbol has no twin
      {31, "Тип питания", "Питание", "", "Power supply type", "Power supply", ""},
      {32, "", "", "мВ", "", "", "mV"},
      {37, "Заряд", "B", "дБм", "Charge", "V", "dBm"},
      {38, "Температура в чёрной сфере", "T чс", "мкг/м³", "Black spehere temperature", "T bs", "μg/m³"},
      {42, "Кол-во частиц", "D", "г", "Particle count", "D", "g"},
      {43, "Концентрация", "n", "?", "Concentration", "n", "?"},
      {47, "ТНС 2", "ТНС2", "?", "TL2", "TL2", "?"},
      {48, "???", "?", "?", "???", "?", "?"},
      {255, "???", "?", "?", "???", "?", "?"},
  };
  TLanguageManager& languages = TLanguageManager::GetInstance();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    languages.SetRussianLanguage();
    EXPECT_EQ(ParameterTypeName(c.Index), c.Name);
    EXPECT_EQ(ParameterTypeSymbol(c.Index), c.Symbol);
    EXPECT_EQ(UnitTypeName(c.Index), c.Units);
    languages.SetEnglishLanguage();
    EXPECT_EQ(ParameterTypeName(c.Index), c.NameEn);
    EXPECT_EQ(ParameterTypeSymbol(c.Index), c.SymbolEn);
    EXPECT_EQ(UnitTypeName(c.Index), c.UnitsEn);
  }
  languages.SetRussianLanguage();
  // Mixed scripts are part of the texts: a Latin T, a Cyrillic В, a micro sign.
  EXPECT_EQ(ParameterTypeSymbol(38).substr(0, 1), "T");
  // Written as UTF-8 bytes because a Cyrillic В looks the same as a Latin B in the source. The T
  // above is told apart by length: a Cyrillic Т would take two bytes, so one byte could not match.
  EXPECT_EQ(UnitTypeName(11), "\xD0\x92");
  EXPECT_NE(ParameterTypeName(16).find("мкм"), std::string::npos);
  languages.SetEnglishLanguage();
  EXPECT_NE(ParameterTypeName(16).find("\xC2\xB5m"), std::string::npos);
  // Rows that share a text stay separate rows.
  EXPECT_EQ(UnitTypeName(15), UnitTypeName(17));
  EXPECT_EQ(ParameterTypeSymbol(14), ParameterTypeSymbol(23));
}

TEST_F(DisplayNames, EveryRowHasItsTextAndEveryTwinIsEnglish) {
  TLanguageManager& languages = TLanguageManager::GetInstance();
  // An empty text is allowed at exactly one index, so a row left blank by mistake fails here.
  for (unsigned i = 0; i < kQuantityCount; ++i) {
    languages.SetRussianLanguage();
    EXPECT_EQ(ParameterTypeName(i).empty(), i == kQuantityNone) << i;
    EXPECT_EQ(ParameterTypeSymbol(i).empty(), i == kQuantityNone) << i;
  }
  for (unsigned i = 0; i < kUnitCount; ++i) EXPECT_EQ(UnitTypeName(i).empty(), i == kUnitNone) << i;
  languages.SetEnglishLanguage();
  // Cyrillic letters start at lead byte 0xD0 in UTF-8. The loop variable must be unsigned, or a
  // signed char would turn 0xD0 negative and pass. Symbols are left out, since some stay Cyrillic
  // in English.
  for (unsigned i = 0; i < kQuantityCount; ++i)
    for (unsigned char ch : ParameterTypeName(i)) EXPECT_LT(ch, 0xD0) << i;  // no Cyrillic left
}

std::vector<uint8_t> Table(std::size_t aRecords, std::size_t aSize) { return std::vector<uint8_t>(aRecords * aSize, 0); }

TEST_F(DisplayNames, RecordsAreReadFromTheirOwnBytesOnlyInsideTheTable) {
  std::vector<uint8_t> attributes = Table(2, kMeasureAttributeSize);
  // Record 1 starts at byte 16. 0x83 is 1000 0011, so Decimal() must drop the top bit to give 3.
  attributes[16 + 11] = 0x83;  // statistic flag and 3 decimals
  attributes[16 + 12] = 5;
  attributes[16 + 13] = 3;
  attributes[16 + 14] = 0xFF;  // reserved
  const auto a = MeasureAttributeAt(attributes, 1);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Decimal(), 3);
  EXPECT_EQ(a->ParameterType, 5);
  EXPECT_EQ(a->UnitType, 3);
  EXPECT_FALSE(MeasureAttributeAt(attributes, 2).has_value());
  // A table cut short by one byte has one record less.
  attributes.pop_back();
  EXPECT_FALSE(MeasureAttributeAt(attributes, 1).has_value());
  EXPECT_TRUE(MeasureAttributeAt(attributes, 0).has_value());

  std::vector<uint8_t> displays = Table(1, kDisplayConfigSize);
  displays[240] = 0x80;
  for (int k = 0; k < 6; ++k) {
    displays[252 + k] = static_cast<uint8_t>(10 + k);
    // Odd slots have only the top bit and even slots have all the others, so Recorded() must test
    // that bit and not just a nonzero byte.
    displays[258 + k] = k % 2 ? 0x80 : 0x7F;
  }
  const auto d = DisplayConfigAt(displays, 0);
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->TypeConfig.Active());
  EXPECT_EQ(d->DisplayParameters[5], 15);
  EXPECT_FALSE(d->Recorded(0));
  EXPECT_TRUE(d->Recorded(1));
  EXPECT_FALSE(DisplayConfigAt(displays, 1).has_value());
  // The last flag is byte 263 (258 + 5), so a view of 263 bytes stops just before it and the
  // record must be refused.
  EXPECT_FALSE(DisplayConfigAt(std::span<const uint8_t>(displays.data(), 263), 0).has_value());
}

}  // namespace
}  // namespace mrl
