/*
 * Lets code written against IDialogs open Qt windows without knowing the forms. The class adds no
 * fields, so its objects are interchangeable. What it needs beyond its arguments is the active
 * window and the foreign forms, and those are set once for the process by a free function, not for
 * each object.
 */
#pragma once
// The desktop's dialogs of the device-tree commands: the standard ones as
// message boxes and the small dialogs of the widget kit. The wizards and the
// settings forms are the device forms' (configui/ui/device/); the forms of
// the notifications and of the remote devices live in libraries beside this
// one, so the desktop hands them in at start-up.
#include <functional>

#include "configui/tree/Dialogs.h"

namespace mrl {

// Any of the three may stay empty. The matching request then opens nothing, and the two that
// return a bool answer false.
struct TDevicesTreeForeignForms {
  // Gets one device; its answer becomes the result of EditDeviceNotifications.
  std::function<bool(TDevice&)> DeviceNotifications;
  // The same for several devices at once. The pointers stay the caller's.
  std::function<bool(const std::vector<TDevice*>&)> DevicesNotifications;
  // Returns nothing, so whatever it adds has to reach the tree through the window model it is
  // given.
  std::function<void(TDevicesTreeFrameModel&)> AddMRLDevices;
};
// Main thread, before the first device-tree window opens.
void SetDevicesTreeForeignForms(TDevicesTreeForeignForms aForms);

// Stateless implementation of the dialog interface. The calls block until their window closes, as
// the results are ready on return.
class TWidgetDialogs : public IDialogs {
 public:
  // This and the other wizards give the caller ownership of the new object; they don't put it into
  // the tree themselves.
  std::unique_ptr<TDevice> AddDeviceWizard(ICommunicationTerminalSettingsFrameHelper& aHelper) override;
  std::unique_ptr<TDevice> CopyDeviceWizard(TDevice& aSource, ICommunicationTerminalSettingsFrameHelper& aHelper) override;
  void AddMRLDeviceWizard(TDevicesTreeFrameModel& aFrame) override;
  std::unique_ptr<TParameter> AddTalvoParameterWizard(TChannel& aChannel) override;
  std::unique_ptr<TParameter> AddModbusParameterWizard(TChannel& aChannel) override;
  std::unique_ptr<TParameter> AddOPCParameterWizard(TChannel& aChannel) override;
  std::unique_ptr<TParameter> AddCalculatedParameterWizard(TChannel& aChannel) override;
  std::unique_ptr<TParameter> CopyTalvoParameterWizard(TParameter& aSource, TChannel& aTarget) override;
  std::unique_ptr<TParameter> CopyModbusParameterWizard(TParameter& aSource, TChannel& aTarget) override;
  std::unique_ptr<TParameter> CopyOPCParameterWizard(TParameter& aSource, TChannel& aTarget) override;
  std::unique_ptr<TParameter> CopyCalculatedParameterWizard(TParameter& aSource, TChannel& aTarget) override;

  // aKeepOwnTechNumber is passed to the form unchanged.
  bool EditDeviceCommonSettings(TDevice& aDevice, bool aKeepOwnTechNumber) override;
  bool EditDeviceNotifications(TDevice& aDevice) override;
  bool EditDeviceDataExportSettings(TDevice& aDevice) override;
  // aTerminal may point to another terminal afterwards, so don't keep a copy of the old pointer
  // across the call.
  bool ShowCommunicationTerminalSettingsForm(ICommunicationTerminalPtr& aTerminal,
                                             const std::vector<TCommunicationTerminalClass>& aAllowed,
                                             ICommunicationTerminalSettingsFrameHelper& aHelper,
                                             bool aStayOnTop) override;
  bool EditParameterCommonSettings(TParameter& aParameter) override;
  bool EditParameterThresholdsSettings(TParameter& aParameter) override;
  bool EditParameterCalculationSettings(TParameter& aParameter) override;
  bool EditParameterReadSettings(TParameter& aParameter) override;
  bool EditParameterOPCSettings(TParameter& aParameter) override;

  bool EditDevicesCommonSettings(const std::vector<TDevice*>& aDevices) override;
  bool EditDevicesNotifications(const std::vector<TDevice*>& aDevices) override;
  bool EditDevicesDataExportSettings(const std::vector<TDevice*>& aDevices) override;
  bool EditParametersCommonSettings(const std::vector<TParameter*>& aParameters) override;
  bool EditParametersThresholdsSettings(const std::vector<TParameter*>& aParameters) override;
  bool EditParametersCalculationSettings(const std::vector<TParameter*>& aParameters) override;

  // The three pickers show the tree of aFrame alone and return pointers that the caller doesn't
  // own. aAccept is copied, so the caller may reuse it.
  std::vector<IGUIDAble*> SelectDevices(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) override;
  std::vector<IGUIDAble*> SelectParameters(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) override;
  std::vector<IGUIDAble*> SelectCalculatedParameters(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) override;

  bool ConfirmDeviceDeletion(const std::string& aName) override;
  bool ConfirmChannelDeletion(const std::string& aName) override;
  bool ConfirmParameterDeletion(const std::string& aName) override;

  // aText goes in as the suggestion and changes only when the result is true.
  bool InputQuery(const std::string& aCaption, const std::string& aPrompt, std::string& aText) override;
  // Returns one of aButtons, or None when the box ends with something else. aDefault may be None.
  TDialogButton MessageDialog(const std::string& aText, TDialogKind aKind, const std::vector<TDialogButton>& aButtons,
                              TDialogButton aDefault) override;
  void ShowMessage(const std::string& aText) override;
  // Both ends of the period are passed by reference and serve as the dialog's working values.
  bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                           int64_t& aEnd) override;
  bool SelectStringGridRow(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                           const std::vector<std::vector<std::string>>& aRows, int& aIndex) override;
  void ShowMemo(const std::string& aCaption, const std::string& aText) override;
};

}  // namespace mrl
