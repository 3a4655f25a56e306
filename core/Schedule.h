#pragma once
// Timetables: firing rules ("every day at 08:30", "on the last day of the month
// at 18:00", ...) shared by the automatic reports, the device database writes
// and the automatic backup.
//
// Rule times are local wall-clock date-times held as a day count with a
// fraction (days since 30 December 1899; 0.5 is 12:00). Arithmetic on them
// adds whole days or fixed numbers of hours, minutes and seconds and makes no
// daylight-saving correction; converting to and from Unix milliseconds goes
// through localtime_r / mktime (platform/Clock.h).
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl {

class TMemIniFile;

// Local date-time: whole part = days since 1899-12-30, fraction = time of day.
using TDateTime = double;

// "No time" (the rule never fires): NaN.
inline constexpr TDateTime NoDateTime = std::numeric_limits<double>::quiet_NaN();
inline bool IsNoDateTime(TDateTime value) { return value != value; }

// Calendar helpers on the day-count representation (milliseconds are rounded
// to the nearest one, as a stored date-time is only that precise).
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
TDateTime EncodeTime(int hour, int minute, int second = 0, int millisecond = 0);
struct TDateTimeParts {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
  int DayOfWeek;  // 1 = Monday ... 7 = Sunday
};
TDateTimeParts DecodeDateTime(TDateTime value);
int DaysInMonth(int year, int month);

// Local wall-clock date-time of a Unix time, and back. A wall time that does
// not exist or exists twice (daylight-saving changes) is resolved by mktime.
// DecodeDateTime and DateTimeToUnixMs throw std::out_of_range for none and
// for values outside the years 1 to 9999; EncodeDateTime and EncodeTime throw
// std::invalid_argument for an impossible date or time.
TDateTime UnixMsToDateTime(int64_t unixMs);
int64_t DateTimeToUnixMs(TDateTime value);
// The current local date-time from the process clock (Clock()).
TDateTime NowDateTime();

// Stored as the ordinal; a value read from a file may lie outside the five.
enum class TSchedulePeriodicity : uint8_t { Minutely = 0, Hourly = 1, Daily = 2, Weekly = 3, Monthly = 4 };

// MonthDay value that follows the month's end.
inline constexpr int32_t ScheduleLastMonthDay = 32;

class TSchedule {
 public:
  // Defaults: inactive, daily at midnight; Upcoming := Next (so none).
  TSchedule();

  bool Active = false;
  TSchedulePeriodicity Periodicity = TSchedulePeriodicity::Daily;
  int32_t WeekDay = 1;    // 1 = Monday ... 7 = Sunday (Weekly)
  int32_t MonthDay = 1;   // 1 to 31, or ScheduleLastMonthDay (Monthly)
  TDateTime DayTime = 0;  // only its time of day counts
  TDateTime Upcoming = NoDateTime;

  // The first firing at or after the current local time; none when inactive.
  TDateTime Next() const;
  // The same, at the local time aNow.
  TDateTime Next(TDateTime aNow) const;
  // Upcoming := Next.
  void SetNextUpcoming();
  // Length of the period that ends at a firing; 0 for an unknown periodicity.
  uint32_t Seconds() const;

  std::string Description() const;
  std::string BriefDescription() const;

  void Assign(const TSchedule& aSource);

  // Keys aPrefix + "Active" / "Periodicity" / "WeekDay" / "MonthDay" /
  // "DayTime", each followed by aIndex.
  void SaveSchedule(TMemIniFile& aMemIniFile, std::string_view aSection, std::string_view aPrefix,
                    int aIndex) const;
  // Absent or unreadable keys keep the current values; ends with Upcoming := Next.
  void LoadSchedule(const TMemIniFile& aMemIniFile, std::string_view aSection, std::string_view aPrefix,
                    int aIndex);
};

// A timetable owns its rules.
using TScheduleList = std::vector<std::unique_ptr<TSchedule>>;

// The earliest Next among the present entries (null entries are skipped);
// none when no entry has one.
TDateTime SchedulesNext(const std::vector<const TSchedule*>& schedules);
TDateTime SchedulesNext(const TScheduleList& schedules);

// Appends one rule per index 0, 1, ... while aPrefix + "Active" + index exists.
void LoadSchedules(TScheduleList& list, const TMemIniFile& aMemIniFile, std::string_view aSection,
                   std::string_view aPrefix);

// "Schedule not set" for an empty list, else the brief texts of the active
// rules joined by ", ".
std::string SchedulesBriefDescription(const TScheduleList& list);
// Empty for an empty list, else "Total events: <number of active rules>".
std::string SchedulesTotalEventsText(const TScheduleList& list);

// The order in which editors sort a timetable: absent (null) entries last,
// then by periodicity, then by the fields that periodicity uses.
class TScheduleComparer {
 public:
  // <0, 0, >0.
  int Compare(const TSchedule* a, const TSchedule* b) const;
  bool operator()(const TSchedule* a, const TSchedule* b) const { return Compare(a, b) < 0; }
  bool operator()(const std::unique_ptr<TSchedule>& a, const std::unique_ptr<TSchedule>& b) const {
    return Compare(a.get(), b.get()) < 0;
  }
};
// The process-wide comparer.
const TScheduleComparer& ScheduleComparer();

// Texts (Russian defaults; the English twins are registered at start-up).
MRL_RESOURCESTRING(rsScheduleMinutely, "Ежеминутно");
MRL_RESOURCESTRING(rsScheduleHourly, "Ежечасно");
MRL_RESOURCESTRING(rsScheduleDaily, "Ежедневно");
MRL_RESOURCESTRING(rsScheduleWeekly, "Еженедельно");
MRL_RESOURCESTRING(rsScheduleMonthly, "Ежемесячно");
MRL_RESOURCESTRING(rsScheduleMonday, "Понедельник");
MRL_RESOURCESTRING(rsScheduleTuesday, "Вторник");
MRL_RESOURCESTRING(rsScheduleWednesday, "Среда");
MRL_RESOURCESTRING(rsScheduleThursday, "Четверг");
MRL_RESOURCESTRING(rsScheduleFriday, "Пятница");
MRL_RESOURCESTRING(rsScheduleSaturday, "Суббота");
MRL_RESOURCESTRING(rsScheduleSunday, "Воскресенье");
MRL_RESOURCESTRING(rsScheduleMon, "Пн");
MRL_RESOURCESTRING(rsScheduleTue, "Вт");
MRL_RESOURCESTRING(rsScheduleWed, "Ср");
MRL_RESOURCESTRING(rsScheduleThu, "Чт");
MRL_RESOURCESTRING(rsScheduleFri, "Пт");
MRL_RESOURCESTRING(rsScheduleSat, "Сб");
MRL_RESOURCESTRING(rsScheduleSun, "Вс");
MRL_RESOURCESTRING(rsScheduleLastDayOfTheMonth, "Последний день месяца");
MRL_RESOURCESTRING(rsScheduleLastDayBrief, "посл.");
MRL_RESOURCESTRING(rsScheduleMonthDay, "число");
MRL_RESOURCESTRING(rsScheduleNotSet, "Расписание не задано");
MRL_RESOURCESTRING(rsScheduleTotalEvents, "Всего событий");

// Tables for the editors, indexed by periodicity ordinal / Monday first.
inline constexpr std::array<const TResourceString*, 5> SchedulePeriodicityNames{
    &rsScheduleMinutely, &rsScheduleHourly, &rsScheduleDaily, &rsScheduleWeekly, &rsScheduleMonthly};
inline constexpr std::array<const TResourceString*, 7> WeekDayNames{
    &rsScheduleMonday, &rsScheduleTuesday,  &rsScheduleWednesday, &rsScheduleThursday,
    &rsScheduleFriday, &rsScheduleSaturday, &rsScheduleSunday};
inline constexpr std::array<const TResourceString*, 7> ShortWeekDayNames{
    &rsScheduleMon, &rsScheduleTue, &rsScheduleWed, &rsScheduleThu,
    &rsScheduleFri, &rsScheduleSat, &rsScheduleSun};

}  // namespace mrl
