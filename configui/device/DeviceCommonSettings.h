#pragma once
// The common settings of a device or a group of devices: name, technological
// number, poll period, autostart and the database-write mode. The model keeps
// the poll period at or above the class's minimum and the write period a
// whole multiple of the poll period; the dialog and the add-device wizard's
// last page show it.
#include <cstdint>
#include <string>
#include <vector>

#include "configui/device/FormState.h"
#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "core/Schedule.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsCommonNameLabel, "Название прибора");
MRL_RESOURCESTRING(rsCommonTechNumberLabel, "Технологический номер");
MRL_RESOURCESTRING(rsCommonTechNumberWarning, "Этот технологический номер уже используется!");
MRL_RESOURCESTRING(rsCommonPollPeriodLabel, "Период опроса");
MRL_RESOURCESTRING(rsCommonAutostart, "Запускать опрос прибора при старте программы");
MRL_RESOURCESTRING(rsCommonWriteStatistic, "Записывать результат опроса в базу данных");
MRL_RESOURCESTRING(rsCommonWriteEvery1, "Каждое измерение");
MRL_RESOURCESTRING(rsCommonWriteEveryX, "С периодом");
MRL_RESOURCESTRING(rsCommonWriteBySchedule, "По расписанию");
MRL_RESOURCESTRING(rsCommonSettingsCaption, "Общие настройки");
MRL_RESOURCESTRING(rsCommonDeviceCaption, "Общие настройки прибора \"%s\"");
MRL_RESOURCESTRING(rsCommonGroupCaption, "Общие настройки группы приборов");
MRL_RESOURCESTRING(rsCommonScheduleCaption, "Запись в базу данных");
// No English twin: the same text in both languages.
MRL_RESOURCESTRING(rsCommonUSBTechNumberDiffers,
                   "Введённый технологический номер отличается от технологического номера, указанного в "
                   "настройках интерфейса связи с прибором.\r\nОбратите внимание, что технологический номер, "
                   "указываемый в данном окне, никак не влияет на связь с прибором.\r\nПродолжить?");

inline constexpr int64_t kMillisecondsPerDay = 86400000;

// The write period kept a whole, non-zero multiple of the poll period. A poll
// period of 0 (a class that is not polled has no minimum) leaves the write
// period as entered.
int64_t AlignWritePeriod(int64_t aPollPeriod, int64_t aWritePeriod);
// A poll period below the minimum becomes the minimum rounded to whole seconds.
int64_t RaisePollPeriod(int64_t aPollPeriod, int64_t aMinimalPollPeriod);
// A period in milliseconds as the time edits show it ("hh:mm:ss", time of day).
std::string PeriodText(int64_t aMilliseconds);
// Milliseconds rounded to whole seconds and brought into one day, as a time
// edit holds them.
int64_t PeriodOfDay(int64_t aMilliseconds);

class TDeviceCommonSettingsModel {
 public:
  TDeviceCommonSettingsModel();

  // Restrictions by class, by device, for a group.
  void ApplyRestrictions(TDeviceClass aDeviceClass, TCommunicationTerminalClass aTerminalClass);
  void ApplyRestrictions(const TDevice& aDevice);
  void ApplyGroupRestrictions();

  void GetSettings(const TDevice& aDevice);
  // Moves the model's schedules into the device (the model's list is left
  // empty).
  void SetSettings(TDevice& aDevice);
  // Every pollable member gets poll period and autostart, every statisticable
  // one the write settings and its own copies of the schedules.
  void SetSettings(const std::vector<TDevice*>& aDevices);

  // Edits as the controls make them.
  void SetName(const std::string& aName) { FName = aName; }
  // Keeps digits only, at most 8.
  void SetTechNumber(const std::string& aText);
  void SetPollPeriod(int64_t aMilliseconds);
  void SetWritePeriod(int64_t aMilliseconds);
  void SetAutostart(bool aValue) { FAutostart = aValue; }
  void SetWriteStatistic(bool aValue) { FWriteStatistic = aValue; }
  void SetWritePattern(TDevice::TWriteStatisticPattern aValue) { FPattern = aValue; }
  // The schedule editor works on this list; call SchedulesChanged afterwards.
  TScheduleList& Schedules() { return FSchedules; }
  void SetExcludedTechNumber(const std::string& aValue) { FExcludedTechNumber = aValue; }
  void SetWriteEveryXDisabled(bool aValue) { FWriteEveryXDisabled = aValue; }
  void SetWriteByScheduleDisabled(bool aValue) { FWriteByScheduleDisabled = aValue; }

  const std::string& Name() const { return FName; }
  const std::string& TechNumber() const { return FTechNumber; }
  int64_t PollPeriod() const { return FPollPeriod; }
  int64_t WritePeriod() const { return FWritePeriod; }
  int64_t MinimalPollPeriod() const { return FMinimalPollPeriod; }
  bool Autostart() const { return FAutostart; }
  bool WriteStatistic() const { return FWriteStatistic; }
  TDevice::TWriteStatisticPattern WritePattern() const { return FPattern; }
  const std::string& ExcludedTechNumber() const { return FExcludedTechNumber; }
  bool WriteEveryXDisabled() const { return FWriteEveryXDisabled; }
  bool TechNumberShown() const { return FTechNumberShown; }

  // Another device of the device list has the entered number.
  bool TechNumberTaken() const;
  bool Valid() const;
  TViewState ViewState() const;

  // The single-device dialog's OK asks first when the device's USB terminal
  // names another number.
  bool ConfirmationNeeded(const TDevice& aDevice) const;

 private:
  std::string FName;
  std::string FTechNumber = "10000000";
  int64_t FPollPeriod = 10000;
  int64_t FWritePeriod = 10000;
  bool FAutostart = false;
  bool FWriteStatistic = true;
  TDevice::TWriteStatisticPattern FPattern = TDevice::TWriteStatisticPattern::wspAll;
  TScheduleList FSchedules;
  int64_t FMinimalPollPeriod = 1000;
  std::string FExcludedTechNumber;
  bool FWriteEveryXDisabled = false;
  bool FWriteByScheduleDisabled = false;
  bool FPollShown = true;
  bool FStatisticShown = true;
  bool FTechNumberShown = true;
};

}  // namespace mrl::configui
