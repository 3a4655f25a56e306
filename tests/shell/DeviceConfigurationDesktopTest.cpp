// Does the built TalvoMirelon under Xvfb add a calculator and a Modbus TCP device with their channels and parameters through its wizards, poll them (a libmodbus slave on loopback), keep the common settings edited in its dialog, and save the device files a user would write by hand?
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "peers/PeerProcess.h"
#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationDatabase.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::configdesktoptest {
namespace {

using namespace std::chrono_literals;
using test::Drive;
using test::DeviceFileWith;
using test::FileText;
using test::WaitUntil;
using test::WithoutOwnGUIDs;

// The pointer positions are those of the English main form at the top left
// of the 1280 x 1024 screen (no window manager): the screenshots show them.
constexpr int kAddDeviceButtonX = 15, kStartAllButtonX = 75, kStopAllButtonX = 46, kToolBarY = 60;

TEST(DesktopXvfb, WizardsAddACalculatorAndAModbusDeviceThatPollAndKeepTheirEditedSettings) {
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  // The slave answers holding register i with i * 257 + 1, big-endian.
  test::TPeerProcess slave;
  ASSERT_TRUE(slave.Start({MRL_MODBUS_TEST_SERVER, "tcp", "600", "0"}));
  std::string port;
  ASSERT_TRUE(slave.WaitForPrefix("READY ", port)) << slave.Output();

  TStationFolder folder(MRL_DESKTOP_BINARY);
  const auto devices = folder.Config() / "devices";
  const std::string shots = MRL_BINARY_DIR "/test-artifacts/configui";
  std::filesystem::create_directories(shots);
  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"},
                              test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  ASSERT_EQ(Drive({"wait", "Talvo Mirelon", "10000"}), 0);
  const auto shot = [&](const std::string& aName) { EXPECT_EQ(Drive({"screenshot", shots + "/" + aName}), 0); };
  // Keys to a window in one command, each KEYSYM or text ("text:...") in turn.
  const auto keys = [](const std::string& aTitle, const std::vector<std::string>& aKeys) {
    std::vector<std::string> args{"key", aTitle};
    args.insert(args.end(), aKeys.begin(), aKeys.end());
    ASSERT_EQ(Drive(args), 0) << aTitle;
  };
  const auto menu = test::ChooseInTreeMenu;
  // The device's channel, with the name the dialog offers.
  const auto addChannel = [&](int aDeviceRow) {
    menu(aDeviceRow, {"Down", "Down", "Down", "Down", "Return"});
    ASSERT_EQ(Drive({"wait", "New channel", "10000"}), 0) << desktop.Output();
    ASSERT_EQ(Drive({"key", "New channel", "Return"}), 0);
  };
  // From the bottom: the delete item, then the settings (what stands above
  // them depends on the device).
  const std::vector<std::string> commonSettings{"Up", "Up", "Right", "Return"};

  // A device through the wizard: aPages up to the common page (shot there),
  // then its name, number and a poll period of one second on the last.
  const auto addDevice = [&](const std::vector<std::string>& aPages, const std::string& aShot,
                             const std::string& aName, const std::string& aNumber) {
    const std::string wizard = "New device wizard";
    ASSERT_EQ(Drive({"click", std::to_string(kAddDeviceButtonX), std::to_string(kToolBarY)}), 0);
    ASSERT_EQ(Drive({"wait", wizard, "10000"}), 0) << desktop.Output();
    keys(wizard, aPages);
    shot(aShot);
    keys(wizard, {"Return", "ctrl+a", "text:" + aName, "Tab", "ctrl+a", "text:" + aNumber, "Tab", "text:000001",
                  "Return"});
    ASSERT_TRUE(WaitUntil([&] { return !DeviceFileWith(devices, "Name=" + aName).empty(); }, 10s))
        << desktop.Output();
  };
  // A parameter through its wizard from the channel's menu at aChannelRow:
  // aKeys on its pages (shot before the last Return).
  const auto addParameter = [&](int aChannelRow, const std::string& aWizard, const std::vector<std::string>& aKeys,
                                const std::string& aShot) {
    menu(aChannelRow, {"Down", "Down", "Down", "Return"});
    ASSERT_EQ(Drive({"wait", aWizard, "10000"}), 0) << desktop.Output();
    keys(aWizard, aKeys);
    shot(aShot);
    keys(aWizard, {"Return"});
  };

  // The calculator: the model on the first page, no interface page.
  ASSERT_NO_FATAL_FAILURE(
      addDevice({"text:Oth", "Tab", "text:Calc"}, "desktop_add_device_type.png", "Hall calc", "30000001"));
  // Its channel, and a calculated parameter: type, name, then the formula
  // (the add button holds the focus first).
  addChannel(1);
  ASSERT_NO_FATAL_FAILURE(addParameter(2, "New calculated parameter wizard",
                                       {"Return", "text:Sum", "Return", "Tab", "Tab", "text:2+3"},
                                       "desktop_add_parameter_calculation.png"));

  // The Modbus device over TCP to the slave, polled every second.
  ASSERT_NO_FATAL_FAILURE(addDevice({"text:Oth", "Tab", "text:Mod", "Return", "Down", "Down", "Tab", "ctrl+a",
                                     "text:127.0.0.1", "Tab", "ctrl+a", "text:" + port},
                                    "desktop_add_device_terminal.png", "Pump", "20000001"));
  // Rows: all devices, the calculator, its channel and parameter, the pump.
  // A 16-bit integer in holding register 5, its bytes swapped into the
  // order the device decodes.
  addChannel(4);
  ASSERT_NO_FATAL_FAILURE(addParameter(5, "New modbus parameter wizard",
                                       {"Down", "Return", "text:Level", "Return", "ctrl+a", "text:3", "Tab", "ctrl+a",
                                        "text:5", "Tab", "ctrl+a", "text:2", "Tab", "space"},
                                       "desktop_add_parameter_modbus.png"));

  // Both poll: their rows hold the formula's value and the register's.
  const auto calculatorFile = DeviceFileWith(devices, "Name=Hall calc");
  const auto pumpFile = DeviceFileWith(devices, "Name=Pump");
  ASSERT_TRUE(WaitUntil([&] { return FileText(pumpFile).find("Name=Level") != std::string::npos; }, 10s))
      << FileText(pumpFile);
  const auto database = [&](const std::filesystem::path& aFile) {
    return folder.Config() / "databases" / (aFile.stem().string() + ".sqlite3");
  };
  // The wizard's last save may still be on its way when the name shows.
  std::vector<std::string> calculatorGUIDs, pumpGUIDs;
  const auto guidsOf = [](const std::filesystem::path& aFile) {
    std::vector<std::string> guids;
    WithoutOwnGUIDs(FileText(aFile), guids);
    return guids;
  };
  WaitUntil([&] { return guidsOf(calculatorFile).size() == 2 && guidsOf(pumpFile).size() == 2; }, 30s);
  calculatorGUIDs = guidsOf(calculatorFile);
  pumpGUIDs = guidsOf(pumpFile);
  ASSERT_EQ(calculatorGUIDs.size(), 2u) << FileText(calculatorFile);
  ASSERT_EQ(pumpGUIDs.size(), 2u) << FileText(pumpFile);
  ASSERT_EQ(Drive({"click", std::to_string(kStartAllButtonX), std::to_string(kToolBarY)}), 0);
  double sum = 0, level = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        return test::NewestMeasure(database(calculatorFile), calculatorGUIDs[1].substr(1, 8), sum) &&
               test::NewestMeasure(database(pumpFile), pumpGUIDs[1].substr(1, 8), level) &&
               test::CountRows(database(calculatorFile), "STATISTIC") >= 2 &&
               test::CountRows(database(pumpFile), "STATISTIC") >= 2;
      },
      30s))
      << desktop.Output() << slave.Output();
  EXPECT_EQ(sum, 5.0);
  EXPECT_EQ(level, 5 * 257 + 1);
  shot("desktop_polling.png");
  ASSERT_EQ(Drive({"click", std::to_string(kStopAllButtonX), std::to_string(kToolBarY)}), 0);
  ASSERT_TRUE(WaitUntil(
      [&] {
        int stopped = 0;
        for (const std::string& t : JournalTexts(folder.Config() / "databases" / "journal.sqlite3"))
          stopped += t.find("poll stopped") != std::string::npos;
        return stopped >= 2;
      },
      30s))
      << desktop.Output();

  // The common settings dialog of each: the calculator renamed, polled every
  // 5 s and started with the program; the pump polled every 2 s and written
  // with a period of 3 s, which the dialog makes a whole multiple: 4 s.
  menu(1, commonSettings);
  const std::string hall = "Device \"Hall calc\" common settings";
  ASSERT_EQ(Drive({"wait", hall, "10000"}), 0) << desktop.Output();
  keys(hall, {"ctrl+a", "text:Hall A", "Tab", "Tab", "text:000005", "Tab", "space"});
  shot("desktop_common_settings.png");
  keys(hall, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FileText(calculatorFile).find("Name=Hall A") != std::string::npos; }, 10s));
  menu(4, commonSettings);
  const std::string pump = "Device \"Pump\" common settings";
  ASSERT_EQ(Drive({"wait", pump, "10000"}), 0) << desktop.Output();
  keys(pump, {"ctrl+a", "text:Pump A", "Tab", "Tab", "text:000002", "Tab", "Tab", "Tab", "Down", "Tab",
              "text:000003"});
  shot("desktop_common_settings_write_period.png");
  keys(pump, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FileText(pumpFile).find("Name=Pump A") != std::string::npos; }, 10s));

  ASSERT_NO_FATAL_FAILURE(test::StopDesktop(desktop));

  // The files, against what a user would write by hand for these devices.
  std::vector<std::string> guids;
  EXPECT_EQ(WithoutOwnGUIDs(FileText(calculatorFile), guids),
            "\xEF\xBB\xBF[Device]\r\n"
            "Identifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\n"
            "Name=Hall A\r\n"
            "TechNumber=30000001\r\n"
            "PollPeriod=5000\r\n"
            "WriteStatistic=1\r\n"
            "WriteStatisticPattern=0\r\n"
            "WriteStatisticPeriod=10000\r\n"
            "Autostart=1\r\n"
            "Active=1\r\n"
            "DataExportMQTT=0\r\n"
            "DataExportMQTTQoS=0\r\n"
            "\r\n"
            "[CommunicationTerminal]\r\n"
            "Terminal=TCommunicationTerminal\r\n"
            "\r\n"
            "[Channel0]\r\n"
            "GUID=*\r\n"
            "Name=Channel 1\r\n"
            "Active=1\r\n"
            "\r\n"
            "[Channel0_Parameter0]\r\n"
            "Identifier={5932A346-B174-4A34-8358-D327EF03C359}\r\n"
            "GUID=*\r\n"
            "Name=Sum\r\n"
            "Symbol=\r\n"
            "Description=\r\n"
            "Active=1\r\n"
            "Formula=2+3\r\n"
            "Units=\r\n"
            "Decimal=0\r\n"
            "\r\n");
  EXPECT_EQ(WithoutOwnGUIDs(FileText(pumpFile), guids),
            "\xEF\xBB\xBF[Device]\r\n"
            "Identifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\n"
            "Name=Pump A\r\n"
            "TechNumber=20000001\r\n"
            "PollPeriod=2000\r\n"
            "WriteStatistic=1\r\n"
            "WriteStatisticPattern=1\r\n"
            "WriteStatisticPeriod=4000\r\n"
            "Autostart=0\r\n"
            "Active=1\r\n"
            "DataExportMQTT=0\r\n"
            "DataExportMQTTQoS=0\r\n"
            "\r\n"
            "[CommunicationTerminal]\r\n"
            "Terminal=TCommunicationTerminalModbusTCP\r\n"
            "Host=127.0.0.1\r\n"
            "Port=" + port + "\r\n"
            "UnitID=1\r\n"
            "\r\n"
            "[Channel0]\r\n"
            "GUID=*\r\n"
            "Name=Channel 1\r\n"
            "Active=1\r\n"
            "\r\n"
            "[Channel0_Parameter0]\r\n"
            "Identifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\n"
            "GUID=*\r\n"
            "Name=Level\r\n"
            "Symbol=\r\n"
            "Description=\r\n"
            "Active=1\r\n"
            "Function=3\r\n"
            "Register=5\r\n"
            "Size=2\r\n"
            "ByteSwap=1\r\n"
            "WordSwap=0\r\n"
            "DWordSwap=0\r\n"
            "Units=\r\n"
            "Unsigned=0\r\n"
            "RightShift=0\r\n"
            "Mask=18446744073709551615\r\n"
            "PolynomialCoefficient0=0\r\n"
            "PolynomialCoefficient1=1\r\n"
            "\r\n");
  // Every object has a GUID of its own.
  EXPECT_EQ(std::set<std::string>(guids.begin(), guids.end()).size(), 4u);
  slave.Stop();
}

}  // namespace
}  // namespace mrl::configdesktoptest
