// Guards locale-free number text (Delphi general format, half-away rounding, strict parsing), local time conversion and text, and the half-to-even second.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Clock.h"
#include "platform/Numbers.h"

namespace mrl {
namespace {

// Runs tables of inputs through the number and clock helpers and compares each result exactly, as
// text, integer or double. Most loops add the row's input or expected text to the failure message,
// so a broken row can be found without a debugger. Text that should parse is checked with ASSERT
// before the optional is read, because reading an empty one is undefined. The clock tests share
// process-wide state: one swaps the clock through SetClock and must put it back, and those on
// local time hold only when the process runs in Moscow time.
TEST(FloatToStrInvariant, GeneralFormatTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {23.45, "23.45"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {1234567890.123456789, "1234567890.12346"},
      // Lower edge: fixed down to 0.0001, scientific below it.
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.0000999, "9.99E-5"},
      {0.00001, "1E-5"},
      {0.0000442615029219009, "4.42615029219009E-5"},
      {-0.00001, "-1E-5"},
      {1e-300, "1E-300"},
      // Upper edge: 15 integer digits stay fixed, 16 switch to scientific.
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1.5e20, "1.5E20"},
      {1e100, "1E100"},
      // Rounding to 15 digits can carry into a new exponent.
      {9999999999999999.0, "1E16"},
      {999999999999999.9, "1E15"},
      {0.9999999999999999, "1"},
      {100.0, "100"},
      {std::nan(""), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStrInvariant(c.v), c.text) << c.text;
}

TEST(FloatToStrShortest, RoundTrips) {
  // The set includes the smallest subnormal and the largest finite double. The comparison is
  // exact, so a digit too few in the text shows up as a different value.
  for (double v : {0.1, 1.0 / 3.0, -2.675, 1e20, 5e-324, 1.7976931348623157e308}) {
    auto back = TryParseDouble(FloatToStrShortest(v));
    ASSERT_TRUE(back.has_value()) << FloatToStrShortest(v);
    EXPECT_EQ(*back, v);
  }
  EXPECT_EQ(FloatToStrShortest(0.1), "0.1");
  EXPECT_EQ(FloatToStrShortest(std::nan("")), "NAN");
}

// Rounding works on the shortest decimal text, not on the stored binary value. The double for
// 1.005 lies slightly below 1.005, so rounding the binary value to two places would give 1.00,
// while the table wants 1.01. A carry may lengthen the integer part, as in 9.995 to 10.00.
TEST(FormatFixed, RoundsShortestDecimalHalfAwayFromZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int decimals;
    const char* text;
  } cases[] = {
      {23.45, 1, "23.5"},  // binary 23.449999... but written 23.45
      {2.675, 2, "2.68"},
      {1.005, 2, "1.01"},
      {-0.05, 1, "-0.1"},
      {-23.45, 1, "-23.5"},
      {0.5, 0, "1"},
      {-0.5, 0, "-1"},
      {1.5, 0, "2"},
      {2.5, 0, "3"},
      {0.04, 1, "0.0"},
      {-0.04, 1, "0.0"},  // no "-0.0"
      {9.995, 2, "10.00"},
      {99.96, 1, "100.0"},
      {0.0, 3, "0.000"},
      {12.0, 2, "12.00"},
      {123.456, 0, "123"},
      {1.25, 5, "1.25000"},
      {1e20, 2, "100000000000000000000.00"},
      {1.5e-7, 3, "0.000"},
      {0.00051, 3, "0.001"},
      {5e-324, 2, "0.00"},
      {3.14159, -1, "3"},  // negative count means none
      {std::nan(""), 2, "NAN"},
      {inf, 1, "INF"},
      {-inf, 1, "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed(c.v, c.decimals), c.text) << c.text;
}

// The results are doubles compared without tolerance, so each must be the very double that the
// decimal literal gives. Halves move away from zero on both sides: -2.5 becomes -3.
TEST(RoundHalfAway, MatchesFormatFixed) {
  EXPECT_EQ(RoundHalfAway(23.45, 1), 23.5);
  EXPECT_EQ(RoundHalfAway(2.675, 2), 2.68);
  EXPECT_EQ(RoundHalfAway(-0.05, 1), -0.1);
  EXPECT_EQ(RoundHalfAway(-2.5, 0), -3.0);
  EXPECT_TRUE(std::isnan(RoundHalfAway(std::nan(""), 1)));
}

// Underflow and overflow differ: 1e-400 is accepted as 0, while 1e400 is refused.
TEST(TryParseDouble, AcceptsOnlyInvariantNumbers) {
  struct Ok {
    const char* text;
    double v;
  } ok[] = {{"0", 0}, {"23.45", 23.45}, {"-0.5", -0.5}, {"+7", 7}, {".5", 0.5}, {"5.", 5},
            {"1E-5", 1e-5}, {"1.5e+20", 1.5e20}, {"-1e3", -1000}, {"1e-400", 0},
            {"1234567890.12346", 1234567890.12346}};
  for (const Ok& c : ok) {
    auto v = TryParseDouble(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.v) << c.text;
  }
  // Blanks around a number are refused, not trimmed. NAN and INF are refused too, although
  // FloatToStrInvariant writes them, so text of non-finite values does not parse back. The quotes
  // in the message make empty and blank inputs visible.
  for (const char* bad : {"", " ", " 1", "1 ", "1,5", "abc", "nan", "NAN", "inf", "-INF", "1e", "1e+",
                          "e5", ".", "-", "+-1", "--1", "0x10", "1.2.3", "1e400", "-1e400", "12a"})
    EXPECT_FALSE(TryParseDouble(bad).has_value()) << '"' << bad << '"';
}

// Hexadecimal text fills the 64 bits as a pattern, so sixteen F digits give -1, while decimal text
// is checked against the signed range. A sign may precede the prefix: -$10 is -16.
TEST(TryParseInt64, DelphiIntegerText) {
  struct Ok {
    const char* text;
    int64_t v;
  } ok[] = {{"0", 0}, {"42", 42}, {"-42", -42}, {"+42", 42}, {"$1F", 31}, {"0x1f", 31}, {"0X10", 16},
            {"-$10", -16}, {"9223372036854775807", std::numeric_limits<int64_t>::max()},
            {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
            {"$FFFFFFFFFFFFFFFF", -1}, {"$7FFFFFFFFFFFFFFF", std::numeric_limits<int64_t>::max()}};
  for (const Ok& c : ok) {
    auto v = TryParseInt64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.v) << c.text;
  }
  // A prefix or sign without digits fails. $10000000000000000 has 17 hexadecimal digits and needs
  // a 65th bit, so it fails instead of wrapping to 0.
  for (const char* bad : {"", " 1", "1 ", "-", "$", "0x", "1.0", "1e3", "abc", "$G", "9223372036854775808",
                          "-9223372036854775809", "$10000000000000000", "--1", "12a"})
    EXPECT_FALSE(TryParseInt64(bad).has_value()) << '"' << bad << '"';
}

// Stricter than the signed parser: no sign, not even a plus, and no hexadecimal prefix. The first
// refused number is one above the 64-bit maximum and must not wrap to 0.
TEST(TryParseUInt64, DecimalUpToMax) {
  EXPECT_EQ(TryParseUInt64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(TryParseUInt64("0"), 0u);
  for (const char* bad : {"", "18446744073709551616", "-1", "+1", "$10", "0x10", " 1"})
    EXPECT_FALSE(TryParseUInt64(bad).has_value()) << bad;
}

TEST(IntToStr, Extremes) {
  // The minimum has no positive counterpart in int64_t, so code that negates first and then prints
  // digits would overflow here.
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(UIntToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(Clock, SystemClockCountsWholeSeconds) {
  TSystemClock c;
  EXPECT_EQ(c.NowUnixMs() % 1000, 0);
  EXPECT_GT(c.NowUnixMs(), 1600000000000);
  // The first reading is stored before the second is taken, which fixes their order. Equality is
  // allowed because both may fall in the same millisecond.
  const int64_t a = c.MonotonicMs();
  EXPECT_GE(c.MonotonicMs(), a);
}

TEST(Clock, FakeClockReplacesProcessClock) {
  // The 123 ms are there to be dropped: NowUnixMs must report 1700000000000.
  TFakeClock fake(1700000000123);
  SetClock(&fake);
  EXPECT_EQ(NowUnixMs(), 1700000000000);
  fake.Advance(2000);
  EXPECT_EQ(Clock().NowUnixMs(), 1700000002000);
  // The fake lives on this test's stack, so the process clock has to be released before the test
  // returns, or later calls would use a dead object.
  SetClock(nullptr);
  EXPECT_NE(&Clock(), static_cast<IClock*>(&fake));
}

// The local text is of the second that holds the moment (before 1970 too);
// rounding to a second sends halves to the even one.
TEST(Clock, LocalTextAndHalfToEvenSeconds) {
  // The test programs run in Moscow time (UTC+3).
  const struct {
    // Milliseconds are dropped, not rounded: 1700000000999 still shows second 20. The last row is
    // 21:00 UTC on 14 March, which is already midnight of the 15th in Moscow.
    int64_t Ms;
    const char* Text;
  } texts[] = {
      {0, "01.01.1970 03:00:00"},
      {1700000000999, "15.11.2023 01:13:20"},
      {-1, "01.01.1970 02:59:59"},
      {1710450000000, "15.03.2024 00:00:00"},
  };
  for (const auto& t : texts) EXPECT_EQ(UnixMsToLocalText(t.Ms), t.Text) << t.Ms;
  const struct {
    // 500 goes down to 0 and 1500 up to 2, both even. Only exact halves follow that rule: 501
    // gives 1 and -1501 gives -2 because those are the nearest seconds.
    int64_t Ms, Seconds;
  } rounding[] = {{0, 0}, {499, 0}, {500, 0}, {501, 1}, {1500, 2}, {2500, 2}, {3500, 4}, {-500, 0}, {-1500, -2}, {-1501, -2}, {-2500, -2}};
  for (const auto& r : rounding) EXPECT_EQ(RoundMsToSeconds(r.Ms), r.Seconds) << r.Ms;
}

TEST(Clock, LocalTimeRoundTripInPinnedZone) {
  // Tests run with TZ=Europe/Moscow (UTC+3, no daylight saving since 2014).
  const int64_t ms = 1700000000000;  // 2023-11-14 22:13:20 UTC
  std::tm tm = UnixMsToLocalTm(ms);
  // std::tm counts years from 1900 and months from 0, so 123 and 10 mean November 2023.
  EXPECT_EQ(tm.tm_year, 123);
  EXPECT_EQ(tm.tm_mon, 10);
  EXPECT_EQ(tm.tm_mday, 15);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_min, 13);
  // The way back is exact only because ms is a whole second; std::tm has no field for
  // milliseconds.
  EXPECT_EQ(LocalTmToUnixMs(tm), ms);
  std::tm before = UnixMsToLocalTm(-1);  // just before the epoch floors to the previous second
  EXPECT_EQ(before.tm_year, 70);
  EXPECT_EQ(before.tm_hour, 2);
  EXPECT_EQ(before.tm_sec, 59);
}

}  // namespace
}  // namespace mrl
