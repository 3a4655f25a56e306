/*
 * Builds the text of an SMS notification and hands it to the GSM client for delivery. Notify
 * collects the numbers, takes the style from the client's encoding, has Message build the lines
 * and queues a closure that sends them. Message picks one of three builders: StateMessage for the
 * device's present state, DeviceTestMessage for the events chosen on a device, and
 * GroupTestMessage when there is no device. The two device builders share TLines, which lets
 * events of one object gather on one line.
 */
#include "notifications/SMSNotification.h"

#include <ctime>
#include <map>
#include <stdexcept>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "notifications/GSMClient.h"
#include "notifications/NotificationDelivery.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

using E = TNotification::TEventType;
using T = TNotification::TNotificationType;

const TEnglishTwins kTwins{
    {&rsSMSError, "error"},         {&rsSMSWarning, "warning"},        {&rsSMSNoErrors, "no errors"},
    {&rsSMSNoWarnings, "no warnings"}, {&rsSMSNoViolation, "no violation"}, {&rsSMSErrors, "errors"},
    {&rsSMSWarnings, "warnings"},   {&rsSMSDevices, "devices"},        {&rsSMSChannels, "channels"},
    {&rsSMSParameters, "parameters"}, {&rsSMSThresholds, "thresholds"}, {&rsSMSSignificance, "significance"},
    {&rsSMSFormatError, "Error formatting SMS!"},
};

std::string Word(const TResourceString& aInformative, const char* aEconomy, bool aEconomyStyle) {
  return aEconomyStyle ? std::string(aEconomy) : LoadResString(aInformative);
}

bool EndsWith(const std::string& aText, char aChar) { return !aText.empty() && aText.back() == aChar; }

std::string TimeOfDayNow() {
  const std::time_t now = static_cast<std::time_t>(NowUnixMs() / 1000);
  // localtime_r fills this local struct, so threads that notify at the same time do not share the
  // static buffer of localtime.
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The lines of a message and which line stands for which object.
class TLines {
 public:
  explicit TLines(const TDevice& aDevice) : FDevice(aDevice) {}
  std::vector<std::string> Lines;
  std::size_t Add(const void* aObject, std::string aLine) {
    Lines.push_back(std::move(aLine));
    // The index is kept instead of a pointer because push_back may move the strings. For the same
    // reason, a reference from ParameterLine or ChannelLine is good only until the next Add. A
    // null object, as for the time line, cannot be found again.
    if (aObject != nullptr) FIndex[aObject] = Lines.size() - 1;
    return Lines.size() - 1;
  }
  std::string* Find(const void* aObject) {
    const auto it = FIndex.find(aObject);
    return it == FIndex.end() ? nullptr : &Lines[it->second];
  }
  // The parameter's line, its channel's bare line first when the device has
  // more than one channel; aValue: "ShortName: value", else "ShortName:".
  std::string& ParameterLine(const TParameter& aParameter, bool aValue) {
    const TChannel* channel = aParameter.Owner();
    if (FDevice.Channels().size() > 1 && channel != nullptr && Find(channel) == nullptr) Add(channel, channel->Name());
    if (std::string* line = Find(&aParameter)) return *line;
    // aValue matters only when the line is created; later calls for the same parameter return the
    // line as it stands.
    return Lines[Add(&aParameter, aValue ? aParameter.ShortName() + ": " + aParameter.ValueString()
                                         : aParameter.ShortName() + ":")];
  }
  std::string& ChannelLine(const TChannel& aChannel) {
    if (std::string* line = Find(&aChannel)) return *line;
    return Lines[Add(&aChannel, aChannel.Name() + ":")];
  }

 private:
  const TDevice& FDevice;
  std::map<const void*, std::size_t> FIndex;
};

// The first detail opens the bracket and later ones follow the ';' of the one before: "T: 5"
// becomes "T: 5 (error;" and then "T: 5 (error; warning;". StateMessage turns the last ';' into
// the closing bracket.
void OpenBracket(std::string& aLine) { aLine += EndsWith(aLine, ';') ? " " : " ("; }

std::vector<std::string> StateMessage(const TSMSNotification& aNotification, bool aDisturbance, bool aEconomy,
                                      const std::string& aTime) {
  const TDevice& device = *aNotification.Owner();
  TLines lines(device);
  lines.Add(nullptr, aTime);
  // The device line is registered under the device, so that its own errors and warnings can be
  // added by Find after the loop.
  lines.Add(&device, aEconomy ? device.Name() : device.Name() + " {" + device.TechNumber() + "}");
  std::string deviceText;
  // A disturbance reports the events active now. A reassurance goes through the notification's
  // resolved sources, because it has to name what is in order again.
  TNotification::TResolvedSources pairs;
  if (aDisturbance)
    pairs = aEconomy ? TNotification::ReduceThresholdEvents(aNotification.ActiveEvents()) : aNotification.ActiveEvents();
  else
    pairs = aNotification.ResolveSources();

  // The word of an object with error and warning texts; empty: nothing.
  auto word = [&](const std::string& aError, const std::string& aWarning, E aEvent) -> std::string {
    const std::string& text = aEvent == E::Error ? aError : aWarning;
    if (aEvent != E::Error && aEvent != E::Warning) return {};
    // The object's current text decides. A disturbance yields a word only while the text is set, a
    // reassurance only while it is empty: an empty ErrorString gives "no errors" in economy style,
    // and a set one gives nothing.
    if (aDisturbance) {
      if (text.empty()) return {};
      if (aEconomy) return aEvent == E::Error ? "error" : "warning";
      return text;
    }
    if (!text.empty()) return {};
    return aEvent == E::Error ? Word(rsSMSNoErrors, "no errors", aEconomy) : Word(rsSMSNoWarnings, "no warnings", aEconomy);
  };

  for (const auto& pair : pairs) {
    if (pair.Device != nullptr) {
      const std::string w = word(pair.Device->ErrorString(), pair.Device->WarningString(), pair.EventType);
      if (!w.empty()) deviceText += " " + w + ";";
    } else if (pair.Channel != nullptr) {
      const std::string w = word(pair.Channel->ErrorString(), pair.Channel->WarningString(), pair.EventType);
      if (w.empty()) continue;
      std::string& line = lines.ChannelLine(*pair.Channel);
      // Separates a further word from the one before: "Ch1:" takes " error" directly, and a second
      // word makes it "Ch1: error; warning". No ';' is left at the end, so the closing loop does
      // not put a bracket on it.
      if (!EndsWith(line, ';') && !EndsWith(line, ':')) line += ";";
      line += " " + w;
    } else if (pair.Parameter != nullptr) {
      const std::string w = word(pair.Parameter->ErrorString(), pair.Parameter->WarningString(), pair.EventType);
      if (w.empty()) continue;
      std::string& line = lines.ParameterLine(*pair.Parameter, true);
      OpenBracket(line);
      line += w + ";";
    } else if (pair.Threshold != nullptr && pair.Threshold->Owner() != nullptr) {
      // The threshold's state now must fit the message: a disturbance skips one that is no longer
      // violated, a reassurance one that still is.
      if (pair.Threshold->Violated() != aDisturbance) continue;
      std::string& line = lines.ParameterLine(*pair.Threshold->Owner(), true);
      OpenBracket(line);
      line += pair.Threshold->SMSDescription();
      if (!aDisturbance) line += aEconomy ? std::string(" ok") : " " + LoadResString(rsSMSNoViolation);
      line += ";";
    }
  }
  if (!deviceText.empty()) {
    // Drops the last ';', since the closing loop would turn it into a ')' that has no opening
    // bracket: " error; warning;" ends as "Name: error; warning".
    deviceText.pop_back();
    std::string* deviceLine = lines.Find(&device);
    if (deviceLine == nullptr) throw std::runtime_error(LoadResString(rsSMSFormatError));
    *deviceLine += ":" + deviceText;
  }
  // A parameter line with details still ends in ';' here, and that becomes its closing bracket:
  // "T: 5 (error; warning;" turns into "T: 5 (error; warning)".
  for (std::string& line : lines.Lines)
    if (EndsWith(line, ';')) line.back() = ')';
  // Lines is a member and not a local variable, so without std::move the return would copy the
  // vector.
  return std::move(lines.Lines);
}

// Lists what the notification is set to watch, whatever the device's state: the error and warning
// texts are not consulted, and parameters appear without values.
std::vector<std::string> DeviceTestMessage(const TSMSNotification& aNotification, bool aEconomy,
                                           const std::string& aTime) {
  const TDevice& device = *aNotification.Owner();
  TLines lines(device);
  lines.Add(nullptr, aTime);
  lines.Add(&device, aEconomy ? device.Name() : device.Name() + " {" + device.TechNumber() + "}");
  const std::string error = Word(rsSMSError, "error", aEconomy);
  const std::string warning = Word(rsSMSWarning, "warning", aEconomy);
  std::string deviceText;
  for (const auto& pair : aNotification.ResolveSources()) {
    // The threshold branch does not use this word; it names the threshold by its SMSDescription.
    const std::string& w = pair.EventType == E::Error ? error : warning;
    if (pair.Device != nullptr) {
      deviceText += " " + w + ";";
    } else if (pair.Channel != nullptr) {
      lines.ChannelLine(*pair.Channel) += " " + w + ";";
    } else if (pair.Parameter != nullptr) {
      lines.ParameterLine(*pair.Parameter, false) += " " + w + ";";
    } else if (pair.Threshold != nullptr && pair.Threshold->Owner() != nullptr) {
      lines.ParameterLine(*pair.Threshold->Owner(), false) += " " + pair.Threshold->SMSDescription() + ";";
    }
  }
  if (!deviceText.empty()) {
    std::string* deviceLine = lines.Find(&device);
    if (deviceLine == nullptr) throw std::runtime_error(LoadResString(rsSMSFormatError));
    *deviceLine += ":" + deviceText;
  }
  // No brackets are opened in this message, so the last ';' is simply removed, the device line's
  // included: "T: error; warning;" becomes "T: error; warning".
  for (std::string& line : lines.Lines)
    if (EndsWith(line, ';')) line.pop_back();
  return std::move(lines.Lines);
}

std::vector<std::string> GroupTestMessage(const TSMSNotification& aNotification, bool aEconomy,
                                          const std::string& aTime) {
  // The table is read by position: 0 and 1 are errors and warnings of devices, 2 and 3 of
  // channels, 4 and 5 of parameters, and 6 to 8 the threshold marks. It must hold at least nine
  // rows, and a change of their order changes the message.
  const auto& groups = NotificationGroupSources();
  auto has = [&](std::size_t aIndex) { return aNotification.ContainsEvent(groups[aIndex].GUID, groups[aIndex].EventType); };
  std::vector<std::string> lines{aTime};
  auto line = [&](const TResourceString& aWhat, const char* aEconomyWhat, const std::vector<std::string>& aItems) {
    // A group with nothing chosen gets no line. With both events chosen, economy style gives
    // "devices:errors,warnings", without the spaces of the informative style.
    if (aItems.empty()) return;
    std::string text = aEconomy ? std::string(aEconomyWhat) + ":" : LoadResString(aWhat) + ": ";
    for (std::size_t i = 0; i < aItems.size(); ++i) text += (i > 0 ? (aEconomy ? "," : ", ") : "") + aItems[i];
    lines.push_back(text);
  };
  const std::string errors = Word(rsSMSErrors, "errors", aEconomy);
  const std::string warnings = Word(rsSMSWarnings, "warnings", aEconomy);
  std::vector<std::string> devices, channels, parameters;
  if (has(0)) devices.push_back(errors);
  if (has(1)) devices.push_back(warnings);
  if (has(2)) channels.push_back(errors);
  if (has(3)) channels.push_back(warnings);
  if (has(4)) parameters.push_back(errors);
  if (has(5)) parameters.push_back(warnings);
  std::string marks;
  const char* kMarks[] = {"!", "!!", "!!!"};
  // Groups 6 and 8 give "!/!!!" in economy style, so the parameters line then holds
  // "thresholds(!/!!!)".
  for (std::size_t i = 0; i < 3; ++i)
    if (has(6 + i)) marks += (marks.empty() ? "" : (aEconomy ? "/" : ", ")) + std::string(kMarks[i]);
  if (!marks.empty())
    parameters.push_back(aEconomy ? "thresholds(" + marks + ")"
                                  : LoadResString(rsSMSThresholds) + " (" + LoadResString(rsSMSSignificance) + ": " +
                                        marks + ")");
  line(rsSMSDevices, "devices", devices);
  line(rsSMSChannels, "channels", channels);
  line(rsSMSParameters, "parameters", parameters);
  return lines;
}

// The lookup returns a pointer into the client's own list; CollectRecipients copies from it while
// it holds the client's monitor. Null marks a list as missing.
TCollectedRecipients<std::string> Collect(const TGSMClient* aClient, const std::vector<TGUID>& aLists) {
  return CollectRecipients<std::string>(
      aClient, aLists, [](const TGSMClient& aOwner, const TGUID& aGUID) -> const std::vector<std::string>* {
        const TSMSRecipients* list = aOwner.FindSMSRecipients(aGUID);
        return list != nullptr ? &list->Numbers() : nullptr;
      });
}

}  // namespace

TGUID TSMSNotification::Identifier() {
  static const TGUID id = StringToGUID("{6FF53768-E4F2-421A-BAAE-5EA0C5C2153D}");
  return id;
}

std::vector<std::string> TSMSNotification::Message(TNotificationType aNotificationType, bool aEconomy,
                                                   const std::string& aTime) const {
  if (aNotificationType == T::Test)
    return FOwner != nullptr ? DeviceTestMessage(*this, aEconomy, aTime) : GroupTestMessage(*this, aEconomy, aTime);
  // StateMessage dereferences the owner, so a message type other than Test needs a device.
  if (FOwner == nullptr) throw std::runtime_error(LoadResString(rsSMSFormatError));
  return StateMessage(*this, aNotificationType == T::Disturbance, aEconomy, aTime);
}

std::vector<std::string> TSMSNotification::CollectNumbers() const {
  const std::shared_ptr<TGSMClient> client = GSMClient();
  auto collected = Collect(client.get(), FNotificationRecipientsLists);
  JournalListProblems(collected.ListMissing);
  return std::move(collected.Entries);
}

// Collects as CollectNumbers does but journals nothing, so that asking leaves no warnings behind.
bool TSMSNotification::HasRecipients() const {
  const std::shared_ptr<TGSMClient> client = GSMClient();
  return !Collect(client.get(), FNotificationRecipientsLists).Entries.empty();
}

void TSMSNotification::Notify(TNotificationType aNotificationType) {
  // Comes before the client check so that, with no client, the chosen lists are still journaled as
  // missing.
  std::vector<std::string> numbers = CollectNumbers();
  const std::shared_ptr<TGSMClient> client = GSMClient();
  if (client == nullptr) return;
  const bool economy = client->Settings().PDUDataEncoding == TPDUDataEncoding::pdeGSM7;
  // Built before the delivery is queued, so the text shows the state at the time of the event. It
  // is built even when there are no numbers, so a formatting failure reaches the caller either
  // way.
  std::vector<std::string> message = Message(aNotificationType, economy, TimeOfDayNow());
  if (numbers.empty()) return;
  TDelivery delivery;
  delivery.Type = aNotificationType;
  if (FOwner != nullptr) delivery.Subject = JournalSubject();
  // The closure owns the numbers, the lines and a share of the client, so it does not need this
  // notification to exist when it runs.
  Deliver(client->Deliveries(), delivery, [client, numbers = std::move(numbers), message = std::move(message)] {
    client->SendSMS(numbers, message);
  });
}

}  // namespace mrl
