// Do the data-service forms read in English when the program runs in English, and does every label reach its control by a mnemonic of its own in both languages?
#include <gtest/gtest.h>

#include <QLabel>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <map>
#include <string>

#include "core/LanguageManager.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/ui/AddMRLDeviceForm.h"
#include "remote/ui/MQTTBrokerSettingsFrame.h"
#include "remote/ui/TCPServerSettingsForm.h"
#include "remote/ui/WebServerSettingsForm.h"
#include "tests/remote/RemoteFixtures.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/FormKit.h"
#include "widgets/ShellTexts.h"

namespace mrl {
namespace {

// A target with no devices that refuses every edit. It is enough here because these tests only
// read the wizard's texts and never add a device.
class TNoWindow : public IRemoteDevicesTarget {
 public:
  TDevice* FindAttachedDeviceByTechNumber(const std::string&) override { return nullptr; }
  void AttachNewDevice(TDevice&) override {}
  bool EditNewDeviceSettings(TDevice&) override { return false; }
};

// Compares window titles and some button texts with fixed English strings, and saves a picture of
// each form on the way.
TEST(EnglishForms, CaptionsAndLabelsHaveTheirTwins) {
  test::TTempConfig config;
  TDevice* a = test::AddDevice("Boiler", "00000001", {}, false);
  SetDevicesTreeFrames({{NewGUID(), "Boiler room", {a->GUID()}}});
  RegisterShellTexts();  // the shared twins, as the programs register them
  // The language is switched before any form is built, and the texts are then read from the fresh
  // forms.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // The language manager is a singleton, so English would leak into later tests. The destructor
  // puts Russian back even if the test leaves early, and it runs after the forms are gone because
  // they are declared later.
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
  // The picker takes the device list as JSON text, so no station has to run for it.
  TSelectRemoteDeviceForm picker(nullptr, R"([{"devices":[{"name":"Boiler","techNumber":"1"}]}])");
  EXPECT_EQ(picker.windowTitle().toStdString(), "Remote computer devices");
  test::SaveFormShot(&picker, "SelectRemoteDeviceForm_en");
}

// Every label with a buddy, check box and radio button carries a mnemonic,
// and no two controls of the window share one.
void ExpectMnemonics(QWidget& aForm) {
  SCOPED_TRACE(aForm.objectName().toStdString());
  // Maps each mnemonic to the text that took it first, so a clash can be reported with both texts.
  std::map<QChar, std::string> owners;
  const auto check = [&](QWidget* aControl, const QString& aText) {
    const QChar m = ui::MnemonicOf(aText);
    EXPECT_FALSE(m.isNull()) << aControl->objectName().toStdString() << " \"" << aText.toStdString() << "\"";
    // Without this return, two controls lacking a mnemonic would also be reported as sharing one,
    // the null character.
    if (m.isNull()) return;
    // When the key is taken, emplace leaves the old entry alone, so it->second is still the first
    // owner's text.
    auto [it, fresh] = owners.emplace(m, aText.toStdString());
    EXPECT_TRUE(fresh) << aText.toStdString() << " and " << it->second << " share a mnemonic";
  };
  // A label without a buddy is skipped: it has no control to pass the focus to.
  for (QLabel* l : aForm.findChildren<QLabel*>())
    if (l->buddy()) check(l, l->text());
  // Push buttons are left out on purpose of the filter: only check boxes and radio buttons pass
  // the casts.
  for (QAbstractButton* b : aForm.findChildren<QAbstractButton*>())
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) check(b, b->text());
}

// The forms are built anew inside the loop, so each pass reads texts made under its own language.
TEST(RemoteFormsKeyboard, EveryLabelAndCheckBoxHasAMnemonicOfItsOwnInBothLanguages) {
  test::TTempConfig config;
  TDevice* a = test::AddDevice("Boiler", "00000001", {}, false);
  SetDevicesTreeFrames({{NewGUID(), "Boiler room", {a->GUID()}}});
  RegisterShellTexts();
  struct TRestore {
    ~TRestore() { TLanguageManager::GetInstance().SetRussianLanguage(); }
  } restore;
  // Russian runs first and English last, so the restore above is what returns the program to
  // Russian.
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
    TTCPServerSettingsForm tcp(nullptr);
    ExpectMnemonics(tcp);
    TWebServerSettingsForm web(nullptr);
    ExpectMnemonics(web);
    TMQTTExporterSettingsForm mqtt(nullptr);
    ExpectMnemonics(mqtt);
    // Declared before the wizard, which is given a reference to it, so it outlives the wizard.
    TNoWindow window;
    TAddMRLDeviceForm wizard(nullptr, window);
    ExpectMnemonics(wizard);
    TSelectRemoteDeviceForm picker(nullptr, R"([{"devices":[{"name":"Boiler","techNumber":"1"}]}])");
    ExpectMnemonics(picker);
  }
}

}  // namespace
}  // namespace mrl
