#pragma once
// The frame of the terminals of instruments that push JSON datagrams: the
// technological number, whether only the latest data count, the fixed
// receiving port, and the instruments heard by the shared listener.
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsPassiveJSONPortHint, "Сетевой порт, на который прибор высылает данные");
MRL_RESOURCESTRING(rsPassiveJSONKeepOnlyLastData, "Обрабатывать только последние данные прибора");
MRL_RESOURCESTRING(rsPassiveJSONKeepOnlyLastDataHint, "Будут использованы только последние полученные от прибора данные");
MRL_RESOURCESTRING(rsPassiveJSONColumnDevice, "Прибор");
MRL_RESOURCESTRING(rsPassiveJSONColumnLastOnline, "Был на связи");
MRL_RESOURCESTRING(rsPassiveJSONWaiting, "Ожидание поступления данных (нажмите \"Отмена\" для прекращения)...");
MRL_RESOURCESTRING(rsPassiveJSONFound, "Найдено %d приборов (нажмите \"Отмена\" для прекращения)...");

class TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  explicit TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame(TCommunicationTerminalClass aClass = nullptr) {}

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override { FHidden = true; }
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return true; }
  // The instruments the listener heard when it runs; otherwise the listener
  // runs from now until Cancel, on a worker.
  void FindDevices(const TFoundDevice& aOnFoundDeviceSelected) override;
  bool ValidateSettings() override { return TechNumberComplete(FTechNumber); }
  TViewState ViewState() const override;

  void SetTechNumber(const std::string& aTyped);
  const std::string& TechNumber() const { return FTechNumber; }
  void SetKeepOnlyLastData(bool aValue) { FKeepOnlyLastData = aValue; }

 private:
  void CheckInUse();
  void FindDevicesBuffered(const TFoundDevice& aOnFoundDeviceSelected);
  void FindDevicesRealTime(const TFoundDevice& aOnFoundDeviceSelected);
  std::vector<std::string> FRestrictedTechNumbers;
  std::string FTechNumber = kDefaultTechNumber;
  bool FKeepOnlyLastData = false;
  bool FHidden = false;
  bool FInUse = false;
};

}  // namespace mrl::configui
