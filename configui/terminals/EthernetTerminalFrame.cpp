/*
 * Keeps the editable host, port and technological number of an Ethernet terminal and moves them to
 * and from it with GetSettings and SetSettings. ApplyRestrictions collects the numbers already
 * used, grouped by host and port, and ViewState uses them to mark a number that is taken. To pick
 * a device, RetrieveDevicesListJSONString asks the other station for its list, DeviceRows turns
 * that into table rows, and PickDevice puts the chosen row into the frame. The instances share the
 * last written host through LastHost.
 */
#include "configui/terminals/EthernetTerminalFrame.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "configui/tree/TerminalUsage.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/forms/RemoteDevicesModel.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsEthernetRemoteDevicesList, "Remote devices list"},
    {&rsEthernetRemoteTechNumber, "Remote device technological number"},
    {&rsEthernetConnectionError, "Error connecting to remote computer!"},
    {&rsEthernetInvalidJSON, "Invalid JSON!"},
    {&rsEthernetListError, "Error getting devices list from the remote computer!"},
};

}  // namespace

std::string& TCommunicationTerminalMRLEthernetSettingsFrame::LastHost() {
  // Created on the first call and never deleted, so the reference stays valid until the program
  // ends, even for code that runs while other statics are being destroyed.
  static std::string* host = new std::string("localhost");
  return *host;
}

// The host is copied, so a frame already open does not change when another one writes LastHost.
TCommunicationTerminalMRLEthernetSettingsFrame::TCommunicationTerminalMRLEthernetSettingsFrame()
    : FHost(LastHost()), FPort(TCommunicationTerminalMRLEthernet::DefaultPort) {}

void TCommunicationTerminalMRLEthernetSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  const auto* terminal = dynamic_cast<const TCommunicationTerminalMRLEthernet*>(&aTerminal);
  // A terminal of another class leaves the fields as they were, such as the defaults from the
  // constructor.
  if (terminal == nullptr) return;
  FHost = terminal->Host();
  FPort = terminal->Port();
  FTechNumber = terminal->TechNumber();
}

void TCommunicationTerminalMRLEthernetSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* terminal = dynamic_cast<TCommunicationTerminalMRLEthernet*>(&aTerminal)) {
    terminal->SetHost(FHost);
    terminal->SetPort(static_cast<uint16_t>(FPort));
    terminal->SetTechNumber(FTechNumber);
  }
  // Stands outside the cast, so the host is remembered whatever terminal was passed.
  // RetrieveDevicesListJSONString comes through here too, so asking for a list also changes the
  // host new frames start with.
  LastHost() = FHost;
}

void TCommunicationTerminalMRLEthernetSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass,
                                                                       ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // Cleared before the helper is checked, so a call without a helper lifts the earlier
  // restrictions instead of keeping stale ones.
  FRestrictedTechNumbers.clear();
  if (aHelper == nullptr) return;
  for (auto& [key, numbers] : aHelper->TCommunicationTerminalMRLEthernet_RestrictedTechNumbers())
    for (const std::string& number : numbers) FRestrictedTechNumbers[key].push_back(number);
}

void TCommunicationTerminalMRLEthernetSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                       ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // The full lists must be built first, as this call clears them. The terminal's own number is
  // then taken out, or editing a terminal without changing it would show its number as in use.
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  if (const auto* terminal = dynamic_cast<const TCommunicationTerminalMRLEthernet*>(&aTerminal))
    RemoveOne(FRestrictedTechNumbers[HostPortUsageKey(terminal->Host(), terminal->Port())], terminal->TechNumber());
}

bool TCommunicationTerminalMRLEthernetSettingsFrame::TechNumberInUse() const {
  // The key comes from the host and port now in the frame, so the same number on another host is
  // no conflict, and the answer can change as the host is typed. A host without an entry has no
  // taken numbers.
  const auto it = FRestrictedTechNumbers.find(HostPortUsageKey(FHost, FPort));
  return it != FRestrictedTechNumbers.end() && Holds(it->second, FTechNumber);
}

TViewState TCommunicationTerminalMRLEthernetSettingsFrame::ViewState() const {
  TViewState s;
  s["HostLabel"].Text = LoadResString(rsHostLabel);
  s["HostEdit"].Text = FHost;
  s["DevicesListSpeedButton"].Text = LoadResString(rsEthernetRemoteDevicesList);
  s["PortLabel"].Text = LoadResString(rsPortLabel);
  s["PortLabel"].Enabled = false;
  s["PortSpinBox"].Text = std::to_string(FPort);
  s["PortSpinBox"].Enabled = false;
  s["RemoteTechNumberLabel"].Text = LoadResString(rsEthernetRemoteTechNumber);
  s["RemoteTechNumberEdit"].Text = FTechNumber;
  const bool inUse = TechNumberInUse();
  s["RemoteTechNumberEdit"].Color = TechNumberColor(FTechNumber, inUse);
  s["TechNumberExistsHintLabel"].Text = LoadResString(rsTechNumberExists);
  // With several terminals edited at once the number fields are hidden below, so the hint about a
  // taken number is kept hidden as well.
  s["TechNumberExistsHintLabel"].Visible = inUse && !FMultiple;
  for (const char* name : {"RemoteTechNumberLabel", "RemoteTechNumberEdit", "DevicesListSpeedButton"})
    s[name].Visible = !FMultiple;
  return s;
}

std::string TCommunicationTerminalMRLEthernetSettingsFrame::RetrieveDevicesListJSONString() {
  // A temporary terminal carries the frame's settings for this one request, so the terminal being
  // edited is not touched.
  TCommunicationTerminalMRLEthernet terminal;
  SetSettings(terminal);
  std::string answer;
  if (!terminal.List(answer)) throw std::runtime_error(LoadResString(rsEthernetConnectionError));
  // With exceptions turned off, the parser returns a discarded value for malformed text, so the
  // caller gets the user's message instead of a parser error.
  const nlohmann::json reply = nlohmann::json::parse(answer, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) throw std::runtime_error(LoadResString(rsEthernetInvalidJSON));
  const auto success = reply.find("success");
  const auto data = reply.find("data");
  // The order matters: the iterator is tested before it is used, and the type before get<bool>,
  // which throws on a value that is not a boolean. So {"success":true,"data":[]} passes and
  // returns "[]", while "success":1 or an absent "data" ends in the list error.
  if (success == reply.end() || !success->is_boolean() || !success->get<bool>() || data == reply.end())
    throw std::runtime_error(LoadResString(rsEthernetListError));
  return data->dump();
}

std::vector<std::vector<std::string>> TCommunicationTerminalMRLEthernetSettingsFrame::DeviceRows(
    const std::string& aListJSON) {
  // LIST answers the served device-tree windows, each holding its devices,
  // as the remote-devices wizard reads them.
  std::vector<std::vector<std::string>> rows;
  // The devices of all the windows come out as one flat list of rows; each row keeps the name
  // first and the number second, the order PickDevice takes them in.
  for (const TRemoteDevice& device : ParseRemoteDevicesList(aListJSON)) rows.push_back({device.Name, device.TechNumber});
  return rows;
}

void TCommunicationTerminalMRLEthernetSettingsFrame::PickDevice(const std::string& aName, const std::string& aTechNumber) {
  FDeviceName = aName;
  // Goes through the setter, so a picked number gets the same TechNumberText treatment as a typed
  // one. The host stays as it is.
  SetTechNumber(aTechNumber);
}

void RegisterEthernetTerminalSettingsFrame() {
  // The factory makes a new frame on each call, so each starts from the LastHost of that moment.
  RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalMRLEthernet::StaticClass(), [] {
    return std::make_unique<TCommunicationTerminalMRLEthernetSettingsFrame>();
  });
}

}  // namespace mrl::configui
