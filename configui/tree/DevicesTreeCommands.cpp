/*
 * Carries out the commands of one device tree window: clipboard, structure, settings, polling,
 * statistics and group edits. A command that changes something usually checks the user's rights,
 * asks through FDialogs, makes the change, saves the device, writes the journal and refreshes the
 * visuals. Channel and parameter lists can be read by other threads, so they are altered under
 * TDeviceMonitorLock, and what is taken out is retired instead of being destroyed on the spot. The
 * clipboard is shared by the whole process and holds a GUID, not a pointer, so a paste looks its
 * source up again and does nothing if it has gone.
 */
#include "configui/tree/DevicesTreeCommands.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "communication/InternalTerminal.h"
#include "communication/ModbusDevice.h"
#include "communication/ModbusParameter.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoDevice.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "configui/tree/Dialogs.h"
#include "windows/devicestree/Recalculation.h"
#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/MeasuredParameter.h"
#include "core/Parameter.h"
#include "core/PollingThread.h"
#include "core/TalvoParameter.h"
#include "opcserver/client/OPCClientDevice.h"
#include "opcserver/client/OPCClientTerminal.h"
#include "opcserver/client/OPCParameters.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/RemovableDrives.h"
#include "platform/Text.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

namespace {

// Pairs resource strings with their English texts. Format fills markers strictly by position, so a
// text must keep its markers in the order of the arguments: in the move question the first is the
// device and the second the target window.
const TEnglishTwins kTwins{
    {&rsTreeMoveDevice, "Move device \"%s\" to another device tree form \"%s\"?"},
    {&rsTreeStopPollingFirst, "To change the structure of the device, device polling must be stopped!"},
    {&rsTreeChannel, "Channel"},
    {&rsTreeChannelCopying, "Channel copying"},
    {&rsTreeEnterChannelName, "Enter new channel name"},
    {&rsTreeNewChannel, "New channel"},
    {&rsTreeRenaming, "Renaming"},
    {&rsTreeClipboardHelp,
     "To copy a device (in some cases, a channel and parameter) to the clipboard, use the key combination CTRL + C. "
     "The structure (channels and parameters) and settings (threshold values, alerts, calculations, and others) will "
     "be copied.\r\nTo move a device, use the key combination CTRL + X.\r\nYou can paste the copied/moved element in "
     "any window of the device list using the key combination CTRL + V."},
    {&rsTreeDataSourceDeletion,
     "This device is a data source for other devices. If it is deleted, dependent devices will not be able to "
     "receive new data. Continue?"},
    {&rsTreeTechNumberDiffers,
     "The technological number of the communication interface with the device differs from the technological "
     "number specified in the common settings.\r\nChange the technological number in the common settings?"},
    {&rsTreePollPeriodTooShort,
     "The device polling period is less than the minimum possible for the selected communication interface.\r\nThe "
     "minimum allowed value will be set"},
    {&rsTreeOPCServerChanged,
     "The OPC server has been modified, but the device contains parameters previously created for the previous "
     "server. Different OPC servers may have different internal structures, and their parameter identifiers may not "
     "match. Continue?"},
    {&rsTreeWriteEveryPoll,
     "It is impossible to use periodic database write mode while processing all data from the data source.\r\nThe "
     "every poll database write mode will be used."},
    {&rsTreeMQTTLoop,
     "Data will not be exported to the MQTT broker from this device, as the device receives data from the same MQTT "
     "broker to which it is configured to transmit it."},
    {&rsTreeSourceNotActive, "The data source device is not active!"},
    {&rsTreeSourceNotAccessible, "Insufficient rights to start polling the data source device!"},
    {&rsTreeTimePeriod, "Time period"},
    {&rsTreeRecalculationPeriod, "Enter recalculation period"},
    {&rsTreeNoRemovableDrives, "No removable disks were found in the system!"},
    {&rsTreeSelectDrive, "Select the disk with the device data"},
    {&rsTreeDisk, "Disk"},
    {&rsTreeLabel, "Label"},
    {&rsTreeUnknownOwner, "Unable to determine device owner of data on the selected disk!"},
    {&rsTreeSDCardDeviceMissing,
     "The statistics on the SD card belong to the device with the technological number %s, but such a device is not "
     "present in this device tree form!"},
    {&rsTreeSDCardNotSupported,
     "The statistics on the SD card belong to the device with the technological number %s, but such a device does "
     "not have the feature of writing statistics to the SD card!"},
    {&rsTreeSDCardSinceLast,
     "Download statistics since the last time the SD card was connected?\r\nClick \"No\" to select a file with data "
     "for a different time period."},
    {&rsTreeNoStatisticFiles, "No statistics files were found on the selected disk!"},
    {&rsTreeSelectStatisticFile, "Select a file with statistics"},
    {&rsTreeDataFile, "Data file"},
    {&rsTreeDiskReadFailed, "Failed to read data from disk (%d)!"},
    {&rsTreeDeviceInformation, "Device information"},
    {&rsTreeChannelInformation, "Channel information"},
    {&rsTreeParameterInformation, "Parameter information"},
    {&rsTreeDeviceFullId, "Device full identifier"},
    {&rsTreeChannelFullId, "Channel full identifier"},
    {&rsTreeParameterFullId, "Parameter full identifier"},
    {&rsTreeDeviceShortId, "Device short identifier"},
    {&rsTreeChannelShortId, "Channel short identifier"},
    {&rsTreeParameterShortId, "Parameter short identifier"},
    {&rsTreeDeviceClass, "Device class"},
    {&rsTreeChannelClass, "Channel class"},
    {&rsTreeParameterClass, "Parameter class"},
    {&rsTreeDeviceBusy, "The device is busy: it could not be taken from the thread that holds it!"},
};

// The shared pointer is kept per thread, so the raw pointer handed out stays usable until the same
// thread calls again. That is enough for the argument of a journal call, but the result must not
// be stored: the next call may release the user it points to.
const TUser* CurrentUser() {
  // The journal takes the user for the entry it writes now.
  static thread_local std::shared_ptr<TUser> current;
  current = TUser::GetCurrent();
  return current.get();
}

// Without a journal the lambda is not run at all, so CurrentUser inside it is not called either
// and the command goes on as usual.
template <class F>
void Journalled(F&& aWrite) {
  if (Journal != nullptr) aWrite(*Journal);
}

// "%s" in order, each replaced by the next argument.
std::string Format(const TResourceString& aText, std::initializer_list<std::string> aArguments) {
  std::string text = LoadResString(aText), result;
  auto argument = aArguments.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Arguments are inserted as they are and not scanned again, so a "%s" inside a device name
    // stays plain text. Markers left after the last argument are kept, and surplus arguments are
    // ignored.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
        argument != aArguments.end()) {
      result += *argument++;
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// Climbs from a tree element to the device that holds it. An element of another kind gives null,
// which ElementsDevicesNotPolled takes as a refusal.
TDevice* DeviceOf(IGUIDAble* aElement) {
  if (auto* d = dynamic_cast<TDevice*>(aElement)) return d;
  if (auto* c = dynamic_cast<TChannel*>(aElement)) return c->Owner();
  if (auto* p = dynamic_cast<TParameter*>(aElement)) return p->OwnerDevice();
  return nullptr;
}

// A null device counts as not polling, so a caller for whom null matters has to test for it
// separately, as ElementsDevicesNotPolled does.
bool IsPolling(const TDevice* aDevice) { return aDevice != nullptr && aDevice->IsExchangeUp(); }

// Refuses by exception, so nothing after the call runs. Both callers place it before they open a
// dialog, so the user is not asked for input that would then be thrown away.
void AssertNotPolling(const TDevice& aDevice) {
  if (aDevice.IsExchangeUp()) throw std::runtime_error(LoadResString(rsTreeStopPollingFirst));
}

// An empty terminal pointer gives null too, because dynamic_cast passes null through.
TCommunicationTerminalClass ClassOf(const ICommunicationTerminalPtr& aTerminal) {
  const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(aTerminal.get());
  return terminal != nullptr ? terminal->ClassType() : nullptr;
}

// The technological number a terminal of the maker's own kinds carries; false
// for the other kinds.
bool TerminalTechNumber(const ICommunicationTerminalPtr& aTerminal, std::string& aTechNumber) {
  // aTechNumber is written only when the result is true, so the result has to be tested first, as
  // DeviceCommunicationTerminal does on the left of its &&.
  if (const auto* usb = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(aTerminal.get())) {
    aTechNumber = usb->TechNumber();
    return true;
  }
  if (const auto* ble = dynamic_cast<const TCommunicationTerminalTalvoBLE*>(aTerminal.get())) {
    aTechNumber = ble->TechNumber();
    return true;
  }
  if (const auto* passive = dynamic_cast<const TCommunicationTerminalTalvoPassiveJSON*>(aTerminal.get())) {
    aTechNumber = passive->TechNumber();
    return true;
  }
  return false;
}

// A device's monitor taken on the main thread: a polling thread holding it
// may be waiting for the main thread (its window updates), so the wait runs
// the main-thread queue meanwhile, as every main-thread wait does.
class TDeviceMonitorLock {
 public:
  explicit TDeviceMonitorLock(TDevice& aDevice) : FMonitor(aDevice.Monitor()) {
    // TryEnter is repeated for up to a minute while queued main-thread work is served. If the wait
    // fails and this throws, the object was never fully built and its destructor does not run, so
    // a monitor that was not entered is not left either. That is why FHeld can start as true.
    if (!WaitUntil([this] { return FMonitor.TryEnter(); }, std::chrono::minutes(1)))
      throw std::runtime_error(LoadResString(rsTreeDeviceBusy));
  }
  ~TDeviceMonitorLock() { unlock(); }
  TDeviceMonitorLock(const TDeviceMonitorLock&) = delete;
  TDeviceMonitorLock& operator=(const TDeviceMonitorLock&) = delete;
  // FHeld makes a second call do nothing. The destructor calls this as well, so an early unlock is
  // not followed by a second Leave.
  void unlock() {
    if (FHeld) FMonitor.Leave();
    FHeld = false;
  }

 private:
  // Held by reference, so the device must outlive the lock.
  TMonitor& FMonitor;
  bool FHeld = true;
};

}  // namespace

// The function-local static is created on first use and shared by the tree windows of the process,
// which lets a device cut in one window be pasted in another.
TDevicesTreeClipboard& DevicesTreeClipboard() {
  static TDevicesTreeClipboard clipboard;
  return clipboard;
}

TDevicesTreeCommands::TDevicesTreeCommands(TDevicesTreeFrameModel& aFrame, IDialogs& aDialogs)
    : FFrame(aFrame), FDialogs(aDialogs) {}

// Checks the right to the kind of action, then access to this window. Callers get no result to
// test, so a refusal has to reach them as an exception; they call this first so that a refusal
// leaves nothing half done.
void TDevicesTreeCommands::Assert(TUserPermission aPermission) const {
  AssertCurrentUserPermission(aPermission);
  AssertCurrentUserObjectAccessible(FFrame.GUID(), FFrame.Caption());
}

// ---- The clipboard

bool TDevicesTreeCommands::KeyDown(int aKey, bool aCtrl, TDevicesTreeNode* aSelected) {
  // True means the key was taken, even if the command then had nothing to do, as with Ctrl+C while
  // no node is selected.
  if (!aCtrl) return false;
  switch (aKey) {
    case kKeyC: Copy(aSelected); return true;
    case kKeyX: Cut(aSelected); return true;
    case kKeyV: Paste(aSelected); return true;
    default: return false;
  }
}

// Walks down the whole subtree, so the animation shows what goes along with the node: a device
// together with its channels and their parameters.
void TDevicesTreeCommands::PlayAnimation(TDevicesTreeNode* aNode, bool aCut) {
  FFrame.Animate(aNode, aCut ? TDevicesTreeAnimation::Cut : TDevicesTreeAnimation::Copy);
  for (const auto& child : aNode->Children) PlayAnimation(child.get(), aCut);
}

// Only the GUID and the kind are noted; nothing is duplicated until Paste. Access to the window is
// checked but no right to edit, because nothing changes yet: the paste helpers check the right for
// what they add.
void TDevicesTreeCommands::Copy(TDevicesTreeNode* aSelected) {
  if (aSelected == nullptr) return;
  AssertCurrentUserObjectAccessible(FFrame.GUID(), FFrame.Caption());
  TDevicesTreeElement element;
  switch (aSelected->Kind) {
    case TDevicesTreeNodeKind::Device: element = TDevicesTreeElement::Device; break;
    case TDevicesTreeNodeKind::Channel: element = TDevicesTreeElement::Channel; break;
    case TDevicesTreeNodeKind::Parameter: element = TDevicesTreeElement::Parameter; break;
    // Other node kinds cannot be copied, and the earlier clipboard content stays.
    default: return;
  }
  PlayAnimation(aSelected, false);
  DevicesTreeClipboard() = {aSelected->Object->GUID(), element, false};
}

// Only marks the device. It stays in its window until Paste calls MoveDevice, so a cut that is not
// followed by a paste has no effect. Channels and parameters cannot be cut; for them the clipboard
// keeps its earlier content.
void TDevicesTreeCommands::Cut(TDevicesTreeNode* aSelected) {
  if (aSelected == nullptr) return;
  Assert(TUserPermission::upAddDeleteDevices);
  if (aSelected->Kind != TDevicesTreeNodeKind::Device) return;
  PlayAnimation(aSelected, true);
  DevicesTreeClipboard() = {aSelected->Object->GUID(), TDevicesTreeElement::Device, true};
}

// A device goes into this window whatever is selected, while a channel needs a selected device and
// a parameter a selected channel; otherwise nothing happens. The clipboard is not emptied
// afterwards, so the same element can be pasted several times.
void TDevicesTreeCommands::Paste(TDevicesTreeNode* aSelected) {
  // A local copy, so a change to the shared clipboard while a dialog is open cannot turn this
  // paste into another one.
  const TDevicesTreeClipboard clipboard = DevicesTreeClipboard();
  switch (clipboard.Element) {
    case TDevicesTreeElement::Device:
      if (TDevice* device = FindDevice(clipboard.GUID)) {
        if (clipboard.Cut)
          MoveDevice(*device);
        else
          CopyDevice(*device);
      }
      break;
    case TDevicesTreeElement::Channel:
      if (aSelected != nullptr && aSelected->Kind == TDevicesTreeNodeKind::Device)
        if (TChannel* channel = FindChannel(clipboard.GUID)) PasteChannel(*channel, *aSelected->Device());
      break;
    case TDevicesTreeElement::Parameter:
      if (aSelected != nullptr && aSelected->Kind == TDevicesTreeNodeKind::Channel)
        if (TParameter* parameter = FindParameter(clipboard.GUID)) PasteParameter(*parameter, *aSelected->Channel());
      break;
    case TDevicesTreeElement::None: break;
  }
}

// Moves the existing device object between windows without making a copy. The old window is
// detached and saved before the new one attaches the device, so the saved old tree no longer lists
// it.
void TDevicesTreeCommands::MoveDevice(TDevice& aDevice) {
  Assert(TUserPermission::upAddDeleteDevices);
  if (FDialogs.MessageDialog(Format(rsTreeMoveDevice, {aDevice.Name(), FFrame.Caption()}),
                             TDialogKind::Confirmation, {TDialogButton::Yes, TDialogButton::No},
                             TDialogButton::Yes) != TDialogButton::Yes)
    return;
  // Stays empty for a device that was in no window; the journal entry then has no old caption.
  std::string oldCaption;
  if (TDevicesTreeFrameModel* old = FindDevicesTreeFrame(aDevice)) {
    oldCaption = old->Caption();
    old->Deattach(&aDevice);
    old->SaveDevicesTree();
  }
  FFrame.Attach(&aDevice);
  FFrame.SaveDevicesTree();
  Journalled([&](TJournal& j) { j.JournalDeviceMoved(aDevice, oldCaption, FFrame.Caption(), CurrentUser()); });
}

// Does nothing if the tree has no node for the object, so callers run it after Attach.
void TDevicesTreeCommands::ExpandFully(IGUIDAble* aObject) {
  if (TDevicesTreeNode* node = FFrame.FindNode(aObject)) FFrame.SetExpandedRecursively(node, true);
}

void TDevicesTreeCommands::CopyDevice(TDevice& aSource) {
  Assert(TUserPermission::upAddDeleteDevices);
  std::unique_ptr<TDevice> copy = FDialogs.CopyDeviceWizard(aSource, FTerminalUsage);
  // No device comes back when the wizard is not completed, and nothing has been added or saved by
  // then.
  if (!copy) return;
  // Done while this function still owns the copy, before Add puts it in the device list where
  // others can find it.
  copy->InitializeDatabase();
  TDevice* device = Devices().Add(std::move(copy));
  device->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalDeviceAdded(*device, CurrentUser()); });
  FFrame.Attach(device);
  ExpandFully(device);
  FFrame.SaveDevicesTree();
  // The settings files of the statistics windows are named after the GUID, so the new device needs
  // copies under its own.
  CopyUsersStatisticWindowFiles(aSource.GUID(), device->GUID());
}

void TDevicesTreeCommands::PasteChannel(TChannel& aSource, TDevice& aTarget) {
  Assert(TUserPermission::upAddDeleteChannels);
  AssertNotPolling(aTarget);
  // Proposes one more than the present number of channels: a device with 2 channels gets "Channel
  // 3". It is only a proposal, which the user can replace in the dialog.
  std::string name = LoadResString(rsTreeChannel) + " " + std::to_string(aTarget.Channels().size() + 1);
  if (!FDialogs.InputQuery(LoadResString(rsTreeChannelCopying), LoadResString(rsTreeEnterChannelName), name)) return;
  // NewInstance creates the channel for its new owner and Assign brings over the source's content.
  // SetName comes last, so that the typed name wins over whatever Assign brought along.
  std::unique_ptr<TChannel> channel = aSource.NewInstance(&aTarget);
  channel->Assign(aSource);
  channel->SetName(name);
  TChannel* added;
  {
    // push_back can move the vector's storage, which a thread reading the list must not meet
    // halfway. The channel object itself does not move, so added stays valid after the lock is
    // released.
    TDeviceMonitorLock lock(aTarget);
    aTarget.Channels().push_back(std::move(channel));
    added = aTarget.Channels().back().get();
  }
  // A pasted channel can arrive with parameters, and each of them needs its own columns besides
  // the channel's. AddChannel starts with a bare channel and adds just the one.
  added->AddColumn();
  for (const auto& p : added->Parameters()) p->AddColumns();
  aTarget.SaveDevice();
  Journalled([&](TJournal& j) { j.JournalChannelAdded(*added, CurrentUser()); });
  aTarget.SynchronizedAttachVisualDelegates();
  if (TDevicesTreeNode* node = FFrame.FindNode(&aTarget)) FFrame.SetExpanded(node, true);
  CopyUsersStatisticWindowFiles(aSource.GUID(), added->GUID());
}

// The kind of the source picks the wizard. A calculated parameter fits a device of any protocol;
// the others must also match the target, so a Modbus parameter goes only into a Modbus device. A
// mismatch leaves copy null and ends without a message, just as a wizard that returns nothing
// does.
void TDevicesTreeCommands::PasteParameter(TParameter& aSource, TChannel& aTarget) {
  Assert(TUserPermission::upAddDeleteParameters);
  TDevice& device = *aTarget.Owner();
  AssertNotPolling(device);
  std::unique_ptr<TParameter> copy;
  if (dynamic_cast<TCalculatedParameter*>(&aSource) != nullptr)
    copy = FDialogs.CopyCalculatedParameterWizard(aSource, aTarget);
  else if (dynamic_cast<TTalvoParameter*>(&aSource) != nullptr && dynamic_cast<TDeviceTalvoProtocol*>(&device))
    copy = FDialogs.CopyTalvoParameterWizard(aSource, aTarget);
  else if (dynamic_cast<TModbusParameter*>(&aSource) != nullptr && dynamic_cast<TDeviceModbusProtocol*>(&device))
    copy = FDialogs.CopyModbusParameterWizard(aSource, aTarget);
  else if (dynamic_cast<opc::TOPCParameter*>(&aSource) != nullptr && dynamic_cast<opc::TDeviceOPC*>(&device))
    copy = FDialogs.CopyOPCParameterWizard(aSource, aTarget);
  if (copy) AppendParameter(std::move(copy), aTarget, aSource.GUID());
}

// Last step for both new and pasted parameters. aSource is the GUID of the parameter that was
// copied, or GUID_NULL for a new one, which has no statistics window files to carry over.
void TDevicesTreeCommands::AppendParameter(std::unique_ptr<TParameter> aParameter, TChannel& aChannel,
                                           const TGUID& aSource) {
  TDevice& device = *aChannel.Owner();
  // Owner and columns are set before the parameter enters the list, so a thread that finds it
  // there finds it prepared.
  aParameter->SetOwner(&aChannel);
  aParameter->AddColumns();
  TParameter* added;
  {
    TDeviceMonitorLock lock(device);
    aChannel.Parameters().push_back(std::move(aParameter));
    // Taken from the list because aParameter is empty after the move. The object stays at the same
    // address, so the pointer is good for the steps below.
    added = aChannel.Parameters().back().get();
  }
  device.SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterAdded(*added, CurrentUser()); });
  aChannel.SynchronizedAttachVisualDelegates();
  if (TDevicesTreeNode* node = FFrame.FindNode(&aChannel)) FFrame.SetExpanded(node, true);
  if (aSource != GUID_NULL) CopyUsersStatisticWindowFiles(aSource, added->GUID());
}

void TDevicesTreeCommands::ShowClipboardHelp() { FDialogs.ShowMessage(LoadResString(rsTreeClipboardHelp)); }

// Gives the copy the statistics window settings that each user had for the source. In both
// folders, the file named after the old GUID in the user's subfolder is copied to one named after
// the new GUID. A missing file is passed over and an existing target is overwritten.
void CopyUsersStatisticWindowFiles(const TGUID& aOld, const TGUID& aNew) {
  if (!Users) return;
  static const char* const kFolders[] = {"gridstatistics", "chartstatistics"};
  // The folder name is joined on without a separator, so this path has to end with one.
  const std::string root = ConfigDirectory();
  for (const auto& user : Users->Snapshot()) {
    for (const char* folder : kFolders) {
      const std::string dir = root + folder + "/" + GUIDToString(user->GUID()) + "/";
      // Collects the errors of the file calls, which then do not throw. A file that cannot be
      // copied is passed over, and the paste, already saved by now, stands.
      std::error_code ec;
      if (std::filesystem::exists(dir + GUIDToString(aOld) + ".ini", ec))
        std::filesystem::copy_file(dir + GUIDToString(aOld) + ".ini", dir + GUIDToString(aNew) + ".ini",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
  }
}

// ---- Structure

void TDevicesTreeCommands::AddDevice() {
  Assert(TUserPermission::upAddDeleteDevices);
  std::unique_ptr<TDevice> created = FDialogs.AddDeviceWizard(FTerminalUsage);
  if (!created) return;
  // Add takes ownership and leaves created empty, so the steps below work through the pointer it
  // returns.
  TDevice* device = Devices().Add(std::move(created));
  device->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalDeviceAdded(*device, CurrentUser()); });
  FFrame.Attach(device);
  ExpandFully(device);
  FFrame.SaveDevicesTree();
}

void TDevicesTreeCommands::AddMRLRemoteDevices() {
  Assert(TUserPermission::upAddDeleteDevices);
  // The wizard gets the window itself and hands nothing back, so unlike AddDevice this command
  // does no attaching, saving or journalling of its own.
  FDialogs.AddMRLDeviceWizard(FFrame);
}

void TDevicesTreeCommands::DeleteDevice(TDevice& aDevice) {
  Assert(TUserPermission::upAddDeleteDevices);
  if (!FDialogs.ConfirmDeviceDeletion(aDevice.Name())) return;
  // A second question comes only if the device is a data source and other devices depend on it.
  // Its default button is No, so confirming without reading does not cut those devices off.
  if (dynamic_cast<IDataSource*>(&aDevice) != nullptr && !InternalDevicesOf(&aDevice).empty() &&
      FDialogs.MessageDialog(LoadResString(rsTreeDataSourceDeletion), TDialogKind::Confirmation,
                             {TDialogButton::Yes, TDialogButton::No}, TDialogButton::No) != TDialogButton::Yes)
    return;
  // A recalculation of the device ends first: it works on the device.
  StopRecalculation(aDevice);
  // Declared outside the block so that the device outlives the lock, which refers to the device's
  // monitor.
  std::unique_ptr<TDevice> owned;
  {
    // A thread that holds the device (a poll, a server's read) finishes
    // first; none finds it in the list afterwards. The monitor is let go
    // before the device is destroyed: its destruction waits for the polling
    // thread, which may be waiting for this very monitor.
    TDeviceMonitorLock lock(aDevice);
    // The visuals are removed while the device is still in the list. Extract then hands over
    // ownership without destroying the device, which must not happen under the monitor.
    aDevice.SynchronizedRemoveForeverVisualDelegates();
    owned = Devices().Extract(&aDevice);
  }
  // The device was no longer in the list, so there is nothing to journal or retire.
  if (!owned) return;
  // The paths are read now and copied into the lambda below, because the device no longer exists
  // when its files are removed.
  const std::string configFile = owned->ConfigFile();
  const std::string databaseFile = owned->DatabaseFile();
  owned->DeleteUsersConfigFiles();
  // Written before RetireDevice takes the device over, since the entry still reads from it.
  Journalled([&](TJournal& j) { j.JournalDeviceDeleted(*owned, CurrentUser()); });
  // It leaves its polling thread and closes its database, then its files
  // go: now, or once the workers still reading it are done.
  RetireDevice(std::move(owned), [configFile, databaseFile] {
    // With an error code the calls do not throw, so a file that is missing or cannot be removed
    // does not keep the next ones from being tried. The "-wal" and "-shm" files are those SQLite
    // keeps beside a database in write-ahead mode, and they would be left orphaned if only the
    // database went.
    std::error_code ec;
    std::filesystem::remove(configFile, ec);
    std::filesystem::remove(databaseFile, ec);
    std::filesystem::remove(databaseFile + "-wal", ec);
    std::filesystem::remove(databaseFile + "-shm", ec);
  });
}

void TDevicesTreeCommands::AddChannel(TDevice& aDevice) {
  Assert(TUserPermission::upAddDeleteChannels);
  // The same proposal as in PasteChannel, built from the present number of channels.
  std::string name = LoadResString(rsTreeChannel) + " " + std::to_string(aDevice.Channels().size() + 1);
  if (!FDialogs.InputQuery(LoadResString(rsTreeNewChannel), LoadResString(rsTreeEnterChannelName), name)) return;
  auto channel = std::make_unique<TChannel>(&aDevice);
  channel->SetName(name);
  // Comes before the channel enters the list, so a thread that finds it there finds its column
  // added.
  channel->AddColumn();
  TChannel* added;
  {
    TDeviceMonitorLock lock(aDevice);
    aDevice.Channels().push_back(std::move(channel));
    added = aDevice.Channels().back().get();
  }
  aDevice.SaveDevice();
  Journalled([&](TJournal& j) { j.JournalChannelAdded(*added, CurrentUser()); });
  aDevice.SynchronizedAttachVisualDelegates();
  if (TDevicesTreeNode* node = FFrame.FindNode(&aDevice)) FFrame.SetExpanded(node, true);
}

void TDevicesTreeCommands::RenameChannel(TChannel& aChannel) {
  Assert(TUserPermission::upEditChannels);
  std::string name = aChannel.Name();
  if (!FDialogs.InputQuery(LoadResString(rsTreeRenaming), LoadResString(rsTreeEnterChannelName), name)) return;
  aChannel.SetName(name);
  // The channel has no save of its own; its new name is stored with the device that owns it.
  aChannel.Owner()->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalChannelSettingsChanged(aChannel, CurrentUser()); });
  aChannel.SynchronizedAttachVisualDelegates();
}

// Takes the channel out in stages: first its visuals and user files, then its place in the list
// under the monitor, then its columns. The device is saved once the channel has left the list, so
// the saved structure no longer contains it.
void TDevicesTreeCommands::DeleteChannel(TChannel& aChannel) {
  Assert(TUserPermission::upAddDeleteChannels);
  if (!FDialogs.ConfirmChannelDeletion(aChannel.Name())) return;
  // Fetched before the channel leaves the list, because the device is needed to the end of the
  // function.
  TDevice& device = *aChannel.Owner();
  aChannel.SynchronizedRemoveForeverVisualDelegates();
  aChannel.DeleteUsersConfigFiles();
  // Declared outside the block, so the channel lives on after the lock is released and the column
  // drops and the journal entry can still read it.
  std::unique_ptr<TChannel> owned;
  {
    TDeviceMonitorLock lock(device);
    auto& channels = device.Channels();
    // The list owns its channels through smart pointers, so the search compares addresses. A
    // channel that is not found ends the command before columns are dropped or the device is
    // saved.
    auto it = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.get() == &aChannel; });
    if (it == channels.end()) return;
    owned = std::move(*it);
    channels.erase(it);
  }
  for (const auto& p : owned->Parameters()) p->DropColumns();
  owned->DropColumns();
  device.SaveDevice();
  Journalled([&](TJournal& j) { j.JournalChannelDeleted(*owned, CurrentUser()); });
  // Passes ownership on, so the channel is not destroyed at the end of this function. It has to be
  // the last use of owned: the column drops and the journal entry above still need it.
  RetireOfDevice(device, std::move(owned));
  device.SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::AddMeasuredParameter(TChannel& aChannel) {
  Assert(TUserPermission::upAddDeleteParameters);
  TDevice& device = *aChannel.Owner();
  // The device's class picks the wizard. A device of none of these three kinds opens no wizard and
  // leaves this null, as a wizard that returns nothing does, and both cases end without a change.
  std::unique_ptr<TParameter> parameter;
  if (dynamic_cast<TDeviceTalvoProtocol*>(&device) != nullptr)
    parameter = FDialogs.AddTalvoParameterWizard(aChannel);
  else if (dynamic_cast<TDeviceModbusProtocol*>(&device) != nullptr)
    parameter = FDialogs.AddModbusParameterWizard(aChannel);
  else if (dynamic_cast<opc::TDeviceOPC*>(&device) != nullptr)
    parameter = FDialogs.AddOPCParameterWizard(aChannel);
  if (parameter) AppendParameter(std::move(parameter), aChannel, GUID_NULL);
}

void TDevicesTreeCommands::AddCalculatedParameter(TChannel& aChannel) {
  Assert(TUserPermission::upAddDeleteParameters);
  // A calculated parameter is not tied to a protocol, so unlike in AddMeasuredParameter the
  // device's class is not looked at.
  if (std::unique_ptr<TParameter> parameter = FDialogs.AddCalculatedParameterWizard(aChannel))
    AppendParameter(std::move(parameter), aChannel, GUID_NULL);
}

// Goes through the same stages as DeleteChannel for a single parameter: visuals and user files,
// the list under the monitor, columns, save, journal, and handing the object on.
void TDevicesTreeCommands::DeleteParameter(TParameter& aParameter) {
  Assert(TUserPermission::upAddDeleteParameters);
  if (!FDialogs.ConfirmParameterDeletion(aParameter.Name())) return;
  // Channel and device are both fetched before the parameter leaves its list: the channel's list
  // is searched below, and the device is needed until the end.
  TChannel& channel = *aParameter.Owner();
  TDevice& device = *channel.Owner();
  aParameter.SynchronizedRemoveForeverVisualDelegates();
  aParameter.DeleteUsersConfigFiles();
  std::unique_ptr<TParameter> owned;
  {
    TDeviceMonitorLock lock(device);
    auto& parameters = channel.Parameters();
    auto it = std::find_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.get() == &aParameter; });
    if (it == parameters.end()) return;
    owned = std::move(*it);
    parameters.erase(it);
  }
  // Runs on the parameter after it has left the list and the monitor is free again, so the device
  // is not held up while columns are dropped.
  owned->DropColumns();
  device.SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterDeleted(*owned, CurrentUser()); });
  RetireOfDevice(device, std::move(owned));
  device.SynchronizedAttachVisualDelegates();
}

// ---- Settings of one element

void TDevicesTreeCommands::DeviceCommonSettings(TDevice& aDevice) {
  // This command and the next two follow one pattern with different rights, so a user may be
  // allowed to edit notifications but not data export. The dialog changes the device itself, and a
  // false result skips saving and journalling.
  Assert(TUserPermission::upEditDevicesCommonSettings);
  if (!FDialogs.EditDeviceCommonSettings(aDevice, true)) return;
  aDevice.SaveDevice();
  aDevice.SynchronizedAttachVisualDelegates();
  Journalled([&](TJournal& j) { j.JournalDeviceCommonSettingsChanged(aDevice, CurrentUser()); });
}

void TDevicesTreeCommands::DeviceNotifications(TDevice& aDevice) {
  Assert(TUserPermission::upEditDevicesNotificationsSettings);
  if (!FDialogs.EditDeviceNotifications(aDevice)) return;
  aDevice.SaveDevice();
  aDevice.SynchronizedAttachVisualDelegates();
  Journalled([&](TJournal& j) { j.JournalDeviceNotificationsSettingsChanged(aDevice, CurrentUser()); });
}

void TDevicesTreeCommands::DeviceDataExport(TDevice& aDevice) {
  Assert(TUserPermission::upEditDevicesDataExportSettings);
  if (!FDialogs.EditDeviceDataExportSettings(aDevice)) return;
  aDevice.SaveDevice();
  aDevice.SynchronizedAttachVisualDelegates();
  Journalled([&](TJournal& j) { j.JournalDeviceDataExportSettingsChanged(aDevice, CurrentUser()); });
}

// Asks all its questions first and applies the answers at the end. Until then they are only kept
// in flags, so a missing right or a "No" to the OPC question leaves before any of the device's
// setters below has run.
void TDevicesTreeCommands::DeviceCommunicationTerminal(TDevice& aDevice) {
  Assert(TUserPermission::upEditDevicesExchangeSettings);
  ICommunicationTerminalPtr terminal = aDevice.CommunicationTerminal();
  if (!FDialogs.ShowCommunicationTerminalSettingsForm(terminal, aDevice.ClassType()->DeviceType().CommunicationTerminals,
                                                      FTerminalUsage, false))
    return;
  bool techNumber = false, pollPeriod = false, writeAll = false;
  std::string number;
  // Asked only if the terminal carries a number, it differs from the device's and no device has it
  // yet. The first test also fills in number, so it has to stay first. If the number is already
  // taken, the device keeps its own without a question.
  if (TerminalTechNumber(terminal, number) && number != aDevice.TechNumber() &&
      FindDeviceByTechNumber(number) == nullptr &&
      FDialogs.MessageDialog(LoadResString(rsTreeTechNumberDiffers), TDialogKind::Confirmation,
                             {TDialogButton::Yes, TDialogButton::No}, TDialogButton::Yes) == TDialogButton::Yes) {
    // Taking over the number changes the common settings, which needs a right of its own besides
    // the exchange right checked at the start.
    AssertCurrentUserPermission(TUserPermission::upEditDevicesCommonSettings);
    techNumber = true;
  }
  // The limit depends on the class of the chosen terminal. With a minimum of 5, a device set to 3
  // brings up the warning and OK raises it to 5, while a device set to 5 or more is not asked.
  const int32_t minimal = aDevice.ClassType()->MinimalPollPeriod(ClassOf(terminal));
  if (aDevice.PollPeriod() < minimal &&
      FDialogs.MessageDialog(LoadResString(rsTreePollPeriodTooShort), TDialogKind::Warning,
                             {TDialogButton::OK, TDialogButton::Cancel}, TDialogButton::OK) == TDialogButton::OK) {
    AssertCurrentUserPermission(TUserPermission::upEditDevicesCommonSettings);
    pollPeriod = true;
  }
  const auto* passive = dynamic_cast<const TCommunicationTerminalTalvoPassiveJSON*>(terminal.get());
  // True for the internal terminal, and for a passive JSON terminal that is not set to keep only
  // the last data. These are the cases in which periodic writing cannot be used, so OK switches
  // the device to writing on every poll.
  const bool allData = dynamic_cast<const TCommunicationTerminalMRLInternal*>(terminal.get()) != nullptr ||
                       (passive != nullptr && !passive->KeepOnlyLastData());
  if (allData && aDevice.WriteStatisticPattern() != TDevice::TWriteStatisticPattern::wspAll &&
      FDialogs.MessageDialog(LoadResString(rsTreeWriteEveryPoll), TDialogKind::Warning,
                             {TDialogButton::OK, TDialogButton::Cancel}, TDialogButton::OK) == TDialogButton::OK) {
    AssertCurrentUserPermission(TUserPermission::upEditDevicesCommonSettings);
    writeAll = true;
  }
  // Another OPC server: the device's parameters name the old server's items.
  const auto* newOPC = dynamic_cast<const opc::TCommunicationTerminalOPC*>(terminal.get());
  const auto* oldOPC = dynamic_cast<const opc::TCommunicationTerminalOPC*>(aDevice.CommunicationTerminal().get());
  // A difference in host, class ID or endpoint URL alone is enough to count as another server. A
  // device without measured parameters has nothing tied to the old server, so it is not asked
  // about.
  if (newOPC != nullptr && oldOPC != nullptr &&
      (newOPC->Host() != oldOPC->Host() || newOPC->ClassID() != oldOPC->ClassID() ||
       newOPC->EndpointURL() != oldOPC->EndpointURL()) &&
      !aDevice.MeasuredParameters().empty() &&
      FDialogs.MessageDialog(LoadResString(rsTreeOPCServerChanged), TDialogKind::Warning,
                             {TDialogButton::Yes, TDialogButton::No}, TDialogButton::Yes) != TDialogButton::Yes)
    return;
  // The questions are over, and the changes to the device start here.
  if (techNumber) aDevice.SetTechNumber(number);
  if (pollPeriod) aDevice.SetPollPeriod(minimal);
  if (writeAll) aDevice.SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspAll);
  {
    // A polling thread may be working with the present terminal, so it is replaced only while the
    // monitor is held.
    TDeviceMonitorLock lock(aDevice);
    aDevice.SetCommunicationTerminal(terminal);
  }
  aDevice.SaveDevice();
  aDevice.SynchronizedAttachVisualDelegates();
  // Devices that get their data from this one may still hold what they cached before the change,
  // so their internal terminals are told to drop it.
  if (dynamic_cast<IDataSource*>(&aDevice) != nullptr)
    for (TDevice* dependent : InternalDevicesOf(&aDevice))
      if (auto* internal = dynamic_cast<TCommunicationTerminalMRLInternal*>(dependent->CommunicationTerminal().get()))
        internal->ClearCache();
  // The common settings entry is written only if one of the extra changes was made, so a single
  // command can leave two entries in the journal.
  if (techNumber || pollPeriod || writeAll)
    Journalled([&](TJournal& j) { j.JournalDeviceCommonSettingsChanged(aDevice, CurrentUser()); });
  Journalled([&](TJournal& j) { j.JournalDeviceExchangeSettingsChanged(aDevice, CurrentUser()); });
  // Comes last because the new terminal helps decide whether export is allowed. It only informs
  // the user; the export setting stays as it is.
  if (aDevice.DataExportMQTT() && !aDevice.MQTTDataExportAllowed()) FDialogs.ShowMessage(LoadResString(rsTreeMQTTLoop));
}

// This command and the next four follow one pattern, each with its own right and dialog. A false
// result from the dialog ends the command before anything is saved or journalled.
void TDevicesTreeCommands::ParameterCommonSettings(TParameter& aParameter) {
  Assert(TUserPermission::upEditParametersCommonSettings);
  if (!FDialogs.EditParameterCommonSettings(aParameter)) return;
  // A parameter is stored with its device, so the device is what gets saved.
  aParameter.OwnerDevice()->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterCommonSettingsChanged(aParameter, CurrentUser()); });
  aParameter.SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::ParameterThresholds(TParameter& aParameter) {
  Assert(TUserPermission::upEditParametersThresholdsSettings);
  if (!FDialogs.EditParameterThresholdsSettings(aParameter)) return;
  aParameter.OwnerDevice()->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterThresholdsSettingsChanged(aParameter, CurrentUser()); });
  aParameter.SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::ParameterCalculation(TParameter& aParameter) {
  Assert(TUserPermission::upEditParametersCalculationSettings);
  if (!FDialogs.EditParameterCalculationSettings(aParameter)) return;
  aParameter.OwnerDevice()->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterCalculationSettingsChanged(aParameter, CurrentUser()); });
  aParameter.SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::ParameterReadSettings(TParameter& aParameter) {
  Assert(TUserPermission::upEditParametersReadSettings);
  if (!FDialogs.EditParameterReadSettings(aParameter)) return;
  aParameter.OwnerDevice()->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterReadSettingsChanged(aParameter, CurrentUser()); });
  aParameter.SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::ParameterOPCSettings(TParameter& aParameter) {
  Assert(TUserPermission::upEditParametersOPCSettings);
  if (!FDialogs.EditParameterOPCSettings(aParameter)) return;
  aParameter.OwnerDevice()->SaveDevice();
  Journalled([&](TJournal& j) { j.JournalParameterReadSettingsChanged(aParameter, CurrentUser()); });
  aParameter.SynchronizedAttachVisualDelegates();
}

// ---- Polling and activity

void TDevicesTreeCommands::StartAll() {
  Assert(TUserPermission::upControlDevicesPoll);
  // Inactive devices are passed over, and so are those already polling, so pressing start again
  // does not start a device twice.
  for (TDevice* device : FFrame.AttachedDevices())
    if (device->Active() && !device->IsExchangeUp()) device->StartPolling();
}

void TDevicesTreeCommands::StopAll() {
  Assert(TUserPermission::upControlDevicesPoll);
  for (TDevice* device : FFrame.AttachedDevices())
    if (device->Active() && device->IsExchangeUp()) device->StopPolling();
}

void TDevicesTreeCommands::StartDevice(TDevice& aDevice) {
  Assert(TUserPermission::upControlDevicesPoll);
  // A device with an internal terminal takes its data from another device, so that source has to
  // be running first. It must be active, and if it sits in a window, the user needs access to that
  // window. If no source is found, the device is started without these checks.
  if (const auto* internal = dynamic_cast<const IInternalCommunicationTerminal*>(aDevice.CommunicationTerminal().get()))
    if (TDevice* source = FindDevice(internal->DataSource())) {
      if (!source->Active()) throw std::runtime_error(LoadResString(rsTreeSourceNotActive));
      if (TDevicesTreeFrameModel* frame = FindDevicesTreeFrame(*source))
        if (!CurrentUserObjectAccessible(frame->GUID()))
          throw std::runtime_error(LoadResString(rsTreeSourceNotAccessible));
      // A source that already polls is left alone. Otherwise it starts before the device that
      // reads from it.
      if (!source->IsExchangeUp()) source->StartPolling();
    }
  aDevice.StartPolling();
}

void TDevicesTreeCommands::StopDevice(TDevice& aDevice) {
  Assert(TUserPermission::upControlDevicesPoll);
  // A source that StartDevice may have started is left running, since other devices may read from
  // it too.
  aDevice.StopPolling();
}

// Works out the kind of the element by casts and flips its active flag. A channel or parameter is
// saved through its device, while the journal entry and the refresh concern only the element
// itself. An element of another kind changes nothing.
void TDevicesTreeCommands::ToggleActive(IGUIDAble& aElement) {
  Assert(TUserPermission::upControlDevicesPoll);
  if (auto* device = dynamic_cast<TDevice*>(&aElement)) {
    device->SetActive(!device->Active());
    device->SaveDevice();
    Journalled([&](TJournal& j) { j.JournalDeviceActivityChanged(*device, CurrentUser()); });
    device->SynchronizedAttachVisualDelegates();
  } else if (auto* channel = dynamic_cast<TChannel*>(&aElement)) {
    channel->SetActive(!channel->Active());
    channel->Owner()->SaveDevice();
    Journalled([&](TJournal& j) { j.JournalChannelActivityChanged(*channel, CurrentUser()); });
    channel->SynchronizedAttachVisualDelegates();
  } else if (auto* parameter = dynamic_cast<TParameter*>(&aElement)) {
    parameter->SetActive(!parameter->Active());
    parameter->OwnerDevice()->SaveDevice();
    Journalled([&](TJournal& j) { j.JournalParameterActivityChanged(*parameter, CurrentUser()); });
    parameter->SynchronizedAttachVisualDelegates();
  }
}

void TDevicesTreeCommands::RecalculateCalculatedParameters(TDevice& aDevice) {
  Assert(TUserPermission::upControlDevicesPoll);
  // Proposes today in local time. The clock is set back to midnight and 86399000 ms, which is 23 h
  // 59 min 59 s, is added, so the period runs from 00:00:00 to 23:59:59 on a day of 24 hours.
  std::tm tm = UnixMsToLocalTm(NowUnixMs());
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  int64_t start = LocalTmToUnixMs(tm);
  int64_t end = start + 86399000;
  if (!FDialogs.InputDateTimePeriod(LoadResString(rsTreeTimePeriod), LoadResString(rsTreeRecalculationPeriod), start,
                                    end))
    return;
  TRecalculationUserInterface ui;
  // A hook can supply callbacks of its own, and only those still missing are filled in with
  // dialogs below. The fallbacks capture this, so the commands object must live as long as the
  // recalculation may use them.
  if (RecalculationUserInterface) ui = RecalculationUserInterface();
  if (!ui.ShowMessage) ui.ShowMessage = [this](const std::string& aText) { FDialogs.ShowMessage(aText); };
  if (!ui.ShowError)
    ui.ShowError = [this](const std::string& aText) {
      FDialogs.MessageDialog(aText, TDialogKind::Error, {TDialogButton::OK}, TDialogButton::OK);
    };
  StartRecalculation(aDevice, start, end, std::move(ui));
}

// Only checks the right; the action itself is up to the caller.
void TDevicesTreeCommands::AssertDeviceControl() { Assert(TUserPermission::upDeviceControlActions); }
void TDevicesTreeCommands::AssertDeviceAdditional() { Assert(TUserPermission::upDeviceAdditionalActions); }

void TDevicesTreeCommands::ReadStatisticFromSDCard() {
  // Works in three steps: choose a drive, find out which device the card belongs to, and choose
  // what to read. A missing drive, owner or file raises an exception with a message, while a
  // cancelled dialog simply returns.
  Assert(TUserPermission::upDeviceAdditionalActions);
  std::vector<TRemovableDrive> drives = GetRemovableDrives();
  if (drives.empty()) throw std::runtime_error(LoadResString(rsTreeNoRemovableDrives));
  std::vector<std::vector<std::string>> rows;
  for (const TRemovableDrive& drive : drives) rows.push_back({drive.Root, drive.Label});
  int index = 0;
  // The row is passed back through index, so it is checked against the drives before it is used as
  // a subscript.
  if (!FDialogs.SelectStringGridRow(LoadResString(rsTreeSelectDrive),
                                    {LoadResString(rsTreeDisk), LoadResString(rsTreeLabel)}, rows, index) ||
      index < 0 || index >= static_cast<int>(drives.size()))
    return;
  const TRemovableDrive& drive = drives[index];
  std::string root = drive.Root;
  // File paths below are made by appending a name to root, so "/media/card" has to become
  // "/media/card/".
  if (root.empty() || root.back() != '/') root += '/';
  // Also demands exactly eight characters, so an empty or shortened text fails as well.
  const auto isDigits = [](const std::string& aText) {
    return aText.size() == 8 && std::all_of(aText.begin(), aText.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string techNumber;
  if (!drive.Label.empty()) {
    techNumber = drive.Label;
  } else {
    // Without a label, the first eight bytes read from the start of the drive are taken as the
    // technological number. If the read fails, the message carries the system's error number.
    uint8_t sector[kDriveSectorSize];
    if (!ReadRemovableDrive(drive.Root, 0, kDriveSectorSize, sector, sizeof sector))
      throw std::runtime_error(Format(rsTreeDiskReadFailed, {std::to_string(errno)}));
    techNumber.assign(reinterpret_cast<const char*>(sector), 8);
  }
  // Applies to both sources of the number. A card labelled "BACKUP" ends here, because its label
  // is not eight digits.
  if (!isDigits(techNumber)) throw std::runtime_error(LoadResString(rsTreeUnknownOwner));
  TDevice* found = nullptr;
  // Only the devices of this window are searched, and the first match is used. A device with this
  // number in another window is reported as missing.
  for (TDevice* device : FFrame.AttachedDevices())
    if (device->TechNumber() == techNumber) {
      found = device;
      break;
    }
  if (found == nullptr) throw std::runtime_error(Format(rsTreeSDCardDeviceMissing, {techNumber}));
  auto* talvo = dynamic_cast<TTalvoDevice*>(found);
  // The number alone is not enough: the object must be of the class that can parse statistics, and
  // its device class must support the card.
  if (talvo == nullptr || !TalvoDeviceHasSDCard(found->ClassType()))
    throw std::runtime_error(Format(rsTreeSDCardNotSupported, {techNumber}));
  // A card without a label offers no files to choose from, so the drive itself is handed over to
  // be read.
  if (drive.Label.empty()) {
    talvo->ReadAndParseStatistic(drive.Root);
    return;
  }
  // The file named after the device, such as "12345678.xls", is the one offered for reading since
  // the last time. "Yes" keeps it; "No" or a missing file empties the name, which leads to the
  // list below.
  std::string file = root + techNumber + ".xls";
  std::error_code ec;
  if (std::filesystem::exists(file, ec) &&
      FDialogs.MessageDialog(LoadResString(rsTreeSDCardSinceLast), TDialogKind::Confirmation,
                             {TDialogButton::Yes, TDialogButton::No}, TDialogButton::No) != TDialogButton::Yes)
    file.clear();
  else if (!std::filesystem::exists(file, ec))
    file.clear();
  if (file.empty()) {
    std::vector<std::string> files;
    // If the folder cannot be opened, the error code makes the loop run zero times, and the
    // command ends with the message that there are no files.
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
      std::string name = entry.path().filename().string();
      // The length test comes first because substr would throw for a name shorter than four
      // characters. It also leaves out a file called just ".xls".
      if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".xls")) files.push_back(name);
    }
    // A directory is listed in no fixed order. Sorting comes before the rows are built, so that
    // the chosen row and the index into files stay in step.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error(LoadResString(rsTreeNoStatisticFiles));
    std::vector<std::vector<std::string>> fileRows;
    for (const std::string& f : files) fileRows.push_back({f});
    int chosen = 0;
    if (!FDialogs.SelectStringGridRow(LoadResString(rsTreeSelectStatisticFile), {LoadResString(rsTreeDataFile)},
                                      fileRows, chosen) ||
        chosen < 0 || chosen >= static_cast<int>(files.size()))
      return;
    file = root + files[chosen];
  }
  talvo->ReadAndParseStatistic(file);
}

// ---- Views and information

void TDevicesTreeCommands::View(IGUIDAble& aElement, TUserPermission aPermission, const TOpenStatisticView& aOpen) {
  // Checked before the callback, so a user without the right is refused even if there is no view
  // to open.
  Assert(aPermission);
  if (!aOpen) return;
  std::vector<TParameter*> parameters;
  // Gathers the parameters the view is to show: those of a device, those of one channel, or the
  // one parameter. The element is passed along with them.
  if (auto* device = dynamic_cast<TDevice*>(&aElement)) {
    parameters = device->Parameters();
  } else if (auto* channel = dynamic_cast<TChannel*>(&aElement)) {
    for (const auto& p : channel->Parameters()) parameters.push_back(p.get());
  } else if (auto* parameter = dynamic_cast<TParameter*>(&aElement)) {
    parameters.push_back(parameter);
  }
  aOpen(&aElement, parameters);
}

// This and the two commands below differ only in the right they need and the callback they open.
void TDevicesTreeCommands::ViewChart(IGUIDAble& aElement) {
  View(aElement, TUserPermission::upViewChartStatistic, OpenChart);
}
void TDevicesTreeCommands::ViewGrid(IGUIDAble& aElement) {
  View(aElement, TUserPermission::upViewGridStatistic, OpenGrid);
}
void TDevicesTreeCommands::ViewSummary(IGUIDAble& aElement) {
  View(aElement, TUserPermission::upViewSummaryStatistic, OpenSummary);
}

void TDevicesTreeCommands::Information(IGUIDAble& aElement) {
  // Left unset here: each branch that goes on sets all four, and the last one returns before they
  // are read.
  const TResourceString *caption, *full, *brief, *kind;
  std::string className;
  if (auto* device = dynamic_cast<TDevice*>(&aElement)) {
    caption = &rsTreeDeviceInformation, full = &rsTreeDeviceFullId, brief = &rsTreeDeviceShortId,
    kind = &rsTreeDeviceClass;
    className = device->ClassName();
  } else if (auto* channel = dynamic_cast<TChannel*>(&aElement)) {
    caption = &rsTreeChannelInformation, full = &rsTreeChannelFullId, brief = &rsTreeChannelShortId,
    kind = &rsTreeChannelClass;
    (void)channel;
    className = "TChannel";
  } else if (auto* parameter = dynamic_cast<TParameter*>(&aElement)) {
    caption = &rsTreeParameterInformation, full = &rsTreeParameterFullId, brief = &rsTreeParameterShortId,
    kind = &rsTreeParameterClass;
    className = parameter->ClassType()->ClassName;
  } else {
    return;
  }
  const TGUID& guid = aElement.GUID();
  // The short identifier is the D1 field of the same GUID, written in decimal: a D1 of 0x0000000A
  // is shown as 10.
  FDialogs.ShowMemo(LoadResString(*caption), LoadResString(*full) + ": " + GUIDToString(guid) + "\r\n" +
                                                 LoadResString(*brief) + ": " + std::to_string(guid.D1) + "\r\n" +
                                                 LoadResString(*kind) + ": " + className);
}

// ---- Group settings

bool ElementsDevicesNotPolled(const std::vector<IGUIDAble*>& aElements) {
  // A single polled device, or an element that belongs to no device, refuses the whole set. An
  // empty set passes, so the group checks below test for that themselves.
  for (IGUIDAble* element : aElements) {
    TDevice* device = DeviceOf(element);
    if (device == nullptr || IsPolling(device)) return false;
  }
  return true;
}

bool ParametersHaveSameValueInterface(const std::vector<IGUIDAble*>& aElements) {
  if (aElements.empty()) return false;
  std::vector<TParameter*> parameters;
  for (IGUIDAble* element : aElements) {
    auto* p = dynamic_cast<TParameter*>(element);
    if (p == nullptr) return false;
    parameters.push_back(p);
  }
  // The first parameter sets the standard for the rest. If it has the double interface, a later
  // one without it makes the set unfit, and likewise for the integer interface.
  const bool isDouble = dynamic_cast<IDoubleParameter*>(parameters[0]) != nullptr;
  const bool isInteger = dynamic_cast<IIntegerParameter*>(parameters[0]) != nullptr;
  for (TParameter* p : parameters) {
    if (isDouble && dynamic_cast<IDoubleParameter*>(p) == nullptr) return false;
    if (isInteger && dynamic_cast<IIntegerParameter*>(p) == nullptr) return false;
  }
  return true;
}

namespace {

// All or nothing: a device and a channel together give an empty list, not a list of one. Callers
// can therefore treat an empty result as a selection that does not fit.
std::vector<TDevice*> AllDevices(const std::vector<IGUIDAble*>& aElements) {
  std::vector<TDevice*> devices;
  for (IGUIDAble* element : aElements) {
    auto* device = dynamic_cast<TDevice*>(element);
    if (device == nullptr) return {};
    devices.push_back(device);
  }
  return devices;
}

// Devices of one of these terminal kinds go together only with devices of
// the same kind and the same KeepOnlyLastData.
template <class T>
bool SameKeepOnlyLastData(const std::vector<TDevice*>& aDevices) {
  // any tells whether a device of this kind was met and all whether there were no others; keep
  // holds the setting seen so far. Two of the kind with true and true pass, true and false fail at
  // the second, one of the kind beside a device of another kind fails at the end, and none of the
  // kind passes.
  bool any = false, all = true;
  std::optional<bool> keep;
  for (TDevice* d : aDevices) {
    const TCommunicationTerminal* terminal = dynamic_cast<const TCommunicationTerminal*>(d->CommunicationTerminal().get());
    // Compares the exact class, so a derived terminal counts as another kind. It also ensures that
    // the static_cast below meets the right type.
    const bool of = terminal != nullptr && terminal->ClassType() == T::StaticClass();
    any = any || of;
    all = all && of;
    if (of) {
      const bool k = static_cast<const T*>(terminal)->KeepOnlyLastData();
      if (keep && *keep != k) return false;
      keep = k;
    }
  }
  return !any || all;
}

}  // namespace

// The devices will share one dialog, so each must have statistics and be pollable, and the two
// terminal kinds tested below must not be mixed with others. The polling test comes last, as such
// a change is not offered while a device is running.
bool DevicesFitCommonSettings(const std::vector<IGUIDAble*>& aElements) {
  std::vector<TDevice*> devices = AllDevices(aElements);
  if (devices.empty()) return false;
  for (TDevice* d : devices)
    if (!d->ClassType()->Statisticable() || !d->ClassType()->Pollable()) return false;
  return SameKeepOnlyLastData<TCommunicationTerminalMRLInternal>(devices) &&
         SameKeepOnlyLastData<TCommunicationTerminalTalvoPassiveJSONWiFi>(devices) &&
         ElementsDevicesNotPolled(aElements);
}

bool DevicesFitNotifications(const std::vector<IGUIDAble*>& aElements) {
  std::vector<TDevice*> devices = AllDevices(aElements);
  if (devices.empty()) return false;
  // Statistics are not required here, unlike for common settings and data export.
  for (TDevice* d : devices)
    if (!d->ClassType()->Pollable()) return false;
  return ElementsDevicesNotPolled(aElements);
}

bool DevicesFitDataExport(const std::vector<IGUIDAble*>& aElements) {
  std::vector<TDevice*> devices = AllDevices(aElements);
  if (devices.empty()) return false;
  // Judged for each device, so one that may not export through MQTT refuses the whole selection.
  for (TDevice* d : devices)
    if (!d->ClassType()->Statisticable() || !d->MQTTDataExportAllowed()) return false;
  return ElementsDevicesNotPolled(aElements);
}

bool ParametersFitCommonSettings(const std::vector<IGUIDAble*>& aElements) {
  if (aElements.empty()) return false;
  // Every element must have the double interface, which is stricter than the test for thresholds
  // and calculation, where a set of integer parameters passes too.
  for (IGUIDAble* element : aElements)
    if (dynamic_cast<TParameter*>(element) == nullptr || dynamic_cast<IDoubleParameter*>(element) == nullptr)
      return false;
  return ElementsDevicesNotPolled(aElements);
}

std::vector<TDevice*> TDevicesTreeCommands::ChosenDevices(std::vector<IGUIDAble*> aChosen) const {
  return AllDevices(aChosen);
}

// Elements that are not parameters are left out and the rest is kept, whereas ChosenDevices gives
// up the whole list.
std::vector<TParameter*> TDevicesTreeCommands::ChosenParameters(std::vector<IGUIDAble*> aChosen) const {
  std::vector<TParameter*> parameters;
  for (IGUIDAble* element : aChosen)
    if (auto* p = dynamic_cast<TParameter*>(element)) parameters.push_back(p);
  return parameters;
}

// aJournal points to the TJournal method that writes the entry, so each command can name its own.
// All devices are saved before the first entry is written, so a save that throws leaves no entry
// for a change that was not stored.
void TDevicesTreeCommands::AfterDevicesEdit(const std::vector<TDevice*>& aDevices, TDeviceJournal aJournal) {
  for (TDevice* d : aDevices) d->SaveDevice();
  for (TDevice* d : aDevices) Journalled([&](TJournal& j) { (j.*aJournal)(*d, CurrentUser()); });
  for (TDevice* d : aDevices) d->SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::AfterParametersEdit(const std::vector<TParameter*>& aParameters,
                                               TParameterJournal aJournal) {
  // Collects each owner once, so three parameters of one device cause one save but three journal
  // entries.
  std::vector<TDevice*> devices;
  for (TParameter* p : aParameters)
    if (std::find(devices.begin(), devices.end(), p->OwnerDevice()) == devices.end())
      devices.push_back(p->OwnerDevice());
  for (TDevice* d : devices) d->SaveDevice();
  for (TParameter* p : aParameters) Journalled([&](TJournal& j) { (j.*aJournal)(*p, CurrentUser()); });
  for (TParameter* p : aParameters) p->SynchronizedAttachVisualDelegates();
}

void TDevicesTreeCommands::DevicesCommonSettings() {
  Assert(TUserPermission::upEditDevicesCommonSettings);
  // The selection dialog gets the check as a function, and the result is narrowed to devices. An
  // empty list means that nothing usable was chosen, and the edit dialog does not open.
  std::vector<TDevice*> devices = ChosenDevices(FDialogs.SelectDevices(FFrame, &DevicesFitCommonSettings));
  if (devices.empty() || !FDialogs.EditDevicesCommonSettings(devices)) return;
  AfterDevicesEdit(devices, &TJournal::JournalDeviceCommonSettingsChanged);
}

void TDevicesTreeCommands::DevicesNotifications() {
  Assert(TUserPermission::upEditDevicesNotificationsSettings);
  std::vector<TDevice*> devices = ChosenDevices(FDialogs.SelectDevices(FFrame, &DevicesFitNotifications));
  if (devices.empty() || !FDialogs.EditDevicesNotifications(devices)) return;
  AfterDevicesEdit(devices, &TJournal::JournalDeviceNotificationsSettingsChanged);
}

void TDevicesTreeCommands::DevicesDataExport() {
  Assert(TUserPermission::upEditDevicesDataExportSettings);
  std::vector<TDevice*> devices = ChosenDevices(FDialogs.SelectDevices(FFrame, &DevicesFitDataExport));
  if (devices.empty() || !FDialogs.EditDevicesDataExportSettings(devices)) return;
  AfterDevicesEdit(devices, &TJournal::JournalDeviceDataExportSettingsChanged);
}

void TDevicesTreeCommands::ParametersCommonSettings() {
  Assert(TUserPermission::upEditParametersCommonSettings);
  std::vector<TParameter*> parameters =
      ChosenParameters(FDialogs.SelectParameters(FFrame, &ParametersFitCommonSettings));
  if (parameters.empty() || !FDialogs.EditParametersCommonSettings(parameters)) return;
  AfterParametersEdit(parameters, &TJournal::JournalParameterCommonSettingsChanged);
}

namespace {
// Joins both tests in one plain function, so that it can be passed to the selection dialogs for
// thresholds and for calculation.
bool SameInterfaceNotPolled(const std::vector<IGUIDAble*>& aElements) {
  return ParametersHaveSameValueInterface(aElements) && ElementsDevicesNotPolled(aElements);
}
}  // namespace

void TDevicesTreeCommands::ParametersThresholds() {
  Assert(TUserPermission::upEditParametersThresholdsSettings);
  std::vector<TParameter*> parameters = ChosenParameters(FDialogs.SelectParameters(FFrame, &SameInterfaceNotPolled));
  if (parameters.empty() || !FDialogs.EditParametersThresholdsSettings(parameters)) return;
  AfterParametersEdit(parameters, &TJournal::JournalParameterThresholdsSettingsChanged);
}

void TDevicesTreeCommands::ParametersCalculation() {
  Assert(TUserPermission::upEditParametersCalculationSettings);
  // Chosen through a selection dialog of its own, meant for calculated parameters; the check is
  // the same as for thresholds.
  std::vector<TParameter*> parameters =
      ChosenParameters(FDialogs.SelectCalculatedParameters(FFrame, &SameInterfaceNotPolled));
  if (parameters.empty() || !FDialogs.EditParametersCalculationSettings(parameters)) return;
  AfterParametersEdit(parameters, &TJournal::JournalParameterCalculationSettingsChanged);
}

}  // namespace mrl
