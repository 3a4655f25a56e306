#pragma once
// Instrument clocks keep the local wall-clock time as if it were UTC: seconds
// since 1970 or since 2000, or six calendar bytes. These helpers turn such a
// time into the UTC instant of a stored row with the computer's time-zone
// rules for that date, and the computer's time into the instrument's form.
//
// The rules where local time is not one-to-one:
// - a time inside a spring-forward gap takes the offset in force before the
//   gap (02:30 in Berlin on the last Sunday of March is 01:30 UTC);
// - a repeated time of an autumn fall-back takes the earlier instant, unless
//   the previous row of the same archive is at or after that instant (the
//   instrument has gone on into the second pass), then the later one.
// All arithmetic is 64-bit. Pure functions apart from the time-zone database
// (localtime_r), safe on any thread.
#include <cstdint>
#include <optional>
#include <span>

namespace mrl {

// Seconds from 1970-01-01 to 2000-01-01.
inline constexpr int64_t kEpoch2000Seconds = 946684800;
// No previous row.
inline constexpr int64_t kNoPreviousRow = INT64_MIN;

// Calendar fields to seconds of the proleptic calendar counted from 1970 as
// if UTC; nullopt when the fields do not form a valid date and time.
std::optional<int64_t> CalendarToWallSeconds(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond);
// Six instrument bytes: seconds, minutes, hours, day, month, year - 2000.
std::optional<int64_t> SixBytesToWallSeconds(std::span<const uint8_t> aBytes);

// Wall-clock seconds (local time counted as if UTC) to the UTC Unix
// milliseconds of that local time, with the rules above.
int64_t WallSecondsToUnixMs(int64_t aWallSeconds, int64_t aPreviousRowMs = kNoPreviousRow);

// The computer's local time at aUnixMs counted as if UTC, in seconds.
int64_t UnixMsToWallSeconds(int64_t aUnixMs);

// The UTC offset (seconds east) in force at the instant.
int64_t UtcOffsetAt(int64_t aUnixSeconds);

// Decodes a row time of the archive and keeps the previous row, so the
// repeated hour of a fall-back is resolved in archive order. Archives hold
// long runs of records within hours of each other: while the zone keeps one
// offset for a day either side of a decoded time, times within 12 hours of
// it take that offset without asking the time-zone rules again.
class TArchiveClock {
 public:
  int64_t RowTime(int64_t aWallSeconds);

 private:
  int64_t FPrevious = kNoPreviousRow;
  bool FCached = false;
  int64_t FCacheWall = 0;
  int64_t FCacheOffset = 0;
};

}  // namespace mrl
