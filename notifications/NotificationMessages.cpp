/*
 * Composes the text lines of a notification. MessageFor picks the builder: a disturbance lists the
 * events that hold now, a reassurance the sources whose event no longer holds, a test the chosen
 * sources whatever their state. Without an owner device all three give the test text for a device
 * group. The builders read names, errors and values straight from the live device, so a call must
 * run where the device cannot be changed or freed meanwhile.
 */
#include "notifications/NotificationMessages.h"

#include <initializer_list>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

using E = TNotification::TEventType;

// Only the first text is a pattern: Header fills it with one value, so it needs its single "%s".
const TEnglishTwins kTwins{
    {&rsNotificationDevicePolledAt, "Device polled at %s"},
    {&rsNotificationError, "Error!"},
    {&rsNotificationWarning, "Warning!"},
    {&rsNotificationThresholdViolation, "Threshold violation!"},
    {&rsNotificationNoErrors, "has no errors."},
    {&rsNotificationNoWarnings, "has no warnings."},
    {&rsNotificationNoThresholdViolation, "does not violate threshold value"},
};

// The pattern with its "%s" replaced by the values in order.
std::string Format(const std::string& aPattern, std::initializer_list<std::string> aValues) {
  std::string out;
  auto value = aValues.begin();
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    if (aPattern[i] == '%' && i + 1 < aPattern.size() && aPattern[i + 1] == 's') {
      // A placeholder without a value becomes empty and surplus values are ignored: "%s > %s" with
      // only "T1" gives "T1 > ". Inserted values are not scanned again, so a "%s" inside a device
      // name stays as it is.
      if (value != aValues.end()) out += *value++;
      ++i;
    } else {
      out += aPattern[i];
    }
  }
  return out;
}

// Pads to two digits for dates and times: 7 gives "07", 12 stays "12".
std::string Two(int v) { return (v < 10 ? "0" : "") + IntToStr(v); }

// The caller chooses the time: disturbance and reassurance pass that of the device's data, a test
// the present.
std::vector<std::string> Header(const TDevice& aDevice, int64_t aUnixMs) {
  return {aDevice.Name() + " {" + aDevice.TechNumber() + "}",
          Format(LoadResString(rsNotificationDevicePolledAt), {NotificationDateTime(aUnixMs)}), "---"};
}

// The path and name of a resolved object as the messages name it.
std::string FullName(const TNotification::TResolvedSource& r) {
  if (r.Device != nullptr) return r.Device->Name();
  if (r.Channel != nullptr) return r.Channel->FullPath() + r.Channel->Name();
  if (r.Parameter != nullptr) return r.Parameter->FullPath() + r.Parameter->ShortName();
  // Reached when the three pointers above are null, so Threshold must be set here. A threshold
  // goes by the name of its parameter, or by an empty one if it has no parameter.
  const TParameter* p = r.Threshold->Owner();
  return p != nullptr ? p->FullPath() + p->ShortName() : std::string();
}

std::string ShortName(const TNotification::TResolvedSource& r) {
  if (r.Device != nullptr) return r.Device->Name();
  if (r.Channel != nullptr) return r.Channel->ShortPath() + r.Channel->Name();
  if (r.Parameter != nullptr) return r.Parameter->ShortPath() + r.Parameter->ShortName();
  const TParameter* p = r.Threshold->Owner();
  return p != nullptr ? p->ShortPath() + p->ShortName() : std::string();
}

// Has no branch for thresholds: the last line dereferences Parameter, so callers must deal with a
// threshold source first, as the builders below do.
const std::string& ErrorString(const TNotification::TResolvedSource& r) {
  if (r.Device != nullptr) return r.Device->ErrorString();
  if (r.Channel != nullptr) return r.Channel->ErrorString();
  return r.Parameter->ErrorString();
}

// The same precondition as for ErrorString: never call it for a threshold source.
const std::string& WarningString(const TNotification::TResolvedSource& r) {
  if (r.Device != nullptr) return r.Device->WarningString();
  if (r.Channel != nullptr) return r.Channel->WarningString();
  return r.Parameter->WarningString();
}

std::string ThresholdValues(const TThreshold& aThreshold) {
  const TParameter* p = aThreshold.Owner();
  // A value label "21.5" and a description "> 20" give "[21.5 @ > 20]".
  return "[" + (p != nullptr ? p->ValueLabel() : std::string()) + " @ " + aThreshold.SymbolicDescription() + "]";
}

}  // namespace

std::string NotificationDateTime(int64_t aUnixMs) {
  // Rounds to the nearest second. Integer division cuts towards zero, so the half second is added
  // or subtracted by sign: 1499 ms gives 1, 1500 gives 2 and -1500 gives -2.
  const int64_t seconds = (aUnixMs >= 0 ? aUnixMs + 500 : aUnixMs - 500) / 1000;
  const std::tm tm = UnixMsToLocalTm(seconds * 1000);
  // tm_mon counts from 0 and tm_year from 1900, hence the two corrections.
  return Two(tm.tm_mday) + "." + Two(tm.tm_mon + 1) + "." + IntToStr(tm.tm_year + 1900) + " " + Two(tm.tm_hour) +
         ":" + Two(tm.tm_min) + ":" + Two(tm.tm_sec);
}

std::vector<std::string> DisturbanceMessage(const TNotification& aNotification) {
  const TDevice* device = aNotification.Owner();
  if (device == nullptr) return TestMessage(aNotification);
  std::vector<std::string> lines = Header(*device, device->CurrentDataTimestamp());
  // Each active event is checked once more against the present state, and one without a violation
  // or a text to show gets no line. The result can therefore be the header alone.
  for (const auto& r : aNotification.ActiveEvents()) {
    if (r.Threshold != nullptr) {
      if (r.EventType == E::Threshold && r.Threshold->Violated())
        lines.push_back(FullName(r) + ": " + LoadResString(rsNotificationThresholdViolation) + " " +
                        ThresholdValues(*r.Threshold));
    } else if (r.EventType == E::Error && !ErrorString(r).empty()) {
      lines.push_back(FullName(r) + ": " + LoadResString(rsNotificationError) + " (" + ErrorString(r) + ")");
    } else if (r.EventType == E::Warning && !WarningString(r).empty()) {
      lines.push_back(FullName(r) + ": " + LoadResString(rsNotificationWarning) + " (" + WarningString(r) + ")");
    }
  }
  return lines;
}

std::vector<std::string> ReassuranceMessage(const TNotification& aNotification) {
  const TDevice* device = aNotification.Owner();
  if (device == nullptr) return TestMessage(aNotification);
  std::vector<std::string> lines = Header(*device, device->CurrentDataTimestamp());
  // Goes through all resolved sources rather than the active events, since those that have calmed
  // down are missing from the latter. Only a source whose state is known and false gets past the
  // next line.
  for (const auto& r : aNotification.ResolveSources()) {
    if (TNotification::EventState(r).value_or(true)) continue;  // holds now, or takes no part
    if (r.Threshold != nullptr) {
      lines.push_back(FullName(r) + " " + LoadResString(rsNotificationNoThresholdViolation) + " " +
                      ThresholdValues(*r.Threshold));
    } else if (r.EventType == E::Error && ErrorString(r).empty()) {
      lines.push_back(FullName(r) + " " + LoadResString(rsNotificationNoErrors));
    } else if (r.EventType == E::Warning && WarningString(r).empty()) {
      lines.push_back(FullName(r) + " " + LoadResString(rsNotificationNoWarnings));
    }
  }
  return lines;
}

std::vector<std::string> TestMessage(const TNotification& aNotification) {
  const TDevice* device = aNotification.Owner();
  std::vector<std::string> lines;
  if (device == nullptr) {
    lines = {LoadResString(rsNotificationDeviceGroup), "---"};
    // The group has no device to resolve sources against, so the fixed table of group sources is
    // matched with the chosen events, and the lines follow the table's order.
    for (const TNotificationGroupSource& g : NotificationGroupSources())
      if (aNotification.ContainsEvent(g.GUID, g.EventType)) lines.push_back(LoadResString(*g.Text));
    return lines;
  }
  lines = Header(*device, Clock().NowUnixMs());
  // No state is checked here: a test names what the notification watches, not what is wrong now.
  for (const auto& r : aNotification.ResolveSources()) {
    if (r.Threshold != nullptr) {
      lines.push_back(Format(LoadResString(rsNotificationParameterThreshold),
                             {ShortName(r), r.Threshold->SymbolicDescription()}));
      // The code below takes a source without device and channel for a parameter, so a threshold
      // must not reach it.
      continue;
    }
    // Other event types have no text and are left out; after this line, anything that is not an
    // error is a warning.
    if (r.EventType != E::Error && r.EventType != E::Warning) continue;
    const bool error = r.EventType == E::Error;
    // Chosen by object, then by event: a channel with a warning takes
    // rsNotificationChannelWarning.
    const TResourceString& text = r.Device != nullptr    ? (error ? rsNotificationDeviceError : rsNotificationDeviceWarning)
                                  : r.Channel != nullptr ? (error ? rsNotificationChannelError : rsNotificationChannelWarning)
                                                         : (error ? rsNotificationParameterError : rsNotificationParameterWarning);
    lines.push_back(Format(LoadResString(text), {ShortName(r)}));
  }
  return lines;
}

std::vector<std::string> MessageFor(const TNotification& aNotification,
                                    TNotification::TNotificationType aNotificationType) {
  switch (aNotificationType) {
    case TNotification::TNotificationType::Disturbance: return DisturbanceMessage(aNotification);
    case TNotification::TNotificationType::Reassurance: return ReassuranceMessage(aNotification);
    // Takes Test and any value outside the two above, so there is always a message to return.
    default: return TestMessage(aNotification);
  }
}

}  // namespace mrl
