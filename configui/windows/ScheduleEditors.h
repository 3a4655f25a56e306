#pragma once
// The rules of the schedule editors, without their widgets: how one rule is
// shown and stored by its editor (and which fields count for its
// periodicity), and the list of working copies behind the list editor.
#include <cstddef>
#include <memory>
#include <string>

#include "core/LanguageManager.h"
#include "core/Schedule.h"

namespace mrl::configui {

// What the single editor shows of a rule.
struct TScheduleEditorValues {
  bool Active = false;
  int PeriodicityIndex = 0;  // the periodicity's ordinal
  int WeekDayIndex = 0;      // Monday first
  int MonthDayIndex = 0;     // 0 .. 30 for the 1st .. 31st, 31 for the last day
  int Hour = 0, Minute = 0, Second = 0;
};

TScheduleEditorValues ScheduleEditorValues(const TSchedule& aSchedule);
// Writes the values into the rule and recomputes its next firing.
void StoreScheduleEditorValues(const TScheduleEditorValues& aValues, TSchedule& aSchedule);

// Which controls the single editor enables, and how it shows the time (the
// parts that do not count are masked).
struct TScheduleEditorEnabling {
  bool Fields = false;  // everything but Active and the buttons
  bool WeekDay = false;
  bool MonthDay = false;
  // "XX:XX:ss", "XX:nn:00" or "hh:nn:ss" (n: minutes).
  const char* TimeFormat = "hh:nn:ss";
};
TScheduleEditorEnabling ScheduleEditorEnabling(const TScheduleEditorValues& aValues);
const char* ScheduleTimeFormat(int aPeriodicityIndex);

// "---" for no time, else "dd.mm.yyyy hh:nn:ss".
std::string ScheduleNextText(TDateTime aNext);
// The next firing of a rule stored from the values (the live preview).
std::string ScheduleEditorNextText(const TScheduleEditorValues& aValues);

// The list editor's working copies, in the order the list shows them.
class TSchedulesListModel {
 public:
  // Appends a copy of each rule, then sorts.
  void GetSettings(const TScheduleList& aSchedules);
  // aSchedules is emptied (its rules freed) and takes the copies, sorted;
  // the model is empty afterwards.
  void SetSettings(TScheduleList& aSchedules);

  const TScheduleList& Schedules() const { return FSchedules; }
  TSchedule* At(int aIndex) const;
  // Sorted with the schedule comparer.
  void Sort();
  void Add(std::unique_ptr<TSchedule> aSchedule);
  // Every entry that is the rule is removed and freed, last first.
  void Remove(const TSchedule* aSchedule);
  void SetActive(int aIndex, bool aActive);
  // The earliest next firing of them all.
  std::string NextText() const;

 private:
  TScheduleList FSchedules;
};

MRL_RESOURCESTRING(rsScheduleDeleteEvent, "Удалить событие \"%s\"?");

}  // namespace mrl::configui
