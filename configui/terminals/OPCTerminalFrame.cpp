/*
 * Shows and edits the settings of an OPC client terminal by passing nearly everything through to
 * FModel, the OPC layer's frame model. Settings are read from a terminal into FModel, edited
 * there, turned into control states by ViewState and written back to a terminal. The server picker
 * is the one piece of state kept here: ServerListRows remembers the rows it returned and
 * PickServer looks a chosen row up among them, so the list has to be fetched before a pick.
 */
#include "configui/terminals/OPCTerminalFrame.h"

namespace mrl::configui {

using opc::TCommunicationTerminalOPC;

void TCommunicationTerminalOPCSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  // A terminal of another class fails the cast and leaves FModel as it was.
  if (const auto* opc = dynamic_cast<const TCommunicationTerminalOPC*>(&aTerminal)) FModel.GetSettings(*opc);
}

void TCommunicationTerminalOPCSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* opc = dynamic_cast<TCommunicationTerminalOPC*>(&aTerminal)) FModel.SetSettings(*opc);
}

// The position in this list is the index that SetSecurityModeIndex and SecurityModeIndex exchange,
// while FModel holds the text itself.
std::vector<std::string> TCommunicationTerminalOPCSettingsFrame::SecurityModes() { return {"None", "Sign", "SignAndEncrypt"}; }

void TCommunicationTerminalOPCSettingsFrame::SetSecurityModeIndex(int aIndex) {
  const std::vector<std::string> modes = SecurityModes();
  // An index outside 0 to 2, such as a combo box's -1 for no selection, keeps the current mode.
  if (aIndex >= 0 && aIndex < static_cast<int>(modes.size())) FModel.SecurityMode = modes[static_cast<std::size_t>(aIndex)];
}

int TCommunicationTerminalOPCSettingsFrame::SecurityModeIndex() const {
  const std::vector<std::string> modes = SecurityModes();
  for (std::size_t i = 0; i < modes.size(); ++i)
    if (modes[i] == FModel.SecurityMode) return static_cast<int>(i);
  // Text that matches no mode is reported as index 2, SignAndEncrypt, the last entry of
  // SecurityModes().
  return 2;
}

TViewState TCommunicationTerminalOPCSettingsFrame::ViewState() const {
  const bool credentials = FModel.CredentialsEnabled();
  TViewState s;
  s["RemoteHostLabel"] = {true, true, kTextBlack, LoadResString(opc::rsOPCFrameHostLabel)};
  s["HostEdit"] = {true, true, kTextBlack, FModel.Host};
  s["UnsecureConnectionWarningLabel"] = {true, FModel.UnsecureConnectionWarningVisible(), kTextRed,
                                         LoadResString(opc::rsOPCFrameUnsecure)};
  // A non-empty endpoint URL switches the page to OPC UA: the security mode is enabled, the class
  // identifier disabled, and the validation colour moves from ClassIDEdit to EndpointURLEdit, so
  // only the identifier in use can be marked.
  const bool ua = !FModel.EndpointURL.empty();
  s["EndpointURLLabel"] = {true, true, kTextBlack, LoadResString(opc::rsOPCFrameEndpointLabel)};
  s["EndpointURLEdit"] = {true, true, ua ? ValidityColor(FModel.ValidateSettings()) : kTextBlack, FModel.EndpointURL};
  s["SecurityModeLabel"] = {ua, true, kTextBlack, LoadResString(opc::rsOPCFrameSecurityModeLabel)};
  s["SecurityModeComboBox"] = {ua, true, kTextBlack, FModel.SecurityMode};
  s["ProgIDLabel"] = {!ua, true, kTextBlack, LoadResString(opc::rsOPCFrameClassIDLabel)};
  s["ClassIDEdit"] = {!ua, true, ua ? kTextBlack : ValidityColor(FModel.ValidateSettings()), FModel.ClassID};
  s["ListOPCServerButton"] = {true, true, kTextBlack, LoadResString(opc::rsOPCFrameListButton)};
  TControlState check{true, true, kTextBlack, LoadResString(opc::rsOPCFrameUsePrivateSecurity)};
  check.Checked = FModel.UsePrivateSecurity;
  s["UsePrivateSecurityCheckBox"] = check;
  s["UsernameLabel"] = {credentials, true, kTextBlack, LoadResString(opc::rsOPCFrameUsername)};
  s["UsernameEdit"] = {credentials, true, kTextBlack, FModel.Username};
  s["PasswordLabel"] = {credentials, true, kTextBlack, LoadResString(opc::rsOPCFramePassword)};
  s["PasswordEdit"] = {credentials, true, kTextBlack, FModel.Password};
  return s;
}

std::string TCommunicationTerminalOPCSettingsFrame::ServerListTitle() {
  return LoadResString(opc::rsOPCFrameListTitle);
}

std::vector<std::string> TCommunicationTerminalOPCSettingsFrame::ServerListColumns() {
  return {LoadResString(opc::rsOPCFrameListName), "ProgID", "CLSID"};
}

std::vector<std::vector<std::string>> TCommunicationTerminalOPCSettingsFrame::ServerListRows() {
  // If ServerList throws, the assignment never runs and the rows of the previous listing stay.
  FListed = FModel.ServerList();
  std::vector<std::vector<std::string>> rows;
  for (const opc::TOPCServerListRow& r : FListed)
    rows.push_back({r.Name, r.ProgID, r.EndpointURL.empty() ? r.ClassID : r.EndpointURL});
  return rows;
}

void TCommunicationTerminalOPCSettingsFrame::PickServer(int aRow) {
  if (aRow < 0 || aRow >= static_cast<int>(FListed.size())) return;
  const opc::TOPCServerListRow& picked = FListed[static_cast<std::size_t>(aRow)];
  if (!picked.EndpointURL.empty())
    FModel.EndpointURL = picked.EndpointURL;
  else
    FModel.ClassID = picked.ClassID;
}

std::string TCommunicationTerminalOPCSettingsFrame::ServerStatusTitle() {
  return LoadResString(opc::rsOPCFrameStatusTitle);
}

std::string TCommunicationTerminalOPCSettingsFrame::ServerStatusText() const {
  std::string text;
  for (const std::string& line : FModel.ServerStatusLines()) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace mrl::configui
