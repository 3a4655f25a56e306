/*
 * Implements a device as the root of a tree of channels, parameters and thresholds, with the
 * global device list and the lookups over it. Panic and the Drop calls push state down the tree;
 * questions about errors and thresholds are answered by walking it. Lookups walk a snapshot, so
 * the list's lock is held only while pointers are copied. Holds postpone the destruction of
 * retired objects until the last hold goes. The polling code is reached through two hook pointers
 * that may be null.
 */
#include "core/Device.h"

#include "core/CoreUnits.h"
#include <algorithm>
#include <atomic>

#include "core/Config.h"
#include "core/DeviceJournal.h"
#include "core/ModelText.h"
#include "core/PollHooks.h"
#include "core/Schedule.h"
#include "core/VisualUpdates.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsConnectionError, "Connection error!"},
    {&rsInactive, "Inactive"},
};

std::vector<TDeviceClass>& DeviceClassList() {
  static std::vector<TDeviceClass> list;
  return list;
}

// Null until SetDevicePollingHooks runs, so callers load the pointer once and test that copy
// before the call.
std::atomic<TDeviceCommunicationThread* (*)(const TGUID&)> gFindThread{nullptr};
std::atomic<void (*)(TDevice*)> gDetach{nullptr};

}  // namespace

void units::DeviceUnit() {}

// --- Class references and the registry

int32_t TDeviceClassInfo::MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass) const {
  // A kind with its own rule answers by terminal class; the fallback ignores the terminal.
  if (MinimalPollPeriodOf != nullptr) return MinimalPollPeriodOf(aTerminalClass);
  return Pollable() ? 1000 : 0;
}

bool TDeviceClassInfo::DeviceWithCommunicationTerminal() const { return !DeviceType().CommunicationTerminals.empty(); }

void RegisterDeviceClass(TDeviceClass aClass) { DeviceClassList().push_back(aClass); }

TDeviceClass FindDeviceClass(const TGUID& aGUID) {
  for (TDeviceClass c : DeviceClassList())
    if (c->DeviceType().Identifier == aGUID) return c;
  return nullptr;
}

const std::vector<TDeviceClass>& DeviceClasses() { return DeviceClassList(); }

void CutDeviceClassesBackTo(std::size_t aCount) {
  // Shrinks only: a count at or above the size must not reach resize, which would add null classes
  // for FindDeviceClass to dereference.
  if (aCount < DeviceClassList().size()) DeviceClassList().resize(aCount);
}

TDeviceModelJournal& DeviceModelJournal() {
  static TDeviceModelJournal journal;
  return journal;
}

void SetDevicePollingHooks(const TDevicePollingHooks& aHooks) {
  gFindThread.store(aHooks.FindDeviceCommunicationThread);
  gDetach.store(aHooks.DetachFromDeviceCommunicationThread);
}

TDevicePollingHooks DevicePollingHooks() {
  TDevicePollingHooks hooks;
  hooks.FindDeviceCommunicationThread = gFindThread.load();
  hooks.DetachFromDeviceCommunicationThread = gDetach.load();
  return hooks;
}

// --- TDevice

struct TDevice::THolds {
  // Guards the fields below; a hold may be released on another thread than the one that retires an
  // object.
  std::mutex Lock;
  int Count = 0;
  // What was deleted while held, destroyed in this order when the last hold
  // goes; then the steps that follow each.
  std::vector<std::shared_ptr<void>> Retired;
  // Filled together with Retired, one entry for each object; an entry may be an empty function.
  std::vector<std::function<void()>> Then;
};

// The hold record is shared rather than a plain member, so a hold released after the device is
// gone still finds its counter.
TDevice::TDevice() : FGUID(NewGUID()), FHolds(std::make_shared<THolds>()) {}

// Teardown order matters: the device leaves its polling thread before the members that a poll uses
// are released. The derived part is already gone here and virtual calls reach only TDevice's
// versions, which is why TDeviceList::Clear detaches earlier, while the object is whole.
TDevice::~TDevice() {
  if (auto detach = gDetach.load()) detach(this);
  // Its polling has ended: nothing posts for it any more.
  CancelVisualUpdate(*this);
  FChannels.clear();
  FVisualDelegates.DeattachAll(this);
  FNotifications.clear();
  // The database code's statements go before their connection.
  FDatabaseState.reset();
  FFDConnection.reset();
  FWriteStatisticSchedule.clear();
}

std::string TDevice::NameAndTechNumber() const { return FName + " [" + FTechNumber + "]"; }

// The device keeps no pointer to its thread but asks by GUID each time; null when no hook is
// installed.
TDeviceCommunicationThread* TDevice::DeviceCommunicationThread() const {
  auto find = gFindThread.load();
  return find != nullptr ? find(FGUID) : nullptr;
}

// Leaves out the device's own error flag; a device without channels gives false.
bool TDevice::ChannelsOrParametersError() const {
  return std::any_of(FChannels.begin(), FChannels.end(),
                     [](const auto& c) { return c->Error() || c->ParametersError(); });
}

bool TDevice::ChannelsOrParametersWarning() const {
  return std::any_of(FChannels.begin(), FChannels.end(),
                     [](const auto& c) { return c->Warning() || c->ParametersWarning(); });
}

std::string TDevice::ErrorAndWarningAndInfoString() const {
  return model::JoinErrorWarningInfo(FErrorString, FWarningString, FInfoString);
}

// Ordered by channel, then by place in the channel. The pointers are borrowed from the channels
// and go stale when a parameter is destroyed.
std::vector<TParameter*> TDevice::Parameters() const {
  std::vector<TParameter*> result;
  for (const auto& c : FChannels)
    for (const auto& p : c->Parameters()) result.push_back(p.get());
  return result;
}

std::vector<TMeasuredParameter*> TDevice::MeasuredParameters() const {
  std::vector<TMeasuredParameter*> result;
  for (const auto& c : FChannels)
    for (TMeasuredParameter* p : c->MeasuredParameters()) result.push_back(p);
  return result;
}

std::vector<TCalculatedParameter*> TDevice::CalculatedParameters() const {
  std::vector<TCalculatedParameter*> result;
  for (const auto& c : FChannels)
    for (TCalculatedParameter* p : c->CalculatedParameters()) result.push_back(p);
  return result;
}

std::vector<TThreshold*> TDevice::Thresholds() const {
  std::vector<TThreshold*> result;
  for (const auto& c : FChannels)
    for (const auto& p : c->Parameters())
      for (const auto& t : p->Thresholds()) result.push_back(t.get());
  return result;
}

// Built from the GUID, so renaming the device does not change the column's name.
std::string TDevice::CommentFieldName() const { return GUIDToString(FGUID) + "__comment"; }

TDeviceCommands TDevice::DeviceControlCommands() { return {}; }

TDeviceCommands TDevice::DeviceAdditionalCommands() { return {}; }

// Copies settings, not identity: the GUID, the terminal and the error state stay the target's own.
// Schedules, channels and notifications are appended to what is there, so the target should be a
// fresh device; with one channel of its own and a source of three it would end with four.
void TDevice::Assign(const TDevice& aDevice) {
  FName = aDevice.FName;
  FTechNumber = aDevice.FTechNumber;
  FPollPeriod = aDevice.FPollPeriod;
  FWriteStatistic = aDevice.FWriteStatistic;
  FWriteStatisticPattern = aDevice.FWriteStatisticPattern;
  FWriteStatisticPeriod = aDevice.FWriteStatisticPeriod;
  for (const auto& source : aDevice.FWriteStatisticSchedule) {
    auto schedule = std::make_unique<TSchedule>();
    schedule->Assign(*source);
    FWriteStatisticSchedule.push_back(std::move(schedule));
  }
  FAutostart = aDevice.FAutostart;
  FActive = aDevice.FActive;
  // Appended before Assign so a copy that raises is still owned.
  for (const auto& source : aDevice.FChannels) {
    FChannels.push_back(source->NewInstance(this));
    FChannels.back()->Assign(*source);
  }
  for (const auto& source : aDevice.FNotifications) {
    FNotifications.push_back(source->ClassType()->Create(this));
    FNotifications.back()->Assign(*source);
  }
  FDataExportMQTT = aDevice.FDataExportMQTT;
  FDataExportMQTTQoS = aDevice.FDataExportMQTTQoS;
}

// Searches the device, then each channel followed by its parameters. Thresholds are not covered;
// FindThreshold does that. The cast lets a const search return the device itself as a mutable
// object, as it does for its children.
IGUIDAble* TDevice::FindObject(const TGUID& aGUID) const {
  if (FGUID == aGUID) return const_cast<TDevice*>(this);
  for (const auto& c : FChannels) {
    if (c->GUID() == aGUID) return c.get();
    for (const auto& p : c->Parameters())
      if (p->GUID() == aGUID) return p.get();
  }
  return nullptr;
}

TThreshold* TDevice::FindThreshold(const TGUID& aGUID) const {
  for (const auto& c : FChannels)
    for (const auto& p : c->Parameters())
      for (const auto& t : p->Thresholds())
        if (t->GUID() == aGUID) return t.get();
  return nullptr;
}

// Compares addresses only and does not read through aObject. The device itself and its thresholds
// are not children in this sense.
bool TDevice::IsChild(const IGUIDAble* aObject) const {
  if (aObject == nullptr) return false;
  for (const auto& c : FChannels) {
    if (c.get() == aObject) return true;
    for (const auto& p : c->Parameters())
      if (p.get() == aObject) return true;
  }
  return false;
}

// Finds the device that shows one client of this data source: its terminal must name this device's
// GUID and the same client address. A device without a terminal is passed over, since dynamic_cast
// of null gives null.
TDevice* TDevice::FindInternalDevice(int32_t aClientAddress) const {
  for (TDevice* d : Devices().Snapshot()) {
    const auto* internal = dynamic_cast<const IInternalCommunicationTerminal*>(d->FCommunicationTerminal.get());
    if (internal != nullptr && internal->DataSource() == FGUID && internal->ClientAddress() == aClientAddress)
      return d;
  }
  return nullptr;
}

void TDevice::ProceedCalculatedVariables() {
  for (TCalculatedParameter* p : CalculatedParameters()) p->CalculateValue();
}

namespace {

// Stops at the first error flag, warning text or violated threshold in the tree. Info texts do not
// count as events.
bool AnyEventState(const TDevice& aDevice) {
  if (aDevice.Error() || !aDevice.WarningString().empty()) return true;
  for (const auto& c : aDevice.Channels()) {
    if (c->Error() || !c->WarningString().empty()) return true;
    for (const auto& p : c->Parameters()) {
      if (p->Error() || !p->WarningString().empty()) return true;
      for (const auto& t : p->Thresholds())
        if (t->Violated()) return true;
    }
  }
  return false;
}

}  // namespace

void TDevice::ProceedNotifications() {
  if (FNotifications.empty()) return;
  // One walk of objects the poll has just touched spares each rule the look-up
  // of its sources in the usual case of a device with nothing to report.
  FNotificationsQuiet = !AnyEventState(*this);
  for (const auto& n : FNotifications) n->Proceed();
  // The flag describes only the walk above; left set, it would pass off an old result as the
  // present state after the next poll.
  FNotificationsQuiet = false;
}

void TDevice::ExecuteSQL(const std::string& aSQL) {
  TSQLiteConnection* connection = FFDConnection.get();
  // Without a connection the script is dropped silently and the caller is not told.
  if (connection == nullptr) return;
  // Held for the whole script, so other users of the connection that take its monitor cannot run
  // statements in between.
  TMonitorLock lock(connection->Monitor());
  connection->ExecuteScript(aSQL);
}

void TDevice::DropColumns() {
  for (const auto& c : FChannels) c->DropColumns();
}

// Adds text only; the error flag is left as it is.
void TDevice::AppendErrorString(const std::string& aString) { model::AppendWithPlus(FErrorString, aString); }

void TDevice::AppendWarningString(const std::string& aString) { model::AppendWithPlus(FWarningString, aString); }

// Leaves the given text as the only message on the device. The Drop calls must come first, because
// DropErrors would wipe the new flag and text. The channels are then put into the same state with
// the same text.
void TDevice::Panic(const std::string& aErrorString) {
  DropErrors();
  DropWarnings();
  DropInfos();
  FError = true;
  FErrorString = aErrorString;
  for (const auto& c : FChannels) c->Panic(aErrorString);
}

void TDevice::DropErrors() {
  FError = false;
  FErrorString.clear();
  for (const auto& c : FChannels) c->DropErrors();
}

void TDevice::DropWarnings() {
  FWarningString.clear();
  for (const auto& c : FChannels) c->DropWarnings();
}

void TDevice::DropInfos() {
  FInfoString.clear();
  for (const auto& c : FChannels) c->DropInfos();
}

void TDevice::DropNotifications() {
  for (const auto& n : FNotifications) n->DropRunTimeState();
}

void TDevice::DropThresholds() {
  for (const auto& c : FChannels) c->DropThresholds();
}

bool TDevice::HasActiveThresholds() const {
  return std::any_of(FChannels.begin(), FChannels.end(), [](const auto& c) { return c->HasActiveThresholds(); });
}

TThreshold* TDevice::MostSignificantViolatedThreshold() const {
  for (const auto& c : FChannels)
    if (TThreshold* t = c->MostSignificantViolatedThreshold()) return t;
  return nullptr;
}

// Both conditions must hold for the same notification: an active one without recipients beside an
// inactive one with recipients gives false.
bool TDevice::HasActiveNotificationsWithRecipients() const {
  return std::any_of(FNotifications.begin(), FNotifications.end(),
                     [](const auto& n) { return n->Active() && n->HasRecipients(); });
}

bool TDevice::AtLeastOneInternalCalculatedParameter() const {
  const std::vector<TCalculatedParameter*> calculated = CalculatedParameters();
  return std::any_of(calculated.begin(), calculated.end(),
                     [](const TCalculatedParameter* p) { return !p->HasExternalVariables(); });
}

// Named by the GUID, so the file survives a change of name or tech number. Asking for the path
// touches the disk, because the folder is created when missing; DatabaseFile does the same.
std::string TDevice::ConfigFile() const { return DevicesConfigDirectory() + GUIDToString(FGUID) + ".ini"; }

std::string TDevice::DatabaseFile() const { return DevicesDatabaseDirectory() + GUIDToString(FGUID) + ".sqlite3"; }

std::string TDevice::DevicesConfigDirectory() { return ConfigSubdirectory("devices"); }

std::string TDevice::DevicesDatabaseDirectory() { return ConfigSubdirectory("databases"); }

void TDevice::SynchronizedAttachVisualDelegates() { PostVisualUpdate(*this, vuAttach); }

void TDevice::AttachVisualDelegatesNow() {
  FVisualDelegates.AttachAll(this);
  for (const auto& c : FChannels) c->SynchronizedAttachVisualDelegates();
}

bool TDevice::ObservedByDelegates() const {
  if (FVisualDelegates.Observed()) return true;
  for (const auto& c : FChannels)
    if (c->ObservedByDelegates()) return true;
  return false;
}

void TDevice::SynchronizedUpdateVisualDelegates() {
  // The test runs on the calling thread, so polling a device that nobody shows posts nothing to
  // the main thread.
  if (ObservedByDelegates()) PostVisualUpdate(*this, vuDelegates);
}

void TDevice::UpdateVisualDelegatesNow() {
  // Lives to the end of the method, so the device and its channels are refreshed within one pass.
  TVisualRefreshPass pass;
  FVisualDelegates.UpdateAll(this);
  for (const auto& c : FChannels) c->UpdateVisualDelegatesNow();
}

void TDevice::UpdateOPCServerObjects() {
  // A callback may free another server object (a client letting go of it):
  // each is called only while it is still in the list.
  const auto present = [](IOPCServerObject* aServer) {
    const std::vector<IOPCServerObject*>& objects = OPCServerObjects();
    return std::find(objects.begin(), objects.end(), aServer) != objects.end();
  };
  // Walks a copy, since a callback that changes the live list would invalidate the loop's
  // iterators. The live list is asked again between the two calls, because the first may remove
  // the very server being served.
  for (IOPCServerObject* server : std::vector<IOPCServerObject*>(OPCServerObjects())) {
    if (present(server)) server->UpdateDataAccess2(*this);
    if (present(server)) server->UpdateAlarmsEvents(*this);
  }
}

void TDevice::SynchronizedRemoveForeverVisualDelegates() {
  // Capturing the bare pointer works because Synchronize returns only after the block has run.
  Synchronize([this] {
    FVisualDelegates.RemoveAllForever(this);
    for (const auto& c : FChannels) c->SynchronizedRemoveForeverVisualDelegates();
  });
}

// --- The device list

TDeviceHold HoldDevice(TDevice& aDevice) {
  // The release function captures this record and not the device, so it does not depend on the
  // device still existing.
  std::shared_ptr<TDevice::THolds> holds = aDevice.FHolds;
  {
    std::lock_guard<std::mutex> guard(holds->Lock);
    ++holds->Count;
  }
  // The handle exists for its deleter, which ends the hold and does not free the record it points
  // to. With two holds out and a channel retired, the first release takes the count from 2 to 1
  // and returns; the second reaches 0 and collects the channel.
  return TDeviceHold(holds.get(), [holds](void*) {
    std::vector<std::shared_ptr<void>> retired;
    std::vector<std::function<void()>> then;
    {
      std::lock_guard<std::mutex> guard(holds->Lock);
      if (--holds->Count > 0) return;
      // Both lists are moved out under the lock and handled after it is released, so destructors
      // and steps may themselves take holds or retire objects without a deadlock.
      retired.swap(holds->Retired);
      then.swap(holds->Then);
    }
    if (retired.empty() && then.empty()) return;
    // The last hold may go on a worker: what was deleted is destroyed on the
    // main thread, as it would have been at its deletion.
    Queue([retired = std::move(retired), then = std::move(then)]() mutable {
      // All retired objects go before the first step runs, so a step here can count on every one
      // of them being released.
      for (auto& object : retired) object.reset();
      for (const auto& step : then)
        if (step) step();
    });
  });
}

// Gives up an object of the device: at once when no hold is out, otherwise by parking it with its
// step for the last release. In the first case the object's destructor and the step run on the
// calling thread before the return.
void RetireOfDevice(TDevice& aDevice, std::shared_ptr<void> aObject, std::function<void()> aThen) {
  const std::shared_ptr<TDevice::THolds> holds = aDevice.FHolds;
  {
    std::lock_guard<std::mutex> guard(holds->Lock);
    // The test and the parking share one lock, so a release on another thread either finds the
    // parked object or has already brought the count to 0; an object cannot be parked with no
    // release left to free it.
    if (holds->Count > 0) {
      holds->Retired.push_back(std::move(aObject));
      holds->Then.push_back(std::move(aThen));
      return;
    }
  }
  // Runs outside the lock. When the object is the device itself, aDevice may refer to a destroyed
  // object from here on, so only the step is used afterwards.
  aObject.reset();
  if (aThen) aThen();
}

void RetireDevice(std::unique_ptr<TDevice> aDevice, std::function<void()> aThen) {
  if (!aDevice) return;
  // Taken before the move below empties aDevice; the object keeps its address when its ownership
  // passes on. While parked, the device sits in its own hold record, and the last release breaks
  // that circle.
  TDevice& device = *aDevice;
  RetireOfDevice(device, std::shared_ptr<TDevice>(std::move(aDevice)), std::move(aThen));
}

// Calls Clear instead of leaving the work to the vector, so that each device is detached from
// polling before its destructor starts.
TDeviceList::~TDeviceList() { Clear(); }

TDevice* TDeviceList::Add(std::unique_ptr<TDevice> aDevice) {
  TDevice* device = aDevice.get();
  std::lock_guard<std::mutex> lock(FLock);
  FItems.push_back(std::move(aDevice));
  return device;
}

// Gives ownership back to the caller, or null when the device is not in the list. It neither
// detaches the device from polling nor destroys it.
std::unique_ptr<TDevice> TDeviceList::Extract(TDevice* aDevice) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find_if(FItems.begin(), FItems.end(), [aDevice](const auto& d) { return d.get() == aDevice; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TDevice> device = std::move(*it);
  FItems.erase(it);
  return device;
}

void TDeviceList::Clear() {
  std::vector<std::unique_ptr<TDevice>> items;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // From here on other threads see an empty list, and lookups no longer find the devices about
    // to go.
    items.swap(FItems);
  }
  // Destroyed outside the lock: a device's delegates may look devices up.
  // Each leaves its polling thread while it is still whole, so its kind's end
  // of polling runs and no poll reaches a half-destroyed device.
  auto detach = gDetach.load();
  // Last to first, one at a time: those still waiting stay whole while another is destroyed.
  while (!items.empty()) {
    if (detach != nullptr) detach(items.back().get());
    items.pop_back();
  }
}

std::size_t TDeviceList::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FItems.size();
}

TDevice* TDeviceList::operator[](std::size_t aIndex) const {
  std::lock_guard<std::mutex> lock(FLock);
  // An index past the end gives null, because the list may have shrunk since the caller asked for
  // the count.
  return aIndex < FItems.size() ? FItems[aIndex].get() : nullptr;
}

int TDeviceList::IndexOf(const TDevice* aDevice) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == aDevice) return static_cast<int>(i);
  return -1;
}

// Copies bare pointers, so a caller can walk the result while devices are added or extracted, and
// may call back into the list without a deadlock. The copy does not keep a device alive and must
// not be used past its destruction.
std::vector<TDevice*> TDeviceList::Snapshot() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TDevice*> result;
  result.reserve(FItems.size());
  for (const auto& d : FItems) result.push_back(d.get());
  return result;
}

// Created on first use, so code in other units can call it during static initialisation.
TDeviceList& Devices() {
  static TDeviceList list;
  return list;
}

// --- Lookups over the device list

TDevice* FindDevice(const TGUID& aGUID) {
  for (TDevice* d : Devices().Snapshot())
    if (d->GUID() == aGUID) return d;
  return nullptr;
}

// Nothing here makes tech numbers unique: of two devices with the same number the earlier in the
// list is returned.
TDevice* FindDeviceByTechNumber(const std::string& aTechNumber) {
  for (TDevice* d : Devices().Snapshot())
    if (d->TechNumber() == aTechNumber) return d;
  return nullptr;
}

// The text must match exactly, including the blank and brackets: a device "Hall" with number "17"
// is found by "Hall [17]" only.
TDevice* FindDeviceByNameAndTechNumber(const std::string& aText) {
  for (TDevice* d : Devices().Snapshot())
    if (d->NameAndTechNumber() == aText) return d;
  return nullptr;
}

// The plural of FindInternalDevice: matches on the data source alone, whatever the client address,
// and keeps list order.
std::vector<TDevice*> InternalDevicesOf(const TDevice* aDevice) {
  std::vector<TDevice*> result;
  if (aDevice == nullptr) return result;
  for (TDevice* d : Devices().Snapshot()) {
    const auto* internal = dynamic_cast<const IInternalCommunicationTerminal*>(d->CommunicationTerminal().get());
    if (internal != nullptr && internal->DataSource() == aDevice->GUID()) result.push_back(d);
  }
  return result;
}

std::vector<TDevice*> DevicesOnCOMPorts() {
  std::vector<TDevice*> result;
  // A serial port is recognised by the interface the terminal implements, so a new serial kind is
  // included without a change here.
  for (TDevice* d : Devices().Snapshot())
    if (dynamic_cast<const ISerialCommunicationTerminal*>(d->CommunicationTerminal().get()) != nullptr)
      result.push_back(d);
  return result;
}

TChannel* FindChannel(const TGUID& aGUID) {
  for (TDevice* d : Devices().Snapshot())
    for (const auto& c : d->Channels())
      if (c->GUID() == aGUID) return c.get();
  return nullptr;
}

TParameter* FindParameter(const TGUID& aGUID) {
  for (TDevice* d : Devices().Snapshot())
    for (const auto& c : d->Channels())
      for (const auto& p : c->Parameters())
        if (p->GUID() == aGUID) return p.get();
  return nullptr;
}

TThreshold* FindThreshold(const TGUID& aGUID) {
  for (TDevice* d : Devices().Snapshot())
    if (TThreshold* t = d->FindThreshold(aGUID)) return t;
  return nullptr;
}

// Goes level by level through the whole list, so a device or channel is found before any parameter
// or threshold is looked at. Each level takes its own snapshot; null means that no level knows the
// GUID.
IGUIDAble* FindObject(const TGUID& aGUID) {
  if (TDevice* d = FindDevice(aGUID)) return d;
  if (TChannel* c = FindChannel(aGUID)) return c;
  if (TParameter* p = FindParameter(aGUID)) return p;
  return FindThreshold(aGUID);
}

// Keeps positions: entry i belongs to aDevices[i], and a null device leaves a null entry instead
// of shifting the rest. Callers must therefore expect nulls.
std::vector<ICommunicationTerminalPtr> CommunicationTerminalsOf(const std::vector<TDevice*>& aDevices) {
  std::vector<ICommunicationTerminalPtr> result;
  result.reserve(aDevices.size());
  for (const TDevice* d : aDevices) result.push_back(d != nullptr ? d->CommunicationTerminal() : nullptr);
  return result;
}

std::vector<TCommunicationTerminalClass> CommunicationTerminalClassesOf(const std::vector<TDevice*>& aDevices) {
  std::vector<TCommunicationTerminalClass> result;
  for (const TDevice* d : aDevices) {
    if (d == nullptr) continue;
    TCommunicationTerminalClass c = CommunicationTerminalClassOf(d->CommunicationTerminal().get());
    // Keeps one entry per class in the order first met: terminals of kinds A, B, A give A, B.
    // Comparing pointers is enough, as a kind has a single static class reference.
    if (c != nullptr && std::find(result.begin(), result.end(), c) == result.end()) result.push_back(c);
  }
  return result;
}

}  // namespace mrl
