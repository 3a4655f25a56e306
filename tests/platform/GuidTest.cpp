// Guards the braced GUID text form that names files and keys: round trip, strict parsing, random version-4 values.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <unordered_set>

#include "platform/Guid.h"

namespace mrl {
namespace {

// Checks that text and the binary GUID fields convert into each other exactly, that unfit text is
// refused, and that generated values carry the right marker bits. Fixed texts pin down the field
// order first; the generator test then sends its own values through the same two conversions. Each
// test builds its own values, so they can run in any order.
TEST(Guid, TextRoundTrip) {
  const char* text = "{0123ABCD-4567-89EF-FEDC-BA9876543210}";
  TGUID g = StringToGUID(text);
  EXPECT_EQ(g.D1, 0x0123ABCDu);
  EXPECT_EQ(g.D2, 0x4567u);
  EXPECT_EQ(g.D3, 0x89EFu);
  EXPECT_EQ(g.D4[0], 0xFE);
  EXPECT_EQ(g.D4[7], 0x10);
  EXPECT_EQ(GUIDToString(g), text);
  EXPECT_EQ(StringToGUID("{0123abcd-4567-89ef-fedc-ba9876543210}"), g);  // lower case reads, writes upper
  EXPECT_EQ(GUIDToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_TRUE(GUID_NULL.IsEmpty());
}

TEST(Guid, RejectsOtherTextsAndLeavesOutUntouched) {
  const TGUID sentinel = StringToGUID("{11111111-2222-3333-4444-555555555555}");
  for (const char* bad : {"", "0123ABCD-4567-89EF-FEDC-BA9876543210",      // no braces
                          "{0123ABCD-4567-89EF-FEDC-BA98765432100}",       // 39 chars
                          "{0123ABCD-4567-89EF-FEDC-BA987654321}",         // 37 chars
                          "{0123ABCG-4567-89EF-FEDC-BA9876543210}",        // not hex
                          "{0123ABCD-4567-89EF-FEDC+BA9876543210}",        // wrong separator
                          "{0123ABCD-4567-89EFF-EDC-BA9876543210}",        // dash moved
                          "{ 123ABCD-4567-89EF-FEDC-BA9876543210}",
                          "(0123ABCD-4567-89EF-FEDC-BA9876543210)"}) {
    TGUID out = sentinel;
    EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
    // Even text that goes wrong at its last character, such as a missing closing brace, must not
    // leave half-parsed fields in the output.
    EXPECT_EQ(out, sentinel) << bad;
  }
  EXPECT_THROW(StringToGUID("nope"), std::invalid_argument);
}

TEST(Guid, RandomAreVersion4AndDistinct) {
  std::unordered_set<TGUID, TGUIDHash> seen;
  std::set<TGUID> ordered;
  for (int i = 0; i < 1000; ++i) {
    TGUID g = NewGUID();
    EXPECT_EQ(g.D3 >> 12, 4);
    // The top two bits must be 10, the RFC 4122 variant, so the first byte lies between 0x80 and
    // 0xBF.
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    EXPECT_FALSE(g.IsEmpty());
    seen.insert(g);
    ordered.insert(g);
    EXPECT_EQ(StringToGUID(GUIDToString(g)), g);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // The hash set relies on hashing and equality, the ordered set on the less-than operator, so
  // both must tell the same 1000 values apart.
  EXPECT_EQ(ordered.size(), 1000u);
}

}  // namespace
}  // namespace mrl
