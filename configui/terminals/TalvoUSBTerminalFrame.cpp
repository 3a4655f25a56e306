/*
 * Keeps the technological number that selects a USB instrument and marks it when the restricted
 * list already holds it. Typed and found numbers both go through SetTechNumber, which normalises
 * the text and runs CheckInUse. The search enumerates the plugged-in instruments and queries them
 * one after another on a worker, then shows the list and applies the choice on the main thread.
 */
#include "configui/terminals/TalvoUSBTerminalFrame.h"

#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoProtocolUSB.h"
#include "communication/TalvoTerminal.h"
#include "communication/TalvoTerminalIdentification.h"
#include "configui/tree/TerminalUsage.h"
#include "platform/MainThread.h"

namespace mrl::configui {

void TCommunicationTerminalTalvoUSBSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  if (const auto* usb = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(&aTerminal))
    FTechNumber = TechNumberText(usb->TechNumber());
  CheckInUse();
}

void TCommunicationTerminalTalvoUSBSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* usb = dynamic_cast<TCommunicationTerminalTalvoUSB*>(&aTerminal)) usb->SetTechNumber(FTechNumber);
}

// The class is ignored: whichever is passed, the USB list is reloaded, and a null helper leaves it
// empty.
void TCommunicationTerminalTalvoUSBSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass,
                                                                    ICommunicationTerminalSettingsFrameHelper* aHelper) {
  FRestrictedTechNumbers.clear();
  if (aHelper != nullptr) FRestrictedTechNumbers = aHelper->TCommunicationTerminalTalvoUSB_RestrictedTechNumbers();
  CheckInUse();
}

void TCommunicationTerminalTalvoUSBSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                    ICommunicationTerminalSettingsFrameHelper* aHelper) {
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  // The terminal's own number would otherwise mark itself as taken. The check made by the call
  // above came before this removal, so it is repeated below.
  if (const auto* usb = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(&aTerminal))
    RemoveOne(FRestrictedTechNumbers, usb->TechNumber());
  CheckInUse();
}

void TCommunicationTerminalTalvoUSBSettingsFrame::SetTechNumber(const std::string& aTyped) {
  FTechNumber = TechNumberText(aTyped);
  CheckInUse();
}

void TCommunicationTerminalTalvoUSBSettingsFrame::CheckInUse() {
  // Leaves FInUse as it was, possibly true, while the number is hidden; ViewState masks it with
  // the shown flag.
  if (FHidden) return;
  FInUse = Holds(FRestrictedTechNumbers, FTechNumber);
}

void TCommunicationTerminalTalvoUSBSettingsFrame::FindDevices(const TFoundDevice& aOnFoundDeviceSelected) {
  IDeviceCommandUserInterface* ui = UserInterface();
  StartSearch([this, ui, aOnFoundDeviceSelected](TSearchState& aState) {
    std::unique_ptr<IProgress> progress;
    Synchronize([&] {
      if (aState.Alive && ui != nullptr) progress = ui->CreateIndicator(LoadResString(rsSearchCaption), "", false);
    });
    std::vector<std::pair<std::string, std::string>> found;  // description, number
    std::exception_ptr error;
    try {
      for (TUSBConnInfo& entry : FindUSBDevices(kTalvoAnyPID)) {
        // Tested between instruments only, so an exchange already under way finishes or fails
        // before the search stops.
        if (aState.Stop) break;
        std::string id;
        // An instrument whose exchange returns false is left out of the list. The description
        // comes from its answer, but the number comes from the enumeration entry.
        if (ExchangeUSBIDReadByPath(entry.ciTechNumber, entry.ciPID, entry.ciPath, entry.ciCheckSum, id))
          found.emplace_back(IDDescription(id), entry.ciTechNumber);
      }
    } catch (...) {
      // Instruments that answered before the exception stay in found and are still offered; the
      // exception leaves the worker afterwards.
      error = std::current_exception();
    }
    Synchronize([&] {
      progress.reset();
      // The frame may have been destroyed during the exchanges, so this test must come before
      // SetTechNumber and Changed.
      if (!aState.Alive || ui == nullptr) return;
      std::vector<std::vector<std::string>> rows;
      for (const auto& [description, number] : found) rows.push_back({description, number});
      const int row = ui->SelectStringGridRow(LoadResString(rsFoundDevices),
                                              {LoadResString(rsColumnDevice), LoadResString(rsColumnTechNumber)}, rows);
      if (row < 0 || row >= static_cast<int>(found.size())) return;
      const auto& [description, number] = found[static_cast<std::size_t>(row)];
      SetTechNumber(number);
      Changed();
      if (aOnFoundDeviceSelected) aOnFoundDeviceSelected(description, number);
    });
    if (error) std::rethrow_exception(error);
  });
}

TViewState TCommunicationTerminalTalvoUSBSettingsFrame::ViewState() const {
  TViewState s;
  const bool shown = !FHidden;
  s["TechNumberLabel"] = {true, shown, kTextBlack, LoadResString(rsTechNumberLabel)};
  // If a number was in use when AdjustForMultiple hid it, FInUse is still true but shown is false,
  // so neither the colour nor the hint reports a clash.
  s["TechNumberEdit"] = {true, shown, TechNumberColor(FTechNumber, FInUse && shown), FTechNumber};
  s["TechNumberExistsHintLabel"] = {true, shown && FInUse, kTextBlack, LoadResString(rsTechNumberExists)};
  return s;
}

}  // namespace mrl::configui
