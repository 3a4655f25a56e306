/*
 * Builds the Qt dialogs for a device's common settings, its data export and its communication
 * terminal. Widgets hold no rules: a signal handler passes the user's input to a model, and
 * Refresh then copies the model's view state back to the widgets. Frames report changes through
 * OnChanged, which the enclosing form uses to update its OK button. The free functions at the end
 * of each section load a model, refresh the form, run it modally and write the result back only
 * when it was accepted.
 */
#include "configui/ui/device/DeviceSettingsForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"
#include "configui/ui/windows/ScheduleForms.h"
#include "core/Device.h"
#include "widgets/Messages.h"
#include "widgets/DecimalSpinBox.h"

namespace mrl::configui {

namespace {

// Returns the same pointer with its own type, so a widget can be created and named in one
// expression. The names matter: Refresh finds widgets by them, and view states are keyed by them,
// so a renamed widget must be renamed in the model too.
template <class W>
W* Named(W* aWidget, const char* aName) {
  aWidget->setObjectName(aName);
  return aWidget;
}

// The label gets no text here. The buddy lets the label's shortcut key move the focus to the field
// beside it.
QLabel* Label(const char* aName, QWidget* aBuddy = nullptr) {
  auto* label = Named(new QLabel, aName);
  if (aBuddy != nullptr) label->setBuddy(aBuddy);
  return label;
}

// Model periods are in milliseconds, so a time edit is read as a duration since midnight: 00:01:30
// gives 90000. The HH:mm:ss format tops out at 23:59:59, which is 86399000.
int64_t Milliseconds(const QTime& aTime) { return static_cast<int64_t>(aTime.msecsSinceStartOfDay()); }

// Puts the name in place of the first "%s" only; a text without the placeholder comes back
// unchanged. The inserted name is not scanned again, so a "%s" inside a device name does no harm.
std::string FormatName(const TResourceString& aFormat, const std::string& aName) {
  std::string text = LoadResString(aFormat);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aName);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

TDeviceCommonSettingsFrame::TDeviceCommonSettingsFrame(TDeviceCommonSettingsModel& aModel, QWidget* aParent)
    : QWidget(aParent), FModel(aModel) {
  // The widgets are created without a parent; adding them to the layout installed on this frame
  // makes them its children, which also gives the frame ownership. The three radio buttons thereby
  // share one parent, and Qt makes them mutually exclusive.
  setObjectName("DeviceCommonSettingsFrame");
  auto* name = Named(new QLineEdit, "NameEdit");
  auto* techNumber = Named(new QLineEdit, "TechNumberEdit");
  techNumber->setMaxLength(8);
  auto* warning = Named(new QLabel, "TechNumberWarningLabel");
  warning->setWordWrap(true);
  auto* poll = Named(new QTimeEdit, "PollPeriodTimeEdit");
  poll->setDisplayFormat("HH:mm:ss");
  auto* autostart = Named(new QCheckBox, "AutostartCheckBox");
  auto* write = Named(new QCheckBox, "WriteStatisticCheckBox");
  auto* every1 = Named(new QRadioButton, "WriteEvery1RadioButton");
  auto* everyX = Named(new QRadioButton, "WriteEveryXRadioButton");
  auto* period = Named(new QTimeEdit, "WritePeriodTimeEdit");
  period->setDisplayFormat("HH:mm:ss");
  auto* bySchedule = Named(new QRadioButton, "WriteByScheduleRadioButton");
  auto* schedule = Named(new QPushButton, "WriteScheduleButton");

  auto* layout = new QFormLayout(this);
  layout->addRow(Label("NameLabel", name), name);
  layout->addRow(Label("TechNumberLabel", techNumber), techNumber);
  layout->addRow(warning);
  layout->addRow(Label("PollPeriodLabel", poll), poll);
  layout->addRow(autostart);
  layout->addRow(write);
  layout->addRow(every1);
  layout->addRow(everyX, period);
  layout->addRow(bySchedule, schedule);

  // The frame updates itself first and then tells its host. OnChanged is still empty while the
  // constructor runs, so it is tested before the call.
  auto changed = [this] {
    Refresh();
    if (OnChanged) OnChanged();
  };
  // textEdited is emitted for typing but not for setText, so text written back by a refresh does
  // not return here as user input.
  connect(name, &QLineEdit::textEdited, this, [this, changed](const QString& t) {
    FModel.SetName(t.toStdString());
    changed();
  });
  connect(techNumber, &QLineEdit::textEdited, this, [this, changed](const QString& t) {
    FModel.SetTechNumber(t.toStdString());
    changed();
  });
  // The rules run once the user has finished with the edit, as a time edit
  // reports each digit.
  connect(poll, &QTimeEdit::editingFinished, this, [this, poll, changed] {
    FModel.SetPollPeriod(Milliseconds(poll->time()));
    changed();
  });
  connect(period, &QTimeEdit::editingFinished, this, [this, period, changed] {
    FModel.SetWritePeriod(Milliseconds(period->time()));
    changed();
  });
  connect(autostart, &QCheckBox::toggled, this, [this, changed](bool on) {
    FModel.SetAutostart(on);
    changed();
  });
  connect(write, &QCheckBox::toggled, this, [this, changed](bool on) {
    FModel.SetWriteStatistic(on);
    changed();
  });
  // The write schedules are edited on copies: the frame's own list changes
  // only when the editor closes with OK.
  connect(schedule, &QPushButton::clicked, this, [this, changed] {
    if (EditSchedules(LoadResString(rsCommonScheduleCaption), FModel.Schedules(), this)) changed();
  });
  using P = TDevice::TWriteStatisticPattern;
  // Switching the pattern emits toggled twice, once for the button going off and once for the one
  // going on. Only the second may set the pattern; otherwise the button being left could write its
  // own pattern back. The init-capture gives each handler its own copy of the loop's value.
  for (auto [button, pattern] : {std::pair{every1, P::wspAll}, std::pair{everyX, P::wspEveryX},
                                 std::pair{bySchedule, P::wspBySchedule}})
    connect(button, &QRadioButton::toggled, this, [this, changed, pattern = pattern](bool on) {
      if (!on) return;
      FModel.SetWritePattern(pattern);
      changed();
    });
  Refresh();
}

// Does not call OnChanged, so the host may call it from its own OnChanged handler without starting
// a loop. The schedule button's tooltip is set separately, from the model's current schedules.
void TDeviceCommonSettingsFrame::Refresh() {
  ApplyViewState(this, FModel.ViewState());
  if (auto* schedule = findChild<QPushButton*>("WriteScheduleButton"))
    schedule->setToolTip(QStr(SchedulesTotalEventsText(FModel.Schedules())));
}

// aDevice is null when a group is edited; it is used only for the question in accept. OnChanged is
// connected after the buttons exist, because the form's Refresh uses them.
TDeviceCommonSettingsForm::TDeviceCommonSettingsForm(TDevice* aDevice, QWidget* aParent)
    : QDialog(aParent), FDevice(aDevice) {
  setObjectName("DeviceCommonSettingsForm");
  setWindowTitle(QStr(LoadResString(rsCommonSettingsCaption)));
  FFrame = new TDeviceCommonSettingsFrame(FModel, this);
  FButtons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FFrame);
  layout->addStretch();
  layout->addWidget(FButtons);
  FFrame->OnChanged = [this] { Refresh(); };
  Refresh();
}

void TDeviceCommonSettingsForm::Refresh() {
  FFrame->Refresh();
  FButtons->button(QDialogButtonBox::Ok)->setEnabled(FModel.Valid());
}

void TDeviceCommonSettingsForm::accept() {
  // The edit being typed in reports its value before the check.
  if (auto* focused = qobject_cast<QTimeEdit*>(focusWidget())) emit focused->editingFinished();
  // The value just reported may have made the model invalid after OK was enabled, so the button
  // state alone is not enough.
  if (!FModel.Valid()) return;
  // Answering no returns without closing, which leaves the entries in place for correction. A
  // group has no single device to compare with and skips the question.
  if (FDevice != nullptr && FModel.ConfirmationNeeded(*FDevice) &&
      !AskYesNo(LoadResString(rsCommonUSBTechNumberDiffers), true, true))
    return;
  QDialog::accept();
}

// The restrictions and the current values are loaded before the form is shown, and the device is
// written only after OK. The constructor has already drawn the unloaded model, so Refresh must
// follow the loading.
bool EditDeviceCommonSettings(TDevice& aDevice, bool aKeepOwnTechNumber, QWidget* aParent) {
  TDeviceCommonSettingsForm form(&aDevice, aParent);
  form.setWindowTitle(QStr(FormatName(rsCommonDeviceCaption, aDevice.Name())));
  form.Model().ApplyRestrictions(aDevice);
  form.Model().GetSettings(aDevice);
  // Comes after GetSettings so that this call has the last word on which number is excluded from
  // the check.
  if (!aKeepOwnTechNumber) form.Model().SetExcludedTechNumber("");
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  form.Model().SetSettings(aDevice);
  return true;
}

// No current values are loaded, since the devices may differ; the form starts from the model's own
// state under the group restrictions. On OK the whole list goes to the model in one call.
bool EditDevicesCommonSettings(const std::vector<TDevice*>& aDevices, QWidget* aParent) {
  TDeviceCommonSettingsForm form(nullptr, aParent);
  form.setWindowTitle(QStr(LoadResString(rsCommonGroupCaption)));
  form.Model().ApplyGroupRestrictions();
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  form.Model().SetSettings(aDevices);
  return true;
}

// ---------------------------------------------------------------------------

TDeviceDataExportSettingsForm::TDeviceDataExportSettingsForm(bool aGroup, QWidget* aParent) : QDialog(aParent) {
  setObjectName("DeviceDataExportSettingsForm");
  setWindowTitle(QStr(LoadResString(aGroup ? rsExportGroupCaption : rsExportCaption)));
  setMinimumSize(360, 220);
  auto* check = Named(new QCheckBox, "MQTTCheckBox");
  auto* qos = Named(new TIntegerSpinBox, "MQTTQoSSpinBox");
  // MQTT defines exactly these delivery levels: 0 at most once, 1 at least once, 2 exactly once.
  qos->setRange(0, 2);
  auto* hint = Named(new QLabel, "MQTTDataExportNotAllowedHintLabel");
  hint->setWordWrap(true);
  // Has no parent yet; addLayout below attaches it to the dialog's layout, and its widgets become
  // children of the dialog then.
  auto* form = new QFormLayout;
  form->addRow(check);
  form->addRow(Label("MQTTQoSLabel", qos), qos);
  form->addRow(hint);
  auto* buttons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addStretch();
  layout->addWidget(buttons);
  connect(check, &QCheckBox::toggled, this, [this](bool on) {
    FModel.SetExport(on);
    Refresh();
  });
  connect(qos, &QSpinBox::valueChanged, this, [this](int v) {
    FModel.SetQoS(v);
    Refresh();
  });
  Refresh();
}

void TDeviceDataExportSettingsForm::Refresh() { ApplyViewState(this, FModel.ViewState()); }

// Load has to be followed by Refresh, because the constructor showed the model before it held the
// device's values. Cancelling skips Store.
bool EditDeviceDataExportSettings(TDevice& aDevice, QWidget* aParent) {
  TDeviceDataExportSettingsForm form(false, aParent);
  form.Model().Load(aDevice);
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  form.Model().Store(aDevice);
  return true;
}

// Works like the single-device function, with the list overloads of Load and Store; the
// constructor flag changes only the caption.
bool EditDevicesDataExportSettings(const std::vector<TDevice*>& aDevices, QWidget* aParent) {
  TDeviceDataExportSettingsForm form(true, aParent);
  form.Model().Load(aDevices);
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  form.Model().Store(aDevices);
  return true;
}

// ---------------------------------------------------------------------------

TCommunicationTerminalSettingsFrame::TCommunicationTerminalSettingsFrame(TCommunicationTerminalSettingsModel& aModel,
                                                                         QWidget* aParent)
    : QWidget(aParent), FModel(aModel) {
  // The selector and the search button sit above FFrames, an initially empty layout that receives
  // one settings widget per offered terminal class. Reload at the end fills both from the model as
  // it is at that moment.
  setObjectName("CommunicationTerminalSettingsFrame");
  FCombo = Named(new QComboBox, "CommunicationTerminalComboBox");
  FCombo->setToolTip(QStr(LoadResString(rsTerminalHint)));
  auto* find = Named(new QToolButton, "FindDevicesSpeedButton");
  find->setToolTip(QStr(LoadResString(rsTerminalFindDevices)));
  find->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  auto* row = new QHBoxLayout;
  row->addWidget(FCombo, 1);
  row->addWidget(find);
  auto* form = new QFormLayout;
  form->addRow(Label("CommunicationTerminalLabel", FCombo), row);
  FFrames = new QVBoxLayout;
  FFrames->setContentsMargins(0, 0, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(form);
  layout->addLayout(FFrames);
  // currentIndexChanged is emitted for changes made by code as well as by the user, which is why
  // the methods below block the combo's signals while they write to it.
  connect(FCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
    FModel.Select(index);
    Refresh();
    if (OnChanged) OnChanged();
  });
  connect(find, &QToolButton::clicked, this, [this] {
    Guarded([this] { FModel.FindDevices(); });
    Refresh();
    if (OnChanged) OnChanged();
  });
  Reload();
}

void TCommunicationTerminalSettingsFrame::Reload() {
  {
    // Without the blocker, clear would send index -1 to FModel.Select and the first added item
    // would send 0, overwriting the selection before it is read for setCurrentIndex.
    const QSignalBlocker blocker(FCombo);
    FCombo->clear();
    for (TCommunicationTerminalClass c : FModel.Offered()) FCombo->addItem(QStr(c->CommunicationTerminalName()));
    FCombo->setCurrentIndex(FModel.SelectedIndex());
  }
  // The widgets must exist before Refresh, which decides which of them is shown; new ones start
  // hidden.
  RebuildFrameWidgets();
  Refresh();
}

void TCommunicationTerminalSettingsFrame::RebuildFrameWidgets() {
  // Only when the host made new frame models: a widget keeps its model.
  std::vector<TFrameWidget> wanted;
  for (TCommunicationTerminalClass c : FModel.Offered())
    if (ICommunicationTerminalSettingsFrame* frame = FModel.FrameOf(c)) wanted.push_back({c, frame, nullptr});
  // Class and frame model are compared pairwise and in order. If all match, the present widgets
  // stay, along with what they display; a changed order alone is enough to rebuild them.
  bool same = wanted.size() == FFrameWidgets.size();
  for (std::size_t i = 0; same && i < wanted.size(); ++i)
    same = wanted[i].Class == FFrameWidgets[i].Class && wanted[i].Frame == FFrameWidgets[i].Frame;
  if (same) return;
  // Deleting a widget also removes it from its parent and from the FFrames layout, so no empty row
  // stays behind.
  for (TFrameWidget& old : FFrameWidgets) delete old.Widget;
  FFrameWidgets.clear();
  for (TFrameWidget& entry : wanted) {
    entry.Widget = CreateCommunicationTerminalSettingsFrameWidget(entry.Class, *entry.Frame, this);
    if (entry.Widget == nullptr) continue;
    entry.Widget->setObjectName("");
    entry.Widget->hide();
    FFrames->addWidget(entry.Widget);
    entry.Widget->OnChanged = [this] {
      Refresh();
      if (OnChanged) OnChanged();
    };
    FFrameWidgets.push_back(entry);
  }
  // Tab goes from the selector into the frames, before the dialog's buttons.
  QWidget* previous = findChild<QToolButton*>("FindDevicesSpeedButton");
  // ChainAfter's result becomes the starting point for the next frame, linking the frames one
  // behind another. Hidden widgets are passed over by the Tab key, so only the shown frame takes
  // part.
  for (const TFrameWidget& entry : FFrameWidgets) previous = ChainAfter(previous, entry.Widget);
}

void TCommunicationTerminalSettingsFrame::Refresh() {
  // Brings the combo in line when the model's selection differs, with signals blocked so that the
  // copy is not treated as a choice by the user.
  if (FCombo->currentIndex() != FModel.SelectedIndex()) {
    const QSignalBlocker blocker(FCombo);
    FCombo->setCurrentIndex(FModel.SelectedIndex());
  }
  TViewState state = FModel.ViewState();
  // The combo's items and index are maintained here and in Reload, so its entry is taken out
  // before the rest is applied.
  state.erase("CommunicationTerminalComboBox");
  ApplyViewState(this, state);
  ICommunicationTerminalSettingsFrame* shown = FModel.VisibleCommunicationTerminalSettingsFrame();
  for (const TFrameWidget& entry : FFrameWidgets) {
    // The shown frame is refreshed before it becomes visible, so it does not appear with old
    // values. When the model has no visible frame, shown is null and matches no entry, since only
    // non-null frames are stored, and all widgets are hidden.
    if (entry.Frame == shown) entry.Widget->Refresh();
    entry.Widget->setVisible(entry.Frame == shown);
  }
}

TCommunicationTerminalSettingsForm::TCommunicationTerminalSettingsForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName("CommunicationTerminalSettingsForm");
  setWindowTitle(QStr(LoadResString(rsTerminalFormCaption)));
  setMinimumSize(380, 460);
  FFrame = new TCommunicationTerminalSettingsFrame(FModel, this);
  FButtons = OkCancelButtons(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FFrame);
  layout->addStretch();
  layout->addWidget(FButtons);
  FFrame->OnChanged = [this] { Refresh(); };
  Refresh();
}

void TCommunicationTerminalSettingsForm::Refresh() {
  // Runs before the frame and the OK button are updated, so both reflect what it changes in the
  // model.
  FModel.OnIdle();
  FFrame->Refresh();
  FButtons->button(QDialogButtonBox::Ok)->setEnabled(FModel.Valid());
}

// aTerminal is replaced only after OK; on cancel the caller's pointer is left as it was. The
// helper is handed over as a plain pointer and must stay alive until the function returns.
bool ShowCommunicationTerminalSettingsForm(ICommunicationTerminalPtr& aTerminal,
                                           const std::vector<TCommunicationTerminalClass>& aAllowed,
                                           ICommunicationTerminalSettingsFrameHelper* aHelper, bool aStayOnTop,
                                           QWidget* aParent) {
  TCommunicationTerminalSettingsForm form(aParent);
  // Set before exec, because changing window flags on a visible window hides it.
  if (aStayOnTop) form.setWindowFlag(Qt::WindowStaysOnTopHint);
  form.Model().AssignHelper(aHelper);
  form.Model().AdjustAvailableCommunicationTerminals(aAllowed);
  // A null terminal gives null here, and the model then keeps its initial choice among the allowed
  // classes.
  if (const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(aTerminal.get())) {
    form.Model().ApplyRestrictions(*terminal);
    form.Model().GetSettings(*terminal);
  }
  // The constructor filled the combo before the allowed classes were set, so the items and frame
  // widgets are built again from the adjusted model.
  form.Frame().Reload();
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  aTerminal = form.Model().SetSettings();
  return true;
}

}  // namespace mrl::configui
