/*
 * Converts between instrument wall-clock time and UTC. Calendar fields are checked and become wall
 * seconds through day arithmetic; WallSecondsToUnixMs then looks for the UTC offset that fits
 * them, asking localtime_r through UtcOffsetAt. TArchiveClock wraps that search for a run of rows,
 * remembering the previous row and an offset that can be reused, so one clock should serve one
 * archive, in row order.
 */
#include "instruments/InstrumentTime.h"

#include <time.h>

namespace mrl {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves day zero from 0000-03-01 to
  // 1970-01-01. For 2000-01-01, era 4 and doe 146037 give 10957 days.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds down for negative values too: -1 ms belongs to second -1, where plain division would give
// 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t OffsetAt(int64_t aUnixSeconds) { return UtcOffsetAt(aUnixSeconds); }

}  // namespace

int64_t UtcOffsetAt(int64_t aUnixSeconds) {
  const time_t t = static_cast<time_t>(aUnixSeconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

int64_t TArchiveClock::RowTime(int64_t aWallSeconds) {
  const int64_t distance = aWallSeconds > FCacheWall ? aWallSeconds - FCacheWall : FCacheWall - aWallSeconds;
  if (FCached && distance <= 43200) {
    // The shortcut also updates FPrevious, because a later row that takes the full path compares
    // itself with the row just before it.
    FPrevious = (aWallSeconds - FCacheOffset) * 1000;
    return FPrevious;
  }
  FPrevious = WallSecondsToUnixMs(aWallSeconds, FPrevious);
  const int64_t offset = aWallSeconds - FPrevious / 1000;
  // Only an offset that also holds a day before and a day after is reused; near a clock change
  // each row takes the full path.
  FCached = OffsetAt(aWallSeconds - 86400 - offset) == offset && OffsetAt(aWallSeconds + 86400 - offset) == offset;
  FCacheWall = aWallSeconds;
  FCacheOffset = offset;
  return FPrevious;
}

std::optional<int64_t> CalendarToWallSeconds(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index into kDays.
  if (aMonth < 1 || aMonth > 12 || aDay < 1) return std::nullopt;
  const int days = kDays[aMonth - 1] + (aMonth == 2 && LeapYear(aYear) ? 1 : 0);
  if (aDay > days || aHour < 0 || aHour > 23 || aMinute < 0 || aMinute > 59 || aSecond < 0 || aSecond > 59)
    return std::nullopt;
  return DaysFromCivil(aYear, static_cast<unsigned>(aMonth), static_cast<unsigned>(aDay)) * 86400 +
         aHour * 3600 + aMinute * 60 + aSecond;
}

std::optional<int64_t> SixBytesToWallSeconds(std::span<const uint8_t> aBytes) {
  if (aBytes.size() < 6) return std::nullopt;
  return CalendarToWallSeconds(2000 + aBytes[5], aBytes[4], aBytes[3], aBytes[2], aBytes[1], aBytes[0]);
}

int64_t WallSecondsToUnixMs(int64_t aWallSeconds, int64_t aPreviousRowMs) {
  // The offsets a day before and a day after: no zone changes twice within
  // two days, so the instant is one of these two readings.
  const int64_t before = OffsetAt(aWallSeconds - 86400);
  const int64_t after = OffsetAt(aWallSeconds + 86400);
  const int64_t first = aWallSeconds - before;
  const int64_t second = aWallSeconds - after;
  const bool firstHolds = OffsetAt(first) == before;
  const bool secondHolds = OffsetAt(second) == after;
  int64_t instant;
  // With offsets 7200 and then 3600, wall time 02:10 fits both 00:10 and 01:10 UTC. After a row at
  // 00:30 UTC the earlier reading would go back in time, so 01:10 is taken. Equal offsets give
  // equal instants and need no choice.
  if (firstHolds && secondHolds && first != second) {
    const int64_t earlier = first < second ? first : second;
    const int64_t later = first < second ? second : first;
    instant = aPreviousRowMs != kNoPreviousRow && aPreviousRowMs >= earlier * 1000 ? later : earlier;
  } else if (firstHolds) {
    instant = first;
  } else if (secondHolds) {
    instant = second;
  } else {
    // Inside a gap: the offset in force before it.
    instant = first;
  }
  return instant * 1000;
}

int64_t UnixMsToWallSeconds(int64_t aUnixMs) {
  const int64_t seconds = FloorDiv(aUnixMs, 1000);
  return seconds + OffsetAt(seconds);
}

}  // namespace mrl
