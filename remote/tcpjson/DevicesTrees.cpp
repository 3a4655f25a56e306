/*
 * Keeps the process-wide list of device tree windows and finds the window that a device belongs
 * to. Loading builds a complete new list from the files and swaps it in through
 * SetDevicesTreeFrames, which also registers Lookup as the frame lookup. Access to the list goes
 * through gLock, and readers get copies, so a later reload does not change what they hold.
 */
#include "remote/tcpjson/DevicesTrees.h"

#include <algorithm>

#include "core/Device.h"
#include "core/DeviceJSON.h"
#include "core/DevicesTreeFile.h"

namespace mrl {

namespace {

std::mutex gLock;
std::vector<TDevicesTreeFrame>& Frames() {
  static std::vector<TDevicesTreeFrame> frames;
  return frames;
}

// FindDevicesTreeFrame takes gLock, which is not recursive, so this must not be called with the
// lock held.
bool Lookup(const TDevice& aDevice, TDevicesTreeFrameInfo& aInfo) {
  TDevicesTreeFrame frame;
  if (!FindDevicesTreeFrame(aDevice, frame)) return false;
  aInfo.Caption = frame.Caption;
  aInfo.GUID = frame.GUID;
  return true;
}

}  // namespace

void SetDevicesTreeFrames(std::vector<TDevicesTreeFrame> aFrames) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    Frames() = std::move(aFrames);
  }
  SetDevicesTreeFrameLookup(&Lookup);
}

void LoadDevicesTreeFrames() { LoadDevicesTreeFrames(DevicesTreesDirectory()); }

void LoadDevicesTreeFrames(const std::string& aFolder) {
  // A window file that cannot be read shows no window; the others stay.
  std::vector<TDevicesTreeFrame> frames;
  for (TDevicesTreeFileEntry& entry : LoadDevicesTreeFiles(aFolder))
    frames.push_back({entry.File.GUID, std::move(entry.File.Caption), std::move(entry.File.Devices)});
  SetDevicesTreeFrames(std::move(frames));
}

std::vector<TDevicesTreeFrame> DevicesTreeFrames() {
  std::lock_guard<std::mutex> lock(gLock);
  return Frames();
}

// The first window in list order that names the device wins; when none does, aFrame is left
// untouched.
bool FindDevicesTreeFrame(const TDevice& aDevice, TDevicesTreeFrame& aFrame) {
  std::lock_guard<std::mutex> lock(gLock);
  for (const TDevicesTreeFrame& frame : Frames())
    if (std::find(frame.Devices.begin(), frame.Devices.end(), aDevice.GUID()) != frame.Devices.end()) {
      aFrame = frame;
      return true;
    }
  return false;
}

std::vector<TDevice*> AttachedDevices(const TDevicesTreeFrame& aFrame) {
  std::vector<TDevice*> devices;
  // GUIDs without a known device are skipped, so the result keeps the window's order but may be
  // shorter than its list.
  for (const TGUID& guid : aFrame.Devices)
    if (TDevice* device = FindDevice(guid)) devices.push_back(device);
  return devices;
}

}  // namespace mrl
