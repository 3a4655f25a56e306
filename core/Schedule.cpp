/*
 * Computes when timetable rules fire next, and turns those rules into display text and into keys
 * of an INI section. A TDateTime is first converted to whole milliseconds on one straight line
 * (ToWallMs), the arithmetic is done in integers, and FromWallMs converts the result back, so
 * fractions of a day do not build up rounding errors. TSchedule::Next is the centre: the
 * constructor, SetNextUpcoming, LoadSchedule and SchedulesNext rely on it. Upcoming is a stored
 * result that does not follow later edits of a rule's fields, so SetNextUpcoming has to be called
 * after changing them directly. Impossible input throws in the encode and decode functions, while
 * a rule that cannot fire yields NoDateTime.
 */
#include "core/Schedule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/IniFiles.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// These are 64-bit because a present-day day number times kMsPerDay is in the trillions, far
// beyond 32 bits.
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr int64_t kMsPerHour = 60 * kMsPerMinute;
constexpr int64_t kMsPerDay = 24 * kMsPerHour;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
// 0001-01-01 and 9999-12-31, the calendar a stored date-time can name.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// Rounds down where plain division rounds toward zero, so moments before day 0 land in the right
// day: FloorDiv(-1, 7) is -1 and FloorMod(-1, 7) is 6. For a positive b, FloorMod stays within 0
// to b - 1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Proleptic Gregorian calendar, days relative to 1970-01-01.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // leaves the month offsets independent of leap years.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of a year that begins on 1 March: 1 March gives 0 and 1 January gives 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 moves the origin from 1 March of year 0 to 1970-01-01.
  // For 1970-01-01 itself era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same years that begin in March; the last line moves
// January and February back into the following calendar year.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The divisions take out the leap days passed so far in the era, so that dividing by 365 gives
  // the year without running over at its end.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DayNumber(int year, int month, int day) { return DaysFromCivil(year, month, day) + kUnixEpochDay; }

// A date-time as milliseconds on one straight line: day * kMsPerDay + time.
// The day part counts whole days, the time is the absolute fraction rounded to
// the millisecond (a negative day keeps a positive time of day).
bool ToWallMs(TDateTime value, int64_t& wallMs) {
  // NaN and infinity must be turned away before llround, which has no defined result for them. The
  // extra day at either end leaves room for the time of day on the border dates.
  if (!std::isfinite(value) || value < static_cast<double>(kMinDay) - 1 ||
      value > static_cast<double>(kMaxDay) + 1)
    return false;
  // Rounding comes before the split, so a positive value a fraction of a millisecond short of
  // midnight carries into the next day instead of giving a time of 24:00.
  const int64_t stamp = std::llround(value * static_cast<double>(kMsPerDay));
  // Example: -1.25 gives day -1 and a remainder of -21600000, made positive as 06:00, so wallMs is
  // -64800000, which is 06:00 on 1899-12-29.
  const int64_t day = stamp / kMsPerDay;  // toward zero
  int64_t time = stamp % kMsPerDay;
  if (time < 0) time = -time;
  wallMs = day * kMsPerDay + time;
  return true;
}

// Undoes ToWallMs. Below day 0 the time is subtracted, since the fraction is stored without regard
// to sign: -64800000 splits into day -1 and 0.25 and becomes -1.25.
TDateTime FromWallMs(int64_t wallMs) {
  const int64_t day = FloorDiv(wallMs, kMsPerDay);
  const double time = static_cast<double>(FloorMod(wallMs, kMsPerDay)) / static_cast<double>(kMsPerDay);
  return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

// Time of day of DayTime in milliseconds; false when it has none.
bool TimeOfDayMs(TDateTime value, int64_t& ms) {
  // On failure ms is left untouched; SplitTimeOfDay depends on that.
  if (!std::isfinite(value)) return false;
  const double frac = std::fabs(value - std::trunc(value));
  // The remainder turns a fraction that rounds up to a full day into 00:00, keeping ms below
  // kMsPerDay.
  ms = std::llround(frac * static_cast<double>(kMsPerDay)) % kMsPerDay;
  return true;
}

// Takes days since 1899-12-30, not since 1970. Day 0 gives 6 (Saturday) and day 2 gives 1
// (Monday).
int WeekDayOf(int64_t dayNumber) {
  // 1899-12-30 was a Saturday.
  return static_cast<int>(FloorMod(dayNumber + 5, 7)) + 1;
}

// Day md of the first month after (year, month) that has that day.
int64_t NextMonthWithDay(int year, int month, int md) {
  // md must be 1 to 31: no month has more days, so a larger value would never end the search. From
  // January with md 31 it skips February and stops at 31 March.
  do {
    if (++month > 12) {
      month = 1;
      ++year;
    }
  } while (DaysInMonth(year, month) < md);
  return DayNumber(year, month, md);
}

std::string TwoDigits(int64_t v) {
  std::string s = IntToStr(v);
  return s.size() < 2 ? "0" + s : s;
}

struct TTimeOfDay {
  int64_t Hour = 0, Minute = 0, Second = 0;
};

// A DayTime without a usable time reads as 00:00:00, because ms keeps its starting zero.
TTimeOfDay SplitTimeOfDay(TDateTime value) {
  int64_t ms = 0;
  TimeOfDayMs(value, ms);
  return {ms / kMsPerHour, ms / kMsPerMinute % 60, ms / kMsPerSecond % 60};
}

std::string HourMinuteText(TDateTime value) {
  const TTimeOfDay t = SplitTimeOfDay(value);
  return TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute);
}

// WeekDay may come unchecked from a file, so a value outside 1 to 7 is shown as a number rather
// than used as an index.
std::string WeekDayShortName(int32_t weekDay) {
  if (weekDay >= 1 && weekDay <= 7) return LoadResString(*ShortWeekDayNames[weekDay - 1]);
  return IntToStr(weekDay);
}

// Constructed during program start and not referred to by name afterwards. Each entry ties a text
// from Schedule.h to its English wording.
const TEnglishTwins kEnglishTwins{
    {&rsScheduleMinutely, "Minutely"},
    {&rsScheduleHourly, "Hourly"},
    {&rsScheduleDaily, "Daily"},
    {&rsScheduleWeekly, "Weekly"},
    {&rsScheduleMonthly, "Monthly"},
    {&rsScheduleMonday, "Monday"},
    {&rsScheduleTuesday, "Tuesday"},
    {&rsScheduleWednesday, "Wednesday"},
    {&rsScheduleThursday, "Thursday"},
    {&rsScheduleFriday, "Friday"},
    {&rsScheduleSaturday, "Saturday"},
    {&rsScheduleSunday, "Sunday"},
    {&rsScheduleMon, "Mon"},
    {&rsScheduleTue, "Tue"},
    {&rsScheduleWed, "Wed"},
    {&rsScheduleThu, "Thu"},
    {&rsScheduleFri, "Fri"},
    {&rsScheduleSat, "Sat"},
    {&rsScheduleSun, "Sun"},
    {&rsScheduleLastDayOfTheMonth, "Last day of the month"},
    {&rsScheduleLastDayBrief, "last day"},
    {&rsScheduleMonthDay, "month day"},
    {&rsScheduleNotSet, "Schedule not set"},
    {&rsScheduleTotalEvents, "Total events"},
};

// Avoids subtraction, which could overflow for extreme integers. With bool arguments false sorts
// before true.
template <typename T>
int CompareValues(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// ---- date-time helpers ----------------------------------------------------------

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The check must precede the table lookup, which would otherwise read outside kDays.
  if (month < 1 || month > 12) throw std::out_of_range("month out of range");
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw std::invalid_argument("invalid time");
  // The sum is exact in 64-bit integers and is divided only once: 18:00 is 64800000 / 86400000 =
  // 0.75.
  return static_cast<double>(hour * kMsPerHour + minute * kMsPerMinute + second * kMsPerSecond +
                             millisecond) /
         static_cast<double>(kMsPerDay);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // The month is tested before DaysInMonth is called, as that would throw out_of_range instead of
  // the invalid_argument promised here.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw std::invalid_argument("invalid date");
  EncodeTime(hour, minute, second, millisecond);  // checks the time
  // Goes through FromWallMs rather than adding EncodeTime's fraction to the day, because dates
  // before 1899-12-30 need the fraction subtracted.
  return FromWallMs(DayNumber(year, month, day) * kMsPerDay + hour * kMsPerHour + minute * kMsPerMinute +
                    second * kMsPerSecond + millisecond);
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  int64_t wallMs = 0;
  if (!ToWallMs(value, wallMs)) throw std::out_of_range("date-time out of range");
  // wallMs is negative before 1899-12-30, so both parts need floor arithmetic to keep the time of
  // day between 0 and kMsPerDay - 1.
  const int64_t day = FloorDiv(wallMs, kMsPerDay);
  const int64_t ms = FloorMod(wallMs, kMsPerDay);
  TDateTimeParts p{};
  CivilFromDays(day - kUnixEpochDay, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / kMsPerHour);
  p.Minute = static_cast<int>(ms / kMsPerMinute % 60);
  p.Second = static_cast<int>(ms / kMsPerSecond % 60);
  p.Millisecond = static_cast<int>(ms % kMsPerSecond);
  p.DayOfWeek = WeekDayOf(day);
  return p;
}

TDateTime UnixMsToDateTime(int64_t unixMs) {
  const std::tm tm = UnixMsToLocalTm(unixMs);
  const int64_t day = DayNumber(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  // A leap second (60) is held at 59 so the time cannot spill into the next minute. FloorMod keeps
  // the milliseconds positive before 1970: -1 gives 999.
  const int64_t ms = tm.tm_hour * kMsPerHour + tm.tm_min * kMsPerMinute +
                     std::min(tm.tm_sec, 59) * kMsPerSecond + FloorMod(unixMs, kMsPerSecond);
  return FromWallMs(day * kMsPerDay + ms);
}

int64_t DateTimeToUnixMs(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // -1 leaves it to mktime to find out whether daylight-saving time applies at that wall time.
  tm.tm_isdst = -1;
  // std::tm has no field for milliseconds, so they are added after the conversion.
  return LocalTmToUnixMs(tm) + p.Millisecond;
}

TDateTime NowDateTime() { return UnixMsToDateTime(NowUnixMs()); }

// ---- TSchedule ------------------------------------------------------------------

TSchedule::TSchedule() { Upcoming = Next(); }

// An inactive rule returns before the clock is read.
TDateTime TSchedule::Next() const {
  if (!Active) return NoDateTime;
  return Next(NowDateTime());
}

// A firing exactly at aNow still counts: a daily 08:30 rule asked at 08:30:00.000 answers today,
// and one millisecond later tomorrow. Asking again within the firing's own millisecond therefore
// returns the same firing.
TDateTime TSchedule::Next(TDateTime aNow) const {
  if (!Active) return NoDateTime;
  int64_t now = 0, t = 0;
  if (!ToWallMs(aNow, now) || !TimeOfDayMs(DayTime, t)) return NoDateTime;
  const int64_t today = FloorDiv(now, kMsPerDay);
  const int64_t nowT = now - today * kMsPerDay;
  // Today at the rule's time. Daily, weekly and most monthly cases move this by whole days; the
  // minutely and hourly cases replace it.
  int64_t candidate = today * kMsPerDay + t;

  switch (Periodicity) {
    // Only the seconds of DayTime matter. At 10:15:40 with second 20, the candidate 10:15:20 has
    // passed, so the result is 10:16:20.
    case TSchedulePeriodicity::Minutely: {
      const int64_t second = t / kMsPerSecond % 60;
      candidate = today * kMsPerDay + nowT / kMsPerMinute * kMsPerMinute + second * kMsPerSecond;
      if (now > candidate) candidate += kMsPerMinute;
      break;
    }
    // Only the minute of DayTime matters; its seconds are dropped. At 10:50 with minute 30 the
    // result is 11:30.
    case TSchedulePeriodicity::Hourly: {
      const int64_t minute = t / kMsPerMinute % 60;
      candidate = today * kMsPerDay + nowT / kMsPerHour * kMsPerHour + minute * kMsPerMinute;
      if (now > candidate) candidate += kMsPerHour;
      break;
    }
    case TSchedulePeriodicity::Daily:
      if (nowT > t) candidate += kMsPerDay;
      break;
    case TSchedulePeriodicity::Weekly: {
      if (WeekDay < 1 || WeekDay > 7) return NoDateTime;
      // If today is the rule's weekday and the time is still ahead, no branch applies and the
      // candidate stays today. Otherwise the days are counted forward: from Friday (5) to Tuesday
      // (2) is 7 - 5 + 2 = 4.
      const int dw = WeekDayOf(today);
      if (WeekDay == dw && nowT > t)
        candidate += 7 * kMsPerDay;
      else if (WeekDay > dw)
        candidate += (WeekDay - dw) * kMsPerDay;
      else if (WeekDay < dw)
        candidate += (7 - dw + WeekDay) * kMsPerDay;
      break;
    }
    case TSchedulePeriodicity::Monthly: {
      int year = 0, month = 0, d = 0;
      CivilFromDays(today - kUnixEpochDay, year, month, d);
      if (MonthDay == ScheduleLastMonthDay) {
        // The day is worked out anew for each month, so after 31 January has fired the next one is
        // 28 or 29 February.
        candidate = DayNumber(year, month, DaysInMonth(year, month)) * kMsPerDay + t;
        if (now > candidate) {
          int nextYear = year, nextMonth = month + 1;
          if (nextMonth > 12) {
            nextMonth = 1;
            ++nextYear;
          }
          candidate = DayNumber(nextYear, nextMonth, DaysInMonth(nextYear, nextMonth)) * kMsPerDay + t;
        }
        break;
      }
      const int md = MonthDay;
      // Rejects values from a file that match no day, and keeps NextMonthWithDay within the range
      // it needs.
      if (md < 1 || md > 31) return NoDateTime;
      if (md == d) {
        if (nowT > t) candidate = NextMonthWithDay(year, month, md) * kMsPerDay + t;
      } else if (md > d) {
        // Months too short for the day are skipped, not shortened: on 10 April with MonthDay 31
        // the result is 31 May.
        if (DaysInMonth(year, month) >= md)
          candidate += (md - d) * kMsPerDay;
        else
          candidate = NextMonthWithDay(year, month, md) * kMsPerDay + t;
      } else {
        candidate = NextMonthWithDay(year, month, md) * kMsPerDay + t;
      }
      break;
    }
    // Reached when a file held a periodicity outside the five; such a rule never fires.
    default:
      return NoDateTime;
  }
  return FromWallMs(candidate);
}

void TSchedule::SetNextUpcoming() { Upcoming = Next(); }

uint32_t TSchedule::Seconds() const {
  switch (Periodicity) {
    case TSchedulePeriodicity::Minutely:
      return 60;
    case TSchedulePeriodicity::Hourly:
      return 3600;
    case TSchedulePeriodicity::Daily:
      return 86400;
    case TSchedulePeriodicity::Weekly:
      return 604800;
    case TSchedulePeriodicity::Monthly:
      // A numbered day counts as a flat 31 days (31 * 86400), whatever the length of the month.
      if (MonthDay >= 1 && MonthDay <= 31) return 2678400;
      if (MonthDay == ScheduleLastMonthDay) {
        int64_t wallMs = 0;
        // Upcoming is NaN for a rule that has no next firing, and DecodeDateTime would throw on
        // it, so the range is tested first.
        if (!ToWallMs(Upcoming, wallMs)) return 0;
        const TDateTimeParts p = DecodeDateTime(Upcoming);
        // The length is that of the month Upcoming falls in: a firing on 29 February 2024 gives 29
        // * 86400 = 2505600.
        return static_cast<uint32_t>(DaysInMonth(p.Year, p.Month)) * 86400u;
      }
      return 0;
    default:
      return 0;
  }
}

// Longer form for display, for example "Minutely, XX:XX:20" or "Mon, 08:30" in English. An unknown
// periodicity gives an empty text.
std::string TSchedule::Description() const {
  switch (Periodicity) {
    case TSchedulePeriodicity::Minutely:
      return LoadResString(rsScheduleMinutely) + ", " + BriefDescription();
    case TSchedulePeriodicity::Hourly:
      return LoadResString(rsScheduleHourly) + ", " + BriefDescription();
    case TSchedulePeriodicity::Daily:
      return LoadResString(rsScheduleDaily) + ", " + HourMinuteText(DayTime);
    case TSchedulePeriodicity::Weekly:
      return WeekDayShortName(WeekDay) + ", " + HourMinuteText(DayTime);
    case TSchedulePeriodicity::Monthly:
      if (MonthDay == ScheduleLastMonthDay)
        return LoadResString(rsScheduleLastDayOfTheMonth) + ", " + HourMinuteText(DayTime);
      return IntToStr(MonthDay) + " " + LoadResString(rsScheduleMonthDay) + ", " + HourMinuteText(DayTime);
    default:
      return {};
  }
}

// XX marks the parts that vary from one firing to the next. Weekly and monthly rules put the time
// in brackets, as in "15 (08:30)".
std::string TSchedule::BriefDescription() const {
  switch (Periodicity) {
    case TSchedulePeriodicity::Minutely:
      return "XX:XX:" + TwoDigits(SplitTimeOfDay(DayTime).Second);
    case TSchedulePeriodicity::Hourly:
      return "XX:" + TwoDigits(SplitTimeOfDay(DayTime).Minute);
    case TSchedulePeriodicity::Daily:
      return HourMinuteText(DayTime);
    case TSchedulePeriodicity::Weekly:
      return WeekDayShortName(WeekDay) + " (" + HourMinuteText(DayTime) + ")";
    case TSchedulePeriodicity::Monthly:
      if (MonthDay == ScheduleLastMonthDay)
        return LoadResString(rsScheduleLastDayBrief) + " (" + HourMinuteText(DayTime) + ")";
      return IntToStr(MonthDay) + " (" + HourMinuteText(DayTime) + ")";
    default:
      return {};
  }
}

// Copies Upcoming as it stands instead of recalculating it. A field added to TSchedule must be
// added here too.
void TSchedule::Assign(const TSchedule& aSource) {
  Active = aSource.Active;
  Periodicity = aSource.Periodicity;
  WeekDay = aSource.WeekDay;
  MonthDay = aSource.MonthDay;
  DayTime = aSource.DayTime;
  Upcoming = aSource.Upcoming;
}

void TSchedule::SaveSchedule(TMemIniFile& aMemIniFile, std::string_view aSection, std::string_view aPrefix,
                             int aIndex) const {
  // The index ends the key: prefix "P" with index 2 gives "PActive2". Upcoming is not written,
  // since LoadSchedule works it out again.
  const std::string index = IntToStr(aIndex);
  const auto key = [&](const char* name) { return std::string(aPrefix) + name + index; };
  aMemIniFile.WriteBool(aSection, key("Active"), Active);
  aMemIniFile.WriteInteger(aSection, key("Periodicity"), static_cast<int32_t>(Periodicity));
  aMemIniFile.WriteInteger(aSection, key("WeekDay"), WeekDay);
  aMemIniFile.WriteInteger(aSection, key("MonthDay"), MonthDay);
  aMemIniFile.WriteFloat(aSection, key("DayTime"), DayTime);
}

void TSchedule::LoadSchedule(const TMemIniFile& aMemIniFile, std::string_view aSection,
                             std::string_view aPrefix, int aIndex) {
  const std::string index = IntToStr(aIndex);
  const auto key = [&](const char* name) { return std::string(aPrefix) + name + index; };
  Active = aMemIniFile.ReadBool(aSection, key("Active"), Active);
  // Files of older versions knew only three periodicities, under another key.
  switch (aMemIniFile.ReadInteger(aSection, key("Frequency"), -1)) {
    case 0:
      Periodicity = TSchedulePeriodicity::Daily;
      break;
    case 1:
      Periodicity = TSchedulePeriodicity::Weekly;
      break;
    case 2:
      Periodicity = TSchedulePeriodicity::Monthly;
      break;
    default:
      break;
  }
  // Read after "Frequency", so it wins when both keys are present. The mask keeps the low byte:
  // 258 becomes 2, and the fallback -1 becomes 255, for which Next returns none.
  if (aMemIniFile.ValueExists(aSection, key("Periodicity")))
    Periodicity = static_cast<TSchedulePeriodicity>(
        static_cast<uint32_t>(aMemIniFile.ReadInteger(aSection, key("Periodicity"), -1)) & 0xFFu);
  WeekDay = aMemIniFile.ReadInteger(aSection, key("WeekDay"), WeekDay);
  MonthDay = aMemIniFile.ReadInteger(aSection, key("MonthDay"), MonthDay);
  DayTime = aMemIniFile.ReadFloat(aSection, key("DayTime"), DayTime);
  // Has to come last, as Next reads the fields loaded above.
  Upcoming = Next();
}

// ---- timetables -----------------------------------------------------------------

TDateTime SchedulesNext(const std::vector<const TSchedule*>& schedules) {
  // The clock is read once so that every rule is measured against the same moment.
  const TDateTime now = NowDateTime();
  TDateTime result = NoDateTime;
  for (const TSchedule* schedule : schedules) {
    if (schedule == nullptr) continue;
    const TDateTime next = schedule->Next(now);
    if (IsNoDateTime(next)) continue;
    // The first usable time must be taken by its own test, because a comparison with NaN is false
    // and would never replace the initial "none".
    if (IsNoDateTime(result) || next < result) result = next;
  }
  return result;
}

TDateTime SchedulesNext(const TScheduleList& schedules) {
  std::vector<const TSchedule*> entries;
  entries.reserve(schedules.size());
  // The pointers are only borrowed for the call; list keeps ownership, and null entries pass
  // through to be skipped.
  for (const auto& schedule : schedules) entries.push_back(schedule.get());
  return SchedulesNext(entries);
}

void LoadSchedules(TScheduleList& list, const TMemIniFile& aMemIniFile, std::string_view aSection,
                   std::string_view aPrefix) {
  // Reading ends at the first gap: with indexes 0 and 2 present only 0 is loaded. The list is not
  // cleared first, so loading into a filled one appends.
  for (int i = 0; aMemIniFile.ValueExists(aSection, std::string(aPrefix) + "Active" + IntToStr(i)); ++i) {
    // Each rule starts from the constructor's defaults, which stand in for missing keys.
    auto schedule = std::make_unique<TSchedule>();
    schedule->LoadSchedule(aMemIniFile, aSection, aPrefix, i);
    list.push_back(std::move(schedule));
  }
}

std::string SchedulesBriefDescription(const TScheduleList& list) {
  if (list.empty()) return LoadResString(rsScheduleNotSet);
  std::string result;
  for (const auto& schedule : list) {
    // Inactive rules are left out, so a list holding only those gives an empty text, not the "not
    // set" one.
    if (!schedule || !schedule->Active) continue;
    if (!result.empty()) result += ", ";
    result += schedule->BriefDescription();
  }
  return result;
}

std::string SchedulesTotalEventsText(const TScheduleList& list) {
  if (list.empty()) return {};
  int64_t active = 0;
  for (const auto& schedule : list)
    if (schedule && schedule->Active) ++active;
  return LoadResString(rsScheduleTotalEvents) + ": " + IntToStr(active);
}

int TScheduleComparer::Compare(const TSchedule* a, const TSchedule* b) const {
  // Comparing the two null tests puts a missing entry after a present one and makes two missing
  // ones equal.
  if (a == nullptr || b == nullptr) return CompareValues(a == nullptr, b == nullptr);
  if (a->Periodicity != b->Periodicity)
    return CompareValues(static_cast<int>(a->Periodicity), static_cast<int>(b->Periodicity));
  switch (a->Periodicity) {
    case TSchedulePeriodicity::Hourly:
      return CompareValues(SplitTimeOfDay(a->DayTime).Minute, SplitTimeOfDay(b->DayTime).Minute);
    case TSchedulePeriodicity::Daily:
      return CompareValues(a->DayTime, b->DayTime);
    case TSchedulePeriodicity::Weekly:
      if (a->WeekDay != b->WeekDay) return CompareValues(a->WeekDay, b->WeekDay);
      return CompareValues(a->DayTime, b->DayTime);
    case TSchedulePeriodicity::Monthly:
      // ScheduleLastMonthDay is 32, so last-day rules sort after those for the 31st.
      if (a->MonthDay != b->MonthDay) return CompareValues(a->MonthDay, b->MonthDay);
      return CompareValues(a->DayTime, b->DayTime);
    default:
      return 0;
  }
}

const TScheduleComparer& ScheduleComparer() {
  // Created on the first call, which C++ guarantees happens once even with several threads; the
  // comparer holds no state, so sharing it is harmless.
  static const TScheduleComparer comparer;
  return comparer;
}

}  // namespace mrl
