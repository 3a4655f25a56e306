// One poll of a device on its polling thread, and the start and end of its
// polling: the operations of TDevice that the polling threads call.
#include <algorithm>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollHooks.h"
#include "core/PollingThread.h"
#include "core/Schedule.h"
#include "core/Users.h"
#include "core/VisualUpdates.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// The texts the device, its channels and parameters carried before a poll;
// objects with an empty text are left out. An object is matched by its
// address and its GUID, so one created since (also at a freed address)
// counts as having had no text.
class TTextSnapshot {
 public:
  void Add(const IGUIDAble* aObject, const std::string& aText) {
    if (!aText.empty()) FItems.push_back({aObject, aObject->GUID(), aText});
  }
  // Reads the GUID of aObject only, never through the stored pointer, which may refer to an object
  // destroyed since. The reference returned lives as long as the snapshot.
  const std::string& TextOf(const IGUIDAble* aObject) const {
    for (const TItem& item : FItems)
      if (item.Object == aObject && item.GUID == aObject->GUID()) return item.Text;
    return FEmpty;
  }
  bool Empty() const { return FItems.empty(); }

 private:
  struct TItem {
    const IGUIDAble* Object;
    TGUID GUID;
    std::string Text;
  };
  std::vector<TItem> FItems;
  std::string FEmpty;
};

enum class TChange { None, Appeared, Changed };

// Classifies the text after a poll against the one before. "" to "timeout" is Appeared; "timeout"
// to "no answer" is Changed, and so is "timeout" to "", so a text that goes away is reported as a
// change too.
TChange ChangeOf(const TTextSnapshot& aSnapshot, const IGUIDAble* aObject, const std::string& aNow) {
  if (aSnapshot.Empty() && aNow.empty()) return TChange::None;
  const std::string& old = aSnapshot.TextOf(aObject);
  if (old.empty() && !aNow.empty()) return TChange::Appeared;
  return old != aNow ? TChange::Changed : TChange::None;
}

}  // namespace

void TDevice::OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) {
  if (Journal != nullptr) Journal->JournalDevicePollStarted(*this, TUser::GetCurrent().get());
  // Zero marks the device as not polled yet: the polling thread then finds it due at once, and
  // polls a non-pollable device only in this state.
  FLastPoll = 0;
  FFirstPollEvent.ResetEvent();
  FCurrentDataTimestamp = 0;
  FPollCounter = 0;
  FNextDatabaseWrite = UnixMsToDateTime(NowUnixMs());
  // Texts saved during an earlier run must not be compared with the first poll of this one.
  FTextsBeforePanic.clear();
  DropErrors();
  DropNotifications();
  DropThresholds();
  for (TCalculatedParameter* parameter : CalculatedParameters()) parameter->Prepare();
  // Matched by the Leave in OnEndPoll under the same flag; the exporter counts its users and
  // releases its client with the last one.
  if (FDataExportMQTT) MQTTExporter().Acquire();
  SynchronizedUpdateVisualDelegates();
}

void TDevice::OnEndPoll() {
  if (Journal != nullptr) Journal->JournalDevicePollStopped(*this, TUser::GetCurrent().get());
  if (FDataExportMQTT) MQTTExporter().Leave();
  SynchronizedUpdateVisualDelegates();
}

void TDevice::PollDevice() {
  ++FPollCounter;
  FPollInProcess = true;

  // The old texts are taken before DropErrors and DropWarnings below wipe them; after the read
  // they decide what gets journalled.
  TTextSnapshot errors;
  TTextSnapshot warnings;
  if (!FTextsBeforePanic.empty()) {
    // The last poll's own texts, not those its failed write put in place.
    std::vector<TTextsBeforePanic> saved;
    // Swapping empties the member, so the saved texts serve one poll only.
    saved.swap(FTextsBeforePanic);
    std::size_t at = 0;
    // Entries were saved in the order of the walk below, so the search resumes at the last match
    // and normally succeeds one step further. An object added since finds nothing in a full round,
    // which brings the index back to where it was, and counts as having had no text.
    auto add = [&](const IGUIDAble* aObject) {
      for (std::size_t n = 0; n < saved.size(); ++n, at = (at + 1) % saved.size()) {
        const TTextsBeforePanic& t = saved[at];
        if (t.Object == aObject && t.GUID == aObject->GUID()) {
          errors.Add(aObject, t.Error);
          warnings.Add(aObject, t.Warning);
          return;
        }
      }
    };
    add(this);
    for (const auto& channel : FChannels) {
      add(channel.get());
      for (const auto& parameter : channel->Parameters()) add(parameter.get());
    }
  } else {
    errors.Add(this, FErrorString);
    warnings.Add(this, FWarningString);
    for (const auto& channel : FChannels) {
      errors.Add(channel.get(), channel->ErrorString());
      warnings.Add(channel.get(), channel->WarningString());
      for (const auto& parameter : channel->Parameters()) {
        errors.Add(parameter.get(), parameter->ErrorString());
        warnings.Add(parameter.get(), parameter->WarningString());
      }
    }
  }
  DropErrors();
  DropWarnings();
  DropInfos();

  try {
    SynchronizedUpdateVisualDelegates();
    FCurrentDataTimestamp = NowUnixMs();
    FDatabaseTimestamp = FCurrentDataTimestamp;
    FError = !ReadDevice();
    // Keeps a failed read from passing as error-free when ReadDevice left no text, as the journal
    // comparison looks at texts alone.
    if (FError && FErrorString.empty()) FErrorString = LoadResString(rsConnectionError);
    ProceedCalculatedVariables();
  } catch (...) {
    // A failed poll also counts as polled: with FLastPoll left alone the device would stay due and
    // be retried without its period, and a waiter for the first poll would not be released. The
    // rethrow skips the journalling and thresholds below; PollDue passes the message to Panic and
    // journals it.
    FLastPoll = NowUnixMs();
    FPollInProcess = false;
    FFirstPollEvent.SetEvent();
    throw;
  }
  FLastPoll = NowUnixMs();
  FPollInProcess = false;
  FFirstPollEvent.SetEvent();

  if (Journal != nullptr) {
    // All errors are journalled before the first warning, each time from the device down through
    // its channels to their parameters.
    switch (ChangeOf(errors, this, FErrorString)) {
      case TChange::Appeared: Journal->JournalDeviceError(*this); break;
      case TChange::Changed: Journal->JournalDeviceErrorChanged(*this); break;
      case TChange::None: break;
    }
    for (const auto& channel : FChannels) {
      switch (ChangeOf(errors, channel.get(), channel->ErrorString())) {
        case TChange::Appeared: Journal->JournalChannelError(*channel); break;
        case TChange::Changed: Journal->JournalChannelErrorChanged(*channel); break;
        case TChange::None: break;
      }
      for (const auto& parameter : channel->Parameters()) {
        switch (ChangeOf(errors, parameter.get(), parameter->ErrorString())) {
          case TChange::Appeared: Journal->JournalParameterError(*parameter); break;
          case TChange::Changed: Journal->JournalParameterErrorChanged(*parameter); break;
          case TChange::None: break;
        }
      }
    }
    switch (ChangeOf(warnings, this, FWarningString)) {
      case TChange::Appeared: Journal->JournalDeviceWarning(*this); break;
      case TChange::Changed: Journal->JournalDeviceWarningChanged(*this); break;
      case TChange::None: break;
    }
    for (const auto& channel : FChannels) {
      switch (ChangeOf(warnings, channel.get(), channel->WarningString())) {
        case TChange::Appeared: Journal->JournalChannelWarning(*channel); break;
        case TChange::Changed: Journal->JournalChannelWarningChanged(*channel); break;
        case TChange::None: break;
      }
      for (const auto& parameter : channel->Parameters()) {
        switch (ChangeOf(warnings, parameter.get(), parameter->WarningString())) {
          case TChange::Appeared: Journal->JournalParameterWarning(*parameter); break;
          case TChange::Changed: Journal->JournalParameterWarningChanged(*parameter); break;
          case TChange::None: break;
        }
      }
    }
  }

  for (TThreshold* threshold : Thresholds()) threshold->Proceed();

  // The windows, then the OPC server objects, in one update posted to the
  // main thread; none when nothing observes the device.
  unsigned kinds = 0;
  if (ObservedByDelegates()) kinds |= vuDelegates;
  if (AnyOPCServerObject()) kinds |= vuOPCServers;
  if (kinds != 0) PostVisualUpdate(*this, kinds);
}

void TDevice::DatabasePanic(const std::string& aErrorString) {
  // Saves the texts of the poll before Panic replaces them. The next PollDevice compares with
  // these, so a failed database write does not make a standing error look new. The order here is
  // the one PollDevice searches in.
  FTextsBeforePanic.clear();
  FTextsBeforePanic.push_back({static_cast<const IGUIDAble*>(this), FGUID, FErrorString, FWarningString});
  for (const auto& channel : FChannels) {
    FTextsBeforePanic.push_back({static_cast<const IGUIDAble*>(channel.get()), channel->GUID(), channel->ErrorString(), channel->WarningString()});
    for (const auto& parameter : channel->Parameters())
      FTextsBeforePanic.push_back(
          {static_cast<const IGUIDAble*>(parameter.get()), parameter->GUID(), parameter->ErrorString(), parameter->WarningString()});
  }
  Panic(aErrorString);
}

bool TDevice::MQTTDataExportAllowed() const {
  const auto* terminal = dynamic_cast<const ICommunicationTerminalMRLMQTT*>(FCommunicationTerminal.get());
  if (terminal == nullptr) return true;
  // A device read from a broker is never published back to that broker; host
  // names are compared without regard to case, as the network does.
  const TMQTTBroker broker = MQTTExporter().Broker();
  // Both host and port must match to forbid the export: "HUB" and "hub" on port 1883 are the same
  // broker, on ports 1883 and 1884 they are two.
  return !(SameText(terminal->Host(), broker.Host) && terminal->Port() == broker.Port);
}

void TDevice::ProceedDataExport() {
  // Sent as a retained message, so the broker hands the last state to later subscribers. Only
  // FTechNumber tells the topics apart: two devices with the same number would replace each
  // other's message.
  if (FDataExportMQTT && MQTTDataExportAllowed())
    MQTTExporter().Publish("TALVO/" + FTechNumber + "/full", FullJSON(), FDataExportMQTTQoS, true);
}

}  // namespace mrl
