/*
 * Turns lists of another station's devices into local remote devices. Two parsers reduce different
 * JSON forms to the same flat records, each carrying the key and caption of its tree, and the
 * wizard model keeps one such list per connection kind. Selecting a tree fills FRows, which the
 * add operations work on: a row becomes a configured device, then is built, listed, saved,
 * journaled and attached to the target. The picker has a parser of its own that keeps the devices
 * grouped by window.
 */
#include "remote/forms/RemoteDevicesModel.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/Device.h"
#include "core/Journal.h"
#include "platform/Guid.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttTerminal.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsRemoteWizardCaption, "New remote Talvo Mirelon devices wizard"},
    {&rsRemoteWizardRefresh, "Update"},
    {&rsRemoteWizardRefreshHint, "Update remote device list from the server"},
    {&rsRemoteWizardAddOne, "Add one"},
    {&rsRemoteWizardAddOneHint, "Add selected device"},
    {&rsRemoteWizardAddAll, "Add all"},
    {&rsRemoteWizardAddAllHint, "Add all devices"},
    {&rsRemoteWizardDevice, "Device"},
    {&rsRemoteWizardTechNumber, "Technological number"},
    {&rsRemoteWizardTerminal, "Communication terminal"},
    {&rsRemoteWizardNotes, "Notes"},
    {&rsRemoteWizardHost, "Host"},
    {&rsRemoteWizardPort, "Port"},
    {&rsRemoteWizardInactive, "INACTIVE"},
    {&rsRemoteWizardUnknownForm, "Unknown form"},
    {&rsRemoteWizardDeviceExists, "Device with technological number %s already exists!"},
    {&rsRemoteWizardListFailed, "Failed to get the device list of the remote computer!"},
    {&rsRemotePickerCaption, "Remote computer devices"},
    {&rsRemoteSyncPeriodCaption, "Statistics synchronization"},
    {&rsRemoteSyncPeriodPrompt, "Enter statistics syncronization period"},
};

using TJSON = nlohmann::json;

// A value read as text: a string, or the text of a number.
bool TextOf(const TJSON& aObject, const char* aKey, std::string& aText) {
  const auto it = aObject.find(aKey);
  if (it == aObject.end()) return false;
  if (it->is_string()) {
    aText = it->get<std::string>();
    return true;
  }
  if (it->is_number()) {
    // The number's JSON text, so a techNumber sent as 1024 reads the same as one sent as "1024".
    aText = it->dump();
    return true;
  }
  return false;
}

// A missing or non-Boolean "inactive" counts as active.
bool Inactive(const TJSON& aObject) {
  const auto it = aObject.find("inactive");
  return it != aObject.end() && it->is_boolean() && it->get<bool>();
}

// Name and technological number are required; without a terminal text the record still stands. On
// false the record may be partly filled, so callers pass a fresh one and keep it only on true.
bool DeviceRecord(const TJSON& aObject, uint32_t aKey, const std::string& aCaption, TRemoteDevice& aRecord) {
  if (!aObject.is_object()) return false;
  if (!TextOf(aObject, "name", aRecord.Name) || !TextOf(aObject, "techNumber", aRecord.TechNumber)) return false;
  if (!TextOf(aObject, "communicationTerminal", aRecord.CommunicationTerminal)) aRecord.CommunicationTerminal = "???";
  aRecord.Note = Inactive(aObject) ? LoadResString(rsRemoteWizardInactive) : std::string();
  aRecord.TreeKey = aKey;
  aRecord.TreeCaption = aCaption;
  return true;
}

std::string CaptionOf(const TJSON& aObject, const char* aKey) {
  std::string caption;
  if (!TextOf(aObject, aKey, caption)) caption = LoadResString(rsRemoteWizardUnknownForm);
  return caption;
}

}  // namespace

// Text that is no JSON array gives an empty list. A window that is no object discards everything
// read so far, a window without a "devices" array is passed over, and a bad device entry loses
// only itself.
TRemoteDevices ParseRemoteDevicesList(const std::string& aData) {
  const TJSON list = TJSON::parse(aData, nullptr, false);
  TRemoteDevices result;
  if (!list.is_array()) return result;
  for (const TJSON& window : list) {
    if (!window.is_object()) return {};
    uint32_t key = 0;
    std::string guidText;
    TGUID guid;
    // Only the D1 field of the GUID becomes the key. Windows whose GUID is missing or unreadable
    // share key 0 and so end up in one tree.
    if (TextOf(window, "guid", guidText) && TryStringToGUID(guidText, guid)) key = guid.D1;
    const std::string caption = CaptionOf(window, "caption");
    const auto devices = window.find("devices");
    if (devices == window.end() || !devices->is_array()) continue;
    for (const TJSON& device : *devices) {
      TRemoteDevice record;
      if (DeviceRecord(device, key, caption, record)) result.push_back(std::move(record));
    }
  }
  return result;
}

// Here each text describes one device, which names its own tree. An unreadable document is skipped
// and the others are kept.
TRemoteDevices ParseRemoteDeviceDocuments(const std::vector<std::string>& aDocuments) {
  TRemoteDevices result;
  for (const std::string& text : aDocuments) {
    const TJSON document = TJSON::parse(text, nullptr, false);
    if (!document.is_object()) continue;
    uint32_t key = 0;
    const auto id = document.find("devicesTreeID");
    // The range is checked before narrowing: 4294967297 would wrap to 1 and put the device in a
    // different tree, so it keeps key 0, as a negative or non-integer id does.
    if (id != document.end() && id->is_number_unsigned() && id->get<uint64_t>() <= 0xFFFFFFFFu)
      key = static_cast<uint32_t>(id->get<uint64_t>());
    TRemoteDevice record;
    if (DeviceRecord(document, key, CaptionOf(document, "devicesTreeName"), record))
      result.push_back(std::move(record));
  }
  return result;
}

// Trees come in the order of their first device, and that device's caption wins: keys 7, 3, 7 give
// the two trees 7 and 3.
std::vector<TRemoteDevicesTree> RemoteDevicesTrees(const TRemoteDevices& aDevices) {
  std::vector<TRemoteDevicesTree> trees;
  for (const TRemoteDevice& d : aDevices)
    if (std::none_of(trees.begin(), trees.end(), [&](const TRemoteDevicesTree& t) { return t.Key == d.TreeKey; }))
      trees.push_back({d.TreeKey, d.TreeCaption});
  return trees;
}

std::vector<TRemoteDevice> RemoteDevicesOf(const TRemoteDevices& aDevices, uint32_t aKey) {
  std::vector<TRemoteDevice> rows;
  for (const TRemoteDevice& d : aDevices)
    if (d.TreeKey == aKey) rows.push_back(d);
  return rows;
}

// Configures a device without registering or saving it. The technological number goes both to the
// terminal, where the MQTT kind builds its topic from it, and to the device itself.
std::unique_ptr<TDeviceMRLRemote> MakeRemoteDevice(const TRemoteDevice& aRecord,
                                                   const TRemoteConnectionSettings& aSettings) {
  auto device = std::make_unique<TDeviceMRLRemote>();
  device->SetName(aRecord.Name);
  ICommunicationTerminalPtr terminal;
  TCommunicationTerminalClass terminalClass = nullptr;
  if (aSettings.Kind == TRemoteConnectionSettings::TKind::Ethernet) {
    auto ethernet = std::make_shared<TCommunicationTerminalMRLEthernet>();
    ethernet->SetHost(aSettings.Host);
    ethernet->SetPort(aSettings.Port);
    ethernet->SetTechNumber(aRecord.TechNumber);
    terminalClass = ethernet->ClassType();
    terminal = ethernet;
  } else {
    auto mqtt = std::make_shared<TCommunicationTerminalMRLMQTT>();
    mqtt->SetHost(aSettings.Host);
    mqtt->SetPort(aSettings.Port);
    mqtt->SetUseSSL(aSettings.UseSSL);
    mqtt->SetUsername(aSettings.Username);
    mqtt->SetPassword(aSettings.Password);
    mqtt->SetTechNumber(aRecord.TechNumber);
    terminalClass = mqtt->ClassType();
    terminal = mqtt;
  }
  device->SetCommunicationTerminal(std::move(terminal));
  device->SetTechNumber(aRecord.TechNumber);
  // The terminal class was noted in the branches because the terminal pointer has been moved away
  // by now. A minimum of 3000 gives a period of 10000, one of 15000 gives 15000.
  device->SetPollPeriod(std::max<int64_t>(10000, device->ClassType()->MinimalPollPeriod(terminalClass)));
  device->SetWriteStatistic(true);
  return device;
}

TDevice& RegisterRemoteDevice(std::unique_ptr<TDevice> aDevice, IRemoteDevicesTarget& aTarget, const TUser* aUser) {
  // Its database is made only now, so a device the user cancelled leaves none.
  aDevice->BuildDevice({});
  // Ownership passes to the device list here; aDevice is moved from, so the later steps use the
  // reference.
  TDevice& device = *Devices().Add(std::move(aDevice));
  device.SaveDevice();
  if (Journal != nullptr) Journal->JournalDeviceAdded(device, aUser);
  aTarget.AttachNewDevice(device);
  return device;
}

void TAddMRLDeviceModel::SetList(TRemoteConnectionSettings::TKind aKind, TRemoteDevices aDevices) {
  FLists[static_cast<int>(aKind)] = std::move(aDevices);
  // Selecting again rebuilds FRows, which is a copy and would otherwise still hold rows of the
  // replaced list.
  SelectTree(Trees().empty() ? -1 : 0);
}

const TRemoteDevices& TAddMRLDeviceModel::List() const { return FLists[static_cast<int>(Settings.Kind)]; }

// An index outside the trees becomes -1 with no rows: with three trees, 0 to 2 are kept and 3 is
// not.
void TAddMRLDeviceModel::SelectTree(int aIndex) {
  const auto trees = Trees();
  FSelectedTree = aIndex >= 0 && aIndex < static_cast<int>(trees.size()) ? aIndex : -1;
  FRows = FSelectedTree < 0 ? std::vector<TRemoteDevice>{} : RemoteDevicesOf(List(), trees[FSelectedTree].Key);
}

bool TAddMRLDeviceModel::TechNumberTaken(const std::string& aTechNumber) {
  return FindDeviceByTechNumber(aTechNumber) != nullptr;
}

// Looks the number up with FindDeviceByTechNumber, whereas AddOne and AddAll ask the target about
// its attached devices.
bool TAddMRLDeviceModel::CanAddOne(int aRow) const {
  return aRow >= 0 && aRow < static_cast<int>(FRows.size()) && !TechNumberTaken(FRows[aRow].TechNumber);
}

bool TAddMRLDeviceModel::CanAddAll() const {
  return std::any_of(FRows.begin(), FRows.end(), [](const TRemoteDevice& r) { return !TechNumberTaken(r.TechNumber); });
}

// False means a row out of range or an edit the target declined; a number already attached throws
// instead.
bool TAddMRLDeviceModel::AddOne(int aRow, const TUser* aUser) {
  if (aRow < 0 || aRow >= static_cast<int>(FRows.size())) return false;
  std::unique_ptr<TDeviceMRLRemote> device = MakeRemoteDevice(FRows[aRow], Settings);
  if (!FTarget.EditNewDeviceSettings(*device)) return false;
  // Checked after the edit and with the device's own number, which may no longer be the row's. On
  // a throw the device is still owned here and is destroyed unregistered.
  if (FTarget.FindAttachedDeviceByTechNumber(device->TechNumber()) != nullptr)
    throw std::runtime_error(LoadResString(rsRemoteWizardDeviceExists, {device->TechNumber()}));
  RegisterRemoteDevice(std::move(device), FTarget, aUser);
  return true;
}

int TAddMRLDeviceModel::AddAll(const TUser* aUser) {
  int added = 0;
  // A copy, so the loop holds even if attaching a device leads to a new selection that replaces
  // FRows.
  const std::vector<TRemoteDevice> rows = FRows;
  for (const TRemoteDevice& row : rows) {
    // Asked afresh for each row, so once the target can find a newly attached device, a later row
    // with the same number is skipped: 5, 5, 7 adds two.
    if (FTarget.FindAttachedDeviceByTechNumber(row.TechNumber) != nullptr) continue;
    RegisterRemoteDevice(MakeRemoteDevice(row, Settings), FTarget, aUser);
    ++added;
  }
  return added;
}

// Windows without devices stay in the result. An entry that is no object ends the parse with what
// was read so far and Complete not set; a device lacking a name or number is merely left out. An
// empty array is a complete list.
TRemotePickerList ParseRemotePickerList(const std::string& aData) {
  TRemotePickerList result;
  const TJSON list = TJSON::parse(aData, nullptr, false);
  if (!list.is_array()) return result;
  for (const TJSON& window : list) {
    if (!window.is_object()) return result;
    result.Windows.push_back({CaptionOf(window, "caption"), {}});
    const auto devices = window.find("devices");
    if (devices == window.end() || !devices->is_array()) continue;
    for (const TJSON& device : *devices) {
      if (!device.is_object()) return result;
      std::string name, number;
      if (TextOf(device, "name", name) && TextOf(device, "techNumber", number))
        result.Windows.back().Devices.emplace_back(name, number);
    }
  }
  result.Complete = true;
  return result;
}

}  // namespace mrl
