/*
 * Holds the host, the port and the in-use mark behind the page of the UDP and Wi-Fi terminals, and
 * runs the broadcast search. The class given to the constructor decides which of the two
 * restricted lists counts. ApplyRestrictions fills the lists, and CheckInUse looks up the current
 * host and port in the one that counts; ViewState shows the result. The search waits on a worker
 * and returns to the main thread for its windows, where the chosen address enters through SetHost
 * as a typed one would.
 */
#include "configui/terminals/TalvoIPTerminalFrame.h"

#include <cmath>

#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoProtocolIP.h"
#include "communication/TalvoTerminal.h"
#include "communication/TalvoTerminalIdentification.h"
#include "configui/tree/TerminalUsage.h"
#include "platform/MainThread.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsIPBroadcasting, "Sending UDP-broadcast..."},
};

constexpr int kUDPPort = 1337;
constexpr int kWiFiPort = 502;

}  // namespace

// Any class but the Wi-Fi one makes a UDP frame. Both kinds start at port 1337; a Wi-Fi frame
// moves to 502 when ApplyRestrictions gets the Wi-Fi class.
TCommunicationTerminalTalvoIPSettingsFrame::TCommunicationTerminalTalvoIPSettingsFrame(TCommunicationTerminalClass aClass)
    : FUDP(aClass != TCommunicationTerminalTalvoWiFi::StaticClass()), FPort(kUDPPort) {}

void TCommunicationTerminalTalvoIPSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  if (const auto* udp = dynamic_cast<const TCommunicationTerminalTalvoUDP*>(&aTerminal)) {
    FHost = udp->Host();
    FPort = udp->Port();
  } else if (const auto* wifi = dynamic_cast<const TCommunicationTerminalTalvoWiFi*>(&aTerminal)) {
    FHost = wifi->Host();
    FPort = wifi->Port();
  }
  CheckInUse();
}

void TCommunicationTerminalTalvoIPSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* udp = dynamic_cast<TCommunicationTerminalTalvoUDP*>(&aTerminal)) {
    udp->SetHost(FHost);
    udp->SetPort(static_cast<uint16_t>(FPort));
  } else if (auto* wifi = dynamic_cast<TCommunicationTerminalTalvoWiFi*>(&aTerminal)) {
    wifi->SetHost(FHost);
    wifi->SetPort(static_cast<uint16_t>(FPort));
  }
}

void TCommunicationTerminalTalvoIPSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass aClass,
                                                                   ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // The port default follows the frame's own class: a UDP device switched to
  // Wi-Fi is offered the Wi-Fi port.
  if (aClass == TCommunicationTerminalTalvoUDP::StaticClass()) {
    // This replaces a port that GetSettings read earlier, so the later of the two calls decides
    // FPort.
    if (IsUDP()) FPort = kUDPPort;
    // Cleared before the helper is tested, so a null helper leaves an empty list and no host
    // counts as in use.
    FRestrictedUDPHosts.clear();
    if (aHelper != nullptr) FRestrictedUDPHosts = aHelper->TCommunicationTerminalTalvoUDP_RestrictedHosts();
  } else if (aClass == TCommunicationTerminalTalvoWiFi::StaticClass()) {
    if (!IsUDP()) FPort = kWiFiPort;
    FRestrictedWiFiHosts.clear();
    if (aHelper != nullptr) FRestrictedWiFiHosts = aHelper->TCommunicationTerminalTalvoWiFi_RestrictedHosts();
  }
  CheckInUse();
}

void TCommunicationTerminalTalvoIPSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                   ICommunicationTerminalSettingsFrameHelper* aHelper) {
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  // The list just loaded can hold this terminal's own host and port, which must not count against
  // it. A terminal of the other kind than the frame keeps its entry.
  if (const auto* udp = dynamic_cast<const TCommunicationTerminalTalvoUDP*>(&aTerminal); udp && IsUDP())
    RemoveOne(FRestrictedUDPHosts, HostPortUsageKey(udp->Host(), udp->Port()));
  if (const auto* wifi = dynamic_cast<const TCommunicationTerminalTalvoWiFi*>(&aTerminal); wifi && !IsUDP())
    RemoveOne(FRestrictedWiFiHosts, HostPortUsageKey(wifi->Host(), wifi->Port()));
  CheckInUse();
}

void TCommunicationTerminalTalvoIPSettingsFrame::AdjustForMultiple() {
  // FMultiple is not reset anywhere, and CheckInUse returns early while it is set, so the mark
  // cleared here stays false through later SetHost or ApplyRestrictions calls.
  FMultiple = true;
  FInUse = false;
}

void TCommunicationTerminalTalvoIPSettingsFrame::SetHost(const std::string& aHost) {
  FHost = aHost;
  CheckInUse();
}

void TCommunicationTerminalTalvoIPSettingsFrame::CheckInUse() {
  if (FMultiple) return;
  FInUse = Holds(IsUDP() ? FRestrictedUDPHosts : FRestrictedWiFiHosts, HostPortUsageKey(FHost, FPort));
}

void TCommunicationTerminalTalvoIPSettingsFrame::FindDevices(const TFoundDevice& aOnFoundDeviceSelected) {
  IDeviceCommandUserInterface* ui = UserInterface();
  // Copied into the worker's closure, so the worker does not read FDiscovery from a frame that may
  // be gone by then.
  TDiscovery discovery = FDiscovery ? FDiscovery : [] { return FindUDPDevices(kUDPPort, 3000); };
  StartSearch([this, ui, discovery, aOnFoundDeviceSelected](TSearchState& aState) {
    std::unique_ptr<IProgress> progress;
    Synchronize([&] {
      if (aState.Alive && ui != nullptr)
        progress = ui->CreateIndicator(LoadResString(rsSearchCaption), LoadResString(rsIPBroadcasting), false);
    });
    std::vector<std::pair<std::string, std::string>> found;
    std::exception_ptr error;
    try {
      found = discovery();
    } catch (...) {
      error = std::current_exception();
    }
    Synchronize([&] {
      // Dropped before the Alive test, so the indicator also goes away, on the main thread, when
      // the frame no longer exists.
      progress.reset();
      if (!aState.Alive || ui == nullptr) return;
      std::vector<std::vector<std::string>> rows;
      for (const auto& [address, id] : found) rows.push_back({IDDescription(id), IDTechNumber(id), address});
      const int row = ui->SelectStringGridRow(
          LoadResString(rsFoundDevices),
          {LoadResString(rsColumnDevice), LoadResString(rsColumnTechNumber), LoadResString(rsColumnIPAddress)}, rows);
      // A negative or out-of-range row, which is any row when nothing answered, leaves the host
      // unchanged.
      if (row < 0 || row >= static_cast<int>(found.size())) return;
      const auto& [address, id] = found[static_cast<std::size_t>(row)];
      SetHost(address);
      Changed();
      if (aOnFoundDeviceSelected) aOnFoundDeviceSelected(IDDescription(id), IDTechNumber(id));
    });
    // Held back until the indicator is gone; rethrown at once, it would have skipped the block
    // above.
    if (error) std::rethrow_exception(error);
  });
}

TViewState TCommunicationTerminalTalvoIPSettingsFrame::ViewState() const {
  TViewState s;
  s["HostLabel"] = {true, true, kTextBlack, LoadResString(rsHostLabel)};
  s["HostEdit"] = {true, true, InUseColor(FInUse), FHost};
  s["PortLabel"] = {false, true, kTextBlack, LoadResString(rsPortLabel)};
  s["PortSpinBox"] = {false, true, kTextBlack, std::to_string(FPort)};
  s["HostExistsHintLabel"] = {true, FInUse, kTextBlack, LoadResString(rsHostExists)};
  return s;
}

}  // namespace mrl::configui
