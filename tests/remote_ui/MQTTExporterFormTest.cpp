// Does the export dialog propose no broker, keep what is stored, mask the password, leave the exporter alone on Cancel,
// and show a live connection log against a real broker?
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>

#include "core/IniFiles.h"
#include "peers/MosquittoBroker.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/ui/MQTTBrokerSettingsFrame.h"
#include "remote/ui/RemoteForms.h"
#include "support/FormShots.h"
#include "widgets/MainThreadPump.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/SmallDialogs.h"

namespace mrl {
namespace {

TEST(MQTTExporterForm, NoProposedBrokerStoredValuesKeptAndCancel) {
  TMQTTExporter exporter;
  EXPECT_EQ(exporter.Host(), "") << "no third-party broker by default";
  {
    TMQTTExporterSettingsForm form(nullptr);
    form.MQTTBrokerSettingsFrame->GetSettings(ReadExporterSettings(exporter));
    EXPECT_TRUE(form.MQTTBrokerSettingsFrame->HostEdit->text().isEmpty());
    EXPECT_EQ(form.MQTTBrokerSettingsFrame->PortSpinBox->value(), 1883);
  }
  // A file without a host keeps the current (empty) one; a stored host is kept.
  const std::string file = (std::filesystem::temp_directory_path() / "mrl_forms_mqttexporter.ini").string();
  {
    TMemIniFile ini(file);
    ini.Clear();
    ini.WriteInteger("MQTTExporter", "Port", 8883);
    ini.UpdateFile();
  }
  exporter.LoadMQTTExporter(file);
  EXPECT_EQ(exporter.Host(), "");
  EXPECT_EQ(exporter.Port(), 8883);
  exporter.SetHost("broker.plant.local");
  exporter.SetPassword("pa55");

  TMQTTExporterSettingsForm form(nullptr);
  form.MQTTBrokerSettingsFrame->GetSettings(ReadExporterSettings(exporter));
  TMQTTBrokerSettingsFrame& frame = *form.MQTTBrokerSettingsFrame;
  EXPECT_EQ(frame.HostEdit->text().toStdString(), "broker.plant.local");
  EXPECT_EQ(frame.PasswordEdit->echoMode(), QLineEdit::Password);
  frame.PortSpinBox->setValue(70000);
  EXPECT_EQ(frame.PortSpinBox->value(), 65535) << "held within 1 to 65535";
  test::SaveFormShot(&form, "MQTTExporterSettingsForm");

  test::OnNextModal([](QWidget* aModal) {
    aModal->findChild<QLineEdit*>("HostEdit")->setText("elsewhere");
    static_cast<QDialog*>(aModal)->reject();
  });
  EXPECT_FALSE(EditMQTTExporterSettings(nullptr, exporter));
  EXPECT_EQ(exporter.Host(), "broker.plant.local");
  EXPECT_EQ(exporter.UseCount(), 0);

  frame.UseSSLCheckBox->setChecked(true);
  frame.UsernameEdit->setText("station");
  WriteExporterSettings(exporter, frame.SetSettings());
  EXPECT_TRUE(exporter.UseSSL());
  EXPECT_EQ(exporter.Username(), "station");
  EXPECT_EQ(exporter.Password(), "pa55");
  EXPECT_EQ(exporter.Port(), 65535);
  EXPECT_FALSE(exporter.Client()) << "nothing exports: nothing acquired";
  std::filesystem::remove(file);
}

TEST(MQTTExporterForm, ConnectionLogShowsTheBrokersAnswerLive) {
  // (The MQTT tests' helper header is not included: in a unity batch its
  // WaitUntil, which serves no main-thread queue, would hide the fixtures'.)
  if (!std::filesystem::exists("/usr/sbin/mosquitto")) MRL_PEER_MISSING("mosquitto is not installed");
  test::TMosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Output();
  TMainThreadPump pump([](std::exception_ptr) {});
  struct TCase {
    const char* Name;
    std::string Password;
    const char* Expected;
  };
  for (const TCase& c : {TCase{"good", test::TMosquittoBroker::kPassword, "CONNACK"},
                         TCase{"wrong password", "wrong", "Закрытие TCP-соединения"}}) {
    SCOPED_TRACE(c.Name);
    TMQTTBrokerSettingsFrame frame(nullptr);
    frame.GetSettings({"127.0.0.1", broker.PasswordPort(), false, test::TMosquittoBroker::kUser, c.Password});
    std::string log;
    // Watched from the log's own loop (no nested event processing), until
    // the expected line arrives or the time is up.
    QTimer watch;
    watch.setInterval(10);
    frame.OnLogShown = [&](TMemoForm* aLog) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      QObject::connect(&watch, &QTimer::timeout, aLog, [&, aLog, deadline] {
        const bool arrived = aLog->Memo->toPlainText().contains(QString::fromUtf8(c.Expected));
        if (!arrived && std::chrono::steady_clock::now() < deadline) return;
        watch.stop();
        log = aLog->Memo->toPlainText().toStdString();
        if (arrived && std::string(c.Name) == "good") test::SaveFormShot(aLog, "MQTTBrokerConnectionLog");
        aLog->reject();
      });
      watch.start();
    };
    frame.ConnectToBrokerButtonClick();
    EXPECT_NE(log.find(c.Expected), std::string::npos) << log;
    EXPECT_EQ(log.find(c.Password), std::string::npos) << "the password never reaches the log";
    EXPECT_EQ(log.rfind("[", 0), 0u) << "each line starts with its time";
  }
}

}  // namespace
}  // namespace mrl
