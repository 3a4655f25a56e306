/*
 * Edits the technological number and the latest-data flag of the terminals that receive JSON
 * datagrams, and lists the instruments heard so far. A number reaches FTechNumber through
 * TechNumberText, and CheckInUse then compares it with the restricted list. The search reads a
 * shared store of heard instruments: at once if the shared listener is active, otherwise after
 * running the listener on a worker until the user cancels. Both ways end in FindDevicesBuffered,
 * which must run on the main thread because it opens the selection window.
 */
#include "configui/terminals/TalvoPassiveJSONTerminalFrame.h"

#include <chrono>
#include <thread>

#include "communication/PassiveJSON.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "configui/tree/TerminalUsage.h"
#include "platform/MainThread.h"
#include "windows/TextReport.h"

namespace mrl::configui {

namespace {

// FindDevicesRealTime puts the number of instruments in place of %d in rsPassiveJSONFound, so the
// text needs it in both languages: a count of 3 gives "Found 3 device(s)...".
const TEnglishTwins kTwins{
    {&rsPassiveJSONPortHint, "The network port to which the device sends data"},
    {&rsPassiveJSONKeepOnlyLastData, "Process only the latest device data"},
    {&rsPassiveJSONKeepOnlyLastDataHint, "Only the latest data received from the device will be used"},
    {&rsPassiveJSONColumnDevice, "Device"},
    {&rsPassiveJSONColumnLastOnline, "Last online"},
    {&rsPassiveJSONWaiting, "Waiting for data (press \"Cancel\" to stop)..."},
    {&rsPassiveJSONFound, "Found %d device(s) (press \"Cancel\" to stop)..."},
};

bool IsPassiveJSONClass(TCommunicationTerminalClass aClass) {
  return aClass == TCommunicationTerminalTalvoPassiveJSONUDP::StaticClass() ||
         aClass == TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass();
}

}  // namespace

// A terminal of another class changes neither field, but the in-use mark is still worked out again
// from the list loaded at that moment.
void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  if (const auto* json = dynamic_cast<const TCommunicationTerminalTalvoPassiveJSON*>(&aTerminal)) {
    FTechNumber = TechNumberText(json->TechNumber());
    FKeepOnlyLastData = json->KeepOnlyLastData();
  }
  CheckInUse();
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* json = dynamic_cast<TCommunicationTerminalTalvoPassiveJSON*>(&aTerminal)) {
    json->SetTechNumber(FTechNumber);
    json->SetKeepOnlyLastData(FKeepOnlyLastData);
  }
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::ApplyRestrictions(
    TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // Devices files name the Wi-Fi class, so it loads the list as the UDP
  // class does.
  if (IsPassiveJSONClass(aClass)) {
    // Emptied first, so a null helper means no restrictions rather than those of an earlier call.
    // For a class outside the two, the old list stays.
    FRestrictedTechNumbers.clear();
    if (aHelper != nullptr)
      FRestrictedTechNumbers = aHelper->TCommunicationTerminalTalvoPassiveJSONWiFi_RestrictedTechNumbers();
  }
  CheckInUse();
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::ApplyRestrictions(
    const TCommunicationTerminal& aTerminal, ICommunicationTerminalSettingsFrameHelper* aHelper) {
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  // Takes the terminal's own number off the list, so that keeping it is not reported as a clash.
  // The check inside the call above still saw that number, hence the second CheckInUse.
  if (const auto* json = dynamic_cast<const TCommunicationTerminalTalvoPassiveJSON*>(&aTerminal))
    RemoveOne(FRestrictedTechNumbers, json->TechNumber());
  CheckInUse();
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::SetTechNumber(const std::string& aTyped) {
  FTechNumber = TechNumberText(aTyped);
  CheckInUse();
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::CheckInUse() {
  // Once AdjustForMultiple has hidden the number, FInUse keeps its last value, even true.
  // ViewState therefore combines it with the shown flag before use.
  if (FHidden) return;
  FInUse = Holds(FRestrictedTechNumbers, FTechNumber);
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::FindDevices(
    const TFoundDevice& aOnFoundDeviceSelected) {
  if (TTalvoPassiveJSONUDPServer::Instance().Active())
    FindDevicesBuffered(aOnFoundDeviceSelected);
  else
    FindDevicesRealTime(aOnFoundDeviceSelected);
}

void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::FindDevicesBuffered(
    const TFoundDevice& aOnFoundDeviceSelected) {
  IDeviceCommandUserInterface* ui = UserInterface();
  if (ui == nullptr) return;
  // A copy taken before the window opens: the row picked below indexes this copy, so datagrams
  // arriving meanwhile cannot shift the choice to another instrument.
  const auto heard = TTalvoPassiveJSONStore::Instance().GetBufferedTalvoPassiveJSONDevices();
  std::vector<std::vector<std::string>> rows;
  // Timestamp is in seconds and the formatter takes milliseconds, so 1700000000 becomes
  // 1700000000000.
  for (const auto& [number, data] : heard)
    rows.push_back({data.DeviceName, number, UnixMsToLocalText(data.Timestamp * 1000), data.IP});
  const int row = ui->SelectStringGridRow(LoadResString(rsFoundDevices),
                                          {LoadResString(rsPassiveJSONColumnDevice), LoadResString(rsColumnTechNumber),
                                           LoadResString(rsPassiveJSONColumnLastOnline),
                                           LoadResString(rsColumnIPAddress)},
                                          rows);
  // Covers a window closed without a choice as well as an empty list; the number typed before then
  // stays.
  if (row < 0 || row >= static_cast<int>(heard.size())) return;
  const auto& [number, data] = heard[static_cast<std::size_t>(row)];
  SetTechNumber(number);
  Changed();
  // The instrument is known by the address it sends from.
  if (aOnFoundDeviceSelected) aOnFoundDeviceSelected(data.IP, number);
}

// Runs the listener only for the length of the search. The worker polls the store for its count,
// and the final list is read afresh on the main thread, so it can hold more instruments than the
// last count shown.
void TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::FindDevicesRealTime(
    const TFoundDevice& aOnFoundDeviceSelected) {
  IDeviceCommandUserInterface* ui = UserInterface();
  StartSearch([this, ui, aOnFoundDeviceSelected](TSearchState& aState) {
    std::unique_ptr<IProgress> progress;
    // The lambda writes the worker's local progress by reference, which relies on Synchronize
    // returning only after the lambda has run.
    Synchronize([&] {
      if (aState.Alive && ui != nullptr)
        progress = ui->CreateIndicator(LoadResString(rsSearchCaption), LoadResString(rsPassiveJSONWaiting), true);
    });
    auto& listener = TTalvoPassiveJSONUDPServer::Instance();
    bool counted = false;
    std::exception_ptr error;
    try {
      listener.Acquire(counted);
      // Without an indicator there is no way to cancel, so the loop is then not entered at all.
      // Stop and Cancel are seen between sleeps, about 100 ms late at most plus the time of one
      // update.
      while (!aState.Stop && !(progress && progress->Cancelled()) && progress) {
        const auto count = TTalvoPassiveJSONStore::Instance().GetBufferedTalvoPassiveJSONDevices().size();
        progress->UpdateIndicator(FormatTexts(LoadResString(rsPassiveJSONFound), {std::to_string(count)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the label's refresh period
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Reached after a normal end and after an exception alike, so that the listener is not left
    // running for this search; counted carries what Acquire reported to Release.
    listener.Release(counted);
    Synchronize([&] {
      progress.reset();
      // Cancel is the normal way to finish and leads to the list; an error skips it and is
      // rethrown below. Alive is tested first because FindDevicesBuffered uses the frame.
      if (!error && aState.Alive) FindDevicesBuffered(aOnFoundDeviceSelected);
    });
    if (error) std::rethrow_exception(error);
  });
}

TViewState TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame::ViewState() const {
  TViewState s;
  const bool shown = !FHidden;
  s["PortLabel"] = {false, true, kTextBlack, LoadResString(rsPortLabel)};
  s["PortSpinBox"] = {false, true, kTextBlack, std::to_string(TTalvoPassiveJSONUDPServer::kDefaultPort)};
  s["TechNumberLabel"] = {true, shown, kTextBlack, LoadResString(rsTechNumberLabel)};
  s["TechNumberEdit"] = {true, shown, TechNumberColor(FTechNumber, FInUse && shown), FTechNumber};
  s["TechNumberExistsHintLabel"] = {true, shown && FInUse, kTextBlack, LoadResString(rsTechNumberExists)};
  // Unlike the number's controls, this box does not depend on FHidden and stays visible when
  // several terminals are edited together.
  TControlState keep{true, true, kTextBlack, LoadResString(rsPassiveJSONKeepOnlyLastData)};
  keep.Checked = FKeepOnlyLastData;
  s["KeepOnlyLastDataCheckBox"] = keep;
  return s;
}

}  // namespace mrl::configui
