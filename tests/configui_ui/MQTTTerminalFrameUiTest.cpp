// Do the widgets of the MQTT, Ethernet and internal terminal frames type into their models, mask the broker password, show the in-use colour and hint, and come up in both languages?
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "communication/InternalTerminal.h"
#include "configui/terminals/EthernetTerminalFrame.h"
#include "configui/terminals/InternalTerminalFrame.h"
#include "configui/terminals/MQTTTerminalFrame.h"
#include "configui/tree/TerminalUsage.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"
#include "configui/ui/terminals/TerminalSettingsFrames.h"
#include "configui_ui/DeviceFormsTestSupport.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttTerminal.h"
#include "support/TalvoSimulator.h"

namespace mrl::configui::test {
namespace {

// A frame and its widget as the host makes them for a class.
struct TFramed {
  std::unique_ptr<ICommunicationTerminalSettingsFrame> Frame;
  std::unique_ptr<TCommunicationTerminalSettingsFrameWidget> Widget;
};

TFramed Make(TCommunicationTerminalClass aClass) {
  InstallTerminalSettingsFrames();
  TFramed f;
  f.Frame = CreateCommunicationTerminalSettingsFrame(aClass);
  EXPECT_NE(f.Frame, nullptr);
  if (f.Frame) f.Widget.reset(CreateCommunicationTerminalSettingsFrameWidget(aClass, *f.Frame, nullptr));
  EXPECT_NE(f.Widget, nullptr);
  return f;
}

void FrameShot(QWidget* aWidget, const std::string& aName) {
  aWidget->resize(aWidget->sizeHint().expandedTo(QSize(420, 0)));
  aWidget->show();
  SaveScreenshot(aWidget, aName);
}

class StationTerminalFramesUi : public DeviceFormsUi {
 protected:
  void TearDown() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    DeviceFormsUi::TearDown();
  }
  ::mrl::test::TTempLockFolder locks;
  ::mrl::test::TTempConfigFolder config;
  TDeviceListTerminalUsage usage;
};

TEST_F(StationTerminalFramesUi, MQTTFrameTypesIntoItsModelAndMasksThePassword) {
  auto used = std::make_shared<TCommunicationTerminalMRLMQTT>();
  used->SetHost("broker.lan");
  used->SetPort(1883);
  used->SetPassword("секрет");  // the same account: the password is part of it
  used->SetTechNumber("23456789");
  auto mirror = std::make_unique<TDeviceMRLRemote>();
  mirror->SetName("Зеркало");
  mirror->SetTechNumber("99990000");
  mirror->SetCommunicationTerminal(used);
  Add(std::move(mirror));
  for (const char* language : {"ru", "en"}) {
    if (std::string(language) == "en") TLanguageManager::GetInstance().SetEnglishLanguage();
    TFramed f = Make(TCommunicationTerminalMRLMQTT::StaticClass());
    auto& model = dynamic_cast<TCommunicationTerminalMRLMQTTSettingsFrame&>(*f.Frame);
    model.ApplyRestrictions(TCommunicationTerminalMRLMQTT::StaticClass(), &usage);
    QWidget* w = f.Widget.get();
    auto* host = Child<QLineEdit>(w, "HostEdit");
    host->clear();
    Type(host, "broker.lan");
    auto* password = Child<QLineEdit>(w, "PasswordEdit");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    Type(password, "секрет");
    EXPECT_EQ(model.Broker().Password, "секрет");
    auto* number = Child<QLineEdit>(w, "TechNumberEdit");
    number->clear();
    Type(number, "2345678");
    EXPECT_EQ(TextColorOf(number), QColor::fromRgba(kTextRed));
    Type(number, "9");
    EXPECT_EQ(model.TechNumber(), "23456789");
    EXPECT_EQ(TextColorOf(number), QColor::fromRgba(kTextInUse));
    EXPECT_TRUE(Child<QLabel>(w, "TechNumberExistsHintLabel")->isVisibleTo(w));
    EXPECT_EQ(Child<QLineEdit>(w, "TopicFilterEdit")->text(), "TALVO/23456789/full");
    EXPECT_TRUE(Child<QLineEdit>(w, "TopicFilterEdit")->isReadOnly());
    FrameShot(w, std::string("terminal_mqtt_frame_") + language);
  }
}

TEST_F(StationTerminalFramesUi, EthernetFrameShowsTheFixedPortAndMarksATakenNumber) {
  auto used = std::make_shared<TCommunicationTerminalMRLEthernet>();
  used->SetHost("10.0.0.5");
  used->SetTechNumber("23456789");
  auto remote = std::make_unique<TDeviceMRLRemote>();
  remote->SetName("Удалённый");
  remote->SetTechNumber("99990001");
  remote->SetCommunicationTerminal(used);
  Add(std::move(remote));
  for (const char* language : {"ru", "en"}) {
    if (std::string(language) == "en") TLanguageManager::GetInstance().SetEnglishLanguage();
    TFramed f = Make(TCommunicationTerminalMRLEthernet::StaticClass());
    f.Frame->ApplyRestrictions(TCommunicationTerminalMRLEthernet::StaticClass(), &usage);
    QWidget* w = f.Widget.get();
    auto* host = Child<QLineEdit>(w, "HostEdit");
    host->clear();
    Type(host, "10.0.0.5");
    auto* number = Child<QLineEdit>(w, "RemoteTechNumberEdit");
    number->clear();
    Type(number, "23456789");
    EXPECT_EQ(TextColorOf(number), QColor::fromRgba(kTextInUse));
    EXPECT_FALSE(Child<QSpinBox>(w, "PortSpinBox")->isEnabled());
    EXPECT_EQ(Child<QSpinBox>(w, "PortSpinBox")->value(), 15445);
    EXPECT_TRUE(f.Frame->ValidateSettings());
    FrameShot(w, std::string("terminal_ethernet_frame_") + language);
  }
}

TEST_F(StationTerminalFramesUi, InternalFrameShowsItsSourceAndMarksATakenAddress) {
  auto modem = std::make_unique<TDeviceZEFRA3S>();
  modem->SetName("Радиомодем");
  modem->SetTechNumber("12345678");
  TDevice& source = Add(std::move(modem));
  auto bound = std::make_shared<TCommunicationTerminalMRLInternal>();
  bound->SetDataSource(source.GUID());
  bound->SetClientAddress(5);
  auto client = std::make_unique<TDeviceDARBEN3F9>();
  client->SetName("Ф 9");
  client->SetTechNumber("55555555");
  client->SetCommunicationTerminal(bound);
  Add(std::move(client));
  for (const char* language : {"ru", "en"}) {
    if (std::string(language) == "en") TLanguageManager::GetInstance().SetEnglishLanguage();
    TFramed f = Make(TCommunicationTerminalMRLInternal::StaticClass());
    auto& model = dynamic_cast<TCommunicationTerminalMRLInternalSettingsFrame&>(*f.Frame);
    model.ApplyRestrictions(TCommunicationTerminalMRLInternal::StaticClass(), &usage);
    QWidget* w = f.Widget.get();
    EXPECT_FALSE(model.ValidateSettings());
    model.SetDataSource(&source);
    f.Widget->Refresh();
    EXPECT_EQ(Child<QPushButton>(w, "DataSourceButton")->text(), "Радиомодем {12345678}");
    auto* address = Child<QSpinBox>(w, "ClientAddressSpinBox");
    address->setValue(5);
    EXPECT_EQ(TextColorOf(address), QColor::fromRgba(kTextInUse));
    EXPECT_TRUE(Child<QLabel>(w, "AddressRestrictedHintLabel")->isVisibleTo(w));
    Child<QCheckBox>(w, "KeepOnlyLastDataCheckBox")->setChecked(true);
    TCommunicationTerminalMRLInternal stored;
    model.SetSettings(stored);
    EXPECT_EQ(stored.ClientAddress(), 5);
    EXPECT_TRUE(stored.KeepOnlyLastData());
    EXPECT_TRUE(model.ValidateSettings());
    FrameShot(w, std::string("terminal_internal_frame_") + language);
  }
}

}  // namespace
}  // namespace mrl::configui::test
