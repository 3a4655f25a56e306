// Do the data-service forms read in English when the program runs in English?
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "core/LanguageManager.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/ui/AddMRLDeviceForm.h"
#include "remote/ui/MQTTBrokerSettingsFrame.h"
#include "remote/ui/TCPServerSettingsForm.h"
#include "remote/ui/WebServerSettingsForm.h"
#include "tests/remote/RemoteFixtures.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/ShellTexts.h"

namespace mrl {
namespace {

class TNoWindow : public IRemoteDevicesTarget {
 public:
  TDevice* FindAttachedDeviceByTechNumber(const std::string&) override { return nullptr; }
  void AttachNewDevice(TDevice&) override {}
  bool EditNewDeviceSettings(TDevice&) override { return false; }
};

TEST(EnglishForms, CaptionsAndLabelsHaveTheirTwins) {
  test::TTempConfig config;
  TDevice* a = test::AddDevice("Boiler", "00000001", {}, false);
  SetDevicesTreeFrames({{NewGUID(), "Boiler room", {a->GUID()}}});
  RegisterShellTexts();  // the shared twins, as the programs register them
  TLanguageManager::GetInstance().SetEnglishLanguage();
  struct TRestore {
    ~TRestore() { TLanguageManager::GetInstance().SetRussianLanguage(); }
  } restore;

  TTCPServerSettingsForm tcp(nullptr);
  EXPECT_EQ(tcp.windowTitle().toStdString(), "TCP server settings");
  EXPECT_EQ(tcp.CancelButton->text().toStdString(), "Cancel");
  test::SaveFormShot(&tcp, "TCPServerSettingsForm_en");
  TWebServerSettingsForm web(nullptr);
  EXPECT_EQ(web.windowTitle().toStdString(), "Web server settings");
  test::SaveFormShot(&web, "WebServerSettingsForm_en");
  TMQTTExporterSettingsForm mqtt(nullptr);
  EXPECT_EQ(mqtt.windowTitle().toStdString(), "MQTT broker connection settings");
  EXPECT_EQ(mqtt.MQTTBrokerSettingsFrame->ConnectToBrokerButton->text().toStdString(), "Test connection");
  test::SaveFormShot(&mqtt, "MQTTExporterSettingsForm_en");
  TNoWindow window;
  TAddMRLDeviceForm wizard(nullptr, window);
  EXPECT_EQ(wizard.windowTitle().toStdString(), "New remote Talvo Mirelon devices wizard");
  EXPECT_EQ(wizard.AddAllButton->text().toStdString(), "Add all");
  test::SaveFormShot(&wizard, "AddMRLDeviceForm_en");
  TSelectRemoteDeviceForm picker(nullptr, R"([{"devices":[{"name":"Boiler","techNumber":"1"}]}])");
  EXPECT_EQ(picker.windowTitle().toStdString(), "Remote computer devices");
  test::SaveFormShot(&picker, "SelectRemoteDeviceForm_en");
}

}  // namespace
}  // namespace mrl
