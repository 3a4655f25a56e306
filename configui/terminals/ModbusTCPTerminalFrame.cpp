/*
 * Edits host, port and unit identifier of a Modbus TCP terminal and tracks whether that
 * combination is already taken. The clash result is cached in FInUse, so each method that changes
 * the fields or the restriction lists ends with CheckInUse, and ViewState only reads the flag. The
 * lists are keyed by host and port together, so a change of either one selects another list of
 * identifiers.
 */
#include "configui/terminals/ModbusTCPTerminalFrame.h"

#include <algorithm>

#include "communication/ModbusTerminal.h"
#include "configui/tree/TerminalUsage.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsModbusTCPIdentifierLabel, "Device identifier"},
};

}  // namespace

void TCommunicationTerminalModbusTCPSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  if (const auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(&aTerminal)) {
    FHost = tcp->Host();
    // Brings a stored port into the range SetPort allows; 0 becomes 1.
    FPort = std::clamp<int>(tcp->Port(), 1, 65535);
    FIdentifier = tcp->UnitID();
  }
  CheckInUse();
}

void TCommunicationTerminalModbusTCPSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* tcp = dynamic_cast<TCommunicationTerminalModbusTCP*>(&aTerminal)) {
    tcp->SetHost(FHost);
    // The port was clamped to 1..65535 when it was loaded or set, so the cast loses nothing.
    tcp->SetPort(static_cast<uint16_t>(FPort));
    tcp->SetUnitID(static_cast<uint8_t>(FIdentifier));
  }
}

void TCommunicationTerminalModbusTCPSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass aClass,
                                                                     ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // For another class the lists stay as they are. For this class they are cleared first, so a null
  // helper leaves nothing restricted.
  if (aClass == TCommunicationTerminalModbusTCP::StaticClass()) {
    FRestrictedIdentifiers.clear();
    if (aHelper != nullptr)
      for (const auto& [key, identifiers] : aHelper->TCommunicationTerminalModbusTCP_RestrictedIdentifiers()) {
        auto& list = FRestrictedIdentifiers[key];
        list.insert(list.end(), identifiers.begin(), identifiers.end());
      }
  }
  CheckInUse();
}

void TCommunicationTerminalModbusTCPSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                     ICommunicationTerminalSettingsFrameHelper* aHelper) {
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  if (const auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(&aTerminal)) {
    const auto it = FRestrictedIdentifiers.find(HostPortUsageKey(tcp->Host(), tcp->Port()));
    if (it != FRestrictedIdentifiers.end()) RemoveOne(it->second, static_cast<int>(tcp->UnitID()));
  }
  // The class overload computed the flag while the terminal's own identifier was still listed.
  // With 1 and 7 taken at its host and port and 1 its own, the flag was true for 1; after the
  // removal only 7 is left and it must become false.
  CheckInUse();
}

// The flag has to be cleared here: once FHidden is set, CheckInUse returns early and an earlier
// true would keep the host and port coloured.
void TCommunicationTerminalModbusTCPSettingsFrame::AdjustForMultiple() {
  FHidden = true;
  FInUse = false;
}

void TCommunicationTerminalModbusTCPSettingsFrame::SetHost(const std::string& aHost) {
  FHost = aHost;
  CheckInUse();
}

void TCommunicationTerminalModbusTCPSettingsFrame::SetPort(int aPort) {
  FPort = std::clamp(aPort, 1, 65535);
  CheckInUse();
}

void TCommunicationTerminalModbusTCPSettingsFrame::SetIdentifier(int aIdentifier) {
  // One byte holds the identifier in the terminal, so 300 becomes 255 here instead of wrapping to
  // 44 in SetSettings.
  FIdentifier = std::clamp(aIdentifier, 0, 255);
  CheckInUse();
}

void TCommunicationTerminalModbusTCPSettingsFrame::CheckInUse() {
  if (FHidden) return;
  const auto it = FRestrictedIdentifiers.find(HostPortUsageKey(FHost, FPort));
  FInUse = it != FRestrictedIdentifiers.end() && Holds(it->second, FIdentifier);
}

TViewState TCommunicationTerminalModbusTCPSettingsFrame::ViewState() const {
  TViewState s;
  // One colour serves host, port and identifier, because the clash comes from all three together
  // and changing any of them can resolve it.
  const uint32_t color = InUseColor(FInUse);
  const bool shown = !FHidden;
  s["HostLabel"] = {true, true, kTextBlack, LoadResString(rsHostLabel)};
  s["HostEdit"] = {true, true, color, FHost};
  s["PortLabel"] = {true, true, kTextBlack, LoadResString(rsPortLabel)};
  s["PortSpinBox"] = {true, true, color, std::to_string(FPort)};
  s["IdentifierLabel"] = {true, shown, kTextBlack, LoadResString(rsModbusTCPIdentifierLabel)};
  s["IdentifierSpinBox"] = {true, shown, color, std::to_string(FIdentifier)};
  s["IdentifierExistsHintLabel"] = {true, shown && FInUse, kTextBlack, LoadResString(rsHostExists)};
  return s;
}

}  // namespace mrl::configui
