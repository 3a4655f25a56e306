// The maker's five terminal kinds keep, store and describe their settings, the serial one exchanges for real, and identification texts are parsed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/TalvoSimulator.h"
#include "communication/CommunicationClasses.h"
#include "communication/TalvoTerminal.h"
#include "communication/TalvoTerminalIdentification.h"
#include "core/IniFiles.h"
#include "platform/Text.h"

namespace mrl {
namespace {

// Checks the five terminal classes: registration, saving and loading through an INI section,
// descriptions, and a serial exchange with a simulated instrument, then the parsing of
// identification texts and the Bluetooth model names. The fixture registers the classes before
// each of its tests, because loading picks the class by the name stored under Terminal. The
// language lives in one shared manager and changes the expected texts, so the fixture keeps the
// one found at the start and puts it back afterwards, even when a test stops at a fatal assertion.
class TalvoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommunicationClasses();
    saved = TLanguageManager::GetInstance().Language();
  }
  void TearDown() override { TLanguageManager::GetInstance().SetLanguage(saved); }
  TLanguage saved = TLanguage::Russian;
};

TEST_F(TalvoTerminal, EveryKindIsRegisteredInOrder) {
  const char* names[] = {"TCommunicationTerminalTalvoCOM", "TCommunicationTerminalTalvoUSB",
                         "TCommunicationTerminalTalvoUDP", "TCommunicationTerminalTalvoWiFi",
                         "TCommunicationTerminalTalvoBLE"};
  std::vector<std::string> registered;
  for (TCommunicationTerminalClass c : CommunicationTerminalClasses()) registered.push_back(c->ClassName);
  auto first = std::find(registered.begin(), registered.end(), names[0]);
  ASSERT_NE(first, registered.end());
  // The five must stand side by side in this order, though other kinds may come before or after
  // them. The bound is asserted first because first + i must not be dereferenced past the end.
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_LT(static_cast<std::size_t>(first - registered.begin()) + i, registered.size());
    EXPECT_EQ(*(first + i), names[i]);
    // The upper-cased name must still find the class, so the lookup ignores letter case.
    EXPECT_NE(FindCommunicationTerminalClass(UpperCase(names[i])), nullptr) << names[i];
  }
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(CommunicationTerminalNames({TCommunicationTerminalTalvoCOM::StaticClass(),
                                        TCommunicationTerminalTalvoUSB::StaticClass()}),
            "COM-port, USB (HID)");
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(TCommunicationTerminalTalvoCOM::CommunicationTerminalName(), "COM-порт");
}

TEST_F(TalvoTerminal, SettingsAreSavedLoadedAndDescribed) {
  TMemIniFile ini;
  auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
  com->Save(ini, "CommunicationTerminal");
  EXPECT_EQ(ini.ReadSection("CommunicationTerminal"),
            (std::vector<std::string>{"Terminal", "Port", "Speed", "Address", "COMBlock"}));
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalTalvoCOM");
  // The fallback "x" tells a stored empty port from a missing key; the zeros below do the same for
  // the numbers.
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Port", "x"), "");
  EXPECT_EQ(ini.ReadInteger("CommunicationTerminal", "Speed", 0), 115200);
  EXPECT_EQ(ini.ReadInteger("CommunicationTerminal", "Address", 0), 1);
  EXPECT_EQ(ini.ReadInteger("CommunicationTerminal", "COMBlock", 0), 64);

  ini.WriteString("CommunicationTerminal", "Port", "/dev/ttyUSB0");
  ini.WriteInteger("CommunicationTerminal", "Speed", 9600);
  ini.WriteInteger("CommunicationTerminal", "Address", 0x10002);  // narrowed to 16 bits
  auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(ini, "CommunicationTerminal");
  auto* loadedCom = dynamic_cast<TCommunicationTerminalTalvoCOM*>(loaded.get());
  ASSERT_NE(loadedCom, nullptr);
  EXPECT_EQ(loadedCom->Port(), "/dev/ttyUSB0");
  EXPECT_EQ(loadedCom->Speed(), 9600u);
  // 0x10002 is 65538, and its low 16 bits are 2: the address wraps, unlike the block size below,
  // which is clamped.
  EXPECT_EQ(loadedCom->Address(), 2);
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(loadedCom->Description(), "[COM-port] /dev/ttyUSB0:9600 (2)");
  EXPECT_NE(dynamic_cast<ISerialCommunicationTerminal*>(loaded.get()), nullptr);

  // A block size the protocol cannot carry is brought into 1..255.
  for (auto [stored, used] : {std::pair{0, 1}, {-3, 1}, {300, 255}, {65536, 255}, {128, 128}}) {
    ini.WriteInteger("CommunicationTerminal", "COMBlock", stored);
    // Loading into the same object again must replace the previous size. 65536 has to give 255:
    // cut to 16 bits before the clamp, it would become 0 and end up as 1.
    loadedCom->Load(ini, "CommunicationTerminal");
    EXPECT_EQ(loadedCom->COMBlock(), used) << stored;
  }

  struct Case {
    std::shared_ptr<TCommunicationTerminal> Terminal;
    std::vector<std::string> Keys;
    std::string Description;
  } cases[] = {
      {std::make_shared<TCommunicationTerminalTalvoUSB>(), {"Terminal", "TechNumber"}, "[USB (HID)] 10000000"},
      {std::make_shared<TCommunicationTerminalTalvoUDP>(), {"Terminal", "Host", "Port"}, "[Ethernet (UDP/IP)] :1337"},
      {std::make_shared<TCommunicationTerminalTalvoWiFi>(), {"Terminal", "Host", "Port"}, "[Wi-Fi (TCP/IP)] :502"},
      {std::make_shared<TCommunicationTerminalTalvoBLE>(), {"Terminal", "TechNumber"}, "[Bluetooth (BLE)] 10000000"},
  };
  for (auto& c : cases) {
    TMemIniFile file;
    // Save must empty the section first. For USB and Bluetooth a left-over Port would be an extra
    // key, and for the two network kinds it would stand ahead of Terminal.
    file.WriteString("T", "Port", "stale key of another kind");
    c.Terminal->Save(file, "T");
    EXPECT_EQ(file.ReadSection("T"), c.Keys) << c.Terminal->ClassName();
    EXPECT_EQ(c.Terminal->Description(), c.Description);
    // The kinds whose transports are not here fail their exchanges.
    auto* talvo = dynamic_cast<ICommunicationTerminalTalvo*>(c.Terminal.get());
    ASSERT_NE(talvo, nullptr);
    uint8_t byte = 0;
    // Filled beforehand, so the empty result proves that a failed read clears the text rather than
    // leaving the old one.
    std::string id = "stale";
    EXPECT_FALSE(talvo->Read('R', 0, &byte, 1));
    EXPECT_FALSE(talvo->IDRead(id));
    EXPECT_EQ(id, "");
  }

  // A missing port keeps the kind's default.
  TMemIniFile file;
  file.WriteString("T", "Terminal", "TCommunicationTerminalTalvoUDP");
  file.WriteString("T", "Host", "10.0.0.5");
  auto udp = TCommunicationTerminal::LoadCommunicationTerminal(file, "T");
  EXPECT_EQ(udp->Description(), "[Ethernet (UDP/IP)] 10.0.0.5:1337");
  // Only the class name changes: the same host now loads as another kind and gets that kind's own
  // port, 502 instead of 1337.
  file.WriteString("T", "Terminal", "TCommunicationTerminalTalvoWiFi");
  EXPECT_EQ(TCommunicationTerminal::LoadCommunicationTerminal(file, "T")->Description(),
            "[Wi-Fi (TCP/IP)] 10.0.0.5:502");
}

TEST_F(TalvoTerminal, SerialTerminalExchangesWithTheInstrument) {
  test::TTempLockFolder folder;
  test::TTalvoSimulator sim;
  ASSERT_TRUE(sim.Ready());
  sim.AddInstrument(7, "ВЕДУС-9 00001234 r3.7");
  sim.SetMemory(7, 'F', 0x20, {1, 2, 3, 4, 5});
  TCommunicationTerminalTalvoCOM com;
  com.SetPort(sim.PortName());
  com.SetAddress(7);
  // Five bytes in blocks of 2 go as 2 + 2 + 1, hence the three requests expected below. They are
  // counted before the write and the identification send requests of their own.
  com.SetCOMBlock(2);
  uint8_t data[5] = {};
  ASSERT_TRUE(com.Read('F', 0x20, data, 5));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sim.RequestCount(), 3u);  // blocks of the terminal's size
  const uint8_t written[] = {9, 8};
  ASSERT_TRUE(com.Write('F', 0x40, written, 2));
  EXPECT_EQ(sim.Memory(7, 'F', 0x40, 2), (std::vector<uint8_t>{9, 8}));
  std::string id;
  ASSERT_TRUE(com.IDRead(id));
  EXPECT_EQ(id, "ВЕДУС-9 00001234 r3.7");
  com.SetAddress(8);  // nobody there
  id = "stale";
  EXPECT_FALSE(com.IDRead(id));
  EXPECT_EQ(id, "");
}

TEST(TalvoIdentification, TextsAreTakenApart) {
  const std::string usb = "ДАРБЕН-3 12345678-01 r2.15 VID=3412 PID=00aF EAL=0001";
  EXPECT_EQ(IDName(usb), "ДАРБЕН-3");
  // The number is the eight digits alone; the -01 after them is dropped.
  EXPECT_EQ(IDTechNumber(usb), "12345678");
  EXPECT_EQ(IDRevision(usb), "r2.15");
  EXPECT_EQ(IDMajorVersion(usb), 2);
  EXPECT_EQ(IDMinorVersion(usb), 15);
  EXPECT_EQ(IDDescription(usb), "ДАРБЕН-3 (r2.15)");

  const std::string plain = "ЗУНАР-6 87654321 ";
  EXPECT_EQ(IDRevision(plain), "");
  // A missing revision gives -1, which cannot be mistaken for a version number as 0 could.
  EXPECT_EQ(IDMajorVersion(plain), -1);
  EXPECT_EQ(IDMinorVersion(plain), -1);
  // With no revision the brackets are left out too, and so are the number and the trailing space.
  EXPECT_EQ(IDDescription(plain), "ЗУНАР-6");

  // Without a name part the text comes back unchanged.
  EXPECT_EQ(IDDescription("12345678 r1.2"), "12345678 r1.2");
  EXPECT_EQ(IDName("12345678 r1.2"), "");
  EXPECT_EQ(IDDescription(""), "");
  EXPECT_EQ(IDTechNumber(""), "");
  // Seven digits are one short of a number, so nothing is returned.
  EXPECT_EQ(IDTechNumber("1234567 r1.0"), "");
  // The revision is matched with its letter case; the name removal is not.
  EXPECT_EQ(IDRevision("X R1.0"), "");
  EXPECT_EQ(IDName("X R1.0"), "X");
  EXPECT_EQ(IDMajorVersion("r9.999"), 9);
  EXPECT_EQ(IDMinorVersion("r9.999"), 999);
  // At most three digits of the minor part are taken, so 2345 becomes 234.
  EXPECT_EQ(IDRevision("r1.2345"), "r1.234");
}

TEST_F(TalvoTerminal, BluetoothModelNames) {
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(TCommunicationTerminalTalvoBLE::DeviceType("013"), "ДАРБЕН-3 Ф 4-3");
  // The last sign here is the Cyrillic letter З, while the name for 013 ends in the digit 3. They
  // look alike but are different characters; the English name for 014 shows both, as Z-3.
  EXPECT_EQ(TCommunicationTerminalTalvoBLE::DeviceType("007"), "ДАРБЕН-3 Ф 4-З");
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(TCommunicationTerminalTalvoBLE::DeviceType("006"), "DARBEN-3 F 4");
  EXPECT_EQ(TCommunicationTerminalTalvoBLE::DeviceType("014"), "DARBEN-3 F 4-Z-3");
  EXPECT_EQ(TCommunicationTerminalTalvoBLE::DeviceType("999"), "Unknown device");
}

}  // namespace
}  // namespace mrl
