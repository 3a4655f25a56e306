// Does the Ethernet terminal frame start from the last host, mark a remote number already read from the same host and port (not the edited device's own), refuse other than eight digits, and report a host that does not answer?
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "configui/terminals/EthernetTerminalFrame.h"
#include "configui/tree/TerminalUsage.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "peers/MosquittoBroker.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/RemoteClasses.h"
#include "support/NetworkNamespace.h"
#include "support/StationProcess.h"
#include "support/TalvoSimulator.h"

namespace mrl::configui {
namespace {

// The dynamic_cast is to a reference, so a terminal of another type throws std::bad_cast and fails
// the test instead of yielding a null. The pointer is dereferenced first, so the device must
// already have a terminal, as AddRemote gives it.
const TCommunicationTerminal& EthernetTerminalOf(const TDevice& aDevice) {
  return dynamic_cast<const TCommunicationTerminal&>(*aDevice.CommunicationTerminal());
}

class EthernetTerminalFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    RegisterRemoteClasses();
    // LastHost() hands out a reference to a value that outlives any one frame, so a host stored by
    // one test would otherwise be the starting host in the next.
    TCommunicationTerminalMRLEthernetSettingsFrame::LastHost() = "localhost";
  }
  // aNumber goes to the terminal as the remote number being dialled, while the device gets a
  // separate number of its own. The port is not set here, so added devices keep the terminal's
  // default.
  TDevice& AddRemote(const std::string& aHost, const std::string& aNumber) {
    auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
    terminal->SetHost(aHost);
    terminal->SetTechNumber(aNumber);
    auto device = std::make_unique<TDeviceMRLRemote>();
    device->SetName("Удалённый");
    // The count is read before the device is added, so consecutive calls give different numbers:
    // with an empty list, 20000000 and then 20000001.
    device->SetTechNumber(std::to_string(20000000 + Devices().Count()));
    device->SetCommunicationTerminal(terminal);
    // The list takes ownership, and the returned reference is good only while the device stays in
    // it.
    return *Devices().Add(std::move(device));
  }
  ::mrl::test::TTempLockFolder locks;
  ::mrl::test::TTempConfigFolder config;
  TDeviceListTerminalUsage usage;
};

TEST_F(EthernetTerminalFrame, HostsAndNumbersAreMarkedAndValidated) {
  TDevice& edited = AddRemote("10.0.0.5", "12345678");
  AddRemote("10.0.0.5", "23456789");
  struct TCase {
    const char* Name;
    bool Editing;
    const char* Host;
    const char* Typed;
    uint32_t Color;
    // Hint and Valid are separate because a number already in use is only marked: that row expects
    // the hint to be visible and validation still to pass.
    bool Hint, Valid;
  } cases[] = {
      {"seven digits", false, "10.0.0.5", "1234567", kTextRed, false, false},
      {"a free number", false, "10.0.0.5", "34567890", kTextBlack, false, true},
      {"taken on that host", false, "10.0.0.5", "23456789", kTextInUse, true, true},
      {"taken on another host only", false, "10.0.0.6", "23456789", kTextBlack, false, true},
      {"the edited device's own", true, "10.0.0.5", "12345678", kTextBlack, false, true},
  };
  // Each case builds a new frame, so a host, number or restriction from one row cannot reach the
  // next.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCommunicationTerminalMRLEthernetSettingsFrame frame;
    if (c.Editing) {
      // The edited terminal fills the frame and is also passed to the restrictions, which lets its
      // own 12345678 stay black. The row's Host is not used in this branch.
      frame.GetSettings(EthernetTerminalOf(edited));
      frame.ApplyRestrictions(EthernetTerminalOf(edited), &usage);
    } else {
      // A new device has no terminal to leave out of the usage check, so only the class is passed.
      frame.ApplyRestrictions(TCommunicationTerminalMRLEthernet::StaticClass(), &usage);
      frame.SetHost(c.Host);
    }
    frame.SetTechNumber(c.Typed);
    // The state is taken after the number is typed, since colour and hint depend on both host and
    // number.
    const TViewState state = frame.ViewState();
    EXPECT_EQ(state.at("RemoteTechNumberEdit").Color, c.Color);
    EXPECT_EQ(state.at("TechNumberExistsHintLabel").Visible, c.Hint);
    EXPECT_EQ(frame.ValidateSettings(), c.Valid);
    EXPECT_FALSE(state.at("PortSpinBox").Enabled);
  }
}

TEST_F(EthernetTerminalFrame, TheLastHostWrittenIsWhereTheNextFrameStarts) {
  TCommunicationTerminalMRLEthernetSettingsFrame first;
  EXPECT_EQ(first.Host(), "localhost");
  EXPECT_EQ(first.Port(), 15445);
  first.SetHost("station-b.lan");
  first.SetTechNumber("87654321");
  TCommunicationTerminalMRLEthernet stored;
  // Writing the settings out comes before the second frame is built, because a frame picks up its
  // starting host when it is constructed.
  first.SetSettings(stored);
  EXPECT_EQ(stored.Host(), "station-b.lan");
  EXPECT_EQ(stored.Port(), 15445);
  EXPECT_EQ(stored.TechNumber(), "87654321");
  TCommunicationTerminalMRLEthernetSettingsFrame second;
  EXPECT_EQ(second.Host(), "station-b.lan");
  // Several devices share only the host and the port.
  second.AdjustForMultiple();
  const TViewState state = second.ViewState();
  for (const char* hidden : {"RemoteTechNumberLabel", "RemoteTechNumberEdit", "DevicesListSpeedButton"})
    EXPECT_FALSE(state.at(hidden).Visible) << hidden;
  EXPECT_TRUE(state.at("HostEdit").Visible);
}

TEST_F(EthernetTerminalFrame, AHostThatDoesNotAnswerIsReported) {
  TCommunicationTerminalMRLEthernetSettingsFrame frame;
  frame.SetHost("127.0.0.1");
  // Nothing listens on a port just released.
  TCommunicationTerminalMRLEthernet terminal;
  terminal.SetHost("127.0.0.1");
  terminal.SetPort(::mrl::test::FreeLoopbackPort());
  // Loading a terminal is how the frame gets this port, and it replaces the host set above.
  frame.GetSettings(terminal);
  try {
    frame.RetrieveDevicesListJSONString();
    ADD_FAILURE() << "listed";
  } catch (const std::runtime_error& e) {
    // The text is compared in Russian, which holds because SetUp selects that language.
    EXPECT_STREQ(e.what(), "Ошибка связи с удалённым компьютером!");
  }
  // LIST answers windows holding their devices; a record without a number
  // is no row.
  EXPECT_EQ(TCommunicationTerminalMRLEthernetSettingsFrame::DeviceRows(
                R"([{"caption":"Цех","devices":[{"name":"Котельная","techNumber":"12345678"},{"name":"Без номера"}]},)"
                R"({"caption":"Склад","devices":[{"name":"Насосная","techNumber":87654321}]}])"),
            (std::vector<std::vector<std::string>>{{"Котельная", "12345678"}, {"Насосная", "87654321"}}));
}

// The picker's rows come from what a station really answers: MRLService with
// its TCP server on, serving the devices of its device-tree window.
TEST_F(EthernetTerminalFrame, TheRemoteDevicesListShowsTheDevicesAStationServes) {
  // The server's port is fixed: a network of its own keeps other stations
  // on this machine out of the answer.
  ::mrl::test::OwnNetworkNamespace();
  TStationFolder station;
  const char* first = "{00000001-0000-4000-8000-000000000001}";
  const char* second = "{00000002-0000-4000-8000-000000000002}";
  station.AddCalculator(first, "Котельная", 1000, "{0000000A-0000-4000-8000-00000000000A}", "1", {});
  station.AddCalculator(second, "Насосная", 2000, "{0000000B-0000-4000-8000-00000000000B}", "2", {});
  const std::string window = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  // An ofstream does not create missing folders, and its failure to open would pass silently here.
  std::filesystem::create_directories(station.Config() / "devicestrees");
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the station starts. Its device sections refer to the calculators by the same GUIDs, in the
  // order the rows are expected.
  std::ofstream(station.Config() / "devicestrees" / (window + ".ini"), std::ios::binary)
      << "[AttachableFrame]\r\nGUID=" << window << "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n"
      << "[Device0]\r\nGUID=" << first << "\r\n\r\n[Device1]\r\nGUID=" << second << "\r\n";
  std::ofstream(station.Config() / "tcpserver.ini", std::ios::binary) << "[TCPServer]\r\nActive=1\r\nFullAccess=1\r\n";
  TStationProcess service(station.Binary(), {"-portable"});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(service.WaitForOutput("configuration folder", std::chrono::seconds(20))) << service.Output();

  TCommunicationTerminalMRLEthernetSettingsFrame frame;
  frame.SetHost("127.0.0.1");
  std::string list;
  // The station may not accept connections yet even after its output line appears, so the request
  // is repeated until a non-empty list arrives or 20 seconds pass.
  for (const auto until = SteadyClock::now() + std::chrono::seconds(20); list.empty() && SteadyClock::now() < until;) {
    try {
      list = frame.RetrieveDevicesListJSONString();
    } catch (const std::runtime_error&) {
      // This serves as a pause of up to 200 ms between attempts: the text is not one the station
      // is expected to print, and the result is ignored.
      service.WaitForOutput("\x01never", std::chrono::milliseconds(200));
    }
  }
  // An empty list stops the test here, with the station's output shown, before it reaches the row
  // parser.
  ASSERT_FALSE(list.empty()) << service.Output() << service.Errors();
  EXPECT_EQ(TCommunicationTerminalMRLEthernetSettingsFrame::DeviceRows(list),
            (std::vector<std::vector<std::string>>{{"Котельная", "1000"}, {"Насосная", "2000"}}))
      << list;
  ExpectCleanStopOnSigterm(service);
}

}  // namespace
}  // namespace mrl::configui
