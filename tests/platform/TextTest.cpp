// Guards the text helpers: UTF-8 validation, Windows-1251 and UTF-16 conversion, UTF-16 counting, case folding, HTML escaping.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrl {
namespace {

// Each bad case breaks a different rule: a stray or absent continuation byte, an overlong form, a
// surrogate, or a value past the last code point.
TEST(TextTest, IsValidUTF8) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Привет, Ёж", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {"\x80", false},              // lone continuation byte
      {"\xD0", false},              // truncated sequence
      {"\xD0\x41", false},          // lead byte without continuation
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", false},  // "Привет" in Windows-1251
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUTF8(c.text), c.valid) << c.text;
}

// The replacement counts bytes, not sequences: the two bytes left of a cut three-byte character
// give two U+FFFD, and the four bytes beyond U+10FFFF give four. NUL is valid UTF-8 but is
// replaced as well, so storable is stricter than valid.
TEST(TextTest, StorableTextHasEveryBrokenByteAndNULReplaced) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Котёл №1", "Котёл №1"},
      {"a\xFF" "b", "a\uFFFDb"},
      {"\xE2\x82", "\uFFFD\uFFFD"},                  // cut at the end
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {std::string("x\0y", 3), "x\uFFFDy"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToStorableUTF8(c.in), c.out) << c.in;
    // The check and the conversion must agree: a text is storable exactly when the conversion
    // leaves it unchanged, so the expected value comes from the same table row.
    EXPECT_EQ(IsStorableUTF8(c.in), c.in == c.out) << c.in;
  }
}

// Byte 0x98 has no character in Windows-1251; it maps to the control character U+0098 (C2 98 in
// UTF-8), so that it can still be converted back.
TEST(TextTest, CP1251TableSpotChecks) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x41, "A"},          {0xC0, "А"},          {0xDF, "Я"},          {0xE0, "а"},
      {0xFF, "я"},          {0xA8, "Ё"},          {0xB8, "ё"},          {0xB9, "№"},
      {0x88, "€"},          {0x80, "Ђ"},          {0x9F, "џ"},          {0xA5, "Ґ"},
      {0xB4, "ґ"},          {0xB2, "І"},          {0xB3, "і"},          {0xAA, "Є"},
      {0xBF, "ї"},          {0xA1, "Ў"},          {0x96, "–"},          {0x97, "—"},
      {0xAB, "«"},          {0xBB, "»"},          {0xA0, "\xC2\xA0"},   {0x98, "\xC2\x98"},
  };
  for (const auto& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(CP1251ToUTF8(byte), c.utf8) << int(c.byte);
    EXPECT_EQ(UTF8ToCP1251(c.utf8), byte) << int(c.byte);
  }
}

// The round trip holds only if all 256 bytes, NUL and 0x98 among them, map to different
// characters. Two bytes sharing one character would come back as the same byte.
TEST(TextTest, CP1251EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = CP1251ToUTF8(all);
  EXPECT_TRUE(IsValidUTF8(utf8));
  EXPECT_EQ(UTF8ToCP1251(utf8), all);
}

// One question mark stands for each unmappable character or broken byte, not for each UTF-8 byte:
// the four-byte emoji gives a single "?". NUL is mappable and stays; its strings are built with a
// length because a plain literal would end at the NUL.
TEST(TextTest, UTF8ToCP1251ReplacesWhatItCannotMap) {
  EXPECT_EQ(UTF8ToCP1251("a中b"), "a?b");
  EXPECT_EQ(UTF8ToCP1251("a\xFF" "b"), "a?b");
  EXPECT_EQ(UTF8ToCP1251("\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(UTF8ToCP1251(std::string("\0x", 2)), std::string("\0x", 2));
}

TEST(TextTest, UTF16Conversions) {
  const std::string text = "Ёж a😀";
  const std::u16string units = u"Ёж a😀";
  EXPECT_EQ(UTF8ToUTF16(text), units);
  EXPECT_EQ(UTF16ToUTF8(units), text);

  // Six UTF-16 units make 12 bytes: four for the letters and the space, two for the emoji, whose
  // surrogate pair is D83D DE00. The length is given because the bytes contain zeros.
  const std::string le("\x01\x04\x36\x04\x20\x00\x61\x00\x3D\xD8\x00\xDE", 12);
  const std::string be("\x04\x01\x04\x36\x00\x20\x00\x61\xD8\x3D\xDE\x00", 12);
  EXPECT_EQ(UTF16LEBytesToUTF8(le), text);
  EXPECT_EQ(UTF16BEBytesToUTF8(be), text);
  EXPECT_EQ(UTF16LEBytesToUTF8(le + "\x41"), text) << "odd trailing byte is dropped";

  // Unpaired surrogates and malformed UTF-8 become U+FFFD instead of garbage.
  EXPECT_EQ(UTF16ToUTF8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
  // A low surrogate with no high one before it is unpaired too, even as the only unit.
  EXPECT_EQ(UTF16ToUTF8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
  EXPECT_EQ(UTF8ToUTF16("a\xFF" "b"), (std::u16string{u'a', char16_t(0xFFFD), u'b'}));
}

// Lengths count UTF-16 units, so "a😀b" is 1 + 2 + 1 = 4. A limit of 2 would cut the pair and gives
// only "a", while 3 gives "a😀". A limit past the end returns the whole text.
TEST(TextTest, UTF16LengthAndLeft) {
  struct Case {
    std::string text;
    std::size_t n;
    std::size_t length;
    std::string left;
  } cases[] = {
      {"", 3, 0, ""},
      {"abc", 2, 3, "ab"},
      {"абв", 2, 3, "аб"},
      {"абв", 10, 3, "абв"},
      {"a😀b", 1, 4, "a"},
      {"a😀b", 2, 4, "a"},  // never half of a surrogate pair
      {"a😀b", 3, 4, "a😀"},
      {"a😀b", 0, 4, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF16Length(c.text), c.length) << c.text;
    EXPECT_EQ(UTF16Left(c.text, c.n), c.left) << c.text << " " << c.n;
  }
}

TEST(TextTest, CaseMapping) {
  EXPECT_EQ(LowerCase("ПРИВЕТ, ЁЖ! ABC xyz"), "привет, ёж! abc xyz");
  EXPECT_EQ(UpperCase("привет, ёж! abc xyz"), "ПРИВЕТ, ЁЖ! ABC XYZ");
  // These letters lie outside the А to Я range and do not share one offset: Ђ to Џ are 0x50 below
  // their small forms, but Ґ is only 1 below ґ.
  EXPECT_EQ(LowerCase("ЂЃЄЅІЇЈЉЊЋЌЎЏҐ"), "ђѓєѕіїјљњћќўџґ");
  EXPECT_EQ(UpperCase("ђѓєѕіїјљњћќўџґ"), "ЂЃЄЅІЇЈЉЊЋЌЎЏҐ");
  EXPECT_EQ(LowerCase("Straße ÄÖ 中"), "straße ÄÖ 中") << "only ASCII and Cyrillic fold";
  // The Z after the lone lead byte D0 must still be folded, so a broken sequence may not swallow
  // the byte that follows it.
  EXPECT_EQ(LowerCase("A\xFF\xD0Z"), "a\xFF\xD0z") << "malformed bytes pass through";
}

// The pairs "a", "B" and "B", "a" tell folding from a byte comparison, which would put "B" (0x42)
// before "a" (0x61).
TEST(TextTest, CaseInsensitiveComparison) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"", "", 0},
      {"Device", "DEVICE", 0},
      {"Ёлка", "ЁЛКА", 0},
      {"ёлка", "ЁЛКА", 0},
      {"Параметр1", "пАРАМЕТР1", 0},
      {"a", "B", -1},
      {"B", "a", 1},
      {"abc", "ab", 1},
      {"ab", "abc", -1},
      {"а", "б", -1},     // Cyrillic а < б
      {"Е", "ё", -1},     // Е and Ё stay distinct letters
      {"\xFF", "\xFE", 1},
  };
  for (const auto& c : cases) {
    const int r = CompareText(c.a, c.b);
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1 before
    // comparing.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(SameText(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
    // Texts that compare equal must hash equal, or a hash table keyed without regard to case would
    // miss them. Different texts may collide, so the table does not check them for different
    // hashes.
    if (c.sign == 0) {
      EXPECT_EQ(TextHash(c.a), TextHash(c.b)) << c.a;
    }
  }
  EXPECT_NE(TextHash("Section1"), TextHash("Section2"));
}

// The web pages escape the apostrophe too, the windows' exports do not:
// each keeps its bytes.
TEST(TextTest, EscapeHTMLWithAndWithoutTheApostrophe) {
  const struct {
    const char* Text;
    const char* Plain;
    const char* Apostrophe;
  } cases[] = {
      {"", "", ""},
      {"Печь №1", "Печь №1", "Печь №1"},
      {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;'", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"''", "''", "&#39;&#39;"},
  };
  // The input is taken as plain text, so an entity already in it is escaped again: "&amp;" becomes
  // "&amp;amp;". Escaping the same text twice therefore changes it.
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHTML(c.Text), c.Plain) << c.Text;
    EXPECT_EQ(EscapeHTML(c.Text, true), c.Apostrophe) << c.Text;
  }
}

TEST(TextTest, TrimSplitStartsText) {
  EXPECT_EQ(Trim(" \t\r\n key = value \r\n"), "key = value");
  // NUL counts as blank at both ends; the explicit length 5 keeps the NULs in the string.
  EXPECT_EQ(Trim(std::string("\0 x \0", 5)), "x");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x") << "no-break space is text, not blank";

  struct Split {
    const char* text;
    std::vector<std::string> parts;
  } splits[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
  };
  // Empty parts are kept, so n separators give n + 1 parts: ",a," has two commas and gives three.
  // The empty text is the exception and gives no part, not one empty part.
  for (const auto& s : splits) EXPECT_EQ(SplitString(s.text, ','), s.parts) << s.text;

  // The prefix comes first. An empty prefix matches, case is ignored for Latin and Cyrillic alike,
  // and a prefix longer than the text does not match.
  EXPECT_TRUE(StartsText("", "abc"));
  EXPECT_TRUE(StartsText("-PORT", "-portable"));
  EXPECT_TRUE(StartsText("русс", "РУССКИЙ"));
  EXPECT_FALSE(StartsText("abcd", "abc"));
  EXPECT_FALSE(StartsText("b", "abc"));
}

}  // namespace
}  // namespace mrl
