#pragma once
// The dialogs the device-tree commands open. The commands hold no widget:
// the desktop installs an implementation that shows the real forms, tests
// install one that answers from a script. Every call runs on the main thread
// and is modal: it returns when the user has answered.
//
// Objects handed in stay owned by their lists; objects handed out (the
// wizards' new devices and parameters) are new, in no list yet, and belong
// to the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CommunicationTerminal.h"

namespace mrl {

class IGUIDAble;
class TChannel;
class TDevice;
class TDevicesTreeFrameModel;
class TParameter;

// What the terminal settings frames ask about the addresses, numbers and
// hosts other devices already use (configui/tree/TerminalUsage.h).
class ICommunicationTerminalSettingsFrameHelper;

enum class TDialogKind { Information, Warning, Error, Confirmation };
enum class TDialogButton { None, Yes, No, OK, Cancel };

// An accept function of a picker: true when the ticked elements may be
// chosen together.
using TElementsAccept = std::function<bool(const std::vector<IGUIDAble*>&)>;

class IDialogs {
 public:
  virtual ~IDialogs() = default;

  // ---- Wizards. Null on cancel.
  virtual std::unique_ptr<TDevice> AddDeviceWizard(ICommunicationTerminalSettingsFrameHelper& aHelper) = 0;
  virtual std::unique_ptr<TDevice> CopyDeviceWizard(TDevice& aSource,
                                                    ICommunicationTerminalSettingsFrameHelper& aHelper) = 0;
  // Adds the chosen remote devices to the window itself.
  virtual void AddMRLDeviceWizard(TDevicesTreeFrameModel& aFrame) = 0;
  // A new parameter for the channel (not yet in it).
  virtual std::unique_ptr<TParameter> AddTalvoParameterWizard(TChannel& aChannel) = 0;
  virtual std::unique_ptr<TParameter> AddModbusParameterWizard(TChannel& aChannel) = 0;
  virtual std::unique_ptr<TParameter> AddOPCParameterWizard(TChannel& aChannel) = 0;
  virtual std::unique_ptr<TParameter> AddCalculatedParameterWizard(TChannel& aChannel) = 0;
  // A copy of the source parameter for the target channel (not yet in it).
  virtual std::unique_ptr<TParameter> CopyTalvoParameterWizard(TParameter& aSource, TChannel& aTarget) = 0;
  virtual std::unique_ptr<TParameter> CopyModbusParameterWizard(TParameter& aSource, TChannel& aTarget) = 0;
  virtual std::unique_ptr<TParameter> CopyOPCParameterWizard(TParameter& aSource, TChannel& aTarget) = 0;
  virtual std::unique_ptr<TParameter> CopyCalculatedParameterWizard(TParameter& aSource, TChannel& aTarget) = 0;

  // ---- Settings of one device. True when the user confirmed and the
  // device was changed.
  // aKeepOwnTechNumber: the device's own technological number does not count
  // as taken.
  virtual bool EditDeviceCommonSettings(TDevice& aDevice, bool aKeepOwnTechNumber) = 0;
  virtual bool EditDeviceNotifications(TDevice& aDevice) = 0;
  virtual bool EditDeviceDataExportSettings(TDevice& aDevice) = 0;
  // aTerminal in: the device's terminal (may be null); out on OK: the new or
  // changed terminal. aAllowed: the terminal classes the device kind takes.
  virtual bool ShowCommunicationTerminalSettingsForm(ICommunicationTerminalPtr& aTerminal,
                                                     const std::vector<TCommunicationTerminalClass>& aAllowed,
                                                     ICommunicationTerminalSettingsFrameHelper& aHelper,
                                                     bool aStayOnTop) = 0;

  // ---- Settings of one parameter. True when the parameter was changed.
  virtual bool EditParameterCommonSettings(TParameter& aParameter) = 0;
  virtual bool EditParameterThresholdsSettings(TParameter& aParameter) = 0;
  virtual bool EditParameterCalculationSettings(TParameter& aParameter) = 0;
  virtual bool EditParameterReadSettings(TParameter& aParameter) = 0;
  virtual bool EditParameterOPCSettings(TParameter& aParameter) = 0;

  // ---- Settings of several elements at once: applied to every one on OK.
  virtual bool EditDevicesCommonSettings(const std::vector<TDevice*>& aDevices) = 0;
  virtual bool EditDevicesNotifications(const std::vector<TDevice*>& aDevices) = 0;
  virtual bool EditDevicesDataExportSettings(const std::vector<TDevice*>& aDevices) = 0;
  virtual bool EditParametersCommonSettings(const std::vector<TParameter*>& aParameters) = 0;
  virtual bool EditParametersThresholdsSettings(const std::vector<TParameter*>& aParameters) = 0;
  virtual bool EditParametersCalculationSettings(const std::vector<TParameter*>& aParameters) = 0;

  // ---- Pickers over a window's elements; the choice is taken only when
  // aAccept says so. Empty on cancel.
  virtual std::vector<IGUIDAble*> SelectDevices(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) = 0;
  virtual std::vector<IGUIDAble*> SelectParameters(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) = 0;
  virtual std::vector<IGUIDAble*> SelectCalculatedParameters(TDevicesTreeFrameModel& aFrame,
                                                             const TElementsAccept& aAccept) = 0;

  // ---- Confirmations of a deletion, with the element's name. True to go on.
  virtual bool ConfirmDeviceDeletion(const std::string& aName) = 0;
  virtual bool ConfirmChannelDeletion(const std::string& aName) = 0;
  virtual bool ConfirmParameterDeletion(const std::string& aName) = 0;

  // ---- Standard dialogs.
  // Text in and out; true on OK.
  virtual bool InputQuery(const std::string& aCaption, const std::string& aPrompt, std::string& aText) = 0;
  // The pressed button (None when the box was closed otherwise).
  virtual TDialogButton MessageDialog(const std::string& aText, TDialogKind aKind,
                                      const std::vector<TDialogButton>& aButtons, TDialogButton aDefault) = 0;
  virtual void ShowMessage(const std::string& aText) = 0;
  // A period as Unix milliseconds, in and out; true on OK.
  virtual bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                                   int64_t& aEnd) = 0;
  // The chosen row's index, in and out; true on OK.
  virtual bool SelectStringGridRow(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                                   const std::vector<std::vector<std::string>>& aRows, int& aIndex) = 0;
  virtual void ShowMemo(const std::string& aCaption, const std::string& aText) = 0;
};

}  // namespace mrl
