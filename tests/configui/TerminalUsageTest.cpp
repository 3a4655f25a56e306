// Guards the lists of ports, addresses, numbers and hosts that devices' terminals already use.
#include <gtest/gtest.h>

#include "ConfigUIFixture.h"
#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "remote/devices/MqttTerminal.h"

namespace mrl::configuitest {
namespace {

// Puts devices with terminals of chosen kinds into the test device list and checks which ports,
// addresses and numbers are reported as taken. Each test attaches terminals through On, fills them
// in through the returned pointer, and then queries FUsage, so the query has to come after the
// last setter. Results are grouped by connection, with the values of one group in the order the
// devices were added.
class TerminalUsage : public ConfigUIFixture {
 protected:
  template <class T>
  std::shared_ptr<T> On(const std::string& aName) {
    // The raw pointer is used just to set up the device. The caller gets the terminal as a shared
    // pointer, so values set after attaching still reach the device's terminal.
    TTestDevice* d = AddTestDevice();
    d->SetName(aName);
    auto terminal = std::make_shared<T>();
    d->SetCommunicationTerminal(terminal);
    return terminal;
  }
  TDeviceListTerminalUsage FUsage;
};

TEST_F(TerminalUsage, NoDeviceOfAKindGivesEmptyLists) {
  // One device with an unrelated terminal is present, so the empty lists come from filtering by
  // kind and not from an empty device list.
  On<test::TTestTerminal>("другой");
  EXPECT_TRUE(FUsage.TCommunicationTerminalTalvoCOM_RestrictedAddresses().empty());
  EXPECT_TRUE(FUsage.TCommunicationTerminalTalvoUSB_RestrictedTechNumbers().empty());
  EXPECT_TRUE(FUsage.TCommunicationTerminalModbusTCP_RestrictedIdentifiers().empty());
  EXPECT_TRUE(FUsage.TCommunicationTerminalMRLMQTT_RestrictedTechNumbers().empty());
}

TEST_F(TerminalUsage, OneSerialPortKeepsEveryAddressDuplicatesIncluded) {
  for (const char* name : {"a", "b"}) {
    auto t = On<TCommunicationTerminalTalvoCOM>(name);
    t->SetPort("/dev/ttyS0");
    t->SetAddress(1);
  }
  auto other = On<TCommunicationTerminalTalvoCOM>("c");
  other->SetPort("/dev/ttyS1");
  other->SetAddress(7);
  // Address 1 is used twice on ttyS0 and must appear twice, giving {1, 1}. Merging duplicates
  // would hide that two devices hold it.
  EXPECT_EQ(FUsage.TCommunicationTerminalTalvoCOM_RestrictedAddresses(),
            (TRestrictedIntegers{{"/dev/ttyS0", {1, 1}}, {"/dev/ttyS1", {7}}}));
}

TEST_F(TerminalUsage, ModbusRTUAndASCIIOnOnePortShareTheirKey) {
  auto rtu = On<TCommunicationTerminalModbusRTU>("rtu");
  rtu->SetPort("/dev/ttyUSB0");
  rtu->SetSlaveID(3);
  auto ascii = On<TCommunicationTerminalModbusASCII>("ascii");
  ascii->SetPort("/dev/ttyUSB0");
  ascii->SetSlaveID(5);
  auto tcp = On<TCommunicationTerminalModbusTCP>("tcp");
  tcp->SetHost("10.0.0.2");
  tcp->SetPort(502);
  EXPECT_EQ(FUsage.TCommunicationTerminalModbusCOM_RestrictedIdentifiers(),
            (TRestrictedIntegers{{"/dev/ttyUSB0", {3, 5}}}));
  EXPECT_EQ(FUsage.TCommunicationTerminalModbusTCP_RestrictedIdentifiers(),
            (TRestrictedIntegers{{"10.0.0.2:502", {static_cast<int>(tcp->UnitID())}}}));
}

TEST_F(TerminalUsage, TheBluetoothListIsAlwaysEmptyAndBothPassiveKindsCount) {
  On<TCommunicationTerminalTalvoBLE>("ble")->SetTechNumber("12345678");
  On<TCommunicationTerminalTalvoPassiveJSONUDP>("udp")->SetTechNumber("11111111");
  On<TCommunicationTerminalTalvoPassiveJSONWiFi>("wifi")->SetTechNumber("22222222");
  EXPECT_TRUE(FUsage.TCommunicationTerminalTalvoBLE_RestrictedTechNumbers().empty());
  // The UDP number comes first because its device was added first; both kinds land in one list
  // under the WiFi query.
  EXPECT_EQ(FUsage.TCommunicationTerminalTalvoPassiveJSONWiFi_RestrictedTechNumbers(),
            (std::vector<std::string>{"11111111", "22222222"}));
}

TEST_F(TerminalUsage, BrokerAccountsDifferingInUserOrPasswordAreTwoKeysWithoutThePassword) {
  struct TAccount {
    const char* User;
    const char* Password;
    const char* TechNumber;
  } accounts[] = {{"u", "секрет-1", "1"}, {"u", "секрет-2", "2"}, {"v", "секрет-1", "3"}, {"u", "секрет-1", "4"}};
  for (const TAccount& a : accounts) {
    auto t = On<TCommunicationTerminalMRLMQTT>(a.TechNumber);
    t->SetHost("broker");
    t->SetPort(1883);
    t->SetUsername(a.User);
    t->SetPassword(a.Password);
    t->SetTechNumber(a.TechNumber);
  }
  // Four accounts give three keys: numbers 1 and 4 share user and password, while 2 differs in
  // password and 3 in user.
  TRestrictedTexts keys = FUsage.TCommunicationTerminalMRLMQTT_RestrictedTechNumbers();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].second, (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(keys[0].first, MRLMQTTUsageKey("broker", 1883, "u", "секрет-1"));
  for (const auto& [key, numbers] : keys) {
    // A reverse search limited to position 0 is a prefix test: the key must start with host and
    // port.
    EXPECT_EQ(key.rfind("broker:1883:", 0), 0u) << key;
    EXPECT_EQ(key.find("секрет"), std::string::npos) << "the password never reaches a key";
  }
}

}  // namespace
}  // namespace mrl::configuitest
