/*
 * Edits working copies of a TCP server's access lists and presents them as window items and device
 * rows. Load copies the server's flags and lists in, the edits change only the copies, and Store
 * writes them back before it starts or stops the listener. Load and each edit with a valid index
 * end in Refill, which rebuilds the items in the order of the windows, so one index serves both. A
 * window is allowed as a whole through its own GUID, or in part through the GUIDs of its devices.
 */
#include "remote/forms/TCPServerSettingsModel.h"

#include <algorithm>

#include "core/Device.h"
#include "remote/tcpjson/TCPServer.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsTCPServerSettingsCaption, "TCP server settings"},
    {&rsTCPServerSettingsActive, "Active"},
    {&rsTCPServerSettingsPort, "Port"},
    {&rsTCPServerSettingsAccess, "Devices access"},
    {&rsTCPServerSettingsFullAccess, "All devices from all lists"},
    {&rsTCPServerSettingsAllDevices, "All devices"},
    {&rsTCPServerSettingsAvailableDevices, "Available devices"},
    {&rsTCPServerSettingsDevice, "Device"},
};

bool Contains(const std::vector<TGUID>& aList, const TGUID& aGUID) {
  return std::find(aList.begin(), aList.end(), aGUID) != aList.end();
}
void Remove(std::vector<TGUID>& aList, const TGUID& aGUID) {
  aList.erase(std::remove(aList.begin(), aList.end(), aGUID), aList.end());
}
void AddOnce(std::vector<TGUID>& aList, const TGUID& aGUID) {
  if (!Contains(aList, aGUID)) aList.push_back(aGUID);
}

}  // namespace

TTCPServerSettingsModel::TTCPServerSettingsModel() : FWindows(DevicesTreeFrames()) { Refill(); }

void TTCPServerSettingsModel::Load(const TTCPServer& aServer) {
  Active = aServer.ShouldBeActive();
  FAllowedDevices = aServer.AllowedDevices();
  FAllowedDevicesTrees = aServer.AllowedDevicesTrees();
  FullAccess = aServer.FullAccess();
  Refill();
}

void TTCPServerSettingsModel::Store(TTCPServer& aServer) const {
  aServer.SetShouldBeActive(Active);
  aServer.SetAllowedDevices(FAllowedDevices);
  aServer.SetAllowedDevicesTrees(FAllowedDevicesTrees);
  aServer.SetFullAccess(FullAccess);
  if (!Active)
    aServer.Deactivate();
  else if (!aServer.Listening())
    aServer.Activate();
}

void TTCPServerSettingsModel::Refill() {
  FItems.clear();
  for (const TDevicesTreeFrame& window : FWindows) {
    TWindowItem item;
    item.Window = window.GUID;
    std::string counts;
    // The window's own entry takes precedence: with it present, the device entries are not
    // counted.
    if (Contains(FAllowedDevicesTrees, window.GUID)) {
      counts = LoadResString(rsTCPServerSettingsAllDevices);
      item.Checked = true;
    } else {
      const std::vector<TDevice*> devices = AttachedDevices(window);
      std::size_t allowed = 0;
      for (const TDevice* device : devices)
        if (Contains(FAllowedDevices, device->GUID())) ++allowed;
      // With 2 of 5 devices allowed the item reads "caption (2/5)" and is checked; with none it
      // reads "caption (0/5)" and is unchecked.
      counts = std::to_string(allowed) + "/" + std::to_string(devices.size());
      item.Checked = allowed > 0;
    }
    item.Text = window.Caption + " (" + counts + ")";
    FItems.push_back(std::move(item));
  }
}

void TTCPServerSettingsModel::SetWindowChecked(std::size_t aIndex, bool aChecked) {
  if (aIndex >= FWindows.size()) return;
  const TDevicesTreeFrame& window = FWindows[aIndex];
  if (aChecked) {
    AddOnce(FAllowedDevicesTrees, window.GUID);
  } else {
    Remove(FAllowedDevicesTrees, window.GUID);
    // The device entries must go too, or Refill would count them and show the window as checked
    // again.
    for (const TDevice* device : AttachedDevices(window)) Remove(FAllowedDevices, device->GUID());
  }
  Refill();
}

// Rows keep the order of AttachedDevices, because ApplyDeviceChecks matches its flags to devices
// by position. An index past the last window gives no rows.
std::vector<TTCPServerSettingsModel::TDeviceRow> TTCPServerSettingsModel::DeviceRows(std::size_t aIndex) const {
  std::vector<TDeviceRow> rows;
  if (aIndex >= FWindows.size()) return rows;
  for (const TDevice* device : AttachedDevices(FWindows[aIndex]))
    rows.push_back({device->GUID(), device->Name() + " {" + device->TechNumber() + "}",
                    Contains(FAllowedDevices, device->GUID())});
  return rows;
}

void TTCPServerSettingsModel::ApplyDeviceChecks(std::size_t aIndex, const std::vector<bool>& aChecked) {
  if (aIndex >= FWindows.size()) return;
  // Without this removal Refill would go on showing the window as wholly allowed, whatever devices
  // are chosen below.
  Remove(FAllowedDevicesTrees, FWindows[aIndex].GUID);
  const std::vector<TDevice*> devices = AttachedDevices(FWindows[aIndex]);
  // The shorter list sets the end: for three devices and the flags true, false, the first is
  // added, the second removed and the third keeps its present entry.
  for (std::size_t i = 0; i < devices.size() && i < aChecked.size(); ++i) {
    if (aChecked[i])
      AddOnce(FAllowedDevices, devices[i]->GUID());
    else
      Remove(FAllowedDevices, devices[i]->GUID());
  }
  Refill();
}

}  // namespace mrl
