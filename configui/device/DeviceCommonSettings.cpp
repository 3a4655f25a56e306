/*
 * Holds the values of the common settings form, for one device or a group, and keeps them
 * consistent while they change. GetSettings copies a device's values in, ApplyRestrictions adds
 * the limits of its class and terminal, the setters take edits, and SetSettings writes the result
 * out. GetSettings neither raises nor aligns the periods it loads, so ApplyRestrictions has to run
 * after it for the limits to reach them. ViewState derives the controls from the same fields.
 */
#include "configui/device/DeviceCommonSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "communication/InternalTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsCommonNameLabel, "Device name"},
    {&rsCommonTechNumberLabel, "Technological number"},
    {&rsCommonTechNumberWarning, "This technology number is already in use!"},
    {&rsCommonPollPeriodLabel, "Poll period"},
    {&rsCommonAutostart, "Start poll on program startup"},
    {&rsCommonWriteStatistic, "Write poll data in database"},
    {&rsCommonWriteEvery1, "Every poll"},
    {&rsCommonWriteEveryX, "Periodically"},
    {&rsCommonWriteBySchedule, "By schedule"},
    {&rsCommonSettingsCaption, "Device common settings"},
    {&rsCommonDeviceCaption, "Device \"%s\" common settings"},
    {&rsCommonGroupCaption, "Devices common settings"},
    {&rsCommonScheduleCaption, "Database write"},
};

// The return value says whether the terminal has the keep-only-last-data option at all; the option
// itself comes back in aKeepOnlyLastData. For another terminal type, or null, the cast fails, the
// result is false and the argument stays as the caller set it.
bool KeepsAllRecords(const ICommunicationTerminal* aTerminal, bool& aKeepOnlyLastData) {
  if (const auto* internal = dynamic_cast<const TCommunicationTerminalMRLInternal*>(aTerminal)) {
    aKeepOnlyLastData = internal->KeepOnlyLastData();
    return true;
  }
  if (const auto* passive = dynamic_cast<const TCommunicationTerminalTalvoPassiveJSON*>(aTerminal)) {
    aKeepOnlyLastData = passive->KeepOnlyLastData();
    return true;
  }
  return false;
}

// The lists own their schedules through unique pointers, so sharing one between model and device
// is impossible and each side needs its own object.
std::unique_ptr<TSchedule> CopyOf(const TSchedule& aSchedule) {
  auto copy = std::make_unique<TSchedule>();
  copy->Assign(aSchedule);
  return copy;
}

}  // namespace

// Raising the write period to the poll period first keeps the multiple at 1 or more. With a poll
// period of 10000, a write period of 24000 gives 2.4, so 20000, while 25000 gives 2.5, which
// rounds away from zero to 30000.
int64_t AlignWritePeriod(int64_t aPollPeriod, int64_t aWritePeriod) {
  if (aPollPeriod <= 0) return aWritePeriod;
  if (aWritePeriod < aPollPeriod) aWritePeriod = aPollPeriod;
  const auto multiple = std::llround(static_cast<double>(aWritePeriod) / static_cast<double>(aPollPeriod));
  return aPollPeriod * multiple;
}

// The minimum is rounded to the nearest second because the time edits hold no fractions: 1500
// becomes 2000.
int64_t RaisePollPeriod(int64_t aPollPeriod, int64_t aMinimalPollPeriod) {
  if (aPollPeriod >= aMinimalPollPeriod) return aPollPeriod;
  return std::llround(static_cast<double>(aMinimalPollPeriod) / 1000.0) * 1000;
}

// Negative input counts as 0. The remainder wraps at midnight, so a full day of 86400000 becomes 0
// and 90000000 (25 hours) becomes 3600000.
int64_t PeriodOfDay(int64_t aMilliseconds) {
  if (aMilliseconds < 0) aMilliseconds = 0;
  const int64_t seconds = std::llround(static_cast<double>(aMilliseconds) / 1000.0);
  return (seconds % 86400) * 1000;
}

// 3661000 is 3661 seconds and reads "01:01:01". The wrap in PeriodOfDay keeps the hours at 23 or
// below, so the text has a fixed width.
std::string PeriodText(int64_t aMilliseconds) {
  const int64_t seconds = PeriodOfDay(aMilliseconds) / 1000;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

TDeviceCommonSettingsModel::TDeviceCommonSettingsModel() = default;

// A null class leaves the earlier limits in place.
void TDeviceCommonSettingsModel::ApplyRestrictions(TDeviceClass aDeviceClass,
                                                   TCommunicationTerminalClass aTerminalClass) {
  if (aDeviceClass == nullptr) return;
  FPollShown = aDeviceClass->Pollable();
  FStatisticShown = aDeviceClass->Statisticable();
  FMinimalPollPeriod = aDeviceClass->MinimalPollPeriod(aTerminalClass);
  // Sets the current value again so that the new minimum takes effect at once, on the write period
  // too.
  SetPollPeriod(FPollPeriod);
}

// The device's own number is excluded first; otherwise an unchanged number would be reported as
// taken by the device being edited.
void TDeviceCommonSettingsModel::ApplyRestrictions(const TDevice& aDevice) {
  FExcludedTechNumber = aDevice.TechNumber();
  bool keepOnlyLastData = true;
  // When such a terminal keeps all its records, the periodic and scheduled choices are disabled.
  // Only the controls are affected; the chosen pattern stays as it is.
  if (KeepsAllRecords(aDevice.CommunicationTerminal().get(), keepOnlyLastData)) {
    FWriteEveryXDisabled = !keepOnlyLastData;
    FWriteByScheduleDisabled = !keepOnlyLastData;
  }
  // The minimal poll period depends on the terminal class as well, so without a terminal the class
  // limits are not applied.
  if (aDevice.CommunicationTerminal())
    ApplyRestrictions(aDevice.ClassType(), CommunicationTerminalClassOf(aDevice.CommunicationTerminal().get()));
}

// Name and number belong to a single device; hiding them also makes Valid skip the number check.
void TDeviceCommonSettingsModel::ApplyGroupRestrictions() { FTechNumberShown = false; }

void TDeviceCommonSettingsModel::GetSettings(const TDevice& aDevice) {
  FName = aDevice.Name();
  FTechNumber = aDevice.TechNumber();
  FPollPeriod = PeriodOfDay(aDevice.PollPeriod());
  FWritePeriod = PeriodOfDay(aDevice.WriteStatisticPeriod());
  FAutostart = aDevice.Autostart();
  FWriteStatistic = aDevice.WriteStatistic();
  FPattern = aDevice.WriteStatisticPattern();
  for (const auto& schedule : aDevice.WriteStatisticSchedule())
    if (schedule) FSchedules.push_back(CopyOf(*schedule));
}

// Can supply the schedules only once, since they are moved out; a second call would store an empty
// list.
void TDeviceCommonSettingsModel::SetSettings(TDevice& aDevice) {
  aDevice.SetName(FName);
  aDevice.SetTechNumber(FTechNumber);
  aDevice.SetPollPeriod(FPollPeriod);
  aDevice.SetAutostart(FAutostart);
  aDevice.SetWriteStatistic(FWriteStatistic);
  aDevice.SetWriteStatisticPattern(FPattern);
  aDevice.SetWriteStatisticPeriod(FWritePeriod);
  auto& list = aDevice.WriteStatisticSchedule();
  list.clear();
  for (auto& schedule : FSchedules) list.push_back(std::move(schedule));
  FSchedules.clear();
  // The device's list is kept in the comparer's order; the stable sort leaves schedules that
  // compare equal in the order they were entered.
  std::stable_sort(list.begin(), list.end(), ScheduleComparer());
}

// Schedules are copied rather than moved because several members may need them. Name and
// technological number are not written, and null members are skipped.
void TDeviceCommonSettingsModel::SetSettings(const std::vector<TDevice*>& aDevices) {
  for (TDevice* device : aDevices) {
    if (device == nullptr) continue;
    if (device->ClassType()->Pollable()) {
      device->SetPollPeriod(FPollPeriod);
      device->SetAutostart(FAutostart);
    }
    if (device->ClassType()->Statisticable()) {
      device->SetWriteStatistic(FWriteStatistic);
      device->SetWriteStatisticPattern(FPattern);
      device->SetWriteStatisticPeriod(FWritePeriod);
      auto& list = device->WriteStatisticSchedule();
      list.clear();
      for (const auto& schedule : FSchedules)
        if (schedule) list.push_back(CopyOf(*schedule));
    }
  }
}

// "12-34 567890" becomes "12345678": the separators are dropped and digits past the eighth are
// ignored.
void TDeviceCommonSettingsModel::SetTechNumber(const std::string& aText) {
  std::string digits;
  for (char c : aText)
    if (c >= '0' && c <= '9' && digits.size() < 8) digits.push_back(c);
  FTechNumber = digits;
}

void TDeviceCommonSettingsModel::SetPollPeriod(int64_t aMilliseconds) {
  FPollPeriod = PeriodOfDay(aMilliseconds);
  FPollPeriod = RaisePollPeriod(FPollPeriod, FMinimalPollPeriod);
  // The write period has to follow, as it must remain a multiple of the poll period just set.
  SetWritePeriod(FWritePeriod);
}

void TDeviceCommonSettingsModel::SetWritePeriod(int64_t aMilliseconds) {
  FWritePeriod = AlignWritePeriod(FPollPeriod, PeriodOfDay(aMilliseconds));
}

bool TDeviceCommonSettingsModel::TechNumberTaken() const {
  return FindDeviceByTechNumber(FTechNumber) != nullptr && FTechNumber != FExcludedTechNumber;
}

// A number shorter than 8 digits is refused; a longer one cannot come from SetTechNumber.
bool TDeviceCommonSettingsModel::Valid() const {
  if (!FTechNumberShown) return true;
  return FTechNumber.size() == 8 && !TechNumberTaken();
}

// A missing terminal or one of another type fails the cast and needs no confirmation.
bool TDeviceCommonSettingsModel::ConfirmationNeeded(const TDevice& aDevice) const {
  const auto* usb = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(aDevice.CommunicationTerminal().get());
  return usb != nullptr && usb->TechNumber() != FTechNumber;
}

TViewState TDeviceCommonSettingsModel::ViewState() const {
  TViewState s;
  s["NameLabel"] = {true, FTechNumberShown, kTextBlack, LoadResString(rsCommonNameLabel)};
  s["NameEdit"] = {true, FTechNumberShown, kTextBlack, FName};
  s["TechNumberLabel"] = {true, FTechNumberShown, kTextBlack, LoadResString(rsCommonTechNumberLabel)};
  s["TechNumberEdit"] = {true, FTechNumberShown, ValidityColor(FTechNumber.size() == 8), FTechNumber};
  s["TechNumberWarningLabel"] = {true, FTechNumberShown && TechNumberTaken(), kTextRed,
                                 LoadResString(rsCommonTechNumberWarning)};
  s["PollPeriodLabel"] = {true, FPollShown, kTextBlack, LoadResString(rsCommonPollPeriodLabel)};
  s["PollPeriodTimeEdit"] = {true, FPollShown, kTextBlack, PeriodText(FPollPeriod)};
  s["AutostartCheckBox"] = {true, FPollShown, kTextBlack, LoadResString(rsCommonAutostart), FAutostart};
  using P = TDevice::TWriteStatisticPattern;
  const bool w = FWriteStatistic;
  s["WriteStatisticCheckBox"] = {true, FStatisticShown, kTextBlack, LoadResString(rsCommonWriteStatistic), w};
  s["WriteEvery1RadioButton"] = {w, FStatisticShown, kTextBlack, LoadResString(rsCommonWriteEvery1),
                                 FPattern == P::wspAll};
  s["WriteEveryXRadioButton"] = {w && !FWriteEveryXDisabled, FStatisticShown, kTextBlack,
                                 LoadResString(rsCommonWriteEveryX), FPattern == P::wspEveryX};
  // The period can be edited only while writing is on, the periodic choice is allowed and it is
  // the one selected.
  s["WritePeriodTimeEdit"] = {w && !FWriteEveryXDisabled && FPattern == P::wspEveryX, FStatisticShown, kTextBlack,
                              PeriodText(FWritePeriod)};
  s["WriteByScheduleRadioButton"] = {w && !FWriteByScheduleDisabled, FStatisticShown, kTextBlack,
                                     LoadResString(rsCommonWriteBySchedule), FPattern == P::wspBySchedule};
  s["WriteScheduleButton"] = {w && FPattern == P::wspBySchedule, FStatisticShown, kTextBlack,
                              SchedulesBriefDescription(FSchedules)};
  return s;
}

}  // namespace mrl::configui
