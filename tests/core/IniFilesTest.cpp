// Guards the program's INI helpers: tolerant floats, GUID, Char, UInt64 and enumeration values, ValuesExist.
#include "core/IniFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace mrl {
namespace {

// One separator is accepted, as a point or a comma, so "1,5E-2" gives 0.015. Text with both, such
// as "1,234.5", is not taken for digit grouping and yields the default, as do empty text and a
// trailing unit.
TEST(IniFilesTest, ReadFloatTakesEitherSeparator) {
  struct Case {
    const char* text;
    // -99 differs from the number each accepted text stands for, so a rejected text can't pass as
    // a parsed one.
    double expected;  // default -99
  } cases[] = {
      {"1.5", 1.5},        {"1,5", 1.5},        {"-2,25", -2.25},    {"0,001", 0.001},
      {"1e3", 1000},       {"1,5E-2", 0.015},   {"42", 42},          {"1,234.5", -99},
      {"1.234,5", -99},    {"", -99},           {"abc", -99},        {"1.5kg", -99},
  };
  for (const auto& c : cases) {
    TMemIniFile ini;
    ini.WriteString("S", "f", c.text);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f", -99), c.expected) << c.text;
    // Every caller holding the base type gets the tolerant reader too.
    const TMemIniFileBase& base = ini;
    // The same text is read through a base reference, so a tolerant ReadFloat that merely hid the
    // base one would fail here.
    EXPECT_DOUBLE_EQ(base.ReadFloat("S", "f", -99), c.expected) << c.text;
  }
  TMemIniFile ini;
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "missing", 3.25), 3.25);
  ini.WriteFloat("S", "w", -0.125);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "w", 0), -0.125);
}

// The written form is upper case in braces, while reading also takes lower-case digits.
TEST(IniFilesTest, GUIDs) {
  const TGUID g = StringToGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  TMemIniFile ini;
  ini.WriteGUID("Device", "GUID", g);
  EXPECT_EQ(ini.ReadString("Device", "GUID", ""), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(ini.ReadGUID("Device", "GUID", GUID_NULL), g);
  ini.WriteString("Device", "Lower", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  EXPECT_EQ(ini.ReadGUID("Device", "Lower", GUID_NULL), g);

  // A default with no zero part shows up a partial parse: if ReadGUID filled some fields before
  // failing, the result would differ from def.
  const TGUID def = StringToGUID("{11111111-2222-3333-4444-555555555555}");
  const char* bad[] = {
      "",
      "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",      // no braces
      "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",    // 38 characters, one not hex
      "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",     // one digit short
      "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x",   // trailing text
      "{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}",    // wrong joiner
  };
  for (const char* text : bad) {
    ini.WriteString("Device", "Bad", text);
    const TGUID got = ini.ReadGUID("Device", "Bad", def);
    EXPECT_EQ(got, def) << text;  // whole default, no part overwritten
  }
  EXPECT_EQ(ini.ReadGUID("Device", "Missing", def), def);
}

// A Char travels as one Windows-1251 byte in memory but as UTF-8 in the INI text: '\xC6' is
// written as "Ж" and read back as '\xC6'.
TEST(IniFilesTest, Chars) {
  TMemIniFile ini;
  ini.WriteString("P", "Area", "RAM");
  ini.WriteString("P", "Empty", "");
  ini.WriteString("P", "Cyr", "Жук");
  EXPECT_EQ(ini.ReadChar("P", "Area", 'F'), 'R');
  EXPECT_EQ(ini.ReadChar("P", "Empty", 'F'), 'F');
  EXPECT_EQ(ini.ReadChar("P", "Missing", 'F'), 'F');
  EXPECT_EQ(ini.ReadChar("P", "Cyr", 'F'), '\xC6') << "first byte in Windows-1251";

  ini.WriteChar("P", "Letter", 'D');
  EXPECT_EQ(ini.ReadString("P", "Letter", ""), "D");
  ini.WriteChar("P", "Letter", '\xC6');
  EXPECT_EQ(ini.ReadString("P", "Letter", ""), "Ж");
  EXPECT_EQ(ini.ReadChar("P", "Letter", 'F'), '\xC6');
  // A letter never set: an empty value that reads back as unset.
  ini.WriteChar("P", "Letter", '\0');
  // The default "x" tells a stored empty value from an absent key, which would have returned "x".
  EXPECT_EQ(ini.ReadString("P", "Letter", "x"), "");
  EXPECT_EQ(ini.ReadChar("P", "Letter", '\0'), '\0');
  EXPECT_EQ(ini.GetText().find('\0'), std::string::npos);
}

// The range ends at 2^64-1, so 18446744073709551615 reads as itself and one more gives the default
// instead of wrapping to 0. Signs, trailing blanks and hex also give the default.
TEST(IniFilesTest, UInt64) {
  constexpr uint64_t kDef = 12345;
  struct Case {
    const char* text;
    uint64_t expected;
  } cases[] = {
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"0", 0},
      {"255", 255},
      {"18446744073709551616", kDef},  // 2^64
      {"abc", kDef},
      {"", kDef},
      {"-1", kDef},
      {"12 ", kDef},
      {"$FF", kDef},  // decimal only
  };
  for (const auto& c : cases) {
    TMemIniFile ini;
    ini.WriteString("P", "Mask", c.text);
    EXPECT_EQ(ini.ReadUInt64("P", "Mask", kDef), c.expected) << c.text;
  }
  TMemIniFile ini;
  EXPECT_EQ(ini.ReadUInt64("P", "Missing", kDef), kDef);
  ini.WriteUInt64("P", "Mask", std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ini.ReadString("P", "Mask", ""), "18446744073709551615");
  EXPECT_EQ(ini.ReadUInt64("P", "Mask", 0), std::numeric_limits<uint64_t>::max());
}

enum class TDirection { Up, Down, Both };

// Values are stored as ordinals. The last argument of ReadEnum is the number of enumerators, so
// with 3 the accepted ordinals are 0 to 2.
TEST(IniFilesTest, Enums) {
  TMemIniFile ini;
  ini.WriteEnum("Threshold", "Direction", TDirection::Both);
  EXPECT_EQ(ini.ReadString("Threshold", "Direction", ""), "2");
  EXPECT_EQ(ini.ReadEnum("Threshold", "Direction", TDirection::Up, 3), TDirection::Both);

  // The section exists but the key does not: the default.
  EXPECT_EQ(ini.ReadEnum("Threshold", "Missing", TDirection::Down, 3), TDirection::Down);
  EXPECT_EQ(ini.ReadEnum("NoSection", "Direction", TDirection::Down, 3), TDirection::Down);

  // Never a value outside the type.
  for (const char* text : {"3", "-1", "255", "abc", "", "1.0", "99999999999999999999"}) {
    ini.WriteString("Threshold", "Direction", text);
    // Down is 1, so a failed parse that fell back to 0 would return Up and be noticed.
    EXPECT_EQ(ini.ReadEnum("Threshold", "Direction", TDirection::Down, 3), TDirection::Down) << text;
  }
  ini.WriteString("Threshold", "Direction", "0");
  // An ordinal of 0 is a real value here and must win over the default Down.
  EXPECT_EQ(ini.ReadEnum("Threshold", "Direction", TDirection::Down, 3), TDirection::Up);
}

// The listed keys must exist together: one absent name, here Version, makes the answer false.
// Section and key names match without regard to case.
TEST(IniFilesTest, ValuesExist) {
  TMemIniFile ini;
  ini.SetText("[BackupInfo]\nTimestamp=1\nOSVersionString=Linux\nPlatform=x64\n");
  EXPECT_TRUE(ini.ValuesExist("BackupInfo", {"Timestamp", "OSVersionString", "Platform"}));
  EXPECT_TRUE(ini.ValuesExist("backupinfo", {"PLATFORM"}));
  EXPECT_FALSE(ini.ValuesExist("BackupInfo", {"Timestamp", "Version", "Platform"}));
  EXPECT_FALSE(ini.ValuesExist("Other", {"Timestamp"}));
  EXPECT_FALSE(ini.ValuesExist("BackupInfo", {})) << "an empty list is never satisfied";
  // The same empty list goes in as a vector, because a braced list and a vector may reach
  // different overloads.
  EXPECT_FALSE(ini.ValuesExist("BackupInfo", std::vector<std::string>{}));
  EXPECT_TRUE(ini.ValuesExist("BackupInfo", std::vector<std::string>{"Timestamp", "Platform"}));
}

}  // namespace
}  // namespace mrl
