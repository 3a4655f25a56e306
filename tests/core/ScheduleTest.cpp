// Timetable rules: when each kind fires next, the period it covers, its texts, order and INI keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/IniFiles.h"
#include "core/Schedule.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using P = TSchedulePeriodicity;

// Checks the timetable rules with tables of cases: Rule builds an active schedule, the schedule is
// asked for its next moment, and Text turns the answer into a readable wall time for comparison.
// Some tests pass the current moment to Next themselves; those on TClockFixture set a fake process
// clock in UTC and see it through the local zone, Moscow unless ScheduleDST switches it to Berlin.
// The later tests cover period lengths, descriptions, sorting, and saving and loading through an
// in-memory INI file. Texts are in Russian except where ScheduleTexts turns on English, and its
// TearDown switches them back.
TSchedule Rule(P periodicity, TDateTime dayTime, int weekDay = 1, int monthDay = 1) {
  TSchedule s;
  s.Active = true;
  s.Periodicity = periodicity;
  s.DayTime = dayTime;
  s.WeekDay = weekDay;
  s.MonthDay = monthDay;
  return s;
}

// The time fields default to zero, so a table row can stop at the day, as in {2024, 5, 6} for
// midnight.
struct TWall {
  int Year, Month, Day, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// EncodeDateTime throws on a date that does not exist, so a mistyped table row fails instead of
// sliding to another day.
TDateTime At(const TWall& w) {
  return EncodeDateTime(w.Year, w.Month, w.Day, w.Hour, w.Minute, w.Second, w.Millisecond);
}

std::string Text(TDateTime v) {
  // Must come before the decoding, because DecodeDateTime throws out_of_range for NoDateTime. The
  // word "none" is also what the tables expect when a rule never fires.
  if (IsNoDateTime(v)) return "none";
  const TDateTimeParts p = DecodeDateTime(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second, p.Millisecond);
  return buf;
}

// struct tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2. timegm
// reads the fields as UTC whatever TZ says, where mktime would apply the local zone and spoil the
// daylight-saving cases.
int64_t UtcMs(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// Puts the process clock at a given Unix time for one test.
class TClockFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  // The process clock holds a pointer to clock_, which dies with the fixture, so the override has
  // to go before the next test runs.
  void TearDown() override { SetClock(nullptr); }
  TFakeClock clock_;
};

TEST(ScheduleCalendar, DayCountMatchesTheDelphiEpoch) {
  // The whole part counts days from 1899-12-30 and the fraction is the share of the day, so noon
  // on 2024-02-29 is 45351.5. Whole and half days are exact in a double, which is why plain
  // equality works here.
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDateTime(2023, 3, 15), 45000.0);
  EXPECT_EQ(EncodeDateTime(2024, 2, 29, 12), 45351.5);
  // Weekdays run from 1 for Monday to 7 for Sunday, the same numbers that WeekDay uses in a rule.
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(2024, 1, 1)).DayOfWeek, 1);  // a Monday
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(2024, 3, 31)).DayOfWeek, 7);
  // The last millisecond of a day must not round up to the next midnight on its way through the
  // double.
  EXPECT_EQ(Text(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999)), "2024-12-31 23:59:59.999");
  // Before the epoch the fraction still counts forward from midnight.
  EXPECT_EQ(Text(-1.25), "1899-12-29 06:00:00.000");
  // The century rule: 1900 divides by 100 but not by 400 and has no leap day, while 2000 divides
  // by 400 and has one.
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  // An impossible date is refused, not rolled over to 1 March.
  EXPECT_THROW(EncodeDateTime(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(DecodeDateTime(NoDateTime), std::out_of_range);
}

struct TNextCase {
  const char* Name;
  TSchedule Rule;
  TWall Now;
  std::optional<TWall> Expected;  // nullopt: none
};

// Each kind reads only its own part of DayTime. A minutely rule set to 13:07:45.500 fires at
// second 45 of each minute, and an hourly one set to 00:20:30 fires at minute 20, second 0. A
// daily rule uses the time of day down to the millisecond and drops any date part, so 45000 + 8/24
// means 08:00.
TEST(ScheduleNext, FiresAtTheFirstMatchingMomentAtOrAfterNow) {
  // Used by the daily rows and by the rows that can never fire. The current moment itself counts:
  // at 08:00:00.000 the answer is the same day, one millisecond later it is the next day. A
  // weekday outside 1 to 7, a month day outside 1 to 32 or an unknown kind gives no moment at all.
  const TDateTime t0800 = EncodeTime(8, 0);
  // Used by weekly rows and by monthly rows with a fixed day. A month that lacks the day is
  // skipped, not shortened: day 31 asked on 10 April gives 31 May, and day 30 asked on 31 January
  // gives 30 March even in a leap year.
  const TDateTime t0830 = EncodeTime(8, 30);
  // Goes with month day 32, which stands for the last day of whatever month it is. No month is
  // skipped then: from 31 January 2023 at 23:00 the next moment is 28 February at 22:00.
  const TDateTime t2200 = EncodeTime(22, 0);
  // clang-format off
  const TNextCase cases[] = {
      {"daily at the very moment", Rule(P::Daily, t0800), {2024, 5, 6, 8}, TWall{2024, 5, 6, 8}},
      {"daily one ms later", Rule(P::Daily, t0800), {2024, 5, 6, 8, 0, 0, 1}, TWall{2024, 5, 7, 8}},
      {"daily before", Rule(P::Daily, t0800), {2024, 5, 6, 7, 59, 59}, TWall{2024, 5, 6, 8}},
      {"daily over the year end", Rule(P::Daily, t0800), {2023, 12, 31, 9}, TWall{2024, 1, 1, 8}},
      {"daily keeps seconds and ms", Rule(P::Daily, EncodeTime(8, 0, 5, 250)), {2024, 5, 6, 8},
       TWall{2024, 5, 6, 8, 0, 5, 250}},
      {"daily time from a date-time", Rule(P::Daily, 45000 + 8.0 / 24), {2024, 5, 6, 9},
       TWall{2024, 5, 7, 8}},

      {"minutely later second", Rule(P::Minutely, EncodeTime(0, 0, 45)), {2024, 5, 6, 10, 15, 50},
       TWall{2024, 5, 6, 10, 16, 45}},
      {"minutely earlier second", Rule(P::Minutely, EncodeTime(0, 0, 45)), {2024, 5, 6, 10, 15, 30},
       TWall{2024, 5, 6, 10, 15, 45}},
      {"minutely only seconds count", Rule(P::Minutely, EncodeTime(13, 7, 45, 500)), {2024, 5, 6, 10, 15, 30},
       TWall{2024, 5, 6, 10, 15, 45}},
      {"minutely over a leap day", Rule(P::Minutely, EncodeTime(0, 0, 45)), {2024, 2, 29, 23, 59, 50},
       TWall{2024, 3, 1, 0, 0, 45}},

      {"hourly later minute", Rule(P::Hourly, EncodeTime(0, 20)), {2024, 5, 6, 10, 25},
       TWall{2024, 5, 6, 11, 20}},
      {"hourly earlier minute", Rule(P::Hourly, EncodeTime(0, 20, 30)), {2024, 5, 6, 10, 15},
       TWall{2024, 5, 6, 10, 20}},
      {"hourly over the year end", Rule(P::Hourly, EncodeTime(0, 20)), {2024, 12, 31, 23, 25},
       TWall{2025, 1, 1, 0, 20}},

      // 2024-05-06 is a Monday, 2024-05-08 a Wednesday, 2024-05-10 a Friday.
      {"weekly Wed from Fri", Rule(P::Weekly, EncodeTime(10, 0), 3), {2024, 5, 10, 12},
       TWall{2024, 5, 15, 10}},
      {"weekly Wed on Wed later", Rule(P::Weekly, EncodeTime(10, 0), 3), {2024, 5, 8, 11},
       TWall{2024, 5, 15, 10}},
      {"weekly Wed on Wed earlier", Rule(P::Weekly, EncodeTime(10, 0), 3), {2024, 5, 8, 9},
       TWall{2024, 5, 8, 10}},
      {"weekly Wed from Mon", Rule(P::Weekly, EncodeTime(10, 0), 3), {2024, 5, 6, 23}, TWall{2024, 5, 8, 10}},
      {"weekly Mon from Sun", Rule(P::Weekly, t0830, 1), {2024, 5, 12, 9}, TWall{2024, 5, 13, 8, 30}},
      {"weekly Sun from Mon", Rule(P::Weekly, t0830, 7), {2024, 5, 6, 9}, TWall{2024, 5, 12, 8, 30}},
      {"weekly wraps the year", Rule(P::Weekly, t0830, 2), {2024, 12, 30, 9}, TWall{2024, 12, 31, 8, 30}},
      {"weekly wraps the year 2", Rule(P::Weekly, t0830, 1), {2024, 12, 31, 9}, TWall{2025, 1, 6, 8, 30}},

      {"monthly 31 from April", Rule(P::Monthly, t0830, 1, 31), {2024, 4, 10}, TWall{2024, 5, 31, 8, 30}},
      {"monthly 30 skips Feb", Rule(P::Monthly, t0830, 1, 30), {2023, 1, 31}, TWall{2023, 3, 30, 8, 30}},
      {"monthly 30 skips leap Feb", Rule(P::Monthly, t0830, 1, 30), {2024, 1, 31}, TWall{2024, 3, 30, 8, 30}},
      {"monthly 29 non-leap", Rule(P::Monthly, t0830, 1, 29), {2023, 1, 31}, TWall{2023, 3, 29, 8, 30}},
      {"monthly 29 leap", Rule(P::Monthly, t0830, 1, 29), {2024, 1, 31}, TWall{2024, 2, 29, 8, 30}},
      {"monthly 29 from Feb 10 non-leap", Rule(P::Monthly, t0830, 1, 29), {2023, 2, 10},
       TWall{2023, 3, 29, 8, 30}},
      {"monthly 31 from Feb 5", Rule(P::Monthly, t0830, 1, 31), {2024, 2, 5}, TWall{2024, 3, 31, 8, 30}},
      {"monthly 31 from Nov 30", Rule(P::Monthly, t0830, 1, 31), {2024, 11, 30, 23},
       TWall{2024, 12, 31, 8, 30}},
      {"monthly 31 on Dec 31 later", Rule(P::Monthly, t0830, 1, 31), {2024, 12, 31, 9},
       TWall{2025, 1, 31, 8, 30}},
      {"monthly 31 on Mar 31 later", Rule(P::Monthly, t0830, 1, 31), {2024, 3, 31, 9},
       TWall{2024, 5, 31, 8, 30}},
      {"monthly 15 same day later", Rule(P::Monthly, t0830, 1, 15), {2024, 3, 15, 9},
       TWall{2024, 4, 15, 8, 30}},
      {"monthly 15 same day earlier", Rule(P::Monthly, t0830, 1, 15), {2024, 3, 15, 8},
       TWall{2024, 3, 15, 8, 30}},
      {"monthly 1 over the year end", Rule(P::Monthly, t0830, 1, 1), {2024, 12, 2}, TWall{2025, 1, 1, 8, 30}},

      {"last day same day earlier", Rule(P::Monthly, t2200, 1, 32), {2024, 3, 31, 21},
       TWall{2024, 3, 31, 22}},
      {"last day same day later", Rule(P::Monthly, t2200, 1, 32), {2024, 3, 31, 23}, TWall{2024, 4, 30, 22}},
      {"last day leap Feb", Rule(P::Monthly, t2200, 1, 32), {2024, 2, 10}, TWall{2024, 2, 29, 22}},
      {"last day non-leap Feb", Rule(P::Monthly, t2200, 1, 32), {2023, 2, 10}, TWall{2023, 2, 28, 22}},
      {"last day 1900 Feb", Rule(P::Monthly, t2200, 1, 32), {1900, 2, 1}, TWall{1900, 2, 28, 22}},
      {"last day 2000 Feb", Rule(P::Monthly, t2200, 1, 32), {2000, 2, 1}, TWall{2000, 2, 29, 22}},
      {"last day from Feb 29 later", Rule(P::Monthly, t2200, 1, 32), {2024, 2, 29, 23},
       TWall{2024, 3, 31, 22}},
      {"last day over the year end", Rule(P::Monthly, t2200, 1, 32), {2023, 12, 31, 23},
       TWall{2024, 1, 31, 22}},
      {"last day from Jan 31 later", Rule(P::Monthly, t2200, 1, 32), {2023, 1, 31, 23},
       TWall{2023, 2, 28, 22}},

      {"unknown periodicity", Rule(static_cast<P>(7), t0800), {2024, 5, 6}, std::nullopt},
      {"weekday 0", Rule(P::Weekly, t0800, 0), {2024, 5, 6}, std::nullopt},
      {"weekday 8", Rule(P::Weekly, t0800, 8), {2024, 5, 6}, std::nullopt},
      {"month day 0", Rule(P::Monthly, t0800, 1, 0), {2024, 5, 6}, std::nullopt},
      {"month day 33", Rule(P::Monthly, t0800, 1, 33), {2024, 5, 6}, std::nullopt},
  };
  // clang-format on
  for (const TNextCase& c : cases) {
    // Comparing texts lets a missing moment and a real one share one check, and cuts off double
    // noise below a millisecond.
    EXPECT_EQ(Text(c.Rule.Next(At(c.Now))), c.Expected ? Text(At(*c.Expected)) : "none") << c.Name;
  }
  // The same rule fires when active, so the flag alone must silence it.
  TSchedule inactive = Rule(P::Daily, t0800);
  inactive.Active = false;
  EXPECT_TRUE(IsNoDateTime(inactive.Next(At({2024, 5, 6}))));
  // A new schedule has no upcoming moment until SetNextUpcoming or loading works one out.
  EXPECT_TRUE(IsNoDateTime(TSchedule().Upcoming));
}

TEST_F(TClockFixture, NextAndUpcomingFollowTheProcessClockInLocalTime) {
  // TZ is Europe/Moscow (UTC+3): 18:00 UTC is 21:00 local.
  clock_.Set(UtcMs(2024, 3, 31, 18, 0, 0));
  TSchedule s = Rule(P::Monthly, EncodeTime(22, 0), 1, 32);
  // Without an argument Next takes the current moment from the process clock, converted to local
  // time.
  EXPECT_EQ(Text(s.Next()), "2024-03-31 22:00:00.000");
  s.SetNextUpcoming();
  EXPECT_EQ(Text(s.Upcoming), "2024-03-31 22:00:00.000");
  // Upcoming is a local wall time, so turning it into Unix time takes off the three hours: 22:00
  // becomes 19:00 UTC.
  EXPECT_EQ(DateTimeToUnixMs(s.Upcoming), UtcMs(2024, 3, 31, 19, 0, 0));
  EXPECT_EQ(Text(NowDateTime()), "2024-03-31 21:00:00.000");

  TSchedule copy;
  // Assign carries over the computed Upcoming along with the rule's own fields, so the copy needs
  // no new calculation.
  copy.Assign(s);
  EXPECT_EQ(Text(copy.Upcoming), Text(s.Upcoming));
  EXPECT_EQ(copy.MonthDay, 32);
  EXPECT_EQ(copy.Periodicity, P::Monthly);
  EXPECT_TRUE(copy.Active);

  TSchedule inactive = Rule(P::Daily, EncodeTime(8, 0));
  inactive.Active = false;
  TSchedule daily = Rule(P::Daily, EncodeTime(23, 30));
  // The earliest moment wins: 22:00 from the monthly rule beats 23:30 from the daily one. Null and
  // inactive entries are passed over, and a list with nothing else in it gives no moment.
  EXPECT_EQ(Text(SchedulesNext({&inactive, nullptr, &s, &daily})), "2024-03-31 22:00:00.000");
  EXPECT_EQ(Text(SchedulesNext({&inactive, nullptr})), "none");
  EXPECT_EQ(Text(SchedulesNext(TScheduleList{})), "none");
}

// Schedules hold wall-clock times; only the conversion to Unix time sees the
// daylight-saving change.
class ScheduleDST : public TClockFixture {
 protected:
  void SetUp() override {
    TClockFixture::SetUp();
    // Copied into a string before setenv, which may overwrite or release the text that getenv
    // points to.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ value; the conversions in the test depend on it.
    tzset();
  }
  void TearDown() override {
    // An empty saved_ means TZ was not set at all, which is restored by removing the variable and
    // not by setting it to an empty text.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    TClockFixture::TearDown();
  }
  std::optional<std::string> saved_;
};

// The next moment is found on the wall clock alone. At 00:45 UTC on the autumn day it is 02:45
// summer time, so an hourly rule for minute 30 gives 03:30, passing over the second 02:30. In
// spring, 01:59:59 gives 02:30, a time the clocks jump across.
TEST_F(ScheduleDST, WallClockRulesAcrossBerlinChanges) {
  // 2024-03-31 01:00 UTC: 02:00 CET becomes 03:00 CEST.
  // 2024-10-27 01:00 UTC: 03:00 CEST becomes 02:00 CET.
  struct TCase {
    const char* Name;
    int64_t NowUtc;
    TSchedule Rule;
    const char* ExpectedWall;
    std::optional<int64_t> ExpectedUtc;  // nullopt: the wall time does not exist or exists twice
  };
  const TCase cases[] = {
      {"daily over spring", UtcMs(2024, 3, 30, 12, 0, 0), Rule(P::Daily, EncodeTime(12, 0)),
       "2024-03-31 12:00:00.000", UtcMs(2024, 3, 31, 10, 0, 0)},
      {"hourly into the gap", UtcMs(2024, 3, 31, 0, 59, 59), Rule(P::Hourly, EncodeTime(0, 30)),
       "2024-03-31 02:30:00.000", std::nullopt},
      {"minutely after the gap", UtcMs(2024, 3, 31, 1, 0, 0), Rule(P::Minutely, 0), "2024-03-31 03:00:00.000",
       UtcMs(2024, 3, 31, 1, 0, 0)},
      {"weekly over spring", UtcMs(2024, 3, 29, 11, 0, 0), Rule(P::Weekly, EncodeTime(9, 0), 1),
       "2024-04-01 09:00:00.000", UtcMs(2024, 4, 1, 7, 0, 0)},
      {"last day over spring", UtcMs(2024, 3, 15, 11, 0, 0), Rule(P::Monthly, EncodeTime(22, 0), 1, 32),
       "2024-03-31 22:00:00.000", UtcMs(2024, 3, 31, 20, 0, 0)},
      {"daily over autumn", UtcMs(2024, 10, 26, 11, 0, 0), Rule(P::Daily, EncodeTime(12, 0)),
       "2024-10-27 12:00:00.000", UtcMs(2024, 10, 27, 11, 0, 0)},
      {"hourly first pass", UtcMs(2024, 10, 27, 0, 45, 0), Rule(P::Hourly, EncodeTime(0, 30)),
       "2024-10-27 03:30:00.000", UtcMs(2024, 10, 27, 2, 30, 0)},
      {"hourly second pass", UtcMs(2024, 10, 27, 1, 15, 0), Rule(P::Hourly, EncodeTime(0, 30)),
       "2024-10-27 02:30:00.000", std::nullopt},
  };
  for (const TCase& c : cases) {
    clock_.Set(c.NowUtc);
    const TDateTime next = c.Rule.Next();
    EXPECT_EQ(Text(next), c.ExpectedWall) << c.Name;
    // A wall time that is missing or doubled has no single Unix time to check, so such rows test
    // only the text.
    if (c.ExpectedUtc) {
      EXPECT_EQ(DateTimeToUnixMs(next), *c.ExpectedUtc) << c.Name;
    }
  }
  // These two moments are one second apart in UTC, yet the local clock moves on by an hour and a
  // second.
  EXPECT_EQ(Text(UnixMsToDateTime(UtcMs(2024, 3, 31, 0, 59, 59))), "2024-03-31 01:59:59.000");
  EXPECT_EQ(Text(UnixMsToDateTime(UtcMs(2024, 3, 31, 1, 0, 0))), "2024-03-31 03:00:00.000");
}

// The four shorter kinds have a fixed length and need no Upcoming. A monthly period is measured
// back from Upcoming: 15 February looks back to 15 January, 31 days or 2678400 seconds, and the
// last day of February 2024 looks back to 31 January, 29 days or 2505600. Without an Upcoming, or
// with a month day out of range, the length is 0.
TEST(ScheduleSeconds, PeriodLengthPerKind) {
  struct TCase {
    TSchedule Rule;
    TDateTime Upcoming;
    uint32_t Expected;
  };
  const TDateTime t = EncodeTime(18, 0);
  const TCase cases[] = {
      {Rule(P::Minutely, t), NoDateTime, 60},
      {Rule(P::Hourly, t), NoDateTime, 3600},
      {Rule(P::Daily, t), NoDateTime, 86400},
      {Rule(P::Weekly, t), NoDateTime, 604800},
      {Rule(P::Monthly, t, 1, 15), EncodeDateTime(2024, 2, 15, 18), 2678400},
      {Rule(P::Monthly, t, 1, 32), EncodeDateTime(2024, 2, 29, 18), 2505600},
      {Rule(P::Monthly, t, 1, 32), EncodeDateTime(2023, 2, 28, 18), 2419200},
      {Rule(P::Monthly, t, 1, 32), EncodeDateTime(2024, 4, 30, 18), 2592000},
      {Rule(P::Monthly, t, 1, 32), EncodeDateTime(2024, 1, 31, 18), 2678400},
      {Rule(P::Monthly, t, 1, 32), NoDateTime, 0},
      {Rule(P::Monthly, t, 1, 40), EncodeDateTime(2024, 1, 31, 18), 0},
      {Rule(static_cast<P>(9), t), NoDateTime, 0},
  };
  for (const TCase& c : cases) {
    // Works on a copy because the table is const and Upcoming has to be filled in per row.
    TSchedule s = c.Rule;
    s.Upcoming = c.Upcoming;
    EXPECT_EQ(s.Seconds(), c.Expected) << static_cast<int>(s.Periodicity) << " " << Text(c.Upcoming);
  }
}

class ScheduleTexts : public ::testing::Test {
 protected:
  void SetUp() override { TLanguageManager::GetInstance().SetEnglishLanguage(); }
  // The language is shared by the whole process, and the sorting test expects Russian day names
  // without setting them itself.
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

TEST_F(ScheduleTexts, DescriptionsInEnglish) {
  struct TCase {
    TSchedule Rule;
    const char* Description;
    const char* Brief;
  };
  // Parts that a kind ignores are shown as XX or left out, and seconds are cut, not rounded:
  // 08:30:59 reads 08:30.
  const TCase cases[] = {
      {Rule(P::Minutely, EncodeTime(7, 40, 5)), "Minutely, XX:XX:05", "XX:XX:05"},
      {Rule(P::Hourly, EncodeTime(7, 30, 59)), "Hourly, XX:30", "XX:30"},
      {Rule(P::Daily, EncodeTime(8, 30, 59)), "Daily, 08:30", "08:30"},
      {Rule(P::Weekly, EncodeTime(8, 30), 1), "Mon, 08:30", "Mon (08:30)"},
      {Rule(P::Weekly, EncodeTime(23, 5), 7), "Sun, 23:05", "Sun (23:05)"},
      {Rule(P::Monthly, EncodeTime(18, 0), 1, 32), "Last day of the month, 18:00", "last day (18:00)"},
      {Rule(P::Monthly, EncodeTime(8, 30), 1, 15), "15 month day, 08:30", "15 (08:30)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Rule.Description(), c.Description);
    EXPECT_EQ(c.Rule.BriefDescription(), c.Brief);
  }

  TScheduleList list;
  EXPECT_EQ(SchedulesBriefDescription(list), "Schedule not set");
  EXPECT_EQ(SchedulesTotalEventsText(list), "");
  list.push_back(std::make_unique<TSchedule>(Rule(P::Daily, EncodeTime(8, 0))));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Weekly, EncodeTime(9, 0), 1)));
  // The list texts skip an inactive rule, so three entries give two descriptions and a total of 2.
  list.back()->Active = false;
  list.push_back(std::make_unique<TSchedule>(Rule(P::Monthly, EncodeTime(18, 0), 1, 32)));
  EXPECT_EQ(SchedulesBriefDescription(list), "08:00, last day (18:00)");
  EXPECT_EQ(SchedulesTotalEventsText(list), "Total events: 2");
  for (auto& s : list) s->Active = false;
  // Rules that are all inactive give an empty text, unlike the empty list above, which says that
  // no schedule is set.
  EXPECT_EQ(SchedulesBriefDescription(list), "");

  // Texts are looked up at the moment of the call, so the switch takes effect at once.
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(Rule(P::Daily, EncodeTime(8, 30)).Description(), "Ежедневно, 08:30");
  EXPECT_EQ(Rule(P::Monthly, EncodeTime(18, 0), 1, 32).BriefDescription(), "посл. (18:00)");
  // The name table starts at 0 with Monday while WeekDay starts at 1, so index 2 is Wednesday,
  // WeekDay 3.
  EXPECT_EQ(LoadResString(*ShortWeekDayNames[2]), "Ср");
}

TEST(ScheduleOrder, EditorsSortByKindThenFields) {
  TScheduleList list;
  list.push_back(std::make_unique<TSchedule>(Rule(P::Monthly, EncodeTime(1, 0), 1, 32)));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Monthly, EncodeTime(9, 0), 1, 5)));
  list.push_back(nullptr);
  list.push_back(std::make_unique<TSchedule>(Rule(P::Minutely, EncodeTime(0, 0, 10))));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Hourly, EncodeTime(3, 10))));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Weekly, EncodeTime(7, 0), 2)));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Daily, EncodeTime(7, 0))));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Weekly, EncodeTime(6, 0), 2)));
  list.push_back(std::make_unique<TSchedule>(Rule(P::Hourly, EncodeTime(22, 5))));  // minute 5 sorts first
  list.push_back(std::make_unique<TSchedule>(Rule(P::Monthly, EncodeTime(8, 0), 1, 5)));
  list.push_back(nullptr);
  // Kinds go from minutely to monthly. Hourly rules then sort by minute alone, so 22:05 comes
  // before 03:10; weekly and monthly ones sort by day and then time, with the last day, 32, after
  // day 5. The list holds null entries, so the comparer must order those too.
  std::sort(list.begin(), list.end(), ScheduleComparer());

  std::string order;
  // A null entry prints as a dash, which makes its place in the order visible.
  for (const auto& s : list) order += (s ? s->BriefDescription() : std::string("-")) + " ";
  EXPECT_EQ(order, "XX:XX:10 XX:05 XX:10 07:00 Вт (06:00) Вт (07:00) 5 (08:00) 5 (09:00) посл. (01:00) - - ");

  const TSchedule a = Rule(P::Minutely, EncodeTime(0, 0, 10));
  const TSchedule b = Rule(P::Minutely, EncodeTime(0, 0, 50));
  // Seconds do not take part in the comparison, so minutely rules tie and std::sort may leave them
  // in either order.
  EXPECT_EQ(ScheduleComparer().Compare(&a, &b), 0);
  EXPECT_EQ(ScheduleComparer().Compare(nullptr, nullptr), 0);
  // Null counts as greater than a rule, which sends empty entries to the end.
  EXPECT_GT(ScheduleComparer().Compare(nullptr, &a), 0);
}

TEST_F(TClockFixture, IniRoundTripIsByteExactForEveryKind) {
  clock_.Set(UtcMs(2024, 5, 6, 9, 0, 0));  // 12:00 local
  TScheduleList rules;
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Minutely, EncodeTime(0, 0, 5))));
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Hourly, EncodeTime(0, 30))));
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Daily, EncodeTime(8, 30))));
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Weekly, EncodeTime(17, 45, 30, 125), 7)));
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Monthly, EncodeTime(8, 30), 1, 15)));
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Monthly, EncodeTime(18, 0), 1, 32)));
  rules.push_back(std::make_unique<TSchedule>(Rule(P::Daily, 0)));
  rules.back()->Active = false;
  // Values outside the valid ranges, and a time with a date part, must pass through the file
  // unchanged, not be clamped or dropped.
  rules.push_back(std::make_unique<TSchedule>(Rule(static_cast<P>(200), 45000.5, 9, 40)));

  TMemIniFile first;
  // The index becomes the suffix of each key, as in ScheduleActive2. Numbering has to run from 0
  // without a gap, because loading stops at the first missing index.
  for (std::size_t i = 0; i < rules.size(); ++i)
    rules[i]->SaveSchedule(first, "Autoreport0", "Schedule", static_cast<int>(i));
  const std::string text = first.GetText();
  // 08:30 is 8.5/24 of a day, written with 15 significant digits and a point.
  EXPECT_NE(text.find("ScheduleActive2=1\r\nSchedulePeriodicity2=2\r\nScheduleWeekDay2=1\r\n"
                      "ScheduleMonthDay2=1\r\nScheduleDayTime2=0.354166666666667\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ScheduleActive6=0\r\nSchedulePeriodicity6=2\r\nScheduleWeekDay6=1\r\n"
                      "ScheduleMonthDay6=1\r\nScheduleDayTime6=0\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SchedulePeriodicity7=200\r\nScheduleWeekDay7=9\r\nScheduleMonthDay7=40\r\n"
                      "ScheduleDayTime7=45000.5\r\n"),
            std::string::npos)
      << text;
  // Saving writes only the newer Periodicity key; Frequency is understood when loading but not
  // produced.
  EXPECT_EQ(text.find("Frequency"), std::string::npos);

  TMemIniFile reread;
  reread.SetText(text);
  TScheduleList loaded;
  LoadSchedules(loaded, reread, "Autoreport0", "Schedule");
  ASSERT_EQ(loaded.size(), rules.size());
  TMemIniFile second;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(loaded[i]->Periodicity, rules[i]->Periodicity) << i;
    // Loading works out Upcoming from the same fake clock, so it must agree with Next on the
    // original rule. That also covers the inactive and the unknown kind, where both sides are
    // "none".
    EXPECT_EQ(Text(loaded[i]->Upcoming), Text(rules[i]->Next())) << i;
    loaded[i]->SaveSchedule(second, "Autoreport0", "Schedule", static_cast<int>(i));
  }
  // Saving what was loaded gives the same bytes, so the rounding to 15 digits does not drift with
  // repeated saves.
  EXPECT_EQ(second.GetText(), text);
  // The clock stands at 12:00, past 08:30, so the daily rule moves to the next day.
  EXPECT_EQ(Text(loaded[2]->Upcoming), "2024-05-07 08:30:00.000");
}

TEST_F(TClockFixture, LoadingKeepsCurrentValuesAndReadsLegacyKeys) {
  clock_.Set(UtcMs(2024, 5, 6, 9, 0, 0));
  TMemIniFile ini;
  ini.SetText(
      "[Device]\r\n"
      // a weekly rule written by a version that knew only "Frequency"
      "WriteStatisticScheduleActive0=1\r\nWriteStatisticScheduleFrequency0=1\r\n"
      "WriteStatisticScheduleWeekDay0=3\r\nWriteStatisticScheduleDayTime0=0,5\r\n"
      // "Periodicity" wins over "Frequency"
      "WriteStatisticScheduleActive1=1\r\nWriteStatisticScheduleFrequency1="
      "2\r\nWriteStatisticSchedulePeriodicity1=0\r\n"
      // unreadable values keep the defaults; an unreadable periodicity never fires
      "WriteStatisticScheduleActive2=1\r\nWriteStatisticSchedulePeriodicity2=abc\r\n"
      "WriteStatisticScheduleWeekDay2=x\r\nWriteStatisticScheduleMonthDay2="
      "\r\nWriteStatisticScheduleDayTime2=noon\r\n"
      // only the low 8 bits of the periodicity count
      "WriteStatisticScheduleActive3=1\r\nWriteStatisticSchedulePeriodicity3="
      "260\r\nWriteStatisticScheduleMonthDay3=32\r\n"
      // an unknown "Frequency" changes nothing
      "WriteStatisticScheduleActive4=0\r\nWriteStatisticScheduleFrequency4=7\r\n"
      // index 5 is missing, so 6 is not read
      "WriteStatisticScheduleActive6=1\r\n");
  TScheduleList list;
  list.push_back(std::make_unique<TSchedule>());  // loading appends
  LoadSchedules(list, ini, "Device", "WriteStatisticSchedule");
  // One entry was there before and indexes 0 to 4 were read, so index i of the file sits at list[i
  // + 1].
  ASSERT_EQ(list.size(), 6u);

  const TSchedule& weekly = *list[1];
  EXPECT_EQ(weekly.Periodicity, P::Weekly);
  EXPECT_EQ(weekly.WeekDay, 3);
  // The file has "0,5": a decimal comma is accepted as well as a point, and half a day is noon.
  EXPECT_EQ(weekly.DayTime, 0.5);
  // The clock stands at Monday noon, so the Wednesday rule fires two days later.
  EXPECT_EQ(Text(weekly.Upcoming), "2024-05-08 12:00:00.000");

  EXPECT_EQ(list[2]->Periodicity, P::Minutely);

  const TSchedule& broken = *list[3];
  // 255 matches no kind, so the rule loads without an error but has no next moment and a period of
  // 0.
  EXPECT_EQ(static_cast<int>(broken.Periodicity), 255);
  EXPECT_EQ(broken.WeekDay, 1);
  EXPECT_EQ(broken.MonthDay, 1);
  EXPECT_EQ(broken.DayTime, 0.0);
  EXPECT_TRUE(IsNoDateTime(broken.Upcoming));
  EXPECT_EQ(broken.Seconds(), 0u);

  // 260 is 256 + 4, and 4 is the monthly kind. With no DayTime key the time stays at midnight, so
  // day 32 gives 31 May at 00:00.
  EXPECT_EQ(list[4]->Periodicity, P::Monthly);
  EXPECT_EQ(Text(list[4]->Upcoming), "2024-05-31 00:00:00.000");

  // The unknown Frequency 7 leaves the kind a new schedule starts with, which is daily.
  EXPECT_EQ(list[5]->Periodicity, P::Daily);
  EXPECT_FALSE(list[5]->Active);
  EXPECT_TRUE(IsNoDateTime(list[5]->Upcoming));
}

}  // namespace
}  // namespace mrl
