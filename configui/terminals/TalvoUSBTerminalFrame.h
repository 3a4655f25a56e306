#pragma once
// The frame of the maker's USB terminal: the instrument's technological
// number, and the list of the maker's instruments plugged in.
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

class TCommunicationTerminalTalvoUSBSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  explicit TCommunicationTerminalTalvoUSBSettingsFrame(TCommunicationTerminalClass aClass = nullptr) {}

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override { FHidden = true; }
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return true; }
  // Asks each plugged-in instrument for its identification, on a worker
  // behind a busy window (a hung HID node never holds the main thread).
  void FindDevices(const TFoundDevice& aOnFoundDeviceSelected) override;
  bool ValidateSettings() override { return TechNumberComplete(FTechNumber); }
  TViewState ViewState() const override;

  void SetTechNumber(const std::string& aTyped);
  const std::string& TechNumber() const { return FTechNumber; }

 private:
  void CheckInUse();
  std::vector<std::string> FRestrictedTechNumbers;
  std::string FTechNumber = kDefaultTechNumber;
  bool FHidden = false;
  bool FInUse = false;
};

}  // namespace mrl::configui
