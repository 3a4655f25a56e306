#pragma once
// The frame of the terminal that reads a device of another station over its
// TCP JSON server: the other station's host and the device's technological
// number there; the port is the terminal's own. Every frame of this kind
// starts from the host last written by any of them.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsEthernetRemoteDevicesList, "Список приборов удалённого компьютера");
MRL_RESOURCESTRING(rsEthernetRemoteTechNumber, "Технологический номер удалённого прибора");
MRL_RESOURCESTRING(rsEthernetConnectionError, "Ошибка связи с удалённым компьютером!");
MRL_RESOURCESTRING(rsEthernetInvalidJSON, "Некорректный JSON!");
MRL_RESOURCESTRING(rsEthernetListError, "Ошибка получения списка приборов удалённого компьютера!");

class TCommunicationTerminalMRLEthernetSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  TCommunicationTerminalMRLEthernetSettingsFrame();

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override { FMultiple = true; }
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return false; }
  void FindDevices(const TFoundDevice&) override {}
  bool ValidateSettings() override { return TechNumberComplete(FTechNumber); }
  TViewState ViewState() const override;

  void SetHost(const std::string& aText) { FHost = aText.substr(0, 16); }
  void SetTechNumber(const std::string& aText) { FTechNumber = TechNumberText(aText); }
  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }
  const std::string& TechNumber() const { return FTechNumber; }
  bool TechNumberInUse() const;
  // The name of the device last picked from the other station's list.
  const std::string& DeviceName() const { return FDeviceName; }

  // The other station's device list (its LIST array as text); throws with
  // the user's text. Blocks on the network: call it on a worker.
  std::string RetrieveDevicesListJSONString();
  // The rows of the picker (name, technological number) of a LIST array.
  static std::vector<std::vector<std::string>> DeviceRows(const std::string& aListJSON);
  // The picker opens: no name picked yet.
  void StartPicking() { FDeviceName.clear(); }
  // A device picked from the list: its name and number into the frame.
  void PickDevice(const std::string& aName, const std::string& aTechNumber);

  // Enter in the host field; set by the remote-devices wizard.
  std::function<void()> HostEnteredProcedure;
  static std::string& LastHost();

 private:
  std::string FHost;
  int FPort;
  std::string FTechNumber = kDefaultTechNumber;
  std::string FDeviceName;
  bool FMultiple = false;
  std::map<std::string, std::vector<std::string>> FRestrictedTechNumbers;
};

void RegisterEthernetTerminalSettingsFrame();

}  // namespace mrl::configui
