// Guards the PCRE2 wrapper: groups by number and name, options, UTF-8 subjects, match lists, replace, errors.
#include "platform/Regex.h"

#include <gtest/gtest.h>

namespace mrl {
namespace {

// Runs patterns against fixed subjects and checks the text, byte position and groups of the
// results. A pattern is compiled when its TRegex is constructed, then used through Match, IsMatch,
// Matches or Replace. Outcomes fall into two kinds: finding nothing is an ordinary result that
// tests false, while a bad pattern, a bad group reference in a replacement or a search that runs
// out of bounds throws ERegexError.
TEST(RegexTest, NamedGroups) {
  TRegex re(R"(^TALVO-(?<type>\d{3})-(?<technumber>\d{8})$)");
  TRegexMatch m = re.Match("TALVO-123-00001234");
  ASSERT_TRUE(m);
  EXPECT_EQ(m.Group("type"), "123");
  EXPECT_EQ(m.Group("technumber"), "00001234");
  EXPECT_EQ(m.Group(0), "TALVO-123-00001234");
  EXPECT_EQ(m.Group(2), "00001234");
  // The whole match counts as group 0, so two named groups make three.
  EXPECT_EQ(m.GroupCount(), 3u);
  EXPECT_EQ(m.Group("nosuch"), "");
  // Asking a match for an unknown name or number gives empty text, whereas Replace throws for the
  // same mistake.
  EXPECT_EQ(m.Group(7), "");
  EXPECT_FALSE(re.Match("TALVO-123-0000123"));
  EXPECT_FALSE(re.IsMatch("TALVO-12-00001234"));

  // A group that did not take part is empty and says so.
  TRegex opt(R"((?<a>x)?(?<b>y))");
  TRegexMatch o = opt.Match("y");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o.GroupMatched(1));
  EXPECT_EQ(o.Group("a"), "");
  EXPECT_EQ(o.Group("b"), "y");
}

TEST(RegexTest, OptionsAndUnicodeSubjects) {
  struct Case {
    const char* pattern;
    TRegexOptions options;
    const char* subject;
    bool match;
    const char* whole;
  };
  const Case cases[] = {
      {"^ива-6", {.caseless = true}, "ИВА-6Н-Д", true, "ИВА-6"},
      {"^ива-6", {}, "ИВА-6Н-Д", false, ""},
      {"talvo", {.caseless = true}, "TalVo", true, "TalVo"},
      {R"(^\w+$)", {}, "Термогигрометр", true, "Термогигрометр"},  // \w knows Cyrillic
      {R"(\bмир\b)", {}, "Привет, мир!", true, "мир"},
      {"^.{3}$", {}, "ёжи", true, "ёжи"},  // a dot is a character, not a byte
      {"^b$", {}, "a\nb\nc", false, ""},
      {"^b$", {.multiline = true}, "a\nb\nc", true, "b"},
      {"a.b", {}, "a\nb", false, ""},
      {"a.b", {.dotAll = true}, "a\nb", true, "a\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    TRegexMatch m = TRegex(c.pattern, c.options).Match(c.subject);
    EXPECT_EQ(m.Success(), c.match);
    EXPECT_EQ(m.Group(0), c.whole);
  }

  TRegexMatch m = TRegex("мир").Match("Привет, мир");
  // Six Cyrillic letters of two bytes each, a comma and a space come to 14; the three letters
  // found take 6.
  EXPECT_EQ(m.Position(), 14u);  // bytes
  EXPECT_EQ(m.Length(), 6u);
}

TEST(RegexTest, MatchFromAnOffset) {
  TRegex re(R"(\d+)");
  EXPECT_EQ(re.Match("12 345", 2).Group(0), "345");
  EXPECT_EQ(re.Match("12 345", 2).Position(), 3u);
  EXPECT_FALSE(re.Match("12 345", 6));
  EXPECT_FALSE(re.Match("12 345", 100));
  // An offset equal to the length is still a valid start, since a pattern may match emptily at the
  // end. An offset past the end, like 100 above, just finds nothing.
  EXPECT_TRUE(TRegex("$").Match("ab", 2));
  // A start inside a character moves on to the next whole one.
  TRegexMatch inside = TRegex(".").Match("ёж", 1);
  EXPECT_EQ(inside.Position(), 2u);
  EXPECT_EQ(inside.Group(0), "ж");
}

TEST(RegexTest, RunawayBacktrackingIsAnErrorNotAnAnswer) {
  // The nested repeats can split 40 letters in a huge number of ways, and the final b makes each
  // of them fail. PCRE2 gives up at its match limit, which must not be reported as "no match".
  TRegex re("(a+)+$");
  EXPECT_THROW(re.IsMatch(std::string(40, 'a') + "b"), ERegexError);
}

TEST(RegexTest, MatchesStepOverEmptyMatches) {
  auto all = [](const char* pattern, std::string_view subject) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (const TRegexMatch& m : TRegex(pattern).Matches(subject)) out.emplace_back(m.Position(), m.Group(0));
    return out;
  };
  using V = std::vector<std::pair<std::size_t, std::string>>;
  EXPECT_EQ(all("X\\d+", "X1+X23*2-X"), (V{{0, "X1"}, {3, "X23"}}));
  // After an empty match the search has to move on by a character, or it would find the same place
  // forever. Here that gives an empty match at 0, "x" at 1, then empty ones at 2 and 3.
  EXPECT_EQ(all("x*", "axb"), (V{{0, ""}, {1, "x"}, {2, ""}, {3, ""}}));
  EXPECT_EQ(all("", "ёж"), (V{{0, ""}, {2, ""}, {4, ""}}));  // whole characters
  EXPECT_EQ(all("a|", "baa"), (V{{0, ""}, {1, "a"}, {2, "a"}, {3, ""}}));
  EXPECT_EQ(all("\\d", ""), V{});
  EXPECT_EQ(all("", ""), (V{{0, ""}}));

  // Each match keeps its own groups.
  auto ms = TRegex(R"((?<k>\w+)=(?<v>\d+))").Matches("a=1; бэ=22");
  // The TRegex was a temporary and is gone by now, so the matches must not depend on it.
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1].Group("k"), "бэ");
  EXPECT_EQ(ms[1].Group("v"), "22");
  EXPECT_EQ(ms[0].Group("v"), "1");
}

TEST(RegexTest, ReplaceWithGroups) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* result;
  };
  const Case cases[] = {
      {R"(X\d+)", "X1+X23*2", R"(Squire.V["$&"])", R"(Squire.V["X1"]+Squire.V["X23"]*2)"},
      {R"((?<type>\d{3})-(\d{8}))", "TALVO-123-00001234", "$2/${type}/${1}/$0", "TALVO-00001234/123/123/123-00001234"},
      {"(a)|b", "ab", "[$1]", "[a][]"},  // a group that did not take part is empty
      {"x*", "axb", "-", "-a--b-"},
      {"о", "молоко", "0", "м0л0к0"},
      {"c", "abc", "$$&\\1", "ab$&\\1"},  // $$ is a dollar; backslashes stay
      {"z", "abc", "$1", "abc"},            // no match, nothing to refer to
  };
  // In the "x*" row, the empty match at 0 gives a dash, a is copied, x becomes a dash, the empty
  // match at 2 adds another, b is copied and the end adds the last: "-a--b-".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(TRegex(c.pattern).Replace(c.subject, c.replacement), c.result);
  }
  // A long result grows the output buffer.
  std::string many(5000, 'a');
  EXPECT_EQ(TRegex("a").Replace(many, "bcd").size(), 15000u);

  EXPECT_THROW(TRegex("(a)").Replace("a", "$2"), ERegexError);
  EXPECT_THROW(TRegex("(a)").Replace("a", "${nosuch}"), ERegexError);
}

TEST(RegexTest, InvalidUtf8SubjectMatchesOnlyInItsValidParts) {
  // Bytes 2, 3 and 9 are invalid, which leaves seven characters: a, b and the five of TALVO,
  // starting at byte 4.
  const std::string subject = "ab\xFF\xFETALVO\xC3";
  TRegex word("[A-Z]+");
  EXPECT_EQ(word.Match(subject).Group(0), "TALVO");
  // Neither a dot nor an anchored pattern may reach across the invalid bytes, so these two
  // patterns fail.
  EXPECT_FALSE(TRegex("^.*$").IsMatch(subject));
  EXPECT_FALSE(TRegex("b.T").IsMatch(subject));
  auto any = TRegex(".").Matches(subject);
  ASSERT_EQ(any.size(), 7u);
  EXPECT_EQ(any[2].Position(), 4u);
  // Invalid bytes are copied to the result unchanged.
  EXPECT_EQ(TRegex(".").Replace(subject, "-"), "--\xFF\xFE-----\xC3");
  EXPECT_FALSE(TRegex("b").Match(subject, 3));  // start inside the invalid bytes
}

TEST(RegexTest, BadPatternNamesTheOffset) {
  struct Case {
    std::string pattern;
    const char* offset;
  };
  // Offsets count bytes from 0. "(abc" fails at 4, the end of the pattern, where the bracket is
  // still open; "ok\xFF" fails at 2, the bad byte itself.
  const Case cases[] = {
      {"(abc", "at offset 4"},
      {"ab[", "at offset 3"},
      {"a{2,1}", "at offset 5"},
      {"(?<n>a)(?<n>b)", "at offset 12"},
      {"ok\xFF", "at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      TRegex re(c.pattern);
      ADD_FAILURE() << "compiled";
    } catch (const ERegexError& e) {
      EXPECT_NE(std::string(e.what()).find(c.offset), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace mrl
