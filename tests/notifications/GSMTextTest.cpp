// Guards what an SMS text becomes: the four economy steps on UTF-16 units (escape only from the escape step), the UCS2 PDUs byte for byte, and the split that never cuts a surrogate pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notifications/GSMText.h"
#include "platform/Text.h"

namespace mrl {
namespace {

TEST(GSMText, EconomyStepsInOrder) {
  struct TCase {
    std::string In;
    std::string Out;
  };
  const std::vector<TCase> cases = {
      {"T₂ = 25°C", "T2 = 25C"},
      {"Ошибка связи!", "Oshibka svyazi!"},
      {"Подъезд", "Podezd"},
      {"Щука", "Schuka"},
      {"Ёж", "Ezh"},
      {"їє", ""},
      {"a`b", "ab"},
      {"x^2", std::string("x\x1b\x14") + "2"},
      {"10 €", "10 \x1b" "e"},
      {"ᵇᶜ", "bc"},
      {"a{b}[c]~|\\", "a\x1b(b\x1b)\x1b<c\x1b>\x1b=\x1b@\x1b/"},
      // A form feed is filtered before the escape step; an escape in the text
      // is dropped, never passed to the modem.
      {"a\fb", "ab"},
      {"stop\x1b" "AT", "stopAT"},
      {"line1\r\nline2", "line1\r\nline2"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(PrepareGSM7Text(c.In), c.Out) << c.In;
  EXPECT_EQ(NormalizeText(u"\u00B9\u00B2\u00B3\u2070\u2089"), u"12309");
  EXPECT_EQ(EscapeGSMCharacters(u"\u20AC"), std::u16string(u"\x1b") + u"e");
}

TEST(GSMText, PDUsByteForByte) {
  EXPECT_EQ(BuildSinglePDU("+123", u"A"), "001100039121F300088F020041");
  EXPECT_EQ(PDULength(BuildSinglePDU("+123", u"A")), 12);
  EXPECT_EQ(BuildPartPDU("+123", u"AB", 1, 42, 2, 2), "005101039121F300088F0A0500032A020200410042");
  // Plus signs anywhere go; an even number has no filler.
  EXPECT_EQ(BuildSinglePDU("+12+34", u""), "0011000491214300088F00");

  const std::u16string seventy(70, u'Я');
  auto pdus = BuildPDUs("+79001234567", seventy, 7);
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0].substr(28, 2), "8C");

  const std::u16string seventyOne(71, u'Я');
  pdus = BuildPDUs("+79001234567", seventyOne, 7);
  ASSERT_EQ(pdus.size(), 2u);
  // Message references 00 and 01, data lengths 8C and 0E, one reference, sequences 1 and 2.
  EXPECT_EQ(pdus[0].substr(4, 2), "00");
  EXPECT_EQ(pdus[1].substr(4, 2), "01");
  // Number of 11 digits: the user data length sits at hex offset 28.
  EXPECT_EQ(pdus[0].substr(28, 2), "8C");
  EXPECT_EQ(pdus[1].substr(28, 2), "0E");
  EXPECT_EQ(pdus[0].substr(30, 12), "050003070201");
  EXPECT_EQ(pdus[1].substr(30, 12), "050003070202");
  EXPECT_THROW(BuildSinglePDU("1", seventyOne), std::length_error);
}

TEST(GSMText, SplitKeepsSurrogatePairsWhole) {
  // 66 letters, then an emoji whose halves would fall on units 67 and 68.
  std::u16string text(66, u'a');
  text += u"\U0001F600";
  text += std::u16string(10, u'b');
  const auto pdus = BuildPDUs("1", text, 1);
  ASSERT_EQ(pdus.size(), 2u);
  // The first part takes 66 units (data length 2*66+6 = 138 = 8A).
  EXPECT_EQ(pdus[0].substr(18, 2), "8A");
  EXPECT_NE(pdus[1].find("D83DDE00"), std::string::npos);
  // The cap: at most 255 parts.
  EXPECT_EQ(BuildPDUs("1", std::u16string(20000, u'x'), 1).size(), 255u);
}

TEST(GSMText, NumbersTheModemMayGet) {
  for (const char* good : {"+79001234567", "112", "0"}) EXPECT_TRUE(IsValidSMSNumber(good)) << good;
  for (const char* bad : {"", "+", "++7", "7\"", "7;ATD", "+7 900", "7\r\n", "7a"})
    EXPECT_FALSE(IsValidSMSNumber(bad)) << bad;
}

}  // namespace
}  // namespace mrl
