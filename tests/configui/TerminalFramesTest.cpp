// Guards the terminal settings frames: what they load and store, the in-use and validity marks, and their searches against real peers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "communication/CommunicationClasses.h"
#include "communication/FakeUserInterface.h"
#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "configui/device/CommunicationSettings.h"
#include "configui/terminals/ModbusTCPTerminalFrame.h"
#include "configui/terminals/TalvoBLETerminalFrame.h"
#include "configui/terminals/TalvoCOMTerminalFrame.h"
#include "configui/terminals/TalvoIPTerminalFrame.h"
#include "configui/terminals/TalvoPassiveJSONTerminalFrame.h"
#include "configui/terminals/TalvoUSBTerminalFrame.h"
#include "configui/terminals/TerminalFrameKit.h"
#include "configui/tree/TerminalUsage.h"
#include "core/IniFiles.h"
#include "core/LanguageManager.h"
#include "support/TalvoSimulator.h"

namespace mrl::configui {
namespace {

// What the other devices of the program use, as the test sets it.
class TFakeHelper : public ICommunicationTerminalSettingsFrameHelper {
 public:
  // Every list is handed back unchanged by the override for its kind; the three kinds without a
  // list answer that nothing is in use. Serial entries pair a port with its addresses, and Modbus
  // TCP entries pair "host:port" with the unit identifiers.
  TRestrictedIntegers TalvoCOM, ModbusCOM, ModbusTCP;
  std::vector<std::string> USB, UDP, WiFi, BLE, PassiveJSON;
  TRestrictedIntegers TCommunicationTerminalTalvoCOM_RestrictedAddresses() override { return TalvoCOM; }
  std::vector<std::string> TCommunicationTerminalTalvoUSB_RestrictedTechNumbers() override { return USB; }
  std::vector<std::string> TCommunicationTerminalTalvoUDP_RestrictedHosts() override { return UDP; }
  std::vector<std::string> TCommunicationTerminalTalvoWiFi_RestrictedHosts() override { return WiFi; }
  std::vector<std::string> TCommunicationTerminalTalvoBLE_RestrictedTechNumbers() override { return BLE; }
  TRestrictedIntegers TCommunicationTerminalModbusCOM_RestrictedIdentifiers() override { return ModbusCOM; }
  TRestrictedIntegers TCommunicationTerminalModbusTCP_RestrictedIdentifiers() override { return ModbusTCP; }
  TRestrictedGUIDIntegers TCommunicationTerminalMRLInternal_RestrictedAddresses() override { return {}; }
  TRestrictedTexts TCommunicationTerminalMRLEthernet_RestrictedTechNumbers() override { return {}; }
  TRestrictedTexts TCommunicationTerminalMRLMQTT_RestrictedTechNumbers() override { return {}; }
  std::vector<std::string> TCommunicationTerminalTalvoPassiveJSONWiFi_RestrictedTechNumbers() override {
    return PassiveJSON;
  }
};

// Saves the terminal to an ini text in memory. Two terminals can then be compared in whatever they
// save, without naming each property, and a failure prints both texts.
std::string Ini(TCommunicationTerminal& aTerminal) {
  TMemIniFile ini;
  aTerminal.Save(ini, "Terminal");
  return ini.GetText();
}

class TerminalFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The terminal classes are registered first and their settings frames after them; the Russian
    // language is set for the window and table texts compared below.
    RegisterCommunicationClasses();
    RegisterTerminalSettingsFrames();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  ::mrl::test::TTempLockFolder locks_;
};

// One terminal as a device file holds it, and how another device comes to
// use the same value.
struct TFrameCase {
  const char* Name;
  // Makes a new terminal on every call, so no test sees changes another one made.
  std::function<std::shared_ptr<TCommunicationTerminal>()> Stored;
  const char* MarkedControl;
  const char* HintLabel;
  // Adds what one device would contribute to the helper's lists. Calling it twice therefore stands
  // for two devices with the same value.
  std::function<void(TFakeHelper&)> UsedByOneDevice;
  // The technological-number box, when the frame has one.
  std::function<void(TTerminalSettingsFrameModel&, const std::string&)> TypeNumber;
};

// GoogleTest finds this by its name and argument type and prints the case by name; otherwise it
// would dump the bytes of the structure.
void PrintTo(const TFrameCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

std::vector<TFrameCase> FrameCases() {
  std::vector<TFrameCase> cases;
  cases.push_back({"serial",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalTalvoCOM>();
                     // A by-id path keeps its letter case.
                     t->SetPort("/dev/serial/by-id/usb-Talvo_Bridge-if00");
                     t->SetSpeed(9600);
                     // The helper entry for this case lists addresses 3 and 7 on the port. The 3
                     // belongs to another instrument on the same line and must not cause a mark;
                     // only a second 7 may.
                     t->SetAddress(7);
                     return t;
                   },
                   "AddressSpinBox", "AddressExistsHintLabel",
                   [](TFakeHelper& h) { h.TalvoCOM.push_back({"/dev/serial/by-id/usb-Talvo_Bridge-if00", {3, 7}}); },
                   nullptr});
  cases.push_back({"Modbus RTU",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalModbusRTU>();
                     t->SetPort("/dev/ttyUSB1");
                     t->SetSpeed(19200);
                     t->SetSlaveID(17);
                     t->SetDataBits(TCommunicationTerminalModbusCOM::TDataBits::Seven);
                     t->SetParity(TCommunicationTerminalModbusCOM::TParity::Odd);
                     t->SetStopBits(TCommunicationTerminalModbusCOM::TStopBits::Two);
                     return t;
                   },
                   "AddressSpinBox", "AddressExistsHintLabel",
                   [](TFakeHelper& h) { h.ModbusCOM.push_back({"/dev/ttyUSB1", {17}}); }, nullptr});
  // One function serves all three frames with a number box: each cast gives null unless the frame
  // is of that class, so just the fitting setter runs. The pushed JSON terminal is the WiFi one,
  // yet its frame is reached through the Ethernet frame class.
  const auto typeNumber = [](TTerminalSettingsFrameModel& aFrame, const std::string& aText) {
    if (auto* f = dynamic_cast<TCommunicationTerminalTalvoUSBSettingsFrame*>(&aFrame)) f->SetTechNumber(aText);
    if (auto* f = dynamic_cast<TCommunicationTerminalTalvoBLESettingsFrame*>(&aFrame)) f->SetTechNumber(aText);
    if (auto* f = dynamic_cast<TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame*>(&aFrame))
      f->SetTechNumber(aText);
  };
  cases.push_back({"USB",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalTalvoUSB>();
                     t->SetTechNumber("12345678");
                     return t;
                   },
                   "TechNumberEdit", "TechNumberExistsHintLabel",
                   [](TFakeHelper& h) { h.USB.push_back("12345678"); }, typeNumber});
  cases.push_back({"UDP",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalTalvoUDP>();
                     t->SetHost("10.0.0.5");
                     return t;
                   },
                   "HostEdit", "HostExistsHintLabel", [](TFakeHelper& h) { h.UDP.push_back("10.0.0.5:1337"); },
                   nullptr});
  cases.push_back({"WiFi",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalTalvoWiFi>();
                     t->SetHost("instrument.local");
                     // With a port of its own, the entry to match becomes "instrument.local:1502".
                     t->SetPort(1502);
                     return t;
                   },
                   "HostEdit", "HostExistsHintLabel", [](TFakeHelper& h) { h.WiFi.push_back("instrument.local:1502"); },
                   nullptr});
  // The program's helper lists no Bluetooth LE numbers; the frame still
  // marks what a helper lists.
  cases.push_back({"BLE",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalTalvoBLE>();
                     t->SetTechNumber("22223333");
                     return t;
                   },
                   "TechNumberEdit", "TechNumberExistsHintLabel",
                   [](TFakeHelper& h) { h.BLE.push_back("22223333"); }, typeNumber});
  cases.push_back({"Modbus TCP",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalModbusTCP>();
                     t->SetHost("192.168.0.10");
                     t->SetPort(503);
                     // Here the host and port only name the line, and the unit identifier is what
                     // gets marked, just as with an address on a serial port.
                     t->SetUnitID(2);
                     return t;
                   },
                   "IdentifierSpinBox", "IdentifierExistsHintLabel",
                   [](TFakeHelper& h) { h.ModbusTCP.push_back({"192.168.0.10:503", {2}}); }, nullptr});
  cases.push_back({"pushed JSON",
                   [] {
                     auto t = std::make_shared<TCommunicationTerminalTalvoPassiveJSONWiFi>();
                     t->SetTechNumber("31415926");
                     // Set so that the round trip also has to carry the flag, not only the number.
                     t->SetKeepOnlyLastData(true);
                     return t;
                   },
                   "TechNumberEdit", "TechNumberExistsHintLabel",
                   [](TFakeHelper& h) { h.PassiveJSON.push_back("31415926"); }, typeNumber});
  return cases;
}

// A Bluetooth LE frame's number is valid only for a paired instrument: the
// table's frames see every number as paired.
void Prepare(ICommunicationTerminalSettingsFrame* aFrame) {
  // Frames of any other class pass through untouched. Without a lookup that answers, a correct
  // number would still be refused, and the tests couldn't tell that from a wrong digit count.
  if (auto* ble = dynamic_cast<TCommunicationTerminalTalvoBLESettingsFrame*>(aFrame))
    ble->SetPairedLookup([](const std::string&) { return std::string("/org/bluez/hci0/dev_1/service0010"); });
}

// Joins the registration done by the fixture with one table row per test, so each row gets its own
// fixture object.
class TerminalFrameTable : public TerminalFrames, public ::testing::WithParamInterface<TFrameCase> {};

TEST_P(TerminalFrameTable, StoresWhatItLoaded) {
  const TFrameCase& c = GetParam();
  auto stored = c.Stored();
  TFakeHelper helper;
  TCommunicationTerminalSettingsModel host;
  // The order is that of the whole program's dialog as used in these tests: helper, offered
  // classes, restrictions, then the values. The visible frame is looked at only after GetSettings,
  // which selects it by the terminal's class.
  host.AssignHelper(&helper);
  host.AdjustAvailableCommunicationTerminals({TCommunicationTerminal::StaticClass(), stored->ClassType()});
  host.ApplyRestrictions(*stored);
  host.GetSettings(*stored);
  ASSERT_NE(host.VisibleCommunicationTerminalSettingsFrame(), nullptr) << c.Name;
  // Has to come before Valid, which for Bluetooth LE also depends on the lookup installed here.
  Prepare(host.VisibleCommunicationTerminalSettingsFrame());
  EXPECT_TRUE(host.Valid()) << c.Name;
  // Yields a new terminal, so the comparison can't succeed merely by looking at the loaded object
  // again.
  auto made = host.SetSettings();
  EXPECT_EQ(Ini(*made), Ini(*stored)) << c.Name;
}

// The edited device is among the program's devices, so its own value is
// listed once: it is never marked for itself, only when a second device has
// the same value.
TEST_P(TerminalFrameTable, MarksAValueASecondDeviceUses) {
  const TFrameCase& c = GetParam();
  auto stored = c.Stored();
  // Both passes edit the same terminal; only the number of devices listed with its value changes.
  for (const bool second : {false, true}) {
    TFakeHelper helper;
    c.UsedByOneDevice(helper);
    // In the serial case the list now holds {3, 7} twice. One 7 is the edited device's own and is
    // left out, and the other remains and is marked. With a single entry nothing remains.
    if (second) c.UsedByOneDevice(helper);
    TCommunicationTerminalSettingsModel host;
    host.AssignHelper(&helper);
    host.AdjustAvailableCommunicationTerminals({stored->ClassType()});
    host.ApplyRestrictions(*stored);
    host.GetSettings(*stored);
    // The host hands back the frame's interface; the view state belongs to the model class, hence
    // the cast.
    auto* frame = dynamic_cast<TTerminalSettingsFrameModel*>(host.VisibleCommunicationTerminalSettingsFrame());
    ASSERT_NE(frame, nullptr) << c.Name;
    const TViewState state = frame->ViewState();
    const bool marked = second;
    // Colour and hint are expected together, so a frame that sets just one of them fails.
    EXPECT_EQ(state.at(c.MarkedControl).Color, marked ? kTextInUse : kTextBlack) << c.Name << " " << second;
    EXPECT_EQ(state.at(c.HintLabel).Visible, marked) << c.Name << " " << second;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFrame, TerminalFrameTable, ::testing::ValuesIn(FrameCases()),
                         [](const auto& aInfo) {
                           // Test names may hold only letters, digits and underscores, so "Modbus
                           // RTU" becomes ModbusRTU. Case names must therefore still differ once
                           // spaces are removed.
                           std::string name;
                           // The characters are passed to isalnum as unsigned, since a negative
                           // char would be undefined behaviour there.
                           for (const char ch : std::string(aInfo.param.Name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// Every frame with a technological-number box.
TEST_F(TerminalFrames, ANumberOfOtherThanEightDigitsIsRedAndRefused) {
  // Uses the same table, so a new frame with a number box is covered as soon as its case supplies
  // TypeNumber. Cases without that function are skipped.
  for (const TFrameCase& c : FrameCases()) {
    if (!c.TypeNumber) continue;
    auto stored = c.Stored();
    TCommunicationTerminalSettingsModel host;
    host.AdjustAvailableCommunicationTerminals({stored->ClassType()});
    host.GetSettings(*stored);
    auto* frame = dynamic_cast<TTerminalSettingsFrameModel*>(host.VisibleCommunicationTerminalSettingsFrame());
    ASSERT_NE(frame, nullptr) << c.Name;
    // Makes every number count as paired, which leaves the number of digits as the only thing that
    // can fail.
    Prepare(frame);
    // All five texts go into the same frame one after another, so a red mark also has to clear
    // again. Nine digits are accepted because the box holds no more than eight; "12a34567" has
    // only seven digits and is refused.
    for (const auto& [typed, valid] : std::vector<std::pair<std::string, bool>>{
             {"1234567", false}, {"12a34567", false}, {"12345678", true}, {"123456789", true}, {"", false}}) {
      c.TypeNumber(*frame, typed);
      EXPECT_EQ(frame->ViewState().at("TechNumberEdit").Color, valid ? kTextBlack : kTextRed) << c.Name << typed;
      // The dialog as a whole has to agree with its frame, since it is the host that is asked
      // before storing.
      EXPECT_EQ(host.Valid(), valid) << c.Name << " " << typed;
    }
  }
}

// ---------------------------------------------------------------------------
// Serial ports.

TEST_F(TerminalFrames, PortNamesEndingInNumbersAreOrderedByThem) {
  // Names without a number come first in letter order, then the numbered ones by value. Plain text
  // order would put COM10 before COM2.
  std::vector<std::string> names{"COM10", "COM2", "COM1", "LPT", "AUX"};
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return ComparePortNames(a, b) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"AUX", "LPT", "COM1", "COM2", "COM10"}));
}

TEST_F(TerminalFrames, SerialPortsAreListedFromTheSystemsTtyClassAndById) {
  // The process number in the folder's name keeps test runs at the same time apart.
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / ("ports" + std::to_string(::getpid()));
  // Clears what a broken-off run may have left behind: create_symlink throws if the link already
  // exists.
  std::filesystem::remove_all(root);
  const auto tty = root / "class" / "tty";
  const auto byId = root / "by-id";
  std::filesystem::create_directories(tty);
  std::filesystem::create_directories(byId);
  // None of the targets exists, so the links dangle. The frame has to judge a port by the path the
  // link holds, not by following it to a device.
  const auto link = [](const std::string& aTarget, const std::filesystem::path& aAt) {
    std::filesystem::create_symlink(aTarget, aAt);
  };
  link("../../devices/platform/serial8250/tty/ttyS0", tty / "ttyS0");           // no hardware behind
  link("../../devices/pnp0/00:05/tty/ttyS1", tty / "ttyS1");                    // a real UART
  // Ports 10 and 2 are created in this order so that the list proves the numeric sorting.
  link("../../devices/pci0000:00/usb1/1-2/ttyUSB10/tty/ttyUSB10", tty / "ttyUSB10");
  link("../../devices/pci0000:00/usb1/1-3/ttyUSB2/tty/ttyUSB2", tty / "ttyUSB2");
  link("../../devices/pci0000:00/usb1/1-4/tty/ttyACM0", tty / "ttyACM0");
  link("../../devices/virtual/tty/tty0", tty / "tty0");                         // a console, not a port
  std::filesystem::create_directories(tty / "ttyUSB9");                         // not a link
  link("../../ttyUSB2", byId / "usb-Talvo_Bridge_A1-if00-port0");

  TCommunicationTerminalCOMSettingsFrame frame(TCommunicationTerminalTalvoCOM::StaticClass());
  // Replaces the system's folders, so the ports of the machine running the test have no influence.
  frame.SetPortRoots(tty, byId);
  // The /dev names come first, sorted by name and number, then the by-id links with their full
  // path. ttyS0, tty0 and the plain folder ttyUSB9 are left out.
  EXPECT_EQ(frame.AvailablePorts(),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB2", "/dev/ttyUSB10",
                                      (byId / "usb-Talvo_Bridge_A1-if00-port0").string()}));

  ::mrl::test::TFakeUserInterface ui;
  // The answer is queued before the table is shown. Rows count from 0, so 2 is the third port,
  // /dev/ttyUSB2.
  ui.Rows.push_back(2);
  frame.SetUserInterface(&ui);
  frame.ChoosePort();
  EXPECT_EQ(frame.Port(), "/dev/ttyUSB2");
  ASSERT_EQ(ui.Tables.size(), 1u);
  // Only the title and the start of the first row are checked, which needs no knowledge of the
  // columns.
  EXPECT_EQ(ui.Tables[0].rfind("Найденные порты | ", 0), 0u) << ui.Tables[0];
  std::filesystem::remove_all(root);
}

// Paths differ in letter case only: the stored one is kept and compared as
// written, so the device on the other path is not taken for this one.
TEST_F(TerminalFrames, SerialPortsAreComparedWithTheirLetterCase) {
  TFakeHelper helper;
  // Two devices have address 5 on paths that differ in one letter. If case were ignored, they
  // would count as two devices on the same port.
  helper.TalvoCOM = {{"/dev/serial/by-id/usb-talvo-if00", {5}}, {"/dev/serial/by-id/usb-Talvo-if00", {5}}};
  TCommunicationTerminalTalvoCOM edited;
  edited.SetPort("/dev/serial/by-id/usb-Talvo-if00");
  edited.SetAddress(5);
  TCommunicationTerminalCOMSettingsFrame frame(TCommunicationTerminalTalvoCOM::StaticClass());
  frame.ApplyRestrictions(edited, &helper);
  frame.GetSettings(edited);
  EXPECT_EQ(frame.Port(), "/dev/serial/by-id/usb-Talvo-if00");
  // The edited device's own entry is left out, and the other entry is on another path, so nothing
  // is in use.
  EXPECT_FALSE(frame.AddressInUse());
  frame.SetPort("/dev/serial/by-id/usb-talvo-if00");
  // On the other path the remaining entry counts: there the 5 belongs to a different device.
  EXPECT_TRUE(frame.AddressInUse());
  TCommunicationTerminalTalvoCOM made;
  frame.SetPort("/dev/serial/by-id/usb-Talvo-if00");
  frame.SetSettings(made);
  EXPECT_EQ(made.Port(), "/dev/serial/by-id/usb-Talvo-if00");
  // A path that names no file is red, but may still be stored (an adapter
  // plugged in later); a pty path is a port like any other.
  EXPECT_EQ(frame.ViewState().at("LinuxPortEdit").Color, kTextRed);
  EXPECT_TRUE(frame.ValidateSettings());
  ::mrl::test::TTalvoSimulator line;
  // The simulator's pty exists as a file, so the same check now gives black.
  frame.SetPort(line.PortName());
  EXPECT_EQ(frame.ViewState().at("LinuxPortEdit").Color, kTextBlack);
  EXPECT_TRUE(frame.ValidateSettings());
  // An empty port is the one value refused here; a path without a file was only coloured.
  frame.SetPort("");
  EXPECT_FALSE(frame.ValidateSettings());
}

TEST_F(TerminalFrames, SerialFrameForSeveralDevicesHidesTheAddressAndMarksNothing) {
  TFakeHelper helper;
  // Address 7 is listed twice, which would be marked for a single device. The black colour below
  // is thus the effect of AdjustForMultiple and not of an empty list.
  helper.TalvoCOM = {{"/dev/ttyS1", {7, 7}}};
  TCommunicationTerminalTalvoCOM edited;
  edited.SetPort("/dev/ttyS1");
  edited.SetAddress(7);
  TCommunicationTerminalCOMSettingsFrame frame(TCommunicationTerminalTalvoCOM::StaticClass());
  frame.ApplyRestrictions(edited, &helper);
  frame.GetSettings(edited);
  frame.AdjustForMultiple();
  // Setting the address again after the adjustment checks that a new evaluation doesn't bring the
  // mark back.
  frame.SetAddress(7);
  const TViewState state = frame.ViewState();
  for (const char* hidden : {"AddressLabel", "AddressSpinBox", "AddressExistsHintLabel"})
    EXPECT_FALSE(state.at(hidden).Visible) << hidden;
  EXPECT_EQ(state.at("AddressSpinBox").Color, kTextBlack);
}

TEST_F(TerminalFrames, ModbusSerialRowsFollowTheFramesOwnClass) {
  TCommunicationTerminalCOMSettingsFrame talvo(TCommunicationTerminalTalvoCOM::StaticClass());
  TCommunicationTerminalCOMSettingsFrame modbus(TCommunicationTerminalModbusASCII::StaticClass());
  TCommunicationTerminalTalvoCOM edited;
  // Both frames get the same Talvo terminal, so the differences below can come only from the class
  // each was constructed with. A null helper is accepted and means no restrictions.
  for (auto* frame : {&talvo, &modbus}) frame->ApplyRestrictions(edited, nullptr);
  EXPECT_FALSE(talvo.ViewState().at("ParityComboBox").Visible);
  EXPECT_TRUE(modbus.ViewState().at("ParityComboBox").Visible);
  EXPECT_TRUE(talvo.FindDevicesProcedurePresent(TCommunicationTerminalTalvoCOM::StaticClass()));
  // The search speaks to Talvo instruments, so a Modbus frame offers none.
  EXPECT_FALSE(modbus.FindDevicesProcedurePresent(TCommunicationTerminalModbusASCII::StaticClass()));
}

// ---------------------------------------------------------------------------
// The instrument search over a serial line: a pty with instruments that
// answer only at their own speed.

class SerialSearch : public TerminalFrames {
 protected:
  void SetUp() override {
    TerminalFrames::SetUp();
    // Without a working pty every search would fail for the wrong reason; an ASSERT here stops the
    // test before its body.
    ASSERT_TRUE(line_.Ready());
    frame_.SetUserInterface(&ui_);
    // Short waits: the pty answers at once.
    frame_.SetSearchDelays(20, 10);
  }
  // Runs the search to its result table.
  void Search(const std::string& aPort) {
    edited_.SetPort(aPort);
    // The port reaches the frame through a loaded terminal, the way a dialog would do it.
    frame_.GetSettings(edited_);
    // The callback writes to the fixture, so the search must be over before the test ends. The
    // wait of at most 60 s below sees to that.
    frame_.FindDevices([this](const std::string& aName, const std::string& aNumber) {
      picked_.push_back(aName + "/" + aNumber);
    });
    ASSERT_TRUE(frame_.WaitForSearch(60000));
  }
  ::mrl::test::TTalvoSimulator line_;
  ::mrl::test::TFakeUserInterface ui_;
  // Declared after the line and the user interface and therefore destroyed before them, since the
  // frame holds a pointer to the interface.
  TCommunicationTerminalCOMSettingsFrame frame_{TCommunicationTerminalTalvoCOM::StaticClass()};
  TCommunicationTerminalTalvoCOM edited_;
  std::vector<std::string> picked_;
};

// The four characters after the first are the address in hexadecimal: "0011" gives 17, and "FFFF"
// is the broadcast, 65535. A shorter or malformed request makes stoi throw.
int AskedAddress(const std::string& aRequest) { return std::stoi(aRequest.substr(1, 4), nullptr, 16); }

TEST_F(SerialSearch, FindsInstrumentsAtTheirSpeedsAndAddressesAndFillsThePick) {
  line_.AddInstrument(5, "ИВТМ-7 М 2 12345678 r1.4");
  line_.SetSpeed(5, 9600);
  line_.AddInstrument(17, "ТКА-ПКМ 87654321 r2.01");
  line_.SetSpeed(17, 57600);
  // Answers its address at any speed but never the broadcast: no speed gets
  // scanned for it, and the scans that run stop before it.
  line_.AddInstrument(100, "ИВТМ-7 11111111");
  // Chooses the second row. The answer has to be queued before the search, which shows its table
  // on finishing.
  ui_.Rows.push_back(1);
  Search(line_.PortName());

  ASSERT_EQ(frame_.Found().size(), 2u);
  // The finds come in order of speed, as the search goes from slow to fast: 9600 before 57600.
  EXPECT_EQ(frame_.Found()[0].Speed, 9600u);
  EXPECT_EQ(frame_.Found()[0].Address, 5);
  EXPECT_EQ(frame_.Found()[1].Speed, 57600u);
  EXPECT_EQ(frame_.Found()[1].Address, 17);
  ASSERT_EQ(ui_.Tables.size(), 1u);
  // A row shows the name and the revision only; the technological number is passed on by the
  // callback after the choice.
  EXPECT_EQ(ui_.Tables[0], "Обнаруженные приборы | ИВТМ-7 М 2 (r1.4) | ТКА-ПКМ (r2.01)");
  EXPECT_EQ(picked_, std::vector<std::string>{"ТКА-ПКМ (r2.01)/87654321"});
  // The choice is also put into the frame itself, where the speed is kept as an index into
  // COMSpeeds and not as a number.
  EXPECT_EQ(COMSpeeds()[static_cast<std::size_t>(frame_.SpeedIndex())], 57600u);
  EXPECT_EQ(frame_.Address(), 17);
  // The broadcasts identified an instrument, so each scan stopped at its
  // first find.
  int highest = 0;
  // Broadcasts are skipped, as their 65535 would always be the highest. What remains shows that no
  // scan went beyond 17, so the instrument at 100 was never asked.
  for (const std::string& r : line_.Requests())
    if (AskedAddress(r) != 0xFFFF) highest = std::max(highest, AskedAddress(r));
  EXPECT_EQ(highest, 17);
  EXPECT_EQ(ui_.Windows, std::vector<std::string>{"Поиск приборов:  [cancel]"});
  // Counts windows still open; the progress window has to be closed whichever way a search ends.
  EXPECT_EQ(ui_.Open, 0);
  EXPECT_FALSE(ui_.OffMainThread);
  EXPECT_TRUE(ui_.Failures.empty());
}

TEST_F(SerialSearch, CancelDuringAnAddressScanShowsWhatWasFoundSoFar) {
  line_.AddInstrument(3, "ИВТМ-7 12345678 r1.0");
  line_.SetSpeed(3, 1200);
  line_.AddInstrument(50, "ТКА-ПКМ 87654321 r2.01");
  line_.SetSpeed(50, 2400);
  // Cancels when the progress text shows address 20 at 2400 baud with one instrument found. The
  // first, at 1200, is already in the list by then, and the second, at address 50, has not been
  // reached.
  ui_.CancelAtLabel = "Поиск приборов на " + line_.PortName() + ":2400 (20) [найдено: 1]";
  // The program's own waits: the search asks about twenty silent addresses
  // here, and a reply later than the short waits of the other cases lands
  // under the next address (the protocol's replies carry none), which a
  // loaded machine makes happen.
  frame_.SetSearchDelays(250, 100);
  Search(line_.PortName());
  ASSERT_EQ(frame_.Found().size(), 1u);
  EXPECT_EQ(frame_.Found()[0].Address, 3);
  // A cancelled search still shows its table, with what it found up to then.
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы | ИВТМ-7 (r1.0)"});
  // Nothing was asked after the cancel: no further address, and no further
  // speed, whose broadcast would follow the cancelled scan. The line cannot
  // tell a repeated broadcast from the next speed's by count (a slow machine
  // that misses the short wait repeats one), only by where it stands.
  const std::vector<std::string> requests = line_.Requests();
  int broadcasts = 0;
  // Below 20 and not up to it: the label for address 20 appears before its request is sent, so the
  // cancel stops that request too.
  for (const std::string& r : requests) {
    if (AskedAddress(r) == 0xFFFF)
      ++broadcasts;
    else
      EXPECT_LT(AskedAddress(r), 20) << r;
  }
  // At least one broadcast for 1200 and one for 2400; a repeated one may raise the count.
  EXPECT_GE(broadcasts, 2);
  // Guards the call to back() below, which is undefined for an empty list.
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(AskedAddress(requests.back()), 0xFFFF) << "a broadcast after the cancelled scan";
  EXPECT_TRUE(picked_.empty());
  EXPECT_EQ(ui_.Open, 0);
}

TEST_F(SerialSearch, APortThatCannotBeOpenedFindsNothing) {
  const std::string missing = "/dev/serial/by-id/usb-Talvo-missing-" + std::to_string(::getpid());
  // A choice is queued although there will be nothing to choose, so the empty pick list below
  // shows that a row that doesn't exist is not handed on.
  ui_.Rows.push_back(0);
  Search(missing);
  EXPECT_TRUE(frame_.Found().empty());
  // The table appears with its title alone, and a port that can't be opened is not reported as a
  // failure.
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы"});
  EXPECT_TRUE(picked_.empty());
  EXPECT_TRUE(ui_.Failures.empty());
  EXPECT_EQ(ui_.Open, 0);
}

TEST_F(SerialSearch, NoSearchWithoutAPortOrSpeed) {
  // No terminal has been loaded, so the frame has neither port nor speed. The call returns before
  // a window opens or a search starts, and the null callback is never needed.
  frame_.FindDevices(nullptr);
  EXPECT_FALSE(frame_.Searching());
  EXPECT_TRUE(ui_.Windows.empty());
}

}  // namespace
}  // namespace mrl::configui
