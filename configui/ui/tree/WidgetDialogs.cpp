/*
 * Answers the dialog requests of the device tree with real windows. Most methods pass their
 * arguments on to a form or wizard, with the window active at that moment as parent; message
 * boxes, text input and the element pickers are put together here. Three requests go to functions
 * kept in a store that SetDevicesTreeForeignForms fills, and do nothing while their function is
 * unset. Results come back as a return value or through the caller's references.
 */
#include "configui/ui/tree/WidgetDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/ParameterForms.h"
#include "configui/ui/device/WizardForms.h"
#include "configui/ui/terminals/OPCParameterFrameWidget.h"
#include "configui/ui/windows/TreePickerForms.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

namespace {

// A local static is built at first use, so the store exists however early it is asked for. Until
// it is filled its functions are empty, which the callers below test for.
TDevicesTreeForeignForms& ForeignForms() {
  static TDevicesTreeForeignForms forms;
  return forms;
}

}  // namespace

// Replaces the whole set: a function left empty in aForms also clears the one set before.
void SetDevicesTreeForeignForms(TDevicesTreeForeignForms aForms) { ForeignForms() = std::move(aForms); }

// The interface hands the helper over as a reference and the wizard takes a pointer, so it is
// never null there. activeWindow() is null when no window of the application has the focus, and
// the wizard then has no parent.
std::unique_ptr<TDevice> TWidgetDialogs::AddDeviceWizard(ICommunicationTerminalSettingsFrameHelper& aHelper) {
  return configui::AddDeviceWizard(&aHelper, QApplication::activeWindow());
}
// The source goes in as a reference, and the copy comes back as a separate device that the caller
// owns.
std::unique_ptr<TDevice> TWidgetDialogs::CopyDeviceWizard(TDevice& aSource, ICommunicationTerminalSettingsFrameHelper& aHelper) {
  return configui::CopyDeviceWizard(aSource, &aHelper, QApplication::activeWindow());
}
// Without a registered function the command ends quietly, with no message.
void TWidgetDialogs::AddMRLDeviceWizard(TDevicesTreeFrameModel& aFrame) {
  if (ForeignForms().AddMRLDevices) ForeignForms().AddMRLDevices(aFrame);
}
// The four ways to add a parameter share one wizard and differ in the family they name. A new
// family needs its own method here and in IDialogs. The caller owns the parameter that comes back.
std::unique_ptr<TParameter> TWidgetDialogs::AddTalvoParameterWizard(TChannel& aChannel) {
  return configui::AddParameterWizard(configui::TParameterFamily::Talvo, aChannel, QApplication::activeWindow());
}
std::unique_ptr<TParameter> TWidgetDialogs::AddModbusParameterWizard(TChannel& aChannel) {
  return configui::AddParameterWizard(configui::TParameterFamily::Modbus, aChannel, QApplication::activeWindow());
}
std::unique_ptr<TParameter> TWidgetDialogs::AddOPCParameterWizard(TChannel& aChannel) {
  return configui::AddParameterWizard(configui::TParameterFamily::OPC, aChannel, QApplication::activeWindow());
}
std::unique_ptr<TParameter> TWidgetDialogs::AddCalculatedParameterWizard(TChannel& aChannel) {
  return configui::AddParameterWizard(configui::TParameterFamily::Calculated, aChannel, QApplication::activeWindow());
}
// The copies go the same way as the additions, one family to a method. aSource is the parameter to
// copy and aTarget the channel meant for the copy, so the two may lie in different channels.
std::unique_ptr<TParameter> TWidgetDialogs::CopyTalvoParameterWizard(TParameter& aSource, TChannel& aTarget) {
  return configui::CopyParameterWizard(configui::TParameterFamily::Talvo, aSource, aTarget, QApplication::activeWindow());
}
std::unique_ptr<TParameter> TWidgetDialogs::CopyModbusParameterWizard(TParameter& aSource, TChannel& aTarget) {
  return configui::CopyParameterWizard(configui::TParameterFamily::Modbus, aSource, aTarget, QApplication::activeWindow());
}
std::unique_ptr<TParameter> TWidgetDialogs::CopyOPCParameterWizard(TParameter& aSource, TChannel& aTarget) {
  return configui::CopyParameterWizard(configui::TParameterFamily::OPC, aSource, aTarget, QApplication::activeWindow());
}
std::unique_ptr<TParameter> TWidgetDialogs::CopyCalculatedParameterWizard(TParameter& aSource, TChannel& aTarget) {
  return configui::CopyParameterWizard(configui::TParameterFamily::Calculated, aSource, aTarget, QApplication::activeWindow());
}

// The bool of this and the other Edit methods is the form's own answer, passed on unchanged.
bool TWidgetDialogs::EditDeviceCommonSettings(TDevice& aDevice, bool aKeepOwnTechNumber) {
  return configui::EditDeviceCommonSettings(aDevice, aKeepOwnTechNumber, QApplication::activeWindow());
}
// The function is tested before the call, since calling an empty std::function throws
// std::bad_function_call. With none set the answer is false and no window opens.
bool TWidgetDialogs::EditDeviceNotifications(TDevice& aDevice) {
  return ForeignForms().DeviceNotifications && ForeignForms().DeviceNotifications(aDevice);
}
bool TWidgetDialogs::EditDeviceDataExportSettings(TDevice& aDevice) {
  return configui::EditDeviceDataExportSettings(aDevice, QApplication::activeWindow());
}
// aTerminal is a reference to the caller's pointer, so the form can put another terminal in its
// place.
bool TWidgetDialogs::ShowCommunicationTerminalSettingsForm(ICommunicationTerminalPtr& aTerminal,
                                                           const std::vector<TCommunicationTerminalClass>& aAllowed,
                                                           ICommunicationTerminalSettingsFrameHelper& aHelper,
                                                           bool aStayOnTop) {
  return configui::ShowCommunicationTerminalSettingsForm(aTerminal, aAllowed, &aHelper, aStayOnTop,
                                                         QApplication::activeWindow());
}
bool TWidgetDialogs::EditParameterCommonSettings(TParameter& aParameter) {
  return configui::EditParameterCommonSettings(aParameter, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParameterThresholdsSettings(TParameter& aParameter) {
  return configui::EditParameterThresholdsSettings(aParameter, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParameterCalculationSettings(TParameter& aParameter) {
  return configui::EditParameterCalculationSettings(aParameter, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParameterReadSettings(TParameter& aParameter) {
  return configui::EditParameterReadSettings(aParameter, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParameterOPCSettings(TParameter& aParameter) {
  return configui::EditParameterOPCSettings(aParameter, QApplication::activeWindow());
}

// The methods for several devices or parameters have forms of their own; they don't run the single
// form in a loop.
bool TWidgetDialogs::EditDevicesCommonSettings(const std::vector<TDevice*>& aDevices) {
  return configui::EditDevicesCommonSettings(aDevices, QApplication::activeWindow());
}
// Has a function of its own, apart from the one for a single device, so either may be set without
// the other.
bool TWidgetDialogs::EditDevicesNotifications(const std::vector<TDevice*>& aDevices) {
  return ForeignForms().DevicesNotifications && ForeignForms().DevicesNotifications(aDevices);
}
bool TWidgetDialogs::EditDevicesDataExportSettings(const std::vector<TDevice*>& aDevices) {
  return configui::EditDevicesDataExportSettings(aDevices, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParametersCommonSettings(const std::vector<TParameter*>& aParameters) {
  return configui::EditParametersCommonSettings(aParameters, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParametersThresholdsSettings(const std::vector<TParameter*>& aParameters) {
  return configui::EditParametersThresholdsSettings(aParameters, QApplication::activeWindow());
}
bool TWidgetDialogs::EditParametersCalculationSettings(const std::vector<TParameter*>& aParameters) {
  return configui::EditParametersCalculationSettings(aParameters, QApplication::activeWindow());
}

namespace {

// Runs the tree picker over one window's tree, with check boxes so that several elements can be
// taken. The result holds plain pointers, so the caller doesn't own the elements.
std::vector<IGUIDAble*> PickInWindow(const TResourceString& aCaption, configui::TPickerClass aClass,
                                     TDevicesTreeFrameModel& aFrame, TElementsAccept aAccept) {
  configui::TPickerOptions o;
  o.Caption = LoadResString(aCaption);
  o.Class = aClass;
  o.CheckBoxes = true;
  // The picker works on the caller's window model by address, so aFrame has to live until the
  // picker closes.
  o.Frames = {&aFrame};
  // aAccept came by value, so it is moved on here and the caller's filter stays as it was.
  o.AcceptElements = std::move(aAccept);
  return configui::RunTreePicker(std::move(o), QApplication::activeWindow());
}

}  // namespace

std::vector<IGUIDAble*> TWidgetDialogs::SelectDevices(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) {
  return PickInWindow(configui::rsSelectDevices, configui::TPickerClass::Device, aFrame, aAccept);
}
std::vector<IGUIDAble*> TWidgetDialogs::SelectParameters(TDevicesTreeFrameModel& aFrame, const TElementsAccept& aAccept) {
  return PickInWindow(configui::rsSelectParameters, configui::TPickerClass::Parameter, aFrame, aAccept);
}
// Narrows twice: by the picker's class and by wrapping the caller's filter in
// CalculatedParametersOnly.
std::vector<IGUIDAble*> TWidgetDialogs::SelectCalculatedParameters(TDevicesTreeFrameModel& aFrame,
                                                                   const TElementsAccept& aAccept) {
  return PickInWindow(configui::rsSelectCalculatedParameters, configui::TPickerClass::CalculatedParameter, aFrame,
                      configui::CalculatedParametersOnly(aAccept));
}

// The mrl:: is needed in this and the next two methods. Without it the name would find the method
// itself, which would call itself without end.
bool TWidgetDialogs::ConfirmDeviceDeletion(const std::string& aName) { return mrl::ConfirmDeviceDeletion(aName); }
bool TWidgetDialogs::ConfirmChannelDeletion(const std::string& aName) { return mrl::ConfirmChannelDeletion(aName); }
bool TWidgetDialogs::ConfirmParameterDeletion(const std::string& aName) {
  return mrl::ConfirmParameterDeletion(aName);
}

// aText is both the text offered and the answer. It is written only after OK, so a cancelled
// dialog leaves it alone; an empty text confirmed with OK counts as an answer and returns true.
bool TWidgetDialogs::InputQuery(const std::string& aCaption, const std::string& aPrompt, std::string& aText) {
  bool ok = false;
  QString text = QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(aCaption),
                                       QString::fromStdString(aPrompt), QLineEdit::Normal,
                                       QString::fromStdString(aText), &ok);
  if (ok) aText = text.toStdString();
  return ok;
}

namespace {

// None has no counterpart among the buttons and becomes NoButton, which adds nothing when the set
// is put together.
QMessageBox::StandardButton QtButton(TDialogButton aButton) {
  switch (aButton) {
    case TDialogButton::Yes: return QMessageBox::Yes;
    case TDialogButton::No: return QMessageBox::No;
    case TDialogButton::OK: return QMessageBox::Ok;
    case TDialogButton::Cancel: return QMessageBox::Cancel;
    case TDialogButton::None: break;
  }
  return QMessageBox::NoButton;
}

}  // namespace

// Turns the request into a message box and the pressed button back into the caller's own kind.
// With Yes and No asked for, a press on No comes back from exec() as QMessageBox::No, and the loop
// at the end finds TDialogButton::No for it.
TDialogButton TWidgetDialogs::MessageDialog(const std::string& aText, TDialogKind aKind,
                                            const std::vector<TDialogButton>& aButtons, TDialogButton aDefault) {
  // The starting value stands for a kind that the switch doesn't know.
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (aKind) {
    case TDialogKind::Information: icon = QMessageBox::Information; break;
    case TDialogKind::Warning: icon = QMessageBox::Warning; break;
    case TDialogKind::Error: icon = QMessageBox::Critical; break;
    case TDialogKind::Confirmation: icon = QMessageBox::Question; break;
  }
  QMessageBox::StandardButtons buttons;
  // The buttons are flags: a repeated one counts once and the order of aButtons is lost. Qt lays
  // them out by the platform's custom.
  for (TDialogButton b : aButtons) buttons |= QtButton(b);
  QMessageBox box(icon, QApplication::applicationDisplayName(), QString::fromStdString(aText), buttons,
                  QApplication::activeWindow());
  // A fixed name by which the box can be found among the open widgets.
  box.setObjectName("MessageDialog");
  // With None the choice of the default button is left to Qt.
  if (aDefault != TDialogButton::None) box.setDefaultButton(QtButton(aDefault));
  int pressed = box.exec();
  for (TDialogButton b : aButtons)
    if (pressed == QtButton(b)) return b;
  // Reached when the result matches none of the buttons asked for, and so in any case when
  // aButtons is empty.
  return TDialogButton::None;
}

// Qualified for the same reason as the deletion questions: the plain name would be this method
// again.
void TWidgetDialogs::ShowMessage(const std::string& aText) { mrl::ShowMessage(aText); }

// aStart and aEnd are handed on as references, so the dialog works on the caller's values
// directly.
bool TWidgetDialogs::InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                                         int64_t& aEnd) {
  return mrl::InputDateTimePeriod(aCaption, aPrompt, aStart, aEnd);
}

// aIndex is the caller's variable, passed through to the dialog; the rows are only read.
bool TWidgetDialogs::SelectStringGridRow(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                                         const std::vector<std::vector<std::string>>& aRows, int& aIndex) {
  return mrl::SelectStringGridRow(aCaption, aHeaders, aRows, aIndex);
}

void TWidgetDialogs::ShowMemo(const std::string& aCaption, const std::string& aText) {
  mrl::ShowMemo(aCaption, aText, false);
}

}  // namespace mrl
