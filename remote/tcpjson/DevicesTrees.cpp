#include "remote/tcpjson/DevicesTrees.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Config.h"
#include "core/Device.h"
#include "core/DeviceJSON.h"
#include "core/IniFiles.h"
#include "platform/Text.h"

namespace mrl {

namespace {

std::mutex gLock;
std::vector<TDevicesTreeFrame>& Frames() {
  static std::vector<TDevicesTreeFrame> frames;
  return frames;
}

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

void LoadDevicesTreeFrames() { LoadDevicesTreeFrames(ConfigSubdirectory("devicestrees")); }

void LoadDevicesTreeFrames(const std::string& aFolder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    TGUID guid;
    if (SameText(path.extension().string(), ".ini") && TryStringToGUID(path.stem().string(), guid))
      files.push_back(path);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return CompareText(a.filename().string(), b.filename().string()) < 0;
  });
  std::vector<TDevicesTreeFrame> frames;
  for (const auto& path : files) {
    try {
      TMemIniFile ini(path.string());
      TDevicesTreeFrame frame;
      frame.GUID = StringToGUID(path.stem().string());
      frame.Caption = ini.ReadString("DevicesTree", "Caption", "");
      for (int i = 0;; ++i) {
        const std::string key = "Device" + std::to_string(i);
        if (!ini.ValueExists("DevicesTree", key)) break;
        frame.Devices.push_back(ini.ReadGUID("DevicesTree", key, GUID_NULL));
      }
      frames.push_back(std::move(frame));
    } catch (...) {
      // A window file that cannot be read shows no window; the others stay.
    }
  }
  SetDevicesTreeFrames(std::move(frames));
}

std::vector<TDevicesTreeFrame> DevicesTreeFrames() {
  std::lock_guard<std::mutex> lock(gLock);
  return Frames();
}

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
  for (const TGUID& guid : aFrame.Devices)
    if (TDevice* device = FindDevice(guid)) devices.push_back(device);
  return devices;
}

}  // namespace mrl
