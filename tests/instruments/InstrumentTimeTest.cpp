// Do record periods round halves to even and cap, and do instrument times map to the right UTC instant across DST gaps, repeated hours and invalid bytes?
#include <gtest/gtest.h>

#include "instruments/InstrumentTime.h"
#include "instruments/ModelEngines.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::TTimeZoneGuard;
using itest::UtcMs;
using itest::Wall;

// Checks the conversions between instrument cells and real time: record periods in milliseconds to
// a counted cell and back, clock bytes to wall seconds, and wall seconds to UTC milliseconds. Wall
// seconds are the local calendar reading counted as if it were UTC, so the zone enters only in the
// last step. Tests that need a zone hold a TTimeZoneGuard while they convert. A repeated local
// hour can be resolved only with the time of the previous row, which is passed in by hand or
// remembered by a TArchiveClock from one RowTime call to the next.
TEST(InstrumentPeriod, RoundsHalvesToEvenInItsUnitAndCaps) {
  struct TCase {
    int64_t Ms;
    int Units;
    uint32_t Cap;
    uint32_t Cell;
  };
  // With Units cells per second, 1250 ms at 2 gives 2.5 and rounds to 2, while 1750 ms gives 3.5
  // and rounds to 4. Negative periods become 0. The last row needs 64-bit arithmetic: 2^40 ms at 4
  // per second is about 4.4 billion, just over the 32-bit cap.
  const TCase cases[] = {
      {2500, 1, 65535, 2},        {3500, 1, 65535, 4},     {70000000, 1, 65535, 65535}, {1499, 1, 65535, 1},
      {0, 1, 65535, 0},           {-5000, 1, 65535, 0},    {1250, 2, 65535, 2},         {1750, 2, 65535, 4},
      {1125, 4, 65535, 4},        {1375, 4, 65535, 6},     {70000000, 2, 65535, 65535}, {300000, 1, 255, 255},
      {int64_t{1} << 40, 4, 4294967295u, 4294967295u},
  };
  for (const TCase& c : cases) {
    // The cell stays 4 bytes wide in every row, so the limits of 255 and 65535 must come from the
    // cap and not from the width.
    TPeriodSpec spec{{'I', 0, 4}, c.Units, c.Cap};
    EXPECT_EQ(PeriodCellValue(c.Ms, spec), c.Cell) << c.Ms << " ms in 1/" << c.Units << " s";
  }
  EXPECT_EQ(PeriodFromCell(65535, TPeriodSpec{{'I', 0, 2}, 1, 65535}), 65535000);
  // Three quarter-seconds are 750 ms, so the way back must not pass through whole seconds.
  EXPECT_EQ(PeriodFromCell(3, TPeriodSpec{{'I', 0, 2}, 4, 65535}), 750);
}

TEST(InstrumentTime, CalendarBytesAreCheckedAndEpoch2000Is946684800) {
  EXPECT_EQ(*CalendarToWallSeconds(2000, 1, 1, 0, 0, 0), kEpoch2000Seconds);
  EXPECT_EQ(*CalendarToWallSeconds(2024, 2, 29, 23, 59, 59), 1709251199);
  // Seconds come first and the year, counted from 2000, comes last. Six different values make any
  // swapped pair of fields visible.
  const uint8_t good[6] = {9, 8, 7, 6, 5, 24};
  EXPECT_EQ(*SixBytesToWallSeconds(good), Wall(2024, 5, 6, 7, 8, 9));
  // Each row breaks one field and keeps the others valid, so a missing check cannot hide behind
  // another one.
  const uint8_t invalid[][6] = {
      {0, 0, 0, 29, 2, 23},  // 29 February of a common year
      {0, 0, 0, 31, 4, 24},  // 31 April
      {0, 0, 24, 1, 1, 24},  // hour 24
      {0, 60, 0, 1, 1, 24},  // minute 60
      {60, 0, 0, 1, 1, 24},  // second 60
      {0, 0, 0, 0, 1, 24},   // day 0
      {0, 0, 0, 1, 13, 24},  // month 13
      {0, 0, 0, 1, 0, 24},   // month 0
  };
  for (const auto& bytes : invalid) EXPECT_FALSE(SixBytesToWallSeconds(bytes).has_value());
  EXPECT_FALSE(SixBytesToWallSeconds(std::span<const uint8_t>(good, 5)).has_value());
  // Far dates stay exact in 64 bits.
  EXPECT_EQ(*CalendarToWallSeconds(2255, 12, 31, 23, 59, 59), 9025257599);
}

TEST(InstrumentTime, LocalTimeBecomesUtcWithTheRulesOfItsDate) {
  {
    // The inner block ends this guard's life before the Berlin guard is made, so the two zones
    // never overlap.
    TTimeZoneGuard moscow("Europe/Moscow");
    // Moscow kept +4 all year in 2011-2014 and +3 since.
    EXPECT_EQ(WallSecondsToUnixMs(Wall(2013, 7, 1, 12, 0, 0)), UtcMs(2013, 7, 1, 12, 0, 0, 4));
    EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 7, 1, 12, 0, 0)), UtcMs(2024, 7, 1, 12, 0, 0, 3));
    EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 1, 1, 0, 0, 0)), UtcMs(2024, 1, 1, 0, 0, 0, 3));
  }
  TTimeZoneGuard berlin("Europe/Berlin");
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 1, 15, 12, 0, 0)), UtcMs(2024, 1, 15, 12, 0, 0, 1));
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 7, 15, 12, 0, 0)), UtcMs(2024, 7, 15, 12, 0, 0, 2));
  // 02:00-03:00 on 31 March 2024 does not exist: the offset before it (+1).
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 3, 31, 2, 30, 0)), UtcMs(2024, 3, 31, 2, 30, 0, 1));
  // The edges of the gap are one second apart in UTC: 01:59:59 at +1 is 00:59:59, and 03:00:00 at
  // +2 is 01:00:00.
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 3, 31, 1, 59, 59)), UtcMs(2024, 3, 31, 1, 59, 59, 1));
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 3, 31, 3, 0, 0)), UtcMs(2024, 3, 31, 3, 0, 0, 2));
}

TEST(InstrumentTime, TheRepeatedHourTakesTheEarlierInstantUntilTheArchiveHasPassedIt) {
  TTimeZoneGuard berlin("Europe/Berlin");
  // 27 October 2024: 02:00-03:00 local happens at +2 and again at +1.
  const int64_t firstPass = UtcMs(2024, 10, 27, 2, 30, 0, 2);
  const int64_t secondPass = UtcMs(2024, 10, 27, 2, 30, 0, 1);
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 10, 27, 2, 30, 0)), firstPass);
  // The previous row, 01:45 at +2, lies before both candidates, so the earlier one still fits.
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 10, 27, 2, 30, 0), UtcMs(2024, 10, 27, 1, 45, 0, 2)), firstPass);
  // The previous row is now 00:45 UTC, later than the first candidate at 00:30 UTC, so only the
  // second, 01:30 UTC, keeps the rows in order.
  EXPECT_EQ(WallSecondsToUnixMs(Wall(2024, 10, 27, 2, 30, 0), UtcMs(2024, 10, 27, 2, 45, 0, 2)), secondPass);

  // An archive every 30 minutes through the change: every row distinct and
  // in order, each 30 minutes after the one before.
  TArchiveClock clock;
  int64_t previous = 0;
  // The fourth entry steps back from 02:30 to 02:00, and this is the clock's only sign that the
  // second pass has begun.
  const int times[][2] = {{1, 30}, {2, 0}, {2, 30}, {2, 0}, {2, 30}, {3, 0}, {3, 30}};
  for (std::size_t i = 0; i < std::size(times); ++i) {
    const int64_t t = clock.RowTime(Wall(2024, 10, 27, times[i][0], times[i][1], 0));
    if (i > 0) EXPECT_EQ(t - previous, 30 * 60 * 1000) << "record " << i;
    previous = t;
  }
  // Hourly records: the second 02:00 equals the first instant's hour and
  // goes to the second pass.
  TArchiveClock hourly;
  // Here the wall time does not go back but stays the same, so an equal instant must count as
  // already passed.
  const int64_t a = hourly.RowTime(Wall(2024, 10, 27, 2, 0, 0));
  const int64_t b = hourly.RowTime(Wall(2024, 10, 27, 2, 0, 0));
  EXPECT_EQ(b - a, 3600 * 1000);
}

TEST(InstrumentTime, TheArchiveClockAgreesWithTheRulesAroundBothChanges) {
  TTimeZoneGuard berlin("Europe/Berlin");
  // Both ranges of 14 days have the change in the middle, on 27 October and on 31 March.
  for (const auto& [start, days] : {std::pair{Wall(2024, 10, 20, 0, 0, 0), 14}, {Wall(2024, 3, 24, 0, 0, 0), 14}}) {
    // The clock remembers its last row, so each range starts with a new one. The March range would
    // otherwise follow rows from the later October.
    TArchiveClock clock;
    int64_t previous = kNoPreviousRow;
    // Steps of 20 wall minutes also feed in the missing 02:00, 02:20 and 02:40 of 31 March, and go
    // through the October hour just once.
    for (int64_t w = start; w < start + days * 86400; w += 1200) {
      const int64_t expected = WallSecondsToUnixMs(w, previous);
      ASSERT_EQ(clock.RowTime(w), expected) << w;
      previous = expected;
    }
  }
}

TEST(InstrumentClock, CellBytesHoldTheLocalTimeInTheInstrumentsForm) {
  TTimeZoneGuard berlin("Europe/Berlin");
  const int64_t now = UtcMs(2024, 7, 15, 10, 20, 30, 2);  // 10:20:30 local
  const std::vector<uint8_t> u1970 = ClockCellBytes({TClockSpec::TForm::Unix1970, {'R', 32, 4}}, now);
  EXPECT_EQ(u1970, itest::U32LE(Wall(2024, 7, 15, 10, 20, 30)));
  const std::vector<uint8_t> u2000 = ClockCellBytes({TClockSpec::TForm::Unix2000, {'R', 32, 4}}, now);
  // Same local reading, counted from 2000 instead of 1970. The local 10:20:30 is stored, not the
  // 08:20:30 of UTC.
  EXPECT_EQ(u2000, itest::U32LE(Wall(2024, 7, 15, 10, 20, 30) - static_cast<uint32_t>(kEpoch2000Seconds)));
  const std::vector<uint8_t> six = ClockCellBytes({TClockSpec::TForm::SixBytes, {'R', 20, 6}}, now);
  EXPECT_EQ(six, (std::vector<uint8_t>{30, 20, 10, 15, 7, 24}));
}

}  // namespace
}  // namespace mrl
