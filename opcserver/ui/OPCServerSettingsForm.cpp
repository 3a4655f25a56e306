#include "opcserver/ui/OPCServerSettingsForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "opcserver/OPCRegistration.h"
#include "widgets/FormKit.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"

namespace mrl::opc {

using ui::Q;

namespace {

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
  layout->addStretch(1);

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
  TranslateUI(this, "TOPCServerSettingsForm");
  RefreshControls();
}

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
  for (QCheckBox* box : {DA2ActiveCheckBox, HDAActiveCheckBox, AEActiveCheckBox, SPActiveCheckBox})
    box->setEnabled(Model.SwitchesEnabled());
}

TOPCServerSettings TOPCServerSettingsForm::CheckedSettings() const {
  return {DA2ActiveCheckBox->isChecked(), HDAActiveCheckBox->isChecked(), AEActiveCheckBox->isChecked(),
          SPActiveCheckBox->isChecked()};
}

bool EditOPCServerSettings(QWidget* aParent, TOPCServerSettings& aSettings) {
  TOPCServerSettingsFormModel model;
  model.DetectState();
  model.Settings = aSettings;
  TOPCServerSettingsForm form(aParent, model);
  if (form.exec() != QDialog::Accepted) return false;
  aSettings = form.CheckedSettings();
  return true;
}

}  // namespace mrl::opc
