// Guards the in-memory INI file: parsing, lookups, typed values, layout of the written text, encodings and file errors.
#include "platform/IniFile.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace mrl {
namespace {

namespace fs = std::filesystem;

// Drives the INI class through text, raw bytes and real files, and compares both the values read
// and the exact bytes written. Tests on plain text stay in memory, while the fixtures own a
// temporary folder that is created before each test body and removed after it. On disk the path is
// the same throughout: put bytes in place, construct the object, which loads them, change a key,
// call UpdateFile, then read the raw bytes back or open the file again. Nothing reaches the disk
// before UpdateFile, so a check of the file has to come after that call.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "mrl_ini_XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, so the pattern must be a
    // writable string, and path_ can be set only after the call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The stream closes when the function returns, so the bytes have been handed to the system
  // before a test opens the same path.
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(IniFileTest, ParsingRules) {
  TMemIniFileBase ini;
  // The text mixes CRLF, LF and a lone CR as line ends. The CR after "a=b+c" must end that line,
  // or the next one would become part of the value of Formula.
  ini.SetText(
      "orphan=before any section\r\n"
      "  [ Main ]  \r\n"
      "; a comment=not a key\r\n"
      "\r\n"
      "  Name = Прибор 1  \r\n"
      "Empty=\n"
      "Formula=a=b+c\r"
      "no equals sign here\n"
      "[Other]\n"
      "Key=1\n"
      "[main]\n"
      "Late=joins the first [Main]\n"
      "[broken\n"
      "=no name\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Main", "Name", "Прибор 1"},
      {"MAIN", "name", "Прибор 1"},
      {"Main", "Empty", ""},
      {"Main", "Formula", "a=b+c"},
      {"Main", "; a comment", "<none>"},
      {"Main", "Late", "joins the first [Main]"},
      {"main", "", "no name"},
      {"Other", "Key", "1"},
      {"", "orphan", "<none>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<none>"), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Other"}));
  // Keys of the second [main] are appended to the first section. "[broken" opens no section, so
  // "=no name" still lands in Main, under an empty key name.
  EXPECT_EQ(ini.ReadSection("Main"), (std::vector<std::string>{"Name", "Empty", "Formula", "Late", ""}));
  // The orphan, "no equals sign here" and "[broken".
  EXPECT_EQ(ini.SkippedLines(), 3);
  ini.SetText("[S]\nk=v\n");
  EXPECT_EQ(ini.SkippedLines(), 0) << "the count belongs to the last read";
}

TEST(IniFileTest, LayoutAndRoundTripKeepOrder) {
  TMemIniFileBase ini;
  ini.WriteString("Device", "Name", "Термогигрометр");
  ini.WriteInteger("Device", "Period", 1000);
  ini.WriteString("Channel0", "Identifier", "TChannel");
  ini.WriteBool("Device", "Active", true);
  // The value is replaced where it stands: Name stays ahead of Period, and the spelling from the
  // first write is kept for both section and key.
  ini.WriteString("device", "NAME", "Replaced");  // same key, other case
  const std::string expected =
      "[Device]\r\nName=Replaced\r\nPeriod=1000\r\nActive=1\r\n\r\n"
      "[Channel0]\r\nIdentifier=TChannel\r\n\r\n";
  EXPECT_EQ(ini.GetText(), expected);

  TMemIniFileBase copy;
  copy.SetText(ini.GetText());
  EXPECT_EQ(copy.GetText(), expected);
  EXPECT_EQ(copy.ReadSectionValues("Device"),
            (std::vector<std::string>{"Name=Replaced", "Period=1000", "Active=1"}));
  // The blank lines that GetText puts after each section must not count as skipped when the text
  // is read back.
  EXPECT_EQ(copy.SkippedLines(), 0);
}

TEST(IniFileTest, DuplicateKeysFirstWins) {
  TMemIniFileBase ini;
  ini.SetText("[S]\nk=first\nK=second\nother=x\n");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "first");
  ini.WriteString("S", "k", "changed");
  EXPECT_EQ(ini.ReadSectionValues("S"), (std::vector<std::string>{"k=changed", "K=second", "other=x"}));
  // Only the first match goes. "k=changed" is removed and "K=second" stays, although both names
  // compare equal.
  ini.DeleteKey("S", "K");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "second") << "the next duplicate shows after a delete";
  ini.WriteString("S", "new", "appended");
  EXPECT_EQ(ini.GetText(), "[S]\r\nK=second\r\nother=x\r\nnew=appended\r\n\r\n");
}

TEST(IniFileTest, ValuesWithLineBreaksCannotAddKeys) {
  TMemIniFileBase ini;
  // Each CR or LF in a value is written as one space, so CRLF leaves two spaces and a lone LF one.
  // If they went out unchanged, the reread would find Admin and Password as keys of their own.
  ini.WriteString("User0", "Name", "x\r\nAdmin=1\nPassword=");
  TMemIniFileBase reread;
  reread.SetText(ini.GetText());
  EXPECT_FALSE(reread.ValueExists("User0", "Admin"));
  EXPECT_FALSE(reread.ValueExists("User0", "Password"));
  EXPECT_EQ(reread.ReadString("User0", "Name", ""), "x  Admin=1 Password=");
}

TEST(IniFileTest, CyrillicNamesIgnoreCase) {
  TMemIniFileBase ini;
  ini.WriteString("Настройки", "Ёмкость", "5");
  // Both names differ from the written ones in the case of each letter, so folding limited to
  // ASCII would miss them.
  EXPECT_EQ(ini.ReadString("НАСТРОЙКИ", "ёМКОСТЬ", ""), "5");
  EXPECT_TRUE(ini.SectionExists("настройки"));
  EXPECT_TRUE(ini.ValueExists("настройкИ", "ЁМКОСТЬ"));
  EXPECT_FALSE(ini.ValueExists("настройки", "Емкость")) << "Е is not Ё";
}

TEST(IniFileTest, SectionsEraseAndClear) {
  TMemIniFileBase ini;
  ini.SetText("[A]\nx=1\n[B]\ny=2\n[C]\nz=3\n");
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  // Erasing B moves C from third place to second, so a lookup that relied on the old positions
  // would miss it.
  EXPECT_EQ(ini.ReadString("C", "z", ""), "3") << "sections after the erased one are still found";
  ini.WriteString("B", "y", "new");
  // A section written again after being erased is a new one and goes to the end, not back to its
  // former place.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "C", "B"}));
  // Erasing or deleting something that does not exist has to pass quietly, without an exception.
  ini.EraseSection("missing");
  ini.DeleteKey("missing", "x");
  ini.DeleteKey("A", "missing");
  EXPECT_EQ(ini.ReadSection("missing"), std::vector<std::string>{});
  ini.Clear();
  EXPECT_EQ(ini.GetText(), "");
  EXPECT_EQ(ini.ReadString("A", "x", "def"), "def");
}

TEST(IniFileTest, Integers) {
  // Hex text is taken as a bit pattern and may fill the whole width: $FFFFFFFF is -1 in 32 bits
  // but 4294967295 in 64. Decimal text must fit the signed range, so 2147483648 gives the default
  // in 32 bits.
  struct Case {
    const char* text;
    int64_t asInt32;  // default 77
    int64_t asInt64;  // default 77
  } cases[] = {
      {"42", 42, 42},
      {"-7", -7, -7},
      {"+8", 8, 8},
      {"$1F", 31, 31},
      {"0x1f", 31, 31},
      {"-$10", -16, -16},
      {"$FFFFFFFF", -1, 4294967295},
      {"$FFFFFFFFFFFFFFFF", 77, -1},
      {"$1FFFFFFFF", 77, 8589934591},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483648LL, -2147483648LL},
      {"2147483648", 77, 2147483648LL},
      {"9223372036854775807", 77, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", 77, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 77, 77},
      {"99999999999999999999999", 77, 77},
      {"", 77, 77},
      {"-", 77, 77},
      {"$", 77, 77},
      {"0x", 77, 77},
      {"12abc", 77, 77},
      {"1.5", 77, 77},
      {"abc", 77, 77},
      {"$G", 77, 77},
  };
  // The default of 77 appears in no row as a real value, so reading 77 means that the text was
  // refused. Text is refused whole: "12abc" gives 77, not 12.
  for (const auto& c : cases) {
    TMemIniFileBase ini;
    ini.WriteString("S", "k", c.text);
    EXPECT_EQ(ini.ReadInteger("S", "k", 77), c.asInt32) << c.text;
    EXPECT_EQ(ini.ReadInt64("S", "k", 77), c.asInt64) << c.text;
  }
  TMemIniFileBase ini;
  EXPECT_EQ(ini.ReadInteger("S", "missing", -5), -5);
  // The smallest value has no positive counterpart in 64 bits, so formatting or parsing that went
  // through its absolute value would overflow.
  ini.WriteInt64("S", "big", std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ini.ReadString("S", "big", ""), "-9223372036854775808");
  EXPECT_EQ(ini.ReadInt64("S", "big", 0), std::numeric_limits<int64_t>::min());
}

TEST(IniFileTest, Booleans) {
  // Each text is read with both defaults. Equal results mean the text decided, as with "2" or
  // "$0"; differing results mean it was no number and the default came through, as with "true" and
  // "yes".
  struct Case {
    const char* text;
    bool defFalse;
    bool defTrue;
  } cases[] = {
      {"1", true, true},   {"0", false, false},   {"-1", true, true},
      {"2", true, true},   {"$0", false, false},  {"true", false, true},
      {"", false, true},   {"yes", false, true},
  };
  for (const auto& c : cases) {
    TMemIniFileBase ini;
    ini.WriteString("S", "b", c.text);
    EXPECT_EQ(ini.ReadBool("S", "b", false), c.defFalse) << c.text;
    EXPECT_EQ(ini.ReadBool("S", "b", true), c.defTrue) << c.text;
  }
  TMemIniFileBase ini;
  ini.WriteBool("S", "on", true);
  ini.WriteBool("S", "off", false);
  EXPECT_EQ(ini.ReadSectionValues("S"), (std::vector<std::string>{"on=1", "off=0"}));
}

TEST(IniFileTest, FloatsAreInvariant) {
  TMemIniFileBase ini;
  ini.WriteString("S", "dot", "1.5");
  ini.WriteString("S", "comma", "1,5");
  ini.WriteString("S", "text", "abc");
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "dot", -1), 1.5);
  // A comma makes the whole text unfit, so the default -1 comes back rather than 1 from the part
  // before the comma.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "comma", -1), -1);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "text", -1), -1);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "missing", -1), -1);
  // These values include a negative one, one with no exact binary form (23.45) and two whose size
  // may call for an exponent. Each must come back as the same number.
  for (double v : {0.0, -2.25, 23.45, 1e-7, 1.5e20}) {
    ini.WriteFloat("S", "v", v);
    const std::string text = ini.ReadString("S", "v", "");
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "v", -1), v) << text;
  }
}

// One Cyrillic document in every encoding a settings file may arrive in.
class IniEncodingTest : public ::testing::Test {
 protected:
  static constexpr const char* kText = "[Устройство]\r\nИмя=Термометр №1 «ё»\r\n";
  // Builds the file bytes by hand, mark first. For example U+0423 becomes 23 04 in little-endian
  // order and 04 23 in big-endian. The text repeats kText as a char16_t literal, so the two have
  // to be changed together.
  static std::string UTF16(bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : std::u16string(u"[Устройство]\r\nИмя=Термометр №1 «ё»\r\n")) {
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += bigEndian ? hi : lo;
      out += bigEndian ? lo : hi;
    }
    return out;
  }
  TempFolder folder_;
};

TEST_F(IniEncodingTest, EveryEncodingReadsTheSameText) {
  struct Case {
    const char* name;
    std::string bytes;
    // Says whether UpdateFile puts a UTF-8 mark in front. Input that had a mark, UTF-16 included,
    // is written as UTF-8 with one; unmarked UTF-8 and Windows-1251 are written as UTF-8 without.
    bool bomWritten;
  } cases[] = {
      {"utf8bom", std::string("\xEF\xBB\xBF") + kText, true},
      {"utf8", kText, false},
      // The same document as Windows-1251 bytes.
      {"cp1251",
       "[\xD3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xEE]\r\n\xC8\xEC\xFF=\xD2\xE5\xF0\xEC\xEE\xEC\xE5\xF2\xF0 "
       "\xB9" "1 \xAB\xB8\xBB\r\n",
       false},
      {"utf16le", UTF16(false), true},
      {"utf16be", UTF16(true), true},
  };
  for (const auto& c : cases) {
    const std::string path = folder_.File(std::string(c.name) + ".ini");
    WriteBytes(path, c.bytes);
    // The constructor loads the file, so the bytes have to be in place before this line.
    TMemIniFileBase ini(path);
    EXPECT_EQ(ini.ReadString("устройство", "имя", ""), "Термометр №1 «ё»") << c.name;
    ini.WriteString("Устройство", "Период", "1000");
    ini.UpdateFile();
    const std::string written = ReadBytes(path);
    const std::string body = "[Устройство]\r\nИмя=Термометр №1 «ё»\r\nПериод=1000\r\n\r\n";
    EXPECT_EQ(written, (c.bomWritten ? "\xEF\xBB\xBF" : "") + body) << c.name;
  }
}

TEST_F(IniEncodingTest, OpenedAsUTF8WritesBOM) {
  const std::string path = folder_.File("new.ini");
  // The file does not exist, so there is no mark to take over and the encoding argument alone
  // decides. The second half leaves it out and gets no mark.
  TMemIniFileBase ini(path, TIniEncoding::UTF8);
  ini.WriteString("S", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path), "\xEF\xBB\xBF[S]\r\nk=v\r\n\r\n");

  const std::string plain = folder_.File("plain.ini");
  TMemIniFileBase other(plain);
  other.WriteString("S", "k", "v");
  other.UpdateFile();
  EXPECT_EQ(ReadBytes(plain), "[S]\r\nk=v\r\n\r\n");
}

TEST_F(IniEncodingTest, RandomBytesNeverBreakTheText) {
  // Not UTF-8 and no mark: read as Windows-1251, so the text is always valid.
  TMemIniFileBase ini;
  ini.SetBytes("[S]\nk=\x98\xFF\x80\n");
  // Byte 98 has no character in Windows-1251 and comes out as the control character U+0098, in
  // UTF-8 C2 98. FF and 80 map to the two letters that follow.
  EXPECT_EQ(ini.ReadString("S", "k", ""), "\xC2\x98яЂ");
  const char utf16[] = "\xFF\xFE[\0S\0]\0\n\0k\0=\0\x00\xD8\n";  // the last NUL is the literal's
  // The size is passed because the array is full of NULs, and a plain C string would end after
  // "[". The lone surrogate D800 becomes U+FFFD, in UTF-8 EF BF BD.
  ini.SetBytes(std::string(utf16, sizeof utf16));  // unpaired surrogate
  EXPECT_EQ(ini.ReadString("S", "k", ""), "\xEF\xBF\xBD");
}

TEST_F(IniEncodingTest, AFileMarkedUTF8WithBrokenSequencesOrNULReadsAsValidText) {
  // Each byte that belongs to no valid sequence becomes one U+FFFD: C0 AF gives two, ED A0 80
  // gives three. The cut D0 must not swallow the line end after it. Rows with a NUL pass an
  // explicit length, 15 or 10, to keep the bytes behind it.
  struct Case {
    const char* name;
    std::string bytes;
    std::string value;
  } cases[] = {
      {"stray bytes", std::string("\xEF\xBB\xBF[S]\nk=a\xFF\xFE" "b\n"), "a\uFFFD\uFFFDb"},
      {"cut sequence", std::string("\xEF\xBB\xBF[S]\nk=\xD0\n"), "\uFFFD"},
      {"overlong slash", std::string("\xEF\xBB\xBF[S]\nk=\xC0\xAF\n"), "\uFFFD\uFFFD"},
      {"surrogate", std::string("\xEF\xBB\xBF[S]\nk=\xED\xA0\x80\n"), "\uFFFD\uFFFD\uFFFD"},
      {"NUL in a name", std::string("\xEF\xBB\xBF[S]\nk=Ter\0m\n", 15), "Ter\uFFFDm"},
      {"NUL without a mark", std::string("[S]\nk=a\0b\n", 10), "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    TMemIniFileBase ini;
    ini.SetBytes(c.bytes);
    const std::string value = ini.ReadString("S", "k", "");
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_TRUE(IsValidUTF8(value)) << c.name;
  }
}

class IniFileOnDiskTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(IniFileOnDiskTest, MissingFileIsEmptyAndIsCreatedOnUpdate) {
  const std::string path = folder_.File("settings.ini");
  TMemIniFileBase ini(path);
  EXPECT_EQ(ini.FileName(), path);
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteString("S", "k", "v");
  ini.UpdateFile();
  TMemIniFileBase again(path);
  EXPECT_EQ(again.ReadString("S", "k", ""), "v");
  // Only the file itself is left: the temporary copy was renamed over it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_.Path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
}

TEST_F(IniFileOnDiskTest, UpdateKeepsPermissions) {
  const std::string path = folder_.File("users.ini");
  WriteBytes(path, "[U]\nk=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  TMemIniFileBase ini(path);
  ini.WriteString("U", "k", "2");
  ini.UpdateFile();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. Since the update renames a new file over the
  // old one, the mode survives only if it is carried over.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(IniFileOnDiskTest, UnreadableOrUnwritablePathsGiveClearErrors) {
  // A folder where a file is expected cannot be read (chmod would not stop root).
  const std::string dir = folder_.File("devices");
  fs::create_directory(dir);
  try {
    TMemIniFileBase ini(dir);
    FAIL() << "a folder was read as an INI file";
  } catch (const std::runtime_error& e) {
    // The message has to contain the path, so that whoever reads it knows which file failed.
    EXPECT_NE(std::string(e.what()).find(dir), std::string::npos) << e.what();
  }

  const std::string nowhere = folder_.File("no/such/folder/x.ini");
  TMemIniFileBase ini(nowhere);  // missing: empty, no error yet
  ini.WriteString("S", "k", "v");
  try {
    ini.UpdateFile();
    FAIL() << "writing into a missing folder succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(nowhere), std::string::npos) << e.what();
  }

  // Writing over a folder fails and leaves the folder and nothing else there.
  TMemIniFileBase dirWriter(folder_.File("devices2"));
  // The folder is made only after dirWriter is constructed. In the other order the constructor
  // would already throw, as it did above, and UpdateFile would not be reached.
  fs::create_directory(folder_.File("devices2"));
  dirWriter.WriteString("S", "k", "v");
  EXPECT_THROW(dirWriter.UpdateFile(), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(folder_.File("devices2")));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_.Path())) ++entries;
  // The two entries are the folders devices and devices2.
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
}

TEST(IniFileTest, NoFileBehindUpdateDoesNothing) {
  TMemIniFileBase ini;
  ini.WriteString("S", "k", "v");
  // A default-constructed object has no path, so there is nowhere to write and the call must
  // return without an error.
  EXPECT_NO_THROW(ini.UpdateFile());
}

}  // namespace
}  // namespace mrl
