/*
 * Edits the technological number of a Bluetooth LE terminal, warns when it is taken or has no
 * paired device, and searches for devices nearby. A change of the number or of the restricted list
 * ends in CheckInUse, whose answer is kept in FInUse; OnIdle refreshes the pairing warning through
 * Paired, which caches its lookup. ViewState only reads these stored results. A search collects
 * devices on a worker and touches the frame again only inside Synchronize, after checking that it
 * is still alive.
 */
#include "configui/terminals/TalvoBLETerminalFrame.h"

#include <stdexcept>
#include <thread>

#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoProtocolBLE.h"
#include "communication/TalvoTerminal.h"
#include "configui/tree/TerminalUsage.h"
#include "platform/BlueZ.h"
#include "platform/MainThread.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsBLENotPaired,
     "A device with this technology number is not paired with the computer! Please pair it using the operating "
     "system."},
    {&rsBLEDiscovering, "Searching for BLE-devices (%d)..."},
    {&rsBLEColumnType, "Type"},
    {&rsBLEColumnTechNumber, "Technological number"},
    {&rsBLEColumnAddress, "MAC"},
};

struct TDiscovered {
  std::string Path, Type, TechNumber, Address;
};

}  // namespace

void TCommunicationTerminalTalvoBLESettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  if (const auto* ble = dynamic_cast<const TCommunicationTerminalTalvoBLE*>(&aTerminal))
    FTechNumber = TechNumberText(ble->TechNumber());
  CheckInUse();
}

void TCommunicationTerminalTalvoBLESettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* ble = dynamic_cast<TCommunicationTerminalTalvoBLE*>(&aTerminal)) ble->SetTechNumber(FTechNumber);
}

void TCommunicationTerminalTalvoBLESettingsFrame::ApplyRestrictions(TCommunicationTerminalClass,
                                                                    ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // Cleared first, so that a null helper means no restrictions and not those of an earlier call.
  FRestrictedTechNumbers.clear();
  if (aHelper != nullptr) FRestrictedTechNumbers = aHelper->TCommunicationTerminalTalvoBLE_RestrictedTechNumbers();
  CheckInUse();
}

void TCommunicationTerminalTalvoBLESettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                    ICommunicationTerminalSettingsFrameHelper* aHelper) {
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  // The helper's list can contain the number of the terminal being edited, which would then be
  // reported as a conflict with itself. The overload called above ran CheckInUse on the full list,
  // so it has to run again after the removal.
  if (const auto* ble = dynamic_cast<const TCommunicationTerminalTalvoBLE*>(&aTerminal))
    RemoveOne(FRestrictedTechNumbers, ble->TechNumber());
  CheckInUse();
}

void TCommunicationTerminalTalvoBLESettingsFrame::SetTechNumber(const std::string& aTyped) {
  FTechNumber = TechNumberText(aTyped);
  CheckInUse();
}

void TCommunicationTerminalTalvoBLESettingsFrame::CheckInUse() {
  // With the number hidden FInUse keeps its last value; ViewState suppresses it by testing shown
  // as well.
  if (FHidden) return;
  FInUse = Holds(FRestrictedTechNumbers, FTechNumber);
}

bool TCommunicationTerminalTalvoBLESettingsFrame::Paired() {
  if (!TechNumberComplete(FTechNumber)) return false;
  const auto now = std::chrono::steady_clock::now();
  // The lookup is repeated when the number differs or the answer is more than a second old: asked
  // at 0 ms, it serves a call at 400 ms from the cache and looks again at 1100 ms. An empty path
  // means not paired.
  if (FLookedUp != FTechNumber || now - FLookedUpAt > std::chrono::seconds(1)) {
    FLookedUpPaired = !(FPairedLookup ? FPairedLookup(FTechNumber) : FindBLEDevicePath(FTechNumber)).empty();
    FLookedUp = FTechNumber;
    FLookedUpAt = now;
  }
  return FLookedUpPaired;
}

void TCommunicationTerminalTalvoBLESettingsFrame::OnIdle(bool& aDone) {
  // ViewState is const and cannot call Paired, which updates the cache, so the result is stored
  // here for it.
  FNotPairedShown = !FHidden && TechNumberComplete(FTechNumber) && !Paired();
  aDone = true;
}

bool TCommunicationTerminalTalvoBLESettingsFrame::ValidateSettings() {
  return TechNumberComplete(FTechNumber) && Paired();
}

void TCommunicationTerminalTalvoBLESettingsFrame::FindDevices(const TFoundDevice& aOnFoundDeviceSelected) {
  IDeviceCommandUserInterface* ui = UserInterface();
  // Copied here so that the worker need not read a field of a frame that may be gone by then.
  const int listenMs = FDiscoveryMs;
  StartSearch([this, ui, listenMs, aOnFoundDeviceSelected](TSearchState& aState) {
    std::unique_ptr<IProgress> progress;
    const auto label = [](std::size_t aCount) {
      return FormatTexts(LoadResString(rsBLEDiscovering), {std::to_string(aCount)});
    };
    Synchronize([&] {
      if (aState.Alive && ui != nullptr) progress = ui->CreateIndicator(LoadResString(rsSearchCaption), label(0), true);
    });
    std::vector<TDiscovered> found;
    std::exception_ptr error;
    std::shared_ptr<TBlueZ> bluez = BlueZ();
    bool discovering = false;
    try {
      std::string why = "Bluetooth LE is not available";
      // Without a BlueZ object the text set above is thrown as it stands. The flag becomes true
      // only when discovery really started, and decides below whether it has to be switched off.
      if (!bluez || !(discovering = bluez->SetDiscovery(true, why))) throw std::runtime_error(why);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenMs);
      for (;;) {
        for (const TBlueZ::TDevice& d : bluez->Devices()) {
          std::string type;
          const std::string number = TalvoBLETechNumber(d.Name, &type);
          if (!d.InRange || number.empty()) continue;
          bool known = false;
          // Devices() is read again on every pass, so a device is recognised by its path and added
          // once.
          for (const TDiscovered& f : found) known = known || f.Path == d.Path;
          if (known) continue;
          found.push_back({d.Path, type, number, d.Address});
          if (progress) progress->UpdateIndicator(label(found.size()));
        }
        // Tested after the pass, so even a listening time of 0 looks at the devices once.
        // Cancelling only ends the listening: what was found so far is still offered.
        if (aState.Stop || (progress && progress->Cancelled()) || std::chrono::steady_clock::now() >= end) break;
        // How often the devices BlueZ heard are looked at.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Reached after an exception too, because the catch only stores it; it is rethrown last, once
    // discovery is off and the indicator gone.
    if (discovering) {
      std::string ignored;
      bluez->SetDiscovery(false, ignored);
    }
    Synchronize([&] {
      progress.reset();
      if (!aState.Alive || ui == nullptr) return;
      std::vector<std::vector<std::string>> rows;
      for (const TDiscovered& d : found)
        rows.push_back({TCommunicationTerminalTalvoBLE::DeviceType(d.Type), d.TechNumber, d.Address});
      const int row = ui->SelectStringGridRow(
          LoadResString(rsFoundDevices),
          {LoadResString(rsBLEColumnType), LoadResString(rsBLEColumnTechNumber), LoadResString(rsBLEColumnAddress)},
          rows);
      if (row < 0 || row >= static_cast<int>(found.size())) return;
      const TDiscovered& d = found[static_cast<std::size_t>(row)];
      SetTechNumber(d.TechNumber);
      Changed();
      if (aOnFoundDeviceSelected) aOnFoundDeviceSelected(TCommunicationTerminalTalvoBLE::DeviceType(d.Type), d.TechNumber);
    });
    if (error) std::rethrow_exception(error);
  });
}

TViewState TCommunicationTerminalTalvoBLESettingsFrame::ViewState() const {
  TViewState s;
  const bool shown = !FHidden;
  s["TechNumberLabel"] = {true, shown, kTextBlack, LoadResString(rsTechNumberLabel)};
  s["TechNumberEdit"] = {true, shown, TechNumberColor(FTechNumber, FInUse && shown), FTechNumber};
  s["DeviceNotPairedWarningLabel"] = {true, shown && FNotPairedShown, kTextRed, LoadResString(rsBLENotPaired)};
  s["TechNumberExistsHintLabel"] = {true, shown && FInUse, kTextBlack, LoadResString(rsTechNumberExists)};
  return s;
}

}  // namespace mrl::configui
