#pragma once
// The rules of the TCP server's settings dialog, without widgets: working
// copies of the two access lists, the window items with their texts and
// checks, the per-device choice of a window, and what OK does to the server.
// Main thread only.
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"
#include "remote/tcpjson/DevicesTrees.h"

namespace mrl {

class TTCPServer;

MRL_RESOURCESTRING(rsTCPServerSettingsCaption, "Настройки TCP-сервера");
MRL_RESOURCESTRING(rsTCPServerSettingsActive, "Активен");
MRL_RESOURCESTRING(rsTCPServerSettingsPort, "Порт");
MRL_RESOURCESTRING(rsTCPServerSettingsAccess, "Доступ к приборам");
MRL_RESOURCESTRING(rsTCPServerSettingsFullAccess, "Все приборы всех списков");
MRL_RESOURCESTRING(rsTCPServerSettingsAllDevices, "все приборы");
MRL_RESOURCESTRING(rsTCPServerSettingsAvailableDevices, "Доступные приборы");
MRL_RESOURCESTRING(rsTCPServerSettingsDevice, "Прибор");

class TTCPServerSettingsModel {
 public:
  struct TWindowItem {
    TGUID Window;
    std::string Text;  // "caption (все приборы)" or "caption (allowed/total)"
    bool Checked = false;
  };
  struct TDeviceRow {
    TGUID Device;
    std::string Text;  // "name {techNumber}"
    bool Checked = false;
  };

  // The windows of the directory (DevicesTreeFrames()) are read now.
  TTCPServerSettingsModel();

  void Load(const TTCPServer& aServer);
  // Sets the lists and the flags; the connections read them at their next
  // request. Starts the listener when it should run and does not, stops it
  // when it should not; a running listener is left alone, so an access edit
  // does not drop the connections in progress.
  void Store(TTCPServer& aServer) const;

  bool Active = false;
  bool FullAccess = false;
  bool AccessEnabled() const { return Active; }
  bool ListEnabled() const { return Active && !FullAccess; }

  const std::vector<TWindowItem>& Items() const { return FItems; }
  // Checking allows the window as a whole; unchecking removes the window and
  // every device of it from both lists.
  void SetWindowChecked(std::size_t aIndex, bool aChecked);
  // The rows of the per-device dialog of a window.
  std::vector<TDeviceRow> DeviceRows(std::size_t aIndex) const;
  // The per-device choice: the window is no longer allowed as a whole.
  void ApplyDeviceChecks(std::size_t aIndex, const std::vector<bool>& aChecked);

  const std::vector<TGUID>& AllowedDevices() const { return FAllowedDevices; }
  const std::vector<TGUID>& AllowedDevicesTrees() const { return FAllowedDevicesTrees; }

 private:
  void Refill();
  std::vector<TDevicesTreeFrame> FWindows;
  std::vector<TGUID> FAllowedDevices;
  std::vector<TGUID> FAllowedDevicesTrees;
  std::vector<TWindowItem> FItems;
};

}  // namespace mrl
