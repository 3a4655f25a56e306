/*
 * Shows the state of the OPC components and lets the user edit the COM interface switches and the
 * OPC UA endpoint's settings in a modal dialog. EditOPCServerSettings fills a model and hands it
 * to the form, whose constructor builds the widgets and copies the model's values into them.
 * RefreshControls then derives status texts, colours and enabled states from the model, and the OK
 * button's state from the UA controls. After OK, CheckedSettings and CheckedUaSettings read the
 * widgets back into the caller's structures; after a cancel these stay as they were.
 */
#include "opcserver/ui/OPCServerSettingsForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "opcserver/OPCRegistration.h"
#include "widgets/FormKit.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"

namespace mrl::opc {

using ui::Q;

namespace {

// The parent widget owns the result, as with Button and Check below, so the form's plain pointers
// need no delete.
QLabel* Label(QWidget* aParent, const char* aName, const QString& aText) {
  auto* label = new QLabel(aText, aParent);
  label->setObjectName(aName);
  return label;
}

QPushButton* Button(QWidget* aParent, const char* aName, const TResourceString& aText) {
  auto* button = new QPushButton(Q(aText), aParent);
  button->setObjectName(aName);
  return button;
}

QCheckBox* Check(QWidget* aParent, const char* aName, const QString& aText) {
  auto* box = new QCheckBox(aText, aParent);
  box->setObjectName(aName);
  return box;
}

// Zero means no colour of its own: the style sheet is cleared and the label returns to the
// inherited look. Otherwise the low 24 bits become six padded hex digits, so 0x0000FF gives
// "color: #0000ff;". Black therefore needs a bit set above them, such as 0xFF000000, which is
// masked to 000000.
void Paint(QLabel* aLabel, uint32_t aColor) {
  if (aColor == 0) {
    aLabel->setStyleSheet(QString());
    return;
  }
  aLabel->setStyleSheet(QStringLiteral("color: #%1;").arg(aColor & 0xFFFFFF, 6, 16, QLatin1Char('0')));
}

}  // namespace

TOPCServerSettingsForm::TOPCServerSettingsForm(QWidget* aParent, const TOPCServerSettingsFormModel& aModel)
    : QDialog(aParent), Model(aModel) {
  setObjectName("OPCServerSettingsForm");
  setWindowTitle(Q(rsOPCServerSettingsCaption));
  auto* layout = new QVBoxLayout(this);

  OPCCOMControlGroupBox = new QGroupBox(Q(rsOPCStatusGroup), this);
  OPCCOMControlGroupBox->setObjectName("OPCCOMControlGroupBox");
  auto* status = new QGridLayout(OPCCOMControlGroupBox);
  OPCRedistributableInstalledLabel =
      Label(OPCCOMControlGroupBox, "OPCRedistributableInstalledLabel", Q(rsOPCRedistributableInstalledLabel) + ":");
  OPCRedistributableStatusLabel = Label(OPCCOMControlGroupBox, "OPCRedistributableStatusLabel", {});
  MRLOPCServerRegisteredLabel =
      Label(OPCCOMControlGroupBox, "MRLOPCServerRegisteredLabel", Q(rsOPCServerRegisteredLabel) + ":");
  MRLOPCServerStatusLabel = Label(OPCCOMControlGroupBox, "MRLOPCServerStatusLabel", {});
  // RefreshControls sets these two texts from the model at run time, so they are kept out of the
  // automatic translation.
  for (QLabel* l : {OPCRedistributableStatusLabel, MRLOPCServerStatusLabel}) SetAutoTranslate(l, false);
  status->addWidget(OPCRedistributableInstalledLabel, 0, 0);
  status->addWidget(OPCRedistributableStatusLabel, 0, 1);
  status->addWidget(MRLOPCServerRegisteredLabel, 1, 0);
  status->addWidget(MRLOPCServerStatusLabel, 1, 1);
  status->setColumnStretch(1, 1);
  RegisterApplicationMRLOPCServerButton =
      Button(OPCCOMControlGroupBox, "RegisterApplicationMRLOPCServerButton", rsOPCRegisterApplication);
  RegisterServiceMRLOPCServerButton =
      Button(OPCCOMControlGroupBox, "RegisterServiceMRLOPCServerButton", rsOPCRegisterService);
  UnregisterMRLOPCServerButton = Button(OPCCOMControlGroupBox, "UnregisterMRLOPCServerButton", rsOPCUnregister);
  status->addWidget(RegisterApplicationMRLOPCServerButton, 2, 0, 1, 2);
  status->addWidget(RegisterServiceMRLOPCServerButton, 3, 0, 1, 2);
  status->addWidget(UnregisterMRLOPCServerButton, 4, 0, 1, 2);
  layout->addWidget(OPCCOMControlGroupBox);

  OPCCOMSettingsGroupBox = new QGroupBox(Q(rsOPCInterfacesGroup), this);
  OPCCOMSettingsGroupBox->setObjectName("OPCCOMSettingsGroupBox");
  auto* switches = new QVBoxLayout(OPCCOMSettingsGroupBox);
  DA2ActiveCheckBox = Check(OPCCOMSettingsGroupBox, "DA2ActiveCheckBox", "Data Access 2.05a");
  HDAActiveCheckBox = Check(OPCCOMSettingsGroupBox, "HDAActiveCheckBox", "Historical Data Access 1.20");
  AEActiveCheckBox = Check(OPCCOMSettingsGroupBox, "AEActiveCheckBox", "Alarms and Events 1.10");
  // The English text holds a "&" of its own, not a mnemonic.
  SPActiveCheckBox =
      Check(OPCCOMSettingsGroupBox, "SPActiveCheckBox", Q(rsOPCPrivateSecurity).replace("&", "&&"));
  for (QCheckBox* box : {DA2ActiveCheckBox, HDAActiveCheckBox, AEActiveCheckBox, SPActiveCheckBox})
    switches->addWidget(box);
  layout->addWidget(OPCCOMSettingsGroupBox);

  OPCUAGroupBox = new QGroupBox(Q(rsOPCUaGroup), this);
  OPCUAGroupBox->setObjectName("OPCUAGroupBox");
  auto* ua = new QGridLayout(OPCUAGroupBox);
  UaActiveCheckBox = Check(OPCUAGroupBox, "UaActiveCheckBox", Q(rsOPCUaActive));
  UaPortLabel = Label(OPCUAGroupBox, "UaPortLabel", Q(rsOPCUaPort) + ":");
  UaPortSpinBox = new QSpinBox(OPCUAGroupBox);
  UaPortSpinBox->setObjectName("UaPortSpinBox");
  // The range of uint16_t, so the cast in CheckedUaSettings loses nothing. Zero can be entered
  // too.
  UaPortSpinBox->setRange(0, 65535);
  UaSecurityModesLabel = Label(OPCUAGroupBox, "UaSecurityModesLabel", Q(rsOPCUaSecurityModes) + ":");
  // The modes' own names, as clients show them.
  UaNoneCheckBox = Check(OPCUAGroupBox, "UaNoneCheckBox", "None");
  UaSignCheckBox = Check(OPCUAGroupBox, "UaSignCheckBox", "Sign (Basic256Sha256)");
  UaSignAndEncryptCheckBox = Check(OPCUAGroupBox, "UaSignAndEncryptCheckBox", "SignAndEncrypt (Basic256Sha256)");
  for (QCheckBox* box : {UaNoneCheckBox, UaSignCheckBox, UaSignAndEncryptCheckBox}) SetAutoTranslate(box, false);
  UaAllowAnonymousCheckBox = Check(OPCUAGroupBox, "UaAllowAnonymousCheckBox", Q(rsOPCUaAllowAnonymous));
  ua->addWidget(UaActiveCheckBox, 0, 0, 1, 2);
  ua->addWidget(UaPortLabel, 1, 0);
  ua->addWidget(UaPortSpinBox, 1, 1, Qt::AlignLeft);
  // Aligned to the top, the label stands beside the first of the three mode boxes instead of at
  // their middle.
  ua->addWidget(UaSecurityModesLabel, 2, 0, Qt::AlignTop);
  // Made without a parent: addLayout below gives it to the grid. The boxes themselves remain
  // children of OPCUAGroupBox.
  auto* modes = new QVBoxLayout;
  for (QCheckBox* box : {UaNoneCheckBox, UaSignCheckBox, UaSignAndEncryptCheckBox}) modes->addWidget(box);
  ua->addLayout(modes, 2, 1);
  ua->addWidget(UaAllowAnonymousCheckBox, 3, 0, 1, 2);
  ua->setColumnStretch(1, 1);
  layout->addWidget(OPCUAGroupBox);
  layout->addStretch(1);

  // Sets OKButton and CancelButton, so it has to run before the lines that use them.
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  CancelButton->setText(Q(rsCancelButton));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // Registration with the system does not exist on this platform; the
  // buttons are disabled unless OPC components are found, and say so then.
  for (QPushButton* b :
       {RegisterApplicationMRLOPCServerButton, RegisterServiceMRLOPCServerButton, UnregisterMRLOPCServerButton})
    connect(b, &QPushButton::clicked, this, [this] {
      QMessageBox::information(this, windowTitle(), Q(rsOPCRegistrationNotAvailable));
    });

  DA2ActiveCheckBox->setChecked(Model.Settings.DA2Active);
  HDAActiveCheckBox->setChecked(Model.Settings.HDAActive);
  AEActiveCheckBox->setChecked(Model.Settings.AEActive);
  SPActiveCheckBox->setChecked(Model.Settings.SPActive);
  UaActiveCheckBox->setChecked(Model.Ua.Active);
  UaPortSpinBox->setValue(Model.Ua.Port);
  // SecurityModes is a bit mask and each box shows one bit: umSign | umSignAndEncrypt checks the
  // second and third box and leaves None clear.
  UaNoneCheckBox->setChecked((Model.Ua.SecurityModes & ua::umNone) != 0);
  UaSignCheckBox->setChecked((Model.Ua.SecurityModes & ua::umSign) != 0);
  UaSignAndEncryptCheckBox->setChecked((Model.Ua.SecurityModes & ua::umSignAndEncrypt) != 0);
  UaAllowAnonymousCheckBox->setChecked(Model.Ua.AllowAnonymous);
  // Connected after the initial values are set, so that filling the boxes does not run
  // RefreshControls each time. From here on, a toggled mode decides anew whether OK is enabled.
  for (QCheckBox* box : {UaNoneCheckBox, UaSignCheckBox, UaSignAndEncryptCheckBox})
    connect(box, &QCheckBox::toggled, this, [this] { RefreshControls(); });
  // Runs once all widgets exist, and before RefreshControls, which puts the status texts in last.
  TranslateUI(this, "TOPCServerSettingsForm");
  RefreshControls();
}

// Computes everything afresh from Model and the current boxes and keeps no state between calls, so
// it can be repeated after a change. The widgets must all exist by the first call.
void TOPCServerSettingsForm::RefreshControls() {
  OPCRedistributableStatusLabel->setText(Q(Model.RedistributableStatusText()));
  Paint(OPCRedistributableStatusLabel, Model.RedistributableStatusColor());
  MRLOPCServerStatusLabel->setText(Q(Model.ServerStatusText()));
  Paint(MRLOPCServerStatusLabel, Model.ServerStatusColor());
  MRLOPCServerRegisteredLabel->setEnabled(Model.ServerStatusEnabled());
  MRLOPCServerStatusLabel->setEnabled(Model.ServerStatusEnabled());
  RegisterApplicationMRLOPCServerButton->setEnabled(Model.RegisterApplicationEnabled());
  RegisterServiceMRLOPCServerButton->setEnabled(Model.RegisterServiceEnabled());
  UnregisterMRLOPCServerButton->setEnabled(Model.UnregisterEnabled());
  // Only the COM switches follow SwitchesEnabled; the UA controls stay editable whatever the model
  // detected.
  for (QCheckBox* box : {DA2ActiveCheckBox, HDAActiveCheckBox, AEActiveCheckBox, SPActiveCheckBox})
    box->setEnabled(Model.SwitchesEnabled());
  // Judges what the controls show now, not Model.Ua, which still holds the values the dialog
  // opened with.
  OKButton->setEnabled(TOPCServerSettingsFormModel::UaSettingsValid(CheckedUaSettings()));
}

// The values are matched to the structure's fields by position. All are bools, so a changed field
// order would swap switches without a compile error.
TOPCServerSettings TOPCServerSettingsForm::CheckedSettings() const {
  return {DA2ActiveCheckBox->isChecked(), HDAActiveCheckBox->isChecked(), AEActiveCheckBox->isChecked(),
          SPActiveCheckBox->isChecked()};
}

// Starts from a default TUaSettings, not from Model.Ua. A field added to that structure needs a
// line here and one in the constructor to survive the dialog.
ua::TUaSettings TOPCServerSettingsForm::CheckedUaSettings() const {
  ua::TUaSettings s;
  s.Active = UaActiveCheckBox->isChecked();
  s.Port = static_cast<uint16_t>(UaPortSpinBox->value());
  // None has a bit of its own: None alone gives umNone, while no box checked gives 0, which the
  // constructor would show as three clear boxes.
  s.SecurityModes = (UaNoneCheckBox->isChecked() ? ua::umNone : 0) | (UaSignCheckBox->isChecked() ? ua::umSign : 0) |
                    (UaSignAndEncryptCheckBox->isChecked() ? ua::umSignAndEncrypt : 0);
  s.AllowAnonymous = UaAllowAnonymousCheckBox->isChecked();
  return s;
}

// Both structures are input and output, written only when the dialog is accepted. Storing or
// applying the new values is left to the caller, told by a result of true.
bool EditOPCServerSettings(QWidget* aParent, TOPCServerSettings& aSettings, ua::TUaSettings& aUa) {
  TOPCServerSettingsFormModel model;
  // Has to precede the form, whose constructor already reads the status texts and enabled states
  // from the model.
  model.DetectState();
  model.Settings = aSettings;
  model.Ua = aUa;
  TOPCServerSettingsForm form(aParent, model);
  if (form.exec() != QDialog::Accepted) return false;
  aSettings = form.CheckedSettings();
  aUa = form.CheckedUaSettings();
  return true;
}

// Edits the object that ua::UaSettings() refers to in place, so accepted UA changes are in it on
// return, while the COM switches go to aSettings.
bool EditOPCServerSettings(QWidget* aParent, TOPCServerSettings& aSettings) {
  return EditOPCServerSettings(aParent, aSettings, ua::UaSettings());
}

}  // namespace mrl::opc
