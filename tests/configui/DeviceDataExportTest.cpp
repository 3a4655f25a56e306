// Guards the data-export settings: a device read from the exporter's own broker may not export, and a group changes only the members that may.
#include <gtest/gtest.h>

#include "configui/DeviceFormsFixture.h"
#include "configui/device/DataExportSettings.h"
#include "core/PollHooks.h"
#include "remote/devices/MqttTerminal.h"

namespace mrl::configui::test {
namespace {

// An exporter that only names its broker.
class TBrokerOnlyExporter : public IMQTTExporter {
 public:
  void Acquire() override {}
  void Leave() override {}
  void Publish(const std::string&, const std::string&, int32_t, bool) override {}
  TMQTTBroker Broker() const override { return {"broker.local", 1883}; }
};

class DeviceDataExport : public DeviceForms {
 protected:
  // The base fixture runs first because it registers the classes. The exporter is then installed
  // by address, so FExporter has to outlive the installation.
  void SetUp() override {
    DeviceForms::SetUp();
    SetMQTTExporter(&FExporter);
  }
  // Undoes SetUp in reverse: the exporter is withdrawn while FExporter still exists, and before
  // the base takes the devices out of the list.
  void TearDown() override {
    SetMQTTExporter(nullptr);
    DeviceForms::TearDown();
  }
  // A device read from a broker.
  TFormTestDevice& Mirror(const std::string& aName, const std::string& aHost, uint16_t aPort) {
    // Seven fixed digits plus the counter give 10000001, 10000002 and so on, a different
    // eight-digit number for each call; a tenth call within one test would make nine digits.
    TFormTestDevice& device = AddDevice(aName, "1000000" + std::to_string(++FCount));
    auto terminal = std::make_shared<TCommunicationTerminalMRLMQTT>();
    terminal->SetHost(aHost);
    terminal->SetPort(aPort);
    device.SetCommunicationTerminal(terminal);
    return device;
  }

 private:
  TBrokerOnlyExporter FExporter;
  int FCount = 0;
};

TEST_F(DeviceDataExport, ADeviceOfTheExportersOwnBrokerOpensWithExportOffAndStoresItOff) {
  // Host and port together identify the broker: the host is compared without regard to case, while
  // port 1884 alone makes broker.local a different one.
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    bool allowed;
  } cases[] = {
      {"the exporter's broker", "broker.local", 1883, false},
      {"its host spelt in other case", "BROKER.local", 1883, false},
      {"another port of the host", "broker.local", 1884, true},
  };
  for (const Case& c : cases) {
    TFormTestDevice& device = Mirror(c.name, c.host, c.port);
    // Export is switched on in the device first, so an unchecked box after Load comes from the
    // broker rule and not from the stored setting.
    device.SetDataExportMQTT(true);
    device.SetDataExportMQTTQoS(1);
    TDataExportSettingsModel model;
    model.Load(device);
    TViewState s = model.ViewState();
    EXPECT_EQ(s["MQTTCheckBox"].Enabled, c.allowed) << c.name;
    EXPECT_EQ(s["MQTTCheckBox"].Checked, c.allowed) << c.name;
    EXPECT_EQ(s["MQTTDataExportNotAllowedHintLabel"].Visible, !c.allowed) << c.name;
    EXPECT_EQ(s["MQTTQoSSpinBox"].Enabled, c.allowed) << c.name;
    // Differs from the 1 given above, so reading 2 back proves that Store wrote the level.
    model.SetQoS(2);
    model.Store(device);
    EXPECT_EQ(device.DataExportMQTT(), c.allowed) << c.name;
    EXPECT_EQ(device.DataExportMQTTQoS(), 2) << c.name;  // stored even with the box unchecked
  }
}

TEST_F(DeviceDataExport, AGroupShowsTheHintAndSwitchesExportOnForTheOthersOnly) {
  TFormTestDevice& own = Mirror("Зеркало", "broker.local", 1883);
  TFormTestDevice& other = Mirror("Удалённый", "broker.local", 1884);
  TFormTestDevice& instrument = AddDevice("Камера", "20000000");
  const std::vector<TDevice*> group{&own, &other, &instrument};
  TDataExportSettingsModel model;
  model.Load(group);
  TViewState s = model.ViewState();
  // One barred member is enough for the hint, but the box stays enabled because the other two may
  // export.
  EXPECT_TRUE(s["MQTTDataExportNotAllowedHintLabel"].Visible);
  EXPECT_FALSE(s["MQTTCheckBox"].Checked);
  EXPECT_TRUE(s["MQTTCheckBox"].Enabled);
  EXPECT_FALSE(s["MQTTQoSSpinBox"].Enabled);
  model.SetExport(true);
  EXPECT_TRUE(model.ViewState()["MQTTQoSSpinBox"].Enabled);
  model.SetQoS(1);
  model.Store(group);
  EXPECT_FALSE(own.DataExportMQTT());
  // Unlike Store for a single device, the group store leaves a barred member's QoS alone: it holds
  // 0, not the 1 chosen here.
  EXPECT_EQ(own.DataExportMQTTQoS(), 0);
  for (TDevice* device : {static_cast<TDevice*>(&other), static_cast<TDevice*>(&instrument)}) {
    EXPECT_TRUE(device->DataExportMQTT()) << device->Name();
    EXPECT_EQ(device->DataExportMQTTQoS(), 1) << device->Name();
  }
}

}  // namespace
}  // namespace mrl::configui::test
