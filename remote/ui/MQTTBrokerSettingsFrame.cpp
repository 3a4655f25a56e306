/*
 * Edits the connection settings of an MQTT broker, tries them out on request and, through a small
 * dialog, writes them to an exporter. The frame holds the values in its widgets alone: GetSettings
 * fills them and SetSettings reads them back into a fresh structure. The connection test reads the
 * same widgets, so it tries what is typed now, saved or not. Its messages pass from the client's
 * callback through the main thread's queue into a log window.
 */
#include "remote/ui/MQTTBrokerSettingsFrame.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>
#include <mutex>

#include "platform/MainThread.h"
#include "remote/mqtt/MqttClient.h"
#include "remote/mqtt/MqttExporter.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/FormKit.h"
#include "remote/ui/RemoteForms.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;
using ui::S;

TMQTTBrokerSettingsFrame::TMQTTBrokerSettingsFrame(QWidget* aParent) : QWidget(aParent) {
  setObjectName("MQTTBrokerSettingsFrame");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  HostLabel = new QLabel(Q(rsMQTTBrokerHost), this);
  HostLabel->setObjectName("HostLabel");
  HostEdit = new QLineEdit(this);
  HostEdit->setObjectName("HostEdit");
  HostEdit->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhUrlCharactersOnly);
  PortLabel = new QLabel(Q(rsMQTTBrokerPort), this);
  PortLabel->setObjectName("PortLabel");
  PortSpinBox = new TIntegerSpinBox(this);
  PortSpinBox->setObjectName("PortSpinBox");
  PortSpinBox->setRange(1, 65535);
  PortSpinBox->setValue(1883);
  UseSSLCheckBox = new QCheckBox(Q(rsMQTTBrokerUseSSL), this);
  UseSSLCheckBox->setObjectName("UseSSLCheckBox");
  UsernameLabel = new QLabel(Q(rsMQTTBrokerUsername), this);
  UsernameLabel->setObjectName("UsernameLabel");
  UsernameEdit = new QLineEdit(this);
  UsernameEdit->setObjectName("UsernameEdit");
  PasswordLabel = new QLabel(Q(rsMQTTBrokerPassword), this);
  PasswordLabel->setObjectName("PasswordLabel");
  PasswordEdit = ui::PasswordEdit(this, "PasswordEdit", Q(rsShowPassword));
  ConnectToBrokerButton = new QPushButton(Q(rsMQTTBrokerTestConnection), this);
  ConnectToBrokerButton->setObjectName("ConnectToBrokerButton");
  HostLabel->setBuddy(HostEdit);
  PortLabel->setBuddy(PortSpinBox);
  UsernameLabel->setBuddy(UsernameEdit);
  PasswordLabel->setBuddy(PasswordEdit);
  // row advances with the last widget of each line, so a label and its field share one number. It
  // ends at 6, one past the button's row, and that empty row takes the spare height.
  int row = 0;
  grid->addWidget(HostLabel, row, 0);
  grid->addWidget(HostEdit, row++, 1);
  grid->addWidget(PortLabel, row, 0);
  grid->addWidget(PortSpinBox, row++, 1);
  grid->addWidget(UseSSLCheckBox, row++, 1);
  grid->addWidget(UsernameLabel, row, 0);
  grid->addWidget(UsernameEdit, row++, 1);
  grid->addWidget(PasswordLabel, row, 0);
  grid->addWidget(PasswordEdit, row++, 1);
  grid->addWidget(ConnectToBrokerButton, row++, 1, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(row, 1);
  connect(ConnectToBrokerButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { ConnectToBrokerButtonClick(); }); });
}

// Despite the name, data flows into the widgets. The spin box limits the port to its range, so a
// stored 0 is shown, and later read back, as 1.
void TMQTTBrokerSettingsFrame::GetSettings(const TMQTTBrokerSettings& aSettings) {
  HostEdit->setText(Q(aSettings.Host));
  PortSpinBox->setValue(aSettings.Port);
  UseSSLCheckBox->setChecked(aSettings.UseSSL);
  UsernameEdit->setText(Q(aSettings.Username));
  PasswordEdit->setText(Q(aSettings.Password));
}

// Has no effect on the exporter or the frame, which lets the connection test use it freely before
// anything is confirmed.
TMQTTBrokerSettings TMQTTBrokerSettingsFrame::SetSettings() const {
  TMQTTBrokerSettings settings;
  settings.Host = S(HostEdit->text());
  settings.Port = ClampBrokerPort(PortSpinBox->value());
  settings.UseSSL = UseSSLCheckBox->isChecked();
  settings.Username = S(UsernameEdit->text());
  settings.Password = S(PasswordEdit->text());
  return settings;
}

namespace {

// Where the client's lines go: the open log window, or nowhere once it has
// closed (a line queued before that is dropped).
struct TLogSink {
  // QPointer becomes null when the memo is destroyed. It has to be tested on the main thread,
  // where the memo is destroyed, and not when the line is produced.
  QPointer<QPlainTextEdit> Memo;
};

}  // namespace

void TMQTTBrokerSettingsFrame::ConnectToBrokerButtonClick() {
  const TMQTTBrokerSettings s = SetSettings();
  auto client = std::make_shared<TMQTTClient>(true, s.Host, s.Port, s.UseSSL, s.Username, s.Password, true, nullptr);
  TMemoForm log(LoadResString(rsMQTTBrokerConnectionLog), "", true);
  // Qt::Dialog keeps the log a window of its own; setParent without flags would embed it in the
  // parent window as a child widget.
  log.setParent(window(), Qt::Dialog);
  log.setWindowTitle(Q(rsMQTTBrokerConnectionLog));
  // Shared with the queued lambdas, which may run after this function has returned and must then
  // find a valid sink with an empty Memo.
  auto sink = std::make_shared<TLogSink>();
  sink->Memo = log.Memo;
  client->SetOnDiagnostic([sink](const std::string& aText, TMQTTDiagnosticLevel) {
    // The time is taken when the message arrives, not when the main thread gets round to showing
    // it.
    const std::string line = "[" + S(QDateTime::currentDateTime().toString("dd.MM.yyyy HH:mm:ss")) + "] " + aText;
    Queue([sink, line] {
      if (sink->Memo) sink->Memo->appendPlainText(Q(line));
    });
  });
  // Stops new lines as soon as the window closes. The lambda holds its own reference to the
  // client, which lasts as long as log does.
  log.OnClose = [client](TMemoForm*) { client->SetOnDiagnostic(nullptr); };
  // Started after the callback is set, so the first connection messages are not missed.
  client->StartInTestMode();
  // Has to come before exec(), which blocks until the log is closed.
  if (OnLogShown) OnLogShown(&log);
  log.exec();
  client->SetOnDiagnostic(nullptr);
  client.reset();  // terminates and joins the thread; a connected client says DISCONNECT
}

TMQTTExporterSettingsForm::TMQTTExporterSettingsForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName("MQTTExporterSettingsForm");
  setWindowTitle(Q(rsMQTTExporterSettingsCaption));
  auto* layout = new QVBoxLayout(this);
  MQTTBrokerSettingsFrame = new TMQTTBrokerSettingsFrame(this);
  layout->addWidget(MQTTBrokerSettingsFrame, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  CancelButton->setText(Q(rsCancelButton));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  setMinimumSize(360, 320);
  resize(360, 343);
  ui::AddMnemonics(this);
}

// The exporter is read once before the dialog opens and written once after OK, so a cancelled
// dialog leaves it unchanged.
bool EditMQTTExporterSettings(QWidget* aParent, TMQTTExporter& aExporter) {
  TMQTTExporterSettingsForm form(aParent);
  form.MQTTBrokerSettingsFrame->GetSettings(ReadExporterSettings(aExporter));
  if (form.exec() != QDialog::Accepted) return false;
  WriteExporterSettings(aExporter, form.MQTTBrokerSettingsFrame->SetSettings());
  return true;
}

}  // namespace mrl
