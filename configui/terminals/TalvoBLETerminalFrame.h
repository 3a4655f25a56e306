#pragma once
// The frame of the maker's Bluetooth LE terminal: the technological number,
// a warning while no paired instrument carries it, and the discovery of the
// maker's instruments advertising nearby.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsBLENotPaired,
                   "Прибор с таким технологическим номером не сопряжён с компьютером! Выполните сопряжение средствами "
                   "операционной системы.");
MRL_RESOURCESTRING(rsBLEDiscovering, "Обнаружение BLE-приборов (%d)...");
MRL_RESOURCESTRING(rsBLEColumnType, "Тип");
MRL_RESOURCESTRING(rsBLEColumnTechNumber, "Технологический номер");
MRL_RESOURCESTRING(rsBLEColumnAddress, "Bluetooth-адрес");

inline constexpr int kBLEDiscoveryMs = 10000;

class TCommunicationTerminalTalvoBLESettingsFrame : public TTerminalSettingsFrameModel {
 public:
  // The maker's GATT service on the paired instrument of a number; empty
  // when there is none.
  using TPairedLookup = std::function<std::string(const std::string& aTechNumber)>;

  explicit TCommunicationTerminalTalvoBLESettingsFrame(TCommunicationTerminalClass aClass = nullptr) {}

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override { FHidden = true; }
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return true; }
  // Listens for advertising instruments for 10 s or until Cancel, on a
  // worker.
  void FindDevices(const TFoundDevice& aOnFoundDeviceSelected) override;
  void OnIdle(bool& aDone) override;
  bool ValidateSettings() override;
  TViewState ViewState() const override;

  void SetTechNumber(const std::string& aTyped);
  const std::string& TechNumber() const { return FTechNumber; }
  // Tests: the lookup and how long the discovery listens.
  void SetPairedLookup(TPairedLookup aLookup) { FPairedLookup = std::move(aLookup); }
  void SetDiscoveryMs(int aMs) { FDiscoveryMs = aMs; }

 private:
  void CheckInUse();
  // The lookup is a D-Bus round trip: asked again only for another number or
  // after a second.
  bool Paired();
  std::vector<std::string> FRestrictedTechNumbers;
  std::string FTechNumber = kDefaultTechNumber;
  bool FHidden = false;
  bool FInUse = false;
  bool FNotPairedShown = false;
  TPairedLookup FPairedLookup;
  std::string FLookedUp;
  bool FLookedUpPaired = false;
  std::chrono::steady_clock::time_point FLookedUpAt;
  int FDiscoveryMs = kBLEDiscoveryMs;
};

}  // namespace mrl::configui
