/*
 * Converts schedule rules to and from zero-based editor values, picks the fields and time mask for
 * a periodicity, and holds the list editor's working copies. Indices are clamped in both
 * directions, so a bad one ends at the nearest limit. The live preview stores the values into a
 * temporary rule and asks that for its next firing, so it takes the same path as a real store. The
 * list model edits copies, and the caller's list changes only in SetSettings.
 */
#include "configui/windows/ScheduleEditors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mrl::configui {

namespace {

const TEnglishTwins kScheduleEditorTwins{{&rsScheduleDeleteEvent, "Delete event \"%s\"?"}};

constexpr int kPeriodicities = 5;
constexpr int kLastMonthDayIndex = ScheduleLastMonthDay - 1;

}  // namespace

TScheduleEditorValues ScheduleEditorValues(const TSchedule& aSchedule) {
  TScheduleEditorValues v;
  v.Active = aSchedule.Active;
  v.PeriodicityIndex = std::clamp(static_cast<int>(aSchedule.Periodicity), 0, kPeriodicities - 1);
  // The rule counts weekdays 1 to 7 and the editor 0 to 6: a stored 9 is clamped to 7 and shown as
  // index 6.
  v.WeekDayIndex = std::clamp(aSchedule.WeekDay, 1, 7) - 1;
  v.MonthDayIndex = std::clamp(aSchedule.MonthDay, 1, static_cast<int>(ScheduleLastMonthDay)) - 1;
  // Only the fraction of the day is kept: both 2.75 and -0.25 give 0.75, shown as 18:00:00. A NaN
  // or infinite time becomes midnight.
  const double day = std::isfinite(aSchedule.DayTime) ? aSchedule.DayTime - std::floor(aSchedule.DayTime) : 0;
  const TDateTimeParts p = DecodeDateTime(day);
  v.Hour = p.Hour;
  v.Minute = p.Minute;
  v.Second = p.Second;
  return v;
}

void StoreScheduleEditorValues(const TScheduleEditorValues& aValues, TSchedule& aSchedule) {
  aSchedule.Active = aValues.Active;
  aSchedule.Periodicity = static_cast<TSchedulePeriodicity>(std::clamp(aValues.PeriodicityIndex, 0, kPeriodicities - 1));
  aSchedule.WeekDay = std::clamp(aValues.WeekDayIndex, 0, 6) + 1;
  aSchedule.MonthDay = std::clamp(aValues.MonthDayIndex, 0, kLastMonthDayIndex) + 1;
  aSchedule.DayTime = EncodeTime(std::clamp(aValues.Hour, 0, 23), std::clamp(aValues.Minute, 0, 59),
                                 std::clamp(aValues.Second, 0, 59));
  // This comes last because the next firing is worked out from the fields set above.
  aSchedule.SetNextUpcoming();
}

const char* ScheduleTimeFormat(int aPeriodicityIndex) {
  switch (static_cast<TSchedulePeriodicity>(aPeriodicityIndex)) {
    case TSchedulePeriodicity::Minutely: return "XX:XX:ss";
    case TSchedulePeriodicity::Hourly: return "XX:nn:00";
    // An index outside the enumeration also lands here and shows the full time.
    default: return "hh:nn:ss";
  }
}

TScheduleEditorEnabling ScheduleEditorEnabling(const TScheduleEditorValues& aValues) {
  TScheduleEditorEnabling e;
  e.Fields = aValues.Active;
  const auto p = static_cast<TSchedulePeriodicity>(aValues.PeriodicityIndex);
  e.WeekDay = aValues.Active && p == TSchedulePeriodicity::Weekly;
  e.MonthDay = aValues.Active && p == TSchedulePeriodicity::Monthly;
  e.TimeFormat = ScheduleTimeFormat(aValues.PeriodicityIndex);
  return e;
}

std::string ScheduleNextText(TDateTime aNext) {
  if (IsNoDateTime(aNext)) return "---";
  const TDateTimeParts p = DecodeDateTime(aNext);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute,
                p.Second);
  return buffer;
}

std::string ScheduleEditorNextText(const TScheduleEditorValues& aValues) {
  TSchedule preview;
  StoreScheduleEditorValues(aValues, preview);
  return ScheduleNextText(preview.Next());
}

void TSchedulesListModel::GetSettings(const TScheduleList& aSchedules) {
  for (const auto& s : aSchedules) {
    if (!s) continue;
    auto copy = std::make_unique<TSchedule>();
    copy->Assign(*s);
    FSchedules.push_back(std::move(copy));
  }
  Sort();
}

void TSchedulesListModel::SetSettings(TScheduleList& aSchedules) {
  aSchedules.clear();
  while (!FSchedules.empty()) {
    // Taking from the back and inserting at the front keeps the order: A, B, C arrives as C, then
    // B C, then A B C. The stable sort below then leaves equal rules in that order.
    aSchedules.insert(aSchedules.begin(), std::move(FSchedules.back()));
    FSchedules.pop_back();
  }
  std::stable_sort(aSchedules.begin(), aSchedules.end(), ScheduleComparer());
}

TSchedule* TSchedulesListModel::At(int aIndex) const {
  return aIndex >= 0 && aIndex < static_cast<int>(FSchedules.size()) ? FSchedules[static_cast<std::size_t>(aIndex)].get()
                                                                      : nullptr;
}

void TSchedulesListModel::Sort() { std::stable_sort(FSchedules.begin(), FSchedules.end(), ScheduleComparer()); }

void TSchedulesListModel::Add(std::unique_ptr<TSchedule> aSchedule) {
  // A new rule stays at the end until Sort is called; a null one is dropped.
  if (aSchedule) FSchedules.push_back(std::move(aSchedule));
}

void TSchedulesListModel::Remove(const TSchedule* aSchedule) {
  // Counting down means an erase shifts only entries that were already compared.
  for (std::size_t i = FSchedules.size(); i-- > 0;)
    if (FSchedules[i].get() == aSchedule) FSchedules.erase(FSchedules.begin() + static_cast<std::ptrdiff_t>(i));
}

void TSchedulesListModel::SetActive(int aIndex, bool aActive) {
  if (TSchedule* s = At(aIndex)) {
    // The list is not sorted again here, so the row indices a caller holds keep their meaning.
    s->Active = aActive;
    s->SetNextUpcoming();
  }
}

std::string TSchedulesListModel::NextText() const {
  if (FSchedules.empty()) return "---";
  return ScheduleNextText(SchedulesNext(FSchedules));
}

}  // namespace mrl::configui
