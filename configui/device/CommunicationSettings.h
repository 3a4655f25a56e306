#pragma once
// The host of the terminal settings frames: the user picks one terminal
// class from a given set and edits that class's frame. The host knows the
// frames only through their contract; a terminal class that offers no frame
// can be picked but never validates.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configui/device/FormState.h"
#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"

namespace mrl {
class ICommunicationTerminalSettingsFrameHelper;
}

namespace mrl::configui {

MRL_RESOURCESTRING(rsTerminalLabel, "Интерфейс связи");
MRL_RESOURCESTRING(rsTerminalHint, "Способ подключения прибора к компьютеру");
MRL_RESOURCESTRING(rsTerminalFindDevices, "Найти приборы");
MRL_RESOURCESTRING(rsTerminalFormCaption, "Настройки связи с прибором");

// The contract of a terminal class's settings frame.
class ICommunicationTerminalSettingsFrame {
 public:
  using TFoundDevice = std::function<void(const std::string& aName, const std::string& aTechNumber)>;
  virtual ~ICommunicationTerminalSettingsFrame() = default;
  virtual void GetSettings(const TCommunicationTerminal& aTerminal) = 0;
  virtual void SetSettings(TCommunicationTerminal& aTerminal) = 0;
  virtual void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) = 0;
  virtual void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                 ICommunicationTerminalSettingsFrameHelper* aHelper) = 0;
  virtual void AdjustForMultiple() = 0;
  virtual bool FindDevicesProcedurePresent(TCommunicationTerminalClass aClass) = 0;
  virtual void FindDevices(const TFoundDevice& aOnFoundDeviceSelected) = 0;
  virtual void OnIdle(bool& aDone) = 0;
  virtual bool ValidateSettings() = 0;
};

// The frame a terminal class offers: null when it has none.
using TCommunicationTerminalSettingsFrameFactory =
    std::function<std::unique_ptr<ICommunicationTerminalSettingsFrame>()>;
// A terminal kind's unit registers its frame here.
void RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass,
                                                TCommunicationTerminalSettingsFrameFactory aFactory);
void UnregisterCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass);
std::unique_ptr<ICommunicationTerminalSettingsFrame> CreateCommunicationTerminalSettingsFrame(
    TCommunicationTerminalClass aClass);

class TCommunicationTerminalSettingsModel {
 public:
  void AssignHelper(ICommunicationTerminalSettingsFrameHelper* aHelper) { FHelper = aHelper; }
  // Offers exactly these classes in this order and selects the first.
  void AdjustAvailableCommunicationTerminals(const std::vector<TCommunicationTerminalClass>& aClasses);
  const std::vector<TCommunicationTerminalClass>& Offered() const { return FClasses; }
  // -1: none.
  void Select(int aIndex);
  int SelectedIndex() const { return FSelected; }
  TCommunicationTerminalClass SelectedCommunicationTerminalClass() const;
  // The frame of the selected class; null when none.
  ICommunicationTerminalSettingsFrame* VisibleCommunicationTerminalSettingsFrame() const;
  ICommunicationTerminalSettingsFrame* FrameOf(TCommunicationTerminalClass aClass) const;

  // Selects the terminal's class (none when it is not offered) and fills
  // every frame from it.
  void GetSettings(const TCommunicationTerminal& aTerminal);
  // A new terminal of the selected class (the plain one when none), filled
  // by the shown frame.
  std::shared_ptr<TCommunicationTerminal> SetSettings() const;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal);
  void ApplyRestrictions(TCommunicationTerminalClass aClass);
  void AdjustForMultiple();
  bool OnIdle();
  bool Valid() const;
  // Runs the shown frame's search.
  void FindDevices();

  void SetOnChanged(std::function<void(TCommunicationTerminalClass)> aHandler) { FOnChanged = std::move(aHandler); }
  void SetOnFoundDevice(ICommunicationTerminalSettingsFrame::TFoundDevice aHandler) {
    FOnFoundDevice = std::move(aHandler);
  }
  bool Searching() const { return FSearching; }
  TViewState ViewState() const;

 private:
  ICommunicationTerminalSettingsFrameHelper* FHelper = nullptr;
  std::vector<TCommunicationTerminalClass> FClasses;
  std::map<TCommunicationTerminalClass, std::unique_ptr<ICommunicationTerminalSettingsFrame>> FFrames;
  int FSelected = -1;
  bool FSearching = false;
  std::function<void(TCommunicationTerminalClass)> FOnChanged;
  ICommunicationTerminalSettingsFrame::TFoundDevice FOnFoundDevice;
};

}  // namespace mrl::configui
