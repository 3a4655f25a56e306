/*
 * Declares a frame model whose setters clamp numbers and refresh a cached clash flag, so that
 * reading the state needs no new lookup.
 */
#pragma once
// The frame of the Modbus TCP terminal: host, port and unit identifier, the
// identifier marked when another device uses it at the same host and port.
#include <map>
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsModbusTCPIdentifierLabel, "Идентификатор прибора");

class TCommunicationTerminalModbusTCPSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  explicit TCommunicationTerminalModbusTCPSettingsFrame(TCommunicationTerminalClass aClass = nullptr) {}

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override;
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return false; }
  void FindDevices(const TFoundDevice&) override {}
  // Nothing is refused: port and identifier are clamped when set, and a clash is only displayed.
  bool ValidateSettings() override { return true; }
  TViewState ViewState() const override;

  void SetHost(const std::string& aHost);
  void SetPort(int aPort);
  void SetIdentifier(int aIdentifier);
  bool IdentifierInUse() const { return FInUse; }

 private:
  void CheckInUse();
  // Identifiers in use, under the key HostPortUsageKey makes from host and port.
  std::map<std::string, std::vector<int>> FRestrictedIdentifiers;
  std::string FHost = "192.168.0.1";
  int FPort = 502;
  int FIdentifier = 1;
  // Set by AdjustForMultiple and not reset; from then on FInUse stays false.
  bool FHidden = false;
  // Cached result of CheckInUse, valid for the current fields and lists.
  bool FInUse = false;
};

}  // namespace mrl::configui
