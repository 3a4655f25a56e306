/*
 * Watches a device for chosen events (error, warning or violated threshold) and decides after a
 * poll whether to send a message about them. Sources are kept as pairs of GUID and event, never as
 * pointers: Proceed looks the objects up on the owner, turns them into states with EventState,
 * joins these by OR or AND, and passes the result through the tolerance counter and the cooldown
 * before it calls Notify. Both counters, the last-event time and the remembered places are
 * run-time state that saving, loading and Assign leave alone. Copying between a device and a
 * device group translates the pairs, either by position in the tree or through nine fixed group
 * GUIDs. The class list at the end maps stored identifiers to the classes that can create
 * notifications.
 */
#include "core/Notification.h"

#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// The list is built on first use, so a class can register from a static object of another module
// whatever the order in which modules initialise.
std::vector<TNotificationClass>& NotificationClassList() {
  static std::vector<TNotificationClass> list;
  return list;
}

MRL_RESOURCESTRING(rsNotificationNoEvents, "<События отсутствуют!>");
MRL_RESOURCESTRING(rsNotificationErrors, "<Ошибки: %d>");
MRL_RESOURCESTRING(rsNotificationWarnings, "<Предупреждения: %d>");
MRL_RESOURCESTRING(rsNotificationThresholds, "<Пороги: %d>");
MRL_RESOURCESTRING(rsNotificationStrictCondition, "{Правило \"И\"}");
MRL_RESOURCESTRING(rsNotificationTolerance, "{Порог срабатывания: %d}");
MRL_RESOURCESTRING(rsNotificationCooldown, "[Не чаще %s]");
MRL_RESOURCESTRING(rsNotificationNormalization, "(Оповестить о нормализации)");

// Twins are keyed by the address of the resource text, so this object must be constructed before
// an English text is asked for; until then the lookup falls back to the Russian default.
const TEnglishTwins kTwins{
    {&rsNotificationDeviceError, "Device \"%s\": error"},
    {&rsNotificationDeviceWarning, "Device \"%s\": warning"},
    {&rsNotificationChannelError, "Channel \"%s\": error"},
    {&rsNotificationChannelWarning, "Channel \"%s\": warning"},
    {&rsNotificationParameterError, "Parameter \"%s\": error"},
    {&rsNotificationParameterWarning, "Parameter \"%s\": warning"},
    {&rsNotificationParameterThreshold, "Parameter \"%s\": threshold violation"},
    {&rsNotificationDeviceGroup, "Device group"},
    {&rsNotificationDevicesError, "Devices: error"},
    {&rsNotificationDevicesWarning, "Devices: warning"},
    {&rsNotificationChannelsError, "Channels: error"},
    {&rsNotificationChannelsWarning, "Channels: warning"},
    {&rsNotificationParametersError, "Parameters: error"},
    {&rsNotificationParametersWarning, "Parameters: warning"},
    {&rsNotificationLowThresholds, "Low significance thresholds violation"},
    {&rsNotificationMediumThresholds, "Medium significance thresholds violation"},
    {&rsNotificationHighThresholds, "High significance thresholds violation"},
    {&rsNotificationNoEvents, "<No events!>"},
    {&rsNotificationErrors, "<Errors: %d>"},
    {&rsNotificationWarnings, "<Warnings: %d>"},
    {&rsNotificationThresholds, "<Thresholds: %d>"},
    {&rsNotificationStrictCondition, "{\"AND\" condition}"},
    {&rsNotificationTolerance, "{Tolerance: %d}"},
    {&rsNotificationCooldown, "[Not more often %s]"},
    {&rsNotificationNormalization, "(Notify about normalization)"},
};

// The pattern with its first placeholder ("%s" or "%d") replaced.
std::string FormatOne(std::string aPattern, const std::string& aValue) {
  // The test is written as i + 1 < size because size() - 1 would wrap round for an empty pattern.
  // A lone "%" at the very end is left as text.
  for (std::size_t i = 0; i + 1 < aPattern.size(); ++i)
    if (aPattern[i] == '%' && (aPattern[i + 1] == 's' || aPattern[i + 1] == 'd'))
      return aPattern.replace(i, 2, aValue);
  return aPattern;
}

// Expects a value that is not negative: 7 gives "07" and 12 gives "12". SpanText lifts negative
// seconds before it calls this.
std::string TwoDigits(int64_t v) { return (v < 10 ? "0" : "") + IntToStr(v); }

// A day fraction as the time of day it would show: "HH:mm:ss".
std::string SpanText(double aDays) {
  // Rounding to whole milliseconds comes first, so that a fraction stored a hair below a full
  // second does not lose that second in the floor below. Five minutes, 5/1440 of a day, gives
  // 300000 ms, then 300 s, then "00:05:00".
  const double ms = std::round(aDays * 86400000.0);
  // Whole days drop out, as in a time of day: 1.5 days are 129600 s, which leaves 43200 s, shown
  // as "12:00:00".
  int64_t seconds = static_cast<int64_t>(std::fmod(std::floor(ms / 1000.0), 86400.0));
  // fmod keeps the sign of its first argument, so a negative span is moved into the day: -1 s
  // becomes 86399 s, "23:59:59".
  if (seconds < 0) seconds += 86400;
  return TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60);
}

// The cooldown as steady-clock milliseconds; a negative or absurd stored
// value counts as none and as about a century.
int64_t CooldownMs(double aDays) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here as no cooldown.
  if (!(aDays > 0.0)) return 0;
  constexpr double kCap = 36500.0 * 86400000.0;
  const double ms = aDays * 86400000.0;
  // The cap is tested before the conversion because a double too large for int64_t has no defined
  // integer result. The default of 5/1440 of a day becomes 300000 ms.
  return ms >= kCap ? static_cast<int64_t>(kCap) : static_cast<int64_t>(std::llround(ms));
}

// Keys count from zero without padding: "SourceObject" and 0 give "SourceObject0".
std::string IndexKey(const char* aPrefix, std::size_t aIndex) {
  return aPrefix + UIntToStr(static_cast<uint64_t>(aIndex));
}

// The position in this table is the group number that Assign switches on: 0 and 1 stand for the
// device, 2 and 3 for channels, 4 and 5 for parameters, 6 to 8 for thresholds. Reordering the
// entries would silently change what a group notification expands to.
const TGUID kGroupGUIDs[9] = {
    StringToGUID("{00000000-0000-0000-0001-000000000000}"), StringToGUID("{00000000-0000-0000-0002-000000000000}"),
    StringToGUID("{00000000-0000-0000-0003-000000000000}"), StringToGUID("{00000000-0000-0000-0004-000000000000}"),
    StringToGUID("{00000000-0000-0000-0005-000000000000}"), StringToGUID("{00000000-0000-0000-0006-000000000000}"),
    StringToGUID("{00000000-0000-0000-0007-000000000000}"), StringToGUID("{00000000-0000-0000-0008-000000000000}"),
    StringToGUID("{00000000-0000-0000-0009-000000000000}"),
};

// The object at the same position in aTarget as aSourceObject has in aSource;
// the empty GUID when that position does not exist there.
TGUID MapByPosition(const TDevice& aSource, const TDevice& aTarget, const TGUID& aGUID) {
  // Walks the source tree to learn the indices of the object and reads the same indices in the
  // target. A threshold at channel 1, parameter 2, threshold 0 maps to the target's threshold at
  // 1, 2, 0, whatever its name or value there.
  if (aGUID == aSource.GUID()) return aTarget.GUID();
  const auto& sc = aSource.Channels();
  const auto& tc = aTarget.Channels();
  for (std::size_t ci = 0; ci < sc.size(); ++ci) {
    const TChannel& channel = *sc[ci];
    // A missing target channel does not end the walk; it is carried as null, and the objects below
    // it then map to the empty GUID, which Assign drops.
    const TChannel* targetChannel = ci < tc.size() ? tc[ci].get() : nullptr;
    if (channel.GUID() == aGUID) return targetChannel != nullptr ? targetChannel->GUID() : TGUID{};
    const auto& sp = channel.Parameters();
    for (std::size_t pi = 0; pi < sp.size(); ++pi) {
      const TParameter& parameter = *sp[pi];
      const TParameter* targetParameter =
          targetChannel != nullptr && pi < targetChannel->Parameters().size() ? targetChannel->Parameters()[pi].get()
                                                                              : nullptr;
      if (parameter.GUID() == aGUID) return targetParameter != nullptr ? targetParameter->GUID() : TGUID{};
      const auto& st = parameter.Thresholds();
      for (std::size_t ti = 0; ti < st.size(); ++ti) {
        if (st[ti]->GUID() != aGUID) continue;
        // Reached only once the GUID matched, so a position missing in the target is the final
        // answer and no further search is needed.
        if (targetParameter == nullptr || ti >= targetParameter->Thresholds().size()) return {};
        return targetParameter->Thresholds()[ti]->GUID();
      }
    }
  }
  return {};
}

using TSourcePlace = TNotification::TSourcePlace;
using TPlaceKind = TNotification::TSourcePlace::TKind;

// The object of the device with that GUID as FindObject and then
// FindThreshold find it (the device, a channel, a parameter, a threshold),
// without a cast: the walk knows what it meets. aPlace receives where it was
// found (kind None when nowhere).
bool ResolveSource(TDevice& aDevice, const TGUID& aGUID, TNotification::TResolvedSource& r, TSourcePlace& aPlace) {
  // The place is cleared first, so a failed search leaves kind None; ResolveAtPlace then refuses
  // it at once and the next poll does the full walk again.
  aPlace = TSourcePlace{};
  if (aDevice.GUID() == aGUID) {
    r.Device = &aDevice;
    aPlace.Kind = TPlaceKind::Device;
    return true;
  }
  // One walk: an object found wins at once; a threshold is taken only when
  // no channel or parameter has the GUID.
  TThreshold* threshold = nullptr;
  // A threshold match is held back rather than returned, since a channel or parameter further on
  // may carry the same GUID and takes precedence.
  TSourcePlace thresholdPlace;
  const auto& channels = aDevice.Channels();
  for (std::size_t ci = 0; ci < channels.size(); ++ci) {
    TChannel& c = *channels[ci];
    if (c.GUID() == aGUID) {
      r.Channel = &c;
      aPlace = {TPlaceKind::Channel, static_cast<uint32_t>(ci), 0, 0};
      return true;
    }
    const auto& parameters = c.Parameters();
    for (std::size_t pi = 0; pi < parameters.size(); ++pi) {
      TParameter& p = *parameters[pi];
      if (p.GUID() == aGUID) {
        r.Parameter = &p;
        aPlace = {TPlaceKind::Parameter, static_cast<uint32_t>(ci), static_cast<uint32_t>(pi), 0};
        return true;
      }
      // The first matching threshold is the one kept; after it, later threshold lists are not
      // searched, while channels and parameters still are.
      if (threshold == nullptr) {
        const auto& thresholds = p.Thresholds();
        for (std::size_t ti = 0; ti < thresholds.size(); ++ti)
          if (thresholds[ti]->GUID() == aGUID) {
            threshold = thresholds[ti].get();
            thresholdPlace = {TPlaceKind::Threshold, static_cast<uint32_t>(ci), static_cast<uint32_t>(pi),
                              static_cast<uint32_t>(ti)};
            break;
          }
      }
    }
  }
  // With no match this stores null, so the result has no object set and the function returns
  // false.
  r.Threshold = threshold;
  if (threshold != nullptr) aPlace = thresholdPlace;
  return threshold != nullptr;
}

// The object at aPlace when it is still there and still has that GUID. Only
// positions are kept, never pointers, so an edit of the device between two
// polls (objects added, removed, moved or replaced) can at worst send the
// source back to the full walk. GUIDs are unique within a device, so the
// object found here is the one the walk would find.
bool ResolveAtPlace(TDevice& aDevice, const TGUID& aGUID, const TSourcePlace& aPlace,
                    TNotification::TResolvedSource& r) {
  // r is written only on success, and each index is checked against the current size before use,
  // because the lists may have shrunk since the place was stored.
  if (aPlace.Kind == TPlaceKind::None) return false;
  if (aPlace.Kind == TPlaceKind::Device) {
    if (aDevice.GUID() != aGUID) return false;
    r.Device = &aDevice;
    return true;
  }
  const auto& channels = aDevice.Channels();
  if (aPlace.Channel >= channels.size()) return false;
  TChannel& c = *channels[aPlace.Channel];
  if (aPlace.Kind == TPlaceKind::Channel) {
    if (c.GUID() != aGUID) return false;
    r.Channel = &c;
    return true;
  }
  const auto& parameters = c.Parameters();
  if (aPlace.Parameter >= parameters.size()) return false;
  TParameter& p = *parameters[aPlace.Parameter];
  if (aPlace.Kind == TPlaceKind::Parameter) {
    if (p.GUID() != aGUID) return false;
    r.Parameter = &p;
    return true;
  }
  const auto& thresholds = p.Thresholds();
  // The size test must stay on the left: it keeps the GUID comparison from indexing past the end.
  if (aPlace.Threshold >= thresholds.size() || thresholds[aPlace.Threshold]->GUID() != aGUID) return false;
  r.Threshold = thresholds[aPlace.Threshold].get();
  return true;
}

}  // namespace

// Returns null when no pointer is set, as in a fresh TResolvedSource, so callers with an
// unresolved source need to test the result.
const IGUIDAble* TNotification::TResolvedSource::Object() const {
  if (Device != nullptr) return Device;
  if (Channel != nullptr) return Channel;
  if (Parameter != nullptr) return Parameter;
  return Threshold;
}

const std::vector<TNotificationGroupSource>& NotificationGroupSources() {
  using E = TNotification::TEventType;
  // Row i must use kGroupGUIDs[i], to agree with the group numbers in Assign. Text holds the
  // address of the resource and not a translated string, so it can still be loaded in the language
  // current at the time of display.
  static const std::vector<TNotificationGroupSource> sources{
      {kGroupGUIDs[0], E::Error, "device-errors", &rsNotificationDevicesError},
      {kGroupGUIDs[1], E::Warning, "device-warnings", &rsNotificationDevicesWarning},
      {kGroupGUIDs[2], E::Error, "channels-errors", &rsNotificationChannelsError},
      {kGroupGUIDs[3], E::Warning, "channels-warnings", &rsNotificationChannelsWarning},
      {kGroupGUIDs[4], E::Error, "parameters-errors", &rsNotificationParametersError},
      {kGroupGUIDs[5], E::Warning, "parameters-warnings", &rsNotificationParametersWarning},
      {kGroupGUIDs[6], E::Threshold, "low-thresholds", &rsNotificationLowThresholds},
      {kGroupGUIDs[7], E::Threshold, "medium-thresholds", &rsNotificationMediumThresholds},
      {kGroupGUIDs[8], E::Threshold, "high-thresholds", &rsNotificationHighThresholds},
  };
  return sources;
}

// The fresh GUID lasts until LoadNotification finds a stored one. aOwner may be null, for a
// notification of a device group.
TNotification::TNotification(TDevice* aOwner) : FOwner(aOwner), FGUID(NewGUID()) {}

bool TNotification::ContainsEvent(const TGUID& aObject, TEventType aEventType) const {
  for (const TPair& p : FSources)
    if (p.Key == aObject && p.Value == aEventType) return true;
  return false;
}

// Does the full walk for each source and throws the place away: FSourcePlaces belongs to Proceed,
// and this const method leaves it untouched. Sources no longer on the device are missing from the
// result but stay in FSources.
TNotification::TResolvedSources TNotification::ResolveSources() const {
  TResolvedSources resolved;
  if (FOwner == nullptr) return resolved;
  for (const TPair& source : FSources) {
    TResolvedSource r;
    r.EventType = source.Value;
    TSourcePlace place;
    if (ResolveSource(*FOwner, source.Key, r, place)) resolved.push_back(r);
  }
  return resolved;
}

// An empty result differs from false: under the AND rule a false state blocks the notification,
// while an empty one is simply not counted. It comes from a pair that makes no sense, such as a
// threshold watched for Error, a channel watched for Threshold, or a stored event outside the
// enum.
std::optional<bool> TNotification::EventState(const TResolvedSource& aSource) {
  if (aSource.Threshold != nullptr) {
    if (aSource.EventType != TEventType::Threshold) return std::nullopt;
    return aSource.Threshold->Violated();
  }
  bool error = false;
  bool warning = false;
  if (aSource.Device != nullptr) {
    error = aSource.Device->Error();
    warning = !aSource.Device->WarningString().empty();
  } else if (aSource.Channel != nullptr) {
    error = aSource.Channel->Error();
    warning = !aSource.Channel->WarningString().empty();
  } else if (aSource.Parameter != nullptr) {
    error = aSource.Parameter->Error();
    warning = !aSource.Parameter->WarningString().empty();
  } else {
    return std::nullopt;
  }
  switch (aSource.EventType) {
    case TEventType::Error: return error;
    case TEventType::Warning: return warning;
    default: return std::nullopt;
  }
}

TNotification::TResolvedSources TNotification::ActiveEvents() const {
  TResolvedSources active;
  // Pairs without a state count as inactive here, so the result holds only events that are true at
  // this moment.
  for (const TResolvedSource& r : ResolveSources())
    if (EventState(r).value_or(false)) active.push_back(r);
  return active;
}

// Works in two passes: the first finds the outermost threshold per parameter, direction and number
// kind, the second copies the events and skips numeric thresholds that lost. With Up thresholds 50
// and 80 both in the list, 80 stays; in the other direction 10 and 5 leave 5.
TNotification::TResolvedSources TNotification::ReduceThresholdEvents(const TResolvedSources& aEvents) {
  using D = TNumericThreshold::TDirection;
  // Per (owner parameter, direction, kind): the kept threshold.
  std::map<std::tuple<const TParameter*, D, int>, const TThreshold*> kept;
  for (const TResolvedSource& e : aEvents) {
    if (e.Threshold == nullptr) continue;
    const auto* dt = dynamic_cast<const TDoubleThreshold*>(e.Threshold);
    const auto* it = dynamic_cast<const TIntegerThreshold*>(e.Threshold);
    if (dt == nullptr && it == nullptr) continue;
    const auto* numeric = static_cast<const TNumericThreshold*>(e.Threshold);
    // The number kind is part of the key, so doubles and integers never compete, and the static
    // casts of the kept threshold below match its real type.
    const auto key = std::make_tuple(e.Threshold->Owner(), numeric->Direction(), dt != nullptr ? 0 : 1);
    auto found = kept.find(key);
    if (found == kept.end()) {
      kept.emplace(key, e.Threshold);
      continue;
    }
    const bool up = numeric->Direction() == D::Up;
    bool better = false;
    if (dt != nullptr) {
      const double current = static_cast<const TDoubleThreshold*>(found->second)->Value();
      better = up ? dt->Value() > current : dt->Value() < current;
    } else {
      const int64_t current = static_cast<const TIntegerThreshold*>(found->second)->Value();
      better = up ? it->Value() > current : it->Value() < current;
    }
    // The comparison is strict, so of two thresholds with equal values the earlier one in the list
    // is kept.
    if (better) found->second = e.Threshold;
  }
  TResolvedSources result;
  for (const TResolvedSource& e : aEvents) {
    if (e.Threshold != nullptr && (dynamic_cast<const TDoubleThreshold*>(e.Threshold) != nullptr ||
                                   dynamic_cast<const TIntegerThreshold*>(e.Threshold) != nullptr)) {
      const auto* numeric = static_cast<const TNumericThreshold*>(e.Threshold);
      const int kind = dynamic_cast<const TDoubleThreshold*>(e.Threshold) != nullptr ? 0 : 1;
      // at() cannot fail here, because the first pass made an entry for each numeric threshold.
      // Pointers are compared, so a threshold listed twice stays twice.
      if (kept.at(std::make_tuple(e.Threshold->Owner(), numeric->Direction(), kind)) != e.Threshold) continue;
    }
    result.push_back(e);
  }
  return result;
}

void TNotification::Proceed() {
  if (!FActive) return;
  bool any = false;
  bool all = true;
  bool collected = false;
  if (FOwner == nullptr) return;
  // Every state false: the condition does not hold and there is nothing to
  // reset or to report as normalised.
  if (FOwner->NotificationsQuiet() && FToleranceCounter == 0 && !FNotifyWhenNormalized) return;
  // Every source is found again at every poll, so edits of the device count
  // at once; the place it was found at last is tried first.
  FSourcePlaces.resize(FSources.size());
  // FSourcePlaces runs parallel to FSources by index. After an edit of the sources a place may
  // belong to another pair; the GUID check in ResolveAtPlace notices this and sends the source to
  // the walk.
  for (std::size_t i = 0; i < FSources.size(); ++i) {
    const TPair& source = FSources[i];
    TResolvedSource r;
    r.EventType = source.Value;
    if (!ResolveAtPlace(*FOwner, source.Key, FSourcePlaces[i], r)) {
      r = TResolvedSource{};
      r.EventType = source.Value;
      // The walk also stores the new place for the next poll. A source found nowhere is left out
      // of the rule, so an AND rule can hold on the sources that remain.
      if (!ResolveSource(*FOwner, source.Key, r, FSourcePlaces[i])) continue;
    }
    const std::optional<bool> state = EventState(r);
    if (!state) continue;
    collected = true;
    any = any || *state;
    all = all && *state;
  }
  // Without this test an AND rule with nothing to judge would fire, since all starts as true. The
  // counter and the pending normalisation stay as they are.
  if (!collected) return;
  // With states true and false, the OR rule holds and the AND rule does not.
  const bool condition = FStrictCondition ? all : any;
  if (condition) {
    ++FToleranceCounter;
    // A tolerance of 3 returns at the first and second poll and goes on at the third. Values 0 and
    // 1 both let the first poll through.
    if (FToleranceCounter < FToleranceValue) return;
    // The counter is not reset on this return, so once the cooldown ends the next poll that still
    // meets the condition notifies. With a 300000 ms cooldown and the last event at 1000000, a
    // poll at 1200000 is held back and one at 1300000 passes.
    if (FLastEvent && Clock().MonotonicMs() - *FLastEvent < CooldownMs(FCooldown)) return;
    Notify(TNotificationType::Disturbance);
    // The time and the counter change only after Notify has returned. If it throws, they keep
    // their values, so the next poll with the condition still true tries again instead of waiting
    // out a cooldown.
    FLastEvent = Clock().MonotonicMs();
    FToleranceCounter = 0;
    if (FNormalizationNotification) FNotifyWhenNormalized = true;
  } else {
    // Normalisation ignores tolerance and cooldown: one poll without the condition is enough. The
    // flag is cleared after Notify, so an exception leaves the message pending, and the pending
    // flag also keeps the quiet shortcut above from skipping it.
    if (FNotifyWhenNormalized) {
      Notify(TNotificationType::Reassurance);
      FNotifyWhenNormalized = false;
    }
    // Resetting here makes the tolerance count consecutive polls: with a tolerance of 3, two polls
    // with the condition and one without start the count over.
    FToleranceCounter = 0;
  }
}

// After this the first Disturbance is not held back by an earlier cooldown, and no normalisation
// is sent for a disturbance of the previous run. FSourcePlaces can stay, since each place is
// checked by GUID before use.
void TNotification::DropRunTimeState() {
  FToleranceCounter = 0;
  FLastEvent.reset();
  FNotifyWhenNormalized = false;
}

std::string TNotification::Description() const {
  int errors = 0;
  int warnings = 0;
  int thresholds = 0;
  for (const TPair& p : FSources) {
    if (p.Value == TEventType::Error) ++errors;
    if (p.Value == TEventType::Warning) ++warnings;
    if (p.Value == TEventType::Threshold) ++thresholds;
  }
  // The parts are joined with single spaces in this fixed order, for example "<Errors: 2>
  // {Tolerance: 3} [Not more often 00:05:00]". An event outside the enum is in no count, yet it
  // keeps the list from being described as empty.
  std::vector<std::string> parts;
  if (FSources.empty()) parts.push_back(LoadResString(rsNotificationNoEvents));
  if (errors > 0) parts.push_back(FormatOne(LoadResString(rsNotificationErrors), IntToStr(errors)));
  if (warnings > 0) parts.push_back(FormatOne(LoadResString(rsNotificationWarnings), IntToStr(warnings)));
  if (thresholds > 0) parts.push_back(FormatOne(LoadResString(rsNotificationThresholds), IntToStr(thresholds)));
  if (FStrictCondition) parts.push_back(LoadResString(rsNotificationStrictCondition));
  // Shown from 2 upwards, because 0 and 1 behave alike in Proceed and delay nothing.
  if (FToleranceValue > 1)
    parts.push_back(FormatOne(LoadResString(rsNotificationTolerance), IntToStr(FToleranceValue)));
  if (FCooldown != 0.0) parts.push_back(FormatOne(LoadResString(rsNotificationCooldown), SpanText(FCooldown)));
  if (FNormalizationNotification) parts.push_back(LoadResString(rsNotificationNormalization));
  if (!FComment.empty()) parts.push_back("(" + FComment + ")");
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

// Must be called where the model may be read, before the delivery is handed over. The description
// is fixed in the language current at that moment; without an owner the device fields stay empty.
TNotificationJournalSubject TNotification::JournalSubject() const {
  TNotificationJournalSubject subject;
  subject.NotificationGUID = FGUID;
  if (FOwner != nullptr) {
    subject.DeviceGUID = FOwner->GUID();
    subject.DeviceName = FOwner->Name();
    subject.TechNumber = FOwner->TechNumber();
  }
  subject.Description = Description();
  subject.Class = ClassType();
  return subject;
}

void TNotification::SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  // Erasing first matters when the list got shorter: a leftover "SourceObject2" with its event
  // would be read back as a live source. It also removes the older per-event keys, which loading
  // would otherwise add a second time.
  aMemIniFile.EraseSection(aSection);
  aMemIniFile.WriteGUID(aSection, "Identifier", ClassType()->Identifier);
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteBool(aSection, "Active", FActive);
  for (std::size_t i = 0; i < FSources.size(); ++i) {
    aMemIniFile.WriteGUID(aSection, IndexKey("SourceObject", i), FSources[i].Key);
    aMemIniFile.WriteInteger(aSection, IndexKey("SourceEvent", i), static_cast<int32_t>(FSources[i].Value));
  }
  aMemIniFile.WriteBool(aSection, "StrictCondition", FStrictCondition);
  aMemIniFile.WriteInteger(aSection, "ToleranceValue", FToleranceValue);
  aMemIniFile.WriteFloat(aSection, "Cooldown", FCooldown);
  aMemIniFile.WriteBool(aSection, "NormalizationNotification", FNormalizationNotification);
  aMemIniFile.WriteString(aSection, "Comment", FComment);
}

// The present value of a field serves as its default, so a missing key changes nothing. Sources
// are appended to those already in the list, so load into a fresh notification.
void TNotification::LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  FActive = aMemIniFile.ReadBool(aSection, "Active", FActive);
  // Reading stops at the first index that lacks either key: with indices 0, 1 and 3 stored, only
  // the first two are read.
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, IndexKey("SourceObject", i)) &&
                          aMemIniFile.ValueExists(aSection, IndexKey("SourceEvent", i));
       ++i) {
    TPair pair;
    pair.Key = aMemIniFile.ReadGUID(aSection, IndexKey("SourceObject", i), TGUID{});
    const int64_t event = aMemIniFile.ReadInt64(aSection, IndexKey("SourceEvent", i), -1);
    // Only the low byte is kept, so -1 becomes 255, a value that matches no event and that
    // EventState leaves out of the rule.
    pair.Value = static_cast<TEventType>(static_cast<uint8_t>(event & 0xFF));
    FSources.push_back(pair);
  }
  // The older layout has one numbered list per event, where "Errors0" holds just the GUID and the
  // prefix gives the event. These pairs follow the ones read above.
  const std::pair<const char*, TEventType> legacy[] = {
      {"Errors", TEventType::Error}, {"Warnings", TEventType::Warning}, {"Thresholds", TEventType::Threshold}};
  for (const auto& [prefix, event] : legacy)
    for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, IndexKey(prefix, i)); ++i)
      FSources.push_back({aMemIniFile.ReadGUID(aSection, IndexKey(prefix, i), TGUID{}), event});
  FStrictCondition = aMemIniFile.ReadBool(aSection, "StrictCondition", FStrictCondition);
  FToleranceValue = aMemIniFile.ReadInteger(aSection, "ToleranceValue", FToleranceValue);
  FCooldown = aMemIniFile.ReadFloat(aSection, "Cooldown", FCooldown);
  FNormalizationNotification = aMemIniFile.ReadBool(aSection, "NormalizationNotification", FNormalizationNotification);
  FComment = aMemIniFile.ReadString(aSection, "Comment", FComment);
}

void TNotification::Assign(const TNotification& aSource) {
  FActive = aSource.FActive;
  // aSource must be another object, since clearing comes before its list is read. When a device's
  // notification is copied to one without a device, the list stays empty, as no branch below fills
  // it.
  FSources.clear();
  if (aSource.FOwner != nullptr) {
    // A source whose position does not exist in this device is dropped, so
    // devices of different structure copy what maps and nothing else.
    if (FOwner != nullptr) {
      for (const TPair& p : aSource.FSources) {
        const TGUID target = MapByPosition(*aSource.FOwner, *FOwner, p.Key);
        if (!target.IsEmpty()) FSources.push_back({target, p.Value});
      }
    }
  } else if (FOwner != nullptr) {
    using S = TThreshold::TSignificance;
    // A group pair is expanded into concrete pairs for the objects the device has now: a channel
    // pair on a device with three channels gives three. Objects added later are not covered until
    // the next copy.
    for (const TPair& p : aSource.FSources) {
      // A key that is none of the group GUIDs leaves -1 and falls to the default case, so the pair
      // is dropped.
      int group = -1;
      for (int g = 0; g < 9; ++g)
        if (p.Key == kGroupGUIDs[g]) group = g;
      switch (group) {
        case 0:
        case 1: FSources.push_back({FOwner->GUID(), p.Value}); break;
        case 2:
        case 3:
          for (const auto& c : FOwner->Channels()) FSources.push_back({c->GUID(), p.Value});
          break;
        case 4:
        case 5:
          for (const auto& c : FOwner->Channels())
            for (const auto& parameter : c->Parameters()) FSources.push_back({parameter->GUID(), p.Value});
          break;
        case 6:
        case 7:
        case 8: {
          const S significance = group == 6 ? S::Low : group == 7 ? S::Medium : S::High;
          for (TThreshold* t : FOwner->Thresholds())
            if (t->Significance() == significance) FSources.push_back({t->GUID(), p.Value});
          break;
        }
        default: break;
      }
    }
  } else {
    // Group to group (the group editor's copies): the pseudo-sources as they are.
    FSources = aSource.FSources;
  }
  FStrictCondition = aSource.FStrictCondition;
  FToleranceValue = aSource.FToleranceValue;
  FCooldown = aSource.FCooldown;
  FNormalizationNotification = aSource.FNormalizationNotification;
  FComment = aSource.FComment;
}

// Keeps the pointer itself, so the class info must live as long as the list. Duplicates are not
// rejected; a search finds the earlier one.
void RegisterNotificationClass(TNotificationClass aClass) { NotificationClassList().push_back(aClass); }

std::size_t NotificationClassCount() { return NotificationClassList().size(); }

void CutNotificationClassesBackTo(std::size_t aCount) {
  // Only ever shortens the list. Resizing to a larger count would append null pointers, which
  // FindNotificationClass would then dereference.
  if (aCount < NotificationClassList().size()) NotificationClassList().resize(aCount);
}

TNotificationClass FindNotificationClass(const TGUID& aIdentifier) {
  for (TNotificationClass c : NotificationClassList())
    if (c->Identifier == aIdentifier) return c;
  return nullptr;
}

// This is the live list and not a copy: a later registration shows up in it and may invalidate
// iterators a caller still holds.
const std::vector<TNotificationClass>& NotificationClasses() { return NotificationClassList(); }

}  // namespace mrl
