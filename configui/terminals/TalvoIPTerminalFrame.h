#pragma once
// The frame of the maker's UDP and Wi-Fi terminals: host and (fixed) port,
// and the UDP broadcast search of the local networks.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsIPBroadcasting, "Широковещательный UDP-запрос...");

class TCommunicationTerminalTalvoIPSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  // (address, identification) of each answer.
  using TDiscovery = std::function<std::vector<std::pair<std::string, std::string>>()>;

  explicit TCommunicationTerminalTalvoIPSettingsFrame(TCommunicationTerminalClass aClass);

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override;
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return true; }
  void FindDevices(const TFoundDevice& aOnFoundDeviceSelected) override;
  bool ValidateSettings() override { return true; }
  TViewState ViewState() const override;

  void SetHost(const std::string& aHost);
  const std::string& Host() const { return FHost; }
  int Port() const { return FPort; }
  bool HostInUse() const { return FInUse; }
  // Tests: the broadcast the search runs (by default on port 1337 for 3 s).
  void SetDiscovery(TDiscovery aDiscovery) { FDiscovery = std::move(aDiscovery); }

 private:
  bool IsUDP() const { return FUDP; }
  void CheckInUse();
  bool FUDP;
  std::vector<std::string> FRestrictedUDPHosts;
  std::vector<std::string> FRestrictedWiFiHosts;
  bool FMultiple = false;
  std::string FHost = "192.168.0.1";
  int FPort;
  bool FInUse = false;
  TDiscovery FDiscovery;
};

}  // namespace mrl::configui
