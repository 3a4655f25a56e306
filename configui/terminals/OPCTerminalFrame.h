#pragma once
// The frame of the OPC client terminal: the server's host and class
// identifier and the optional private-security log-on, over the OPC
// layer's own frame model; its two buttons list the servers a client here
// can create and show a server's status.
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"
#include "opcserver/forms/OPCTerminalFrameModel.h"

namespace mrl::configui {

class TCommunicationTerminalOPCSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  explicit TCommunicationTerminalOPCSettingsFrame(TCommunicationTerminalClass aClass = nullptr) {}

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  // Throws std::invalid_argument when the class identifier is no GUID.
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass, ICommunicationTerminalSettingsFrameHelper*) override {}
  void ApplyRestrictions(const TCommunicationTerminal&, ICommunicationTerminalSettingsFrameHelper*) override {}
  void AdjustForMultiple() override {}
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return false; }
  void FindDevices(const TFoundDevice&) override {}
  bool ValidateSettings() override { return FModel.ValidateSettings(); }
  TViewState ViewState() const override;

  void SetHost(const std::string& aValue) { FModel.Host = aValue; }
  void SetClassID(const std::string& aValue) { FModel.ClassID = aValue; }
  void SetUsePrivateSecurity(bool aValue) { FModel.UsePrivateSecurity = aValue; }
  void SetUsername(const std::string& aValue) { FModel.Username = aValue; }
  void SetPassword(const std::string& aValue) { FModel.Password = aValue; }
  // Another program's OPC UA server instead of the in-process one.
  void SetEndpointURL(const std::string& aValue) { FModel.EndpointURL = aValue; }
  // "None", "Sign" or "SignAndEncrypt", in the order of SecurityModes().
  void SetSecurityModeIndex(int aIndex);
  int SecurityModeIndex() const;
  static std::vector<std::string> SecurityModes();
  const opc::TOPCTerminalFrameModel& Model() const { return FModel; }

  // The server list: its title, columns and rows (name, ProgID, braced
  // class identifier; for an OPC UA endpoint name, application URI and
  // URL); another host throws. A picked row's identifier (or URL) becomes
  // the frame's.
  static std::string ServerListTitle();
  static std::vector<std::string> ServerListColumns();
  std::vector<std::vector<std::string>> ServerListRows();
  void PickServer(int aRow);
  // The status window's title and its text, one line per status line;
  // failures throw with their text.
  static std::string ServerStatusTitle();
  std::string ServerStatusText() const;

 private:
  opc::TOPCTerminalFrameModel FModel;
  std::vector<opc::TOPCServerListRow> FListed;
};

}  // namespace mrl::configui
