/*
 * Turns a notification and its device into plain lists of checkable items, and turns the user's
 * choices back into notifications. A settings model reads the device tree, or the group sources
 * when there is no device, then lets a page add what is special to the notification's kind. Its
 * SetSettings serves both OK and the test, so a test runs with what the form shows. The
 * notifications model keeps working copies apart from the device and swaps them in at the end.
 * Device data is read and replaced under the device's monitor, and recipient lists are read under
 * their client's monitor.
 */
#include "notifications/forms/NotificationFormsModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "notifications/CommandLineNotification.h"
#include "notifications/EmailNotification.h"
#include "notifications/GSMClient.h"
#include "notifications/MessengerClient.h"
#include "notifications/MessengerNotification.h"
#include "notifications/NotificationDelivery.h"
#include "notifications/SMSNotification.h"
#include "notifications/SMTPClient.h"
#include "notifications/SoundNotification.h"
#include "notifications/forms/RecipientsEditModel.h"
#include "platform/MainThread.h"
#include "platform/Sync.h"

namespace mrl {

namespace {

// Pairs the address of each resource string with its English text. Texts that take a value, such
// as the delete question, must keep their %s, because the callers fill it in whichever language is
// shown.
const TEnglishTwins kTwins{
    {&rsNotificationSettingsCaption, "Notification settings"},
    {&rsSoundNotificationSettingsCaption, "Sound notification settings"},
    {&rsEmailNotificationSettingsCaption, "Email notification settings"},
    {&rsSMSNotificationSettingsCaption, "SMS notification settings"},
    {&rsTelegramNotificationSettingsCaption, "Telegram notification settings"},
    {&rsViberNotificationSettingsCaption, "Viber notification settings"},
    {&rsCommandLineNotificationSettingsCaption, "Commandline execution notification settings"},
    {&rsNotificationCommonSettings, "Common settings"},
    {&rsNotificationSpecialSettings, "Special settings"},
    {&rsNotificationEvents, "Events"},
    {&rsNotificationCheckAll, "Check all"},
    {&rsNotificationUncheckAll, "Uncheck all"},
    {&rsNotificationAllElements, "All elements"},
    {&rsNotificationAllErrors, "All errors"},
    {&rsNotificationAllWarnings, "All warnings"},
    {&rsNotificationAllThresholds, "All threshold violations"},
    {&rsNotificationStrictCondition, "\"AND\" condition"},
    {&rsNotificationStrictConditionHint, "The necessity of the occurrence of all the flagged events at the same time"},
    {&rsNotificationTolerance, "Tolerance"},
    {&rsNotificationToleranceHint, "The number of consecutive events before the alert is triggered"},
    {&rsNotificationCooldown, " Notify not often than once in"},
    {&rsNotificationCooldownHint, "Minimum time between notifications"},
    {&rsNotificationNormalization, "Notify about normalization"},
    {&rsNotificationNormalizationHint,
     "The program will notify the user about the normalization of the situation (return of parameter values to "
     "pre-threshold values and elimination of errors/warnings)"},
    {&rsNotificationTestButton, "Test notification"},
    {&rsNotificationTestCaption, "Notification test"},
    {&rsNotificationTesting, "Testing notification..."},
    {&rsNotificationTestCompleted, "Notification test completed"},
    {&rsGroupDeviceErrors, "Device: errors"},
    {&rsGroupDeviceWarnings, "Device: warnings"},
    {&rsGroupChannelsErrors, "Channels: errors"},
    {&rsGroupChannelsWarnings, "Channels: warnings"},
    {&rsGroupParametersErrors, "Parameters: errors"},
    {&rsGroupParametersWarnings, "Parameters: warnings"},
    {&rsGroupParametersThresholds, "Parameters: thresholds"},
    {&rsCommandLineLabel, "Command line"},
    {&rsCommandLineUserArgument, "Additional user arguments"},
    {&rsCommandLineHideWindow, "Hide proccess window"},
    {&rsCommandLineJSONArgument, "JSON-formatted event data argument"},
    {&rsCommandLinePathCaption, "Path to file"},
    {&rsCommandLineAllFiles, "All files|"},
    {&rsNotificationsCaption, "Notifications settings"},
    {&rsDeviceNotificationsCaption, "Device \"%s\" notifications settings"},
    {&rsGroupNotificationsCaption, "Device group notifications settings"},
    {&rsAddSoundNotification, "Add sound notification"},
    {&rsAddEmailNotification, "Add email notification"},
    {&rsAddSMSNotification, "Add SMS notification"},
    {&rsAddTelegramNotification, "Add Telegram notification"},
    {&rsAddViberNotification, "Add Viber notification"},
    {&rsAddCommandLineNotification, "Add command execution notification"},
    {&rsEditNotification, "Edit notification"},
    {&rsRemoveNotification, "Delete notification"},
    {&rsRemoveNotificationQuestion, "Delete notification \"%s\"?"},
};

using E = TNotification::TEventType;

// For texts with two placeholders. It counts on WithValue filling the first %s and leaving the
// second, which is then found and replaced here. If no second %s remains, aSecond is dropped and
// the text is returned as it is.
std::string Format2(const TResourceString& aText, const std::string& aFirst, const std::string& aSecond) {
  std::string text = WithValue(aText, aFirst);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aSecond);
  return text;
}

// The device's monitor, taken on the main thread without stalling it: the
// main-thread queue keeps being served while a poll holds the monitor.
std::unique_lock<TMonitor> LockDevice(TDevice& aDevice) {
  // Built without locking, so that the thread test below decides how to wait.
  std::unique_lock<TMonitor> lock(aDevice.Monitor(), std::defer_lock);
  // Other threads have no main-thread queue to serve, so they block for as long as it takes.
  if (!IsMainThread()) {
    lock.lock();
    return lock;
  }
  // The steady clock keeps the 30 second limit right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The first try comes before any waiting, so a free monitor is taken at once. If the holder is
  // itself waiting for a call on the main thread, a plain lock here would leave both stuck;
  // serving the queue between tries lets the holder finish.
  while (!lock.try_lock()) {
    // The caller gets an exception instead of an unlocked device, so code after LockDevice may
    // rely on holding the monitor.
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("the device's poll did not end in time");
    WaitAndCheckSynchronize(std::chrono::milliseconds(5));
  }
  return lock;
}

}  // namespace

// ---- Pages

TRecipientsPageModel::TRecipientsPageModel(TNotificationClass aClass) {
  // Copies only the GUID and text of each list, so the items stay usable once the client's monitor
  // is released. Checks start off and are set later by GetSettings.
  auto add = [&](const auto& aLists) {
    for (const auto& list : aLists) Items.push_back({list->GUID(), list->Description(), false});
  };
  // Without a client of the kind the page stays empty, and ValidateSettings then refuses it.
  if (aClass == TEmailNotification::StaticClass()) {
    if (const auto client = SMTPClient()) {
      TMonitorLock lock(client->Monitor());
      add(client->FEmailRecipientsLists);
    }
  } else if (aClass == TSMSNotification::StaticClass()) {
    if (const auto client = GSMClient()) {
      TMonitorLock lock(client->Monitor());
      add(client->SMSRecipientsLists());
    }
  } else {
    // Whatever is not e-mail, SMS or Telegram is taken as Viber; NewNotificationPage keeps sound
    // and command line away from here. Both branches are converted to the base pointer because the
    // conditional operator needs one common type.
    const std::shared_ptr<TMessengerClient> client = aClass == TTelegramNotification::StaticClass()
                                                         ? std::shared_ptr<TMessengerClient>(TelegramClient())
                                                         : std::shared_ptr<TMessengerClient>(ViberClient());
    if (client) {
      TMonitorLock lock(client->Monitor());
      add(client->RecipientsLists());
    }
  }
}

// Checks the items whose GUID the notification names. Other items are unchecked, so a second call
// leaves nothing over from the first.
void TRecipientsPageModel::GetSettings(const TNotification& aNotification) {
  const auto* n = dynamic_cast<const TRecipientsListNotification*>(&aNotification);
  if (n == nullptr) return;
  for (TItem& item : Items)
    item.Checked = std::find(n->NotificationRecipientsLists().begin(), n->NotificationRecipientsLists().end(),
                             item.List) != n->NotificationRecipientsLists().end();
}

// Rebuilds the notification's lists in item order. A GUID that had no item on the page is
// therefore not carried over.
void TRecipientsPageModel::SetSettings(TNotification& aNotification) const {
  auto* n = dynamic_cast<TRecipientsListNotification*>(&aNotification);
  if (n == nullptr) return;
  n->NotificationRecipientsLists().clear();
  for (const TItem& item : Items)
    if (item.Checked) n->NotificationRecipientsLists().push_back(item.List);
}

// At least one list must be checked; with no items at all the answer is false.
bool TRecipientsPageModel::ValidateSettings() const {
  return std::any_of(Items.begin(), Items.end(), [](const TItem& i) { return i.Checked; });
}

// A notification of another kind fails the cast and leaves the page as it was.
void TCommandLinePageModel::GetSettings(const TNotification& aNotification) {
  const auto* n = dynamic_cast<const TCommandLineNotification*>(&aNotification);
  if (n == nullptr) return;
  CommandLine = n->CommandLine();
  JSONArgument = n->JSONArgument();
  UserArgument = n->UserArgument();
  HideWindow = n->HideWindow();
}

void TCommandLinePageModel::SetSettings(TNotification& aNotification) const {
  auto* n = dynamic_cast<TCommandLineNotification*>(&aNotification);
  if (n == nullptr) return;
  n->SetCommandLine(CommandLine);
  n->SetJSONArgument(JSONArgument);
  n->SetUserArgument(UserArgument);
  n->SetHideWindow(HideWindow);
}

// A null result means the kind has no special settings, so users of the page must test the pointer
// first.
std::unique_ptr<TNotificationPageModel> NewNotificationPage(TNotificationClass aClass) {
  if (aClass == TSoundNotification::StaticClass()) return nullptr;
  if (aClass == TCommandLineNotification::StaticClass()) return std::make_unique<TCommandLinePageModel>();
  return std::make_unique<TRecipientsPageModel>(aClass);
}

// ---- The settings dialog

std::string TNotificationSettingsModel::Caption(TNotificationClass aClass) {
  if (aClass == TSoundNotification::StaticClass()) return LoadResString(rsSoundNotificationSettingsCaption);
  if (aClass == TEmailNotification::StaticClass()) return LoadResString(rsEmailNotificationSettingsCaption);
  if (aClass == TSMSNotification::StaticClass()) return LoadResString(rsSMSNotificationSettingsCaption);
  if (aClass == TTelegramNotification::StaticClass()) return LoadResString(rsTelegramNotificationSettingsCaption);
  if (aClass == TViberNotification::StaticClass()) return LoadResString(rsViberNotificationSettingsCaption);
  if (aClass == TCommandLineNotification::StaticClass()) return LoadResString(rsCommandLineNotificationSettingsCaption);
  return LoadResString(rsNotificationSettingsCaption);
}

// Page is declared before FClass and so is initialized first; that is why it is made from
// aNotification's class and not from FClass. The items are built before the checks are set, as the
// checks are looked up item by item.
TNotificationSettingsModel::TNotificationSettingsModel(TDevice* aDevice, const TNotification& aNotification)
    : Page(NewNotificationPage(aNotification.ClassType())), FDevice(aDevice), FClass(aNotification.ClassType()) {
  if (aDevice != nullptr) {
    // The structure is read under the device's monitor: a poll may be
    // rebuilding it (a remote device's mirror).
    const auto lock = LockDevice(*aDevice);
    // Serves the texts with one name in them. Thresholds need two values, so they are added
    // directly with Format2 below.
    auto add = [&](const TResourceString& aText, const std::string& aName, const char* aTag, const TGUID& aGUID,
                   E aType) {
      Items.push_back({WithValue(aText, aName), aTag, {aGUID, aType}, false});
    };
    add(rsNotificationDeviceError, aDevice->Name(), "error", aDevice->GUID(), E::Error);
    add(rsNotificationDeviceWarning, aDevice->Name(), "warning", aDevice->GUID(), E::Warning);
    for (const auto& channel : aDevice->Channels()) {
      const std::string name = channel->ShortPath() + channel->Name();
      add(rsNotificationChannelError, name, "error", channel->GUID(), E::Error);
      add(rsNotificationChannelWarning, name, "warning", channel->GUID(), E::Warning);
      for (const auto& parameter : channel->Parameters()) {
        const std::string pname = parameter->ShortPath() + parameter->ShortName();
        add(rsNotificationParameterError, pname, "error", parameter->GUID(), E::Error);
        add(rsNotificationParameterWarning, pname, "warning", parameter->GUID(), E::Warning);
        for (const auto& threshold : parameter->Thresholds())
          Items.push_back({Format2(rsNotificationParameterThreshold, pname, threshold->SymbolicDescription()),
                           "threshold",
                           {threshold->GUID(), E::Threshold},
                           false});
      }
    }
  } else {
    // Runs parallel to the first six group sources; the order here must match that of
    // NotificationGroupSources or texts and events would part.
    const TResourceString* texts[] = {&rsGroupDeviceErrors,     &rsGroupDeviceWarnings,   &rsGroupChannelsErrors,
                                      &rsGroupChannelsWarnings, &rsGroupParametersErrors, &rsGroupParametersWarnings};
    const auto& groups = NotificationGroupSources();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      std::string text;
      // From index 6 on, the groups are the threshold significances, counted from 0: index 6 gives
      // significance 0, index 8 gives 2.
      if (i < 6)
        text = LoadResString(*texts[i]);
      else
        text = LoadResString(rsGroupParametersThresholds) + " (" +
               ThresholdSignificanceName(static_cast<TThreshold::TSignificance>(i - 6)) + ")";
      Items.push_back({text, groups[i].Tag, {groups[i].GUID, groups[i].EventType}, false});
    }
  }
  // An event counts as checked only if the notification holds the item's GUID with the item's
  // event type, so a channel's error and warning are checked apart though they share a GUID.
  for (TEventItem& item : Items) item.Checked = aNotification.ContainsEvent(item.Pair.Key, item.Pair.Value);
  StrictCondition = aNotification.StrictCondition();
  // The form works with at least 1: a stored 0 shows as 1, a stored 3 stays 3.
  Tolerance = std::max(1, aNotification.ToleranceValue());
  Cooldown = aNotification.Cooldown();
  Normalization = aNotification.NormalizationNotification();
  // Sound and command line are the two kinds for which the form does not offer the normalization
  // option.
  FNormalizationEnabled =
      FClass != TSoundNotification::StaticClass() && FClass != TCommandLineNotification::StaticClass();
  if (Page) Page->GetSettings(aNotification);
}

// Changes only the items of the chosen group; the others keep their checks.
void TNotificationSettingsModel::Check(TCheckGroup aGroup, bool aChecked) {
  for (TEventItem& item : Items) {
    const std::string& tag = item.Tag;
    bool concerned = aGroup == TCheckGroup::All;
    // Device items carry the singular tag and group items a tag ending in the plural, so both
    // forms are tested. For Errors, "error" matches whole and a group tag matches by its "-errors"
    // ending, while "warning" matches neither.
    if (aGroup == TCheckGroup::Errors) concerned = tag == "error" || tag.ends_with("-errors");
    if (aGroup == TCheckGroup::Warnings) concerned = tag == "warning" || tag.ends_with("-warnings");
    if (aGroup == TCheckGroup::Thresholds) concerned = tag == "threshold" || tag.ends_with("-thresholds");
    if (concerned) item.Checked = aChecked;
  }
}

// The notification's old sources are dropped first, so unchecked events disappear and repeated
// calls do not pile up duplicates. The page comes last and writes only what belongs to its kind.
void TNotificationSettingsModel::SetSettings(TNotification& aNotification) const {
  aNotification.Sources().clear();
  for (const TEventItem& item : Items)
    if (item.Checked) aNotification.Sources().push_back(item.Pair);
  aNotification.SetStrictCondition(StrictCondition);
  aNotification.SetToleranceValue(Tolerance);
  aNotification.SetCooldown(Cooldown);
  aNotification.SetNormalizationNotification(Normalization);
  if (Page) Page->SetSettings(aNotification);
}

// Needs one checked event and, where there is a page, its consent; a kind without a page passes
// the second test.
bool TNotificationSettingsModel::CanAccept() const {
  return std::any_of(Items.begin(), Items.end(), [](const TEventItem& i) { return i.Checked; }) &&
         (!Page || Page->ValidateSettings());
}

// Works on a temporary notification, so neither the device's own list nor the dialog's working
// copies are touched.
void RunNotificationTest(const TNotificationSettingsModel& aModel) {
  std::unique_ptr<TNotification> test = aModel.Class()->Create(aModel.Device());
  aModel.SetSettings(*test);
  TDevice* device = aModel.Device();
  // The sound reads nothing of the device: it plays without the monitor.
  if (device == nullptr || aModel.Class() == TSoundNotification::StaticClass()) {
    test->Notify(TNotification::TNotificationType::Test);
    return;
  }
  // Must exist before Notify runs and outlive the locked block, since Send is called from it after
  // the monitor is released.
  TTestSendCapture capture;
  {
    TMonitorLock lock(device->Monitor());
    test->Notify(TNotification::TNotificationType::Test);
  }
  // Send stays empty when Notify left nothing to be sent later.
  if (capture.Send) capture.Send();
}

// ---- The notifications dialog

const std::vector<TNotificationClass>& OfferedNotificationClasses() {
  // Built on the first call, so it does not depend on the order in which static objects of other
  // units are set up. The returned reference stays valid between calls.
  static const std::vector<TNotificationClass> classes{
      TSoundNotification::StaticClass(),    TEmailNotification::StaticClass(), TSMSNotification::StaticClass(),
      TTelegramNotification::StaticClass(), TViberNotification::StaticClass(), TCommandLineNotification::StaticClass()};
  return classes;
}

// Each copy is created by the source's own class, which keeps its kind, and then filled by Assign.
// Editing the copies leaves the device's list alone.
TNotificationsFormModel::TNotificationsFormModel(TDevice& aDevice) : FDevice(&aDevice) {
  const auto lock = LockDevice(aDevice);
  for (const auto& source : aDevice.Notifications()) {
    FNotifications.push_back(source->ClassType()->Create(&aDevice));
    FNotifications.back()->Assign(*source);
  }
}

// FDevice stays null, which is what Caption and New go by in group mode.
TNotificationsFormModel::TNotificationsFormModel() = default;

std::string TNotificationsFormModel::Caption() const {
  return FDevice != nullptr ? WithValue(rsDeviceNotificationsCaption, FDevice->Name())
                            : LoadResString(rsGroupNotificationsCaption);
}

// The caller owns the result; if the dialog is cancelled, dropping it is enough, as the list has
// not changed yet.
std::unique_ptr<TNotification> TNotificationsFormModel::New(TNotificationClass aClass) const {
  return aClass->Create(FDevice);
}

void TNotificationsFormModel::Append(std::unique_ptr<TNotification> aNotification) {
  FNotifications.push_back(std::move(aNotification));
}

// An index past the end, such as one from an empty selection, is ignored. The later notifications
// move down by one, so indexes held elsewhere must be refreshed.
void TNotificationsFormModel::Remove(std::size_t aIndex) {
  if (aIndex < FNotifications.size())
    FNotifications.erase(FNotifications.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

// Changes the working copy only; the device sees it once the list is handed over.
void TNotificationsFormModel::SetActive(std::size_t aIndex, bool aActive) {
  if (aIndex < FNotifications.size()) FNotifications[aIndex]->SetActive(aActive);
}

// One line for each notification in list order, so a line's index can be passed to Remove and
// SetActive.
std::vector<std::string> TNotificationsFormModel::Lines() const {
  std::vector<std::string> lines;
  for (const auto& n : FNotifications) lines.push_back(n->Description());
  return lines;
}

// Moves the working objects themselves instead of copying them, so this model is empty afterwards
// and must not be used to hand over a second time. If the monitor cannot be had, the exception
// comes before either list is changed.
void TNotificationsFormModel::SetDeviceNotifications(TDevice& aDevice) {
  TNotificationList old;
  {
    const auto lock = LockDevice(aDevice);
    old.swap(aDevice.Notifications());
    for (auto& n : FNotifications) aDevice.Notifications().push_back(std::move(n));
  }
  // The moves left null pointers behind; Lines or SetActive would dereference them.
  FNotifications.clear();
  // The old ones go after the monitor: their deliveries hold only copies.
}

// Copies from the working list, which stays intact for the next device. The pointers must not be
// null. Devices are done one after another, so a timeout on one leaves those before it with their
// new lists and those after it with their old ones.
void TNotificationsFormModel::SetDevicesNotifications(const std::vector<TDevice*>& aDevices) const {
  for (TDevice* device : aDevices) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the monitor
    // is released first and the old notifications are destroyed after it.
    TNotificationList old;
    const auto lock = LockDevice(*device);
    old.swap(device->Notifications());
    for (const auto& source : FNotifications) {
      device->Notifications().push_back(source->ClassType()->Create(device));
      device->Notifications().back()->Assign(*source);
    }
  }
}

}  // namespace mrl
