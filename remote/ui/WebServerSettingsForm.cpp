/*
 * Shows the web server's port and active flag for editing and keeps the edited values in Model
 * until the dialog is accepted. Widget signals write into Model first, and the enabled states and
 * the colour of the port text are then derived from it. EditWebServerSettings loads the model,
 * runs the dialog and stores the model only on acceptance, so a cancelled dialog changes nothing
 * in the server.
 */
#include "remote/ui/WebServerSettingsForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/FormKit.h"
#include "remote/ui/RemoteForms.h"
#include "remote/web/WebServer.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;

TWebServerSettingsForm::TWebServerSettingsForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName("WebServerSettingsForm");
  setWindowTitle(Q(rsWebServerSettingsCaption));
  auto* layout = new QVBoxLayout(this);
  ActiveCheckBox = new QCheckBox(Q(rsWebServerSettingsActive), this);
  ActiveCheckBox->setObjectName("ActiveCheckBox");
  layout->addWidget(ActiveCheckBox);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  PortLabel = new QLabel(Q(rsWebServerSettingsPort), this);
  PortLabel->setObjectName("PortLabel");
  PortSpinBox = new QLineEdit(this);
  PortSpinBox->setObjectName("PortSpinBox");
  // Five characters are enough for the highest port number, 65535.
  PortSpinBox->setMaxLength(5);
  PortLabel->setBuddy(PortSpinBox);
  form->addRow(PortLabel, PortSpinBox);
  layout->addLayout(form);
  layout->addStretch(1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  CancelButton->setText(Q(rsCancelButton));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(ActiveCheckBox, &QCheckBox::toggled, this, [this](bool aOn) {
    Model.Active = aOn;
    UpdateEnabled();
  });
  connect(PortSpinBox, &QLineEdit::textChanged, this, [this](const QString& aText) {
    Model.PortText = ui::S(aText);
    PortSpinBoxChangeTracking();
    UpdateEnabled();
  });
  resize(360, 420);
  setMinimumSize(360, 200);
  // No signal has fired yet, so the first enabled states are taken from the default model here.
  UpdateEnabled();
  ui::AddMnemonics(this);
}

// Qt emits toggled and textChanged only on a real change. When the loaded values equal those
// already shown, no handler runs, so the colour and the enabled states are refreshed explicitly at
// the end.
void TWebServerSettingsForm::LoadSettings(const TWebServer& aServer) {
  Model.Load(aServer);
  ActiveCheckBox->setChecked(Model.Active);
  PortSpinBox->setText(Q(Model.PortText));
  PortSpinBoxChangeTracking();
  UpdateEnabled();
}

void TWebServerSettingsForm::PortSpinBoxChangeTracking() {
  // Both colours are set explicitly, so red text turns black again once the port becomes valid.
  PortSpinBox->setStyleSheet(Model.PortValid() ? "color: #000000;" : "color: #FF0000;");
}

void TWebServerSettingsForm::UpdateEnabled() {
  PortLabel->setEnabled(Model.PortEnabled());
  PortSpinBox->setEnabled(Model.PortEnabled());
  OKButton->setEnabled(Model.CanAccept());
}

bool EditWebServerSettings(QWidget* aParent, TWebServer& aServer) {
  TWebServerSettingsForm form(aParent);
  form.LoadSettings(aServer);
  if (form.exec() != QDialog::Accepted) return false;
  form.SaveSettings(aServer);
  return true;
}

}  // namespace mrl
