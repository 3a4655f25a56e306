#pragma once
// The saved device-tree windows, read only: each "devicestrees/{GUID}.ini" of
// the configuration folder (read by core/DevicesTreeFile.h) gives one window:
// its GUID, its caption and the devices directly under its all-devices node,
// in tree order. The TCP JSON and web servers list and check access by them,
// and the device documents name the window that shows a device.
//
// The directory is process-wide. It is loaded on the main thread; lookups
// from other threads take its lock, which is a list lock (after any device
// monitor in the lock order).
#include <mutex>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

class TDevice;

struct TDevicesTreeFrame {
  TGUID GUID;
  std::string Caption;
  std::vector<TGUID> Devices;  // "Device%d" in order
};

// Reads every "{GUID}.ini" of the folder (file name order, case ignored);
// files of other names and files that cannot be read are skipped, files of
// the older layout are rewritten in the window's. Without a
// folder argument: the "devicestrees" folder of the configuration folder.
// Also installs the lookup that the device documents use.
void LoadDevicesTreeFrames();
void LoadDevicesTreeFrames(const std::string& aFolder);
// Replaces the directory (tests build it in memory).
void SetDevicesTreeFrames(std::vector<TDevicesTreeFrame> aFrames);

// The windows in order (a copy).
std::vector<TDevicesTreeFrame> DevicesTreeFrames();
// The first window whose device list holds the device; false when none.
bool FindDevicesTreeFrame(const TDevice& aDevice, TDevicesTreeFrame& aFrame);
// The devices of the window that exist in the device list, in its order.
std::vector<TDevice*> AttachedDevices(const TDevicesTreeFrame& aFrame);

}  // namespace mrl
