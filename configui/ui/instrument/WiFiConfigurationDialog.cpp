/*
 * Edits a Wi-Fi configuration through a form model: the connected fields pass their edits to
 * FModel, and Refresh applies the model's view state to the controls. EditWiFiConfiguration drives
 * the whole path: load the record into the model, refresh, run the dialog, take over the two
 * periods, then store into the record. The periods need that extra step because their handlers run
 * only when an edit is finished.
 */
#include "configui/ui/instrument/WiFiConfigurationDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "configui/ui/device/FormBinding.h"
#include "widgets/FormKit.h"
#include "widgets/DecimalSpinBox.h"

namespace mrl::configui {

namespace {

template <class W>
W* Named(W* aWidget, const char* aName) {
  aWidget->setObjectName(aName);
  return aWidget;
}

QTimeEdit* PeriodEdit(const char* aName, const TResourceString& aHint) {
  auto* edit = Named(new QTimeEdit, aName);
  edit->setDisplayFormat("HH:mm:ss");
  // addSecs wraps at midnight, so the maximal period must stay below 86400 seconds; 86400 itself
  // would give 00:00:00 as the maximum.
  edit->setMaximumTime(QTime(0, 0).addSecs(TWiFiConfigurationModel::kMaximalPeriod));
  edit->setToolTip(ui::Q(aHint));
  return edit;
}

// A period is entered as a time of day and kept as seconds since midnight: 01:30:05 gives 5405.
int Seconds(const QTimeEdit* aEdit) { return aEdit->time().msecsSinceStartOfDay() / 1000; }

}  // namespace

TWiFiConfigurationDialog::TWiFiConfigurationDialog(QWidget* aParent) : QDialog(aParent) {
  setObjectName("WiFiConfigurationForm");
  setWindowTitle(ui::Q(rsWiFiFormCaption));
  setMinimumSize(300, 380);
  resize(320, 380);

  auto* accessPoint = Named(new QLineEdit, "AccessPointEdit");
  accessPoint->setMaxLength(TWiFiConfigurationModel::kTextLength);
  accessPoint->setToolTip(ui::Q(rsWiFiAccessPointHint));
  auto* password = ui::PasswordEdit(this, "PasswordEdit", ui::Q(rsWiFiPasswordHint));
  password->setMaxLength(TWiFiConfigurationModel::kTextLength);
  password->setToolTip(ui::Q(rsWiFiPasswordHint));
  auto* server = Named(new QLineEdit, "ServerEdit");
  server->setMaxLength(TWiFiConfigurationModel::kServerLength);
  // Limits the characters to digits and dots and also accepts an empty field. It does not check
  // that the text forms an address.
  server->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), server));
  server->setToolTip(ui::Q(rsWiFiServerHint));
  auto* port = Named(new TIntegerSpinBox, "PortSpinBox");
  port->setRange(1, 65535);
  // EditWiFiConfiguration finds both period edits by these object names and uses the result
  // unchecked, so the names must match in both places.
  auto* record = PeriodEdit("StatisticPeriodTimeEdit", rsWiFiStatisticPeriodHint);
  auto* send = PeriodEdit("SendPeriodTimeEdit", rsWiFiSendPeriodHint);
  auto* active = Named(new QCheckBox, "WiFiActiveCheckBox");

  auto* layout = new QVBoxLayout(this);
  auto row = [&](const char* aLabel, QWidget* aEdit) {
    auto* label = Named(new QLabel, aLabel);
    label->setBuddy(aEdit);
    layout->addWidget(label);
    layout->addWidget(aEdit);
  };
  row("AccessPointLabel", accessPoint);
  row("PasswordLabel", password);
  row("ServerLabel", server);
  row("PortLabel", port);
  row("StatisticPeriodLabel", record);
  row("SendPeriodLabel", send);
  layout->addWidget(active);
  layout->addStretch();
  // OK above Cancel, both across the form.
  auto* ok = Named(new QPushButton, "OKButton");
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton, "CancelButton");
  layout->addWidget(ok);
  layout->addWidget(cancel);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // textEdited is emitted for the user's typing only, so text set by code does not come back
  // through this handler.
  connect(accessPoint, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.SetAccessPoint(ui::S(t));
    Refresh();
  });
  connect(password, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.SetPassword(ui::S(t));
    Refresh();
  });
  connect(server, &QLineEdit::textChanged, this, [this](const QString& t) {
    FModel.SetServer(ui::S(t));
    Refresh();
  });
  // editingFinished comes on Enter or when the focus leaves, so the model lags behind while a
  // period is being typed.
  connect(record, &QTimeEdit::editingFinished, this, [this, record] {
    FModel.SetStatisticPeriod(Seconds(record));
    Refresh();
  });
  connect(send, &QTimeEdit::editingFinished, this, [this, send] {
    FModel.SetSendPeriod(Seconds(send));
    Refresh();
  });
  connect(active, &QCheckBox::toggled, this, [this](bool aOn) {
    FModel.SetActive(aOn);
    Refresh();
  });
  Refresh();
}

void TWiFiConfigurationDialog::Refresh() { ApplyViewState(this, FModel.ViewState()); }

bool EditWiFiConfiguration(TWiFiConfiguration& aConfiguration, QWidget* aParent) {
  TWiFiConfigurationDialog dialog(aParent);
  // The constructor has already applied the view state of a fresh model, so loading has to be
  // followed by another Refresh.
  dialog.Model().Load(aConfiguration);
  dialog.Refresh();
  if (dialog.exec() != QDialog::Accepted) return false;
  // The periods a time edit still holds unfinished count too.
  dialog.Model().SetStatisticPeriod(dialog.findChild<QTimeEdit*>("StatisticPeriodTimeEdit")->time().msecsSinceStartOfDay() / 1000);
  dialog.Model().SetSendPeriod(dialog.findChild<QTimeEdit*>("SendPeriodTimeEdit")->time().msecsSinceStartOfDay() / 1000);
  // Store works on a copy made from the caller's record. Fields it does not touch keep their
  // values, and the record stays as it was if Store throws.
  TWiFiConfiguration edited = aConfiguration;
  dialog.Model().Store(edited);
  aConfiguration = edited;
  return true;
}

}  // namespace mrl::configui
