// Does the built TalvoMirelon under Xvfb copy a parameter onto another device's channel, a channel onto another device and a whole device with Ctrl+C and Ctrl+V in its device tree, save each copy in the devices' files with identities of its own, poll the copies into their devices' databases and bring them back at the next start, while a paste the target cannot take changes nothing and one onto a polled device says why?
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationDatabase.h"
#include "support/StationWeb.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::clipboarddesktoptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ClickTreeRow;
using test::Drive;
using test::FileText;
using test::WaitUntil;
using test::WithoutOwnGUIDs;

constexpr const char* kBoiler = "{0000D001-0000-4000-8000-000000000001}";
constexpr const char* kHall = "{0000D002-0000-4000-8000-000000000002}";
constexpr const char* kPump = "{0000D003-0000-4000-8000-000000000003}";
constexpr const char* kMainWindow = "Talvo Mirelon";
// The English main form at the top left of the screen (no window manager):
// the tool bar's start button.
constexpr int kStartAllButtonX = 75, kToolBarY = 60;

// Two calculators that do not start with the program, the first one's
// parameter with a threshold, and a Modbus TCP device whose parameter no
// calculator can take.
void WriteDevices(const fs::path& aDevices) {
  const auto calculator = [](const std::string& aWord, const std::string& aName, const std::string& aNumber,
                             const std::string& aChannel, const std::string& aParameter) {
    return "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" + aName + "\r\nTechNumber=" +
           aNumber + "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\n"
           "Active=1\r\n\r\n[Channel0]\r\nGUID={" + aWord + "-0000-4000-8000-0000000000C0}\r\nName=" + aChannel +
           "\r\nActive=1\r\n\r\n[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\n"
           "GUID={" + aWord + "-0000-4000-8000-0000000000A0}\r\n" + aParameter;
  };
  test::WriteStationFile(aDevices / (std::string(kBoiler) + ".ini"),
        calculator("0000D001", "Boiler", "11111111", "Heat",
                   "Name=Temperature\r\nSymbol=T\r\nDescription=\r\nActive=1\r\nFormula=21.5\r\nUnits=C\r\n"
                   "Decimal=1\r\n\r\n[Channel0_Parameter0_Threshold0]\r\nGUID={0000D001-0000-4000-8000-0000000000F1}"
                   "\r\nActive=1\r\nSignificance=1\r\nDirection=1\r\nValue=30\r\n"));
  test::WriteStationFile(aDevices / (std::string(kHall) + ".ini"),
        calculator("0000D002", "Hall", "22222222", "Air",
                   "Name=Flow\r\nSymbol=F\r\nDescription=\r\nActive=1\r\nFormula=7\r\nUnits=\r\nDecimal=0\r\n"));
  test::WriteStationFile(aDevices / (std::string(kPump) + ".ini"),
        "[Device]\r\nIdentifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\nName=Pump\r\nTechNumber=33333333\r\n"
        "PollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=0\r\nActive=1\r\n\r\n"
        "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalModbusTCP\r\nHost=127.0.0.1\r\nPort=1\r\n"
        "UnitID=1\r\n\r\n[Channel0]\r\nGUID={0000D003-0000-4000-8000-0000000000C0}\r\nName=Registers\r\nActive=1"
        "\r\n\r\n[Channel0_Parameter0]\r\nIdentifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\n"
        "GUID={0000D003-0000-4000-8000-0000000000A0}\r\nName=H0\r\nActive=1\r\nFunction=3\r\nRegister=0\r\n"
        "Size=2\r\n");
}

// The copied parameter's sections as the program writes them: a copy keeps
// everything but its identities (a GUID of its own, its threshold's too).
std::string CopiedTemperature(const std::string& aSection) {
  return "[" + aSection + "]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=*\r\nName=Temperature\r\n"
         "Symbol=T\r\nDescription=\r\nActive=1\r\nFormula=21.5\r\nUnits=C\r\nDecimal=1\r\n\r\n[" + aSection +
         "_Threshold0]\r\nGUID=*\r\nActive=1\r\nSignificance=1\r\nDirection=1\r\nValue=30\r\n\r\n";
}

// The rows of aDatabase in which the parameter with aGUID has a value; 0
// while the database or its column is not there.
int64_t RowsWithValue(const fs::path& aDatabase, const std::string& aGUID) {
  try {
    TSQLiteConnection c(aDatabase.string(), {.readOnly = true, .create = false});
    TSQLiteStatement q = c.Prepare("SELECT COUNT(\"" + aGUID + "__measure\") FROM STATISTIC");
    return q.Step() ? q.ColumnInt64(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

TEST(DevicesTreeClipboardDesktop, CopiesOfAParameterAChannelAndADevicePollAreSavedAndComeBack) {
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  TStationFolder folder(MRL_DESKTOP_BINARY);
  const fs::path devices = folder.Config() / "devices", databases = folder.Config() / "databases";
  WriteDevices(devices);
  const fs::path hallFile = devices / (std::string(kHall) + ".ini");
  const std::string boilerText = FileText(devices / (std::string(kBoiler) + ".ini"));
  const std::string shots = MRL_BINARY_DIR "/test-artifacts/shell";
  fs::create_directories(shots);
  const auto shot = [&](const std::string& aName) { EXPECT_EQ(Drive({"screenshot", shots + "/" + aName}), 0); };
  const auto keys = [](const std::string& aWindow, std::vector<std::string> aKeys) {
    aKeys.insert(aKeys.begin(), {"key", aWindow});
    ASSERT_EQ(Drive(aKeys), 0) << aWindow;
  };
  // Ctrl+C on one row of the tree, Ctrl+V on another.
  const auto copyOnto = [&](int aSourceRow, int aTargetRow) {
    ASSERT_NO_FATAL_FAILURE(ClickTreeRow(aSourceRow));
    ASSERT_NO_FATAL_FAILURE(keys(kMainWindow, {"ctrl+c"}));
    ASSERT_NO_FATAL_FAILURE(ClickTreeRow(aTargetRow));
    ASSERT_NO_FATAL_FAILURE(keys(kMainWindow, {"ctrl+v"}));
  };

  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"},
                              test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  ASSERT_EQ(Drive({"wait", kMainWindow, "10000"}), 0);
  // Rows, all unfolded: all devices; Boiler, Heat, Temperature; Hall, Air,
  // Flow; Pump, Registers, H0.
  // The boiler's parameter onto the hall's channel: its copy wizard opens on
  // the formula, which it keeps.
  ASSERT_NO_FATAL_FAILURE(copyOnto(3, 5));
  ASSERT_EQ(Drive({"wait", "Calculated parameter copy wizard", "10000"}), 0) << desktop.Output();
  ASSERT_NO_FATAL_FAILURE(keys("Calculated parameter copy wizard", {"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return FileText(hallFile).find("[Channel0_Parameter1]") != std::string::npos; }, 10s))
      << FileText(hallFile);
  // The boiler's channel onto the hall, under the name offered.
  ASSERT_NO_FATAL_FAILURE(copyOnto(2, 4));
  ASSERT_EQ(Drive({"wait", "Channel copying", "10000"}), 0) << desktop.Output();
  ASSERT_NO_FATAL_FAILURE(keys("Channel copying", {"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return FileText(hallFile).find("[Channel1_Parameter0]") != std::string::npos; }, 10s))
      << FileText(hallFile);
  // Rows now: the hall's Air holds Flow and Temperature (6, 7), its new
  // channel stands folded (8), the pump from 9 on. The pump's Modbus
  // parameter onto the hall's channel: a calculator speaks no Modbus, and
  // the paste does nothing. The events come in order: the device copy's
  // wizard below shows that the paste was handled.
  const std::string hallText = FileText(hallFile);
  ASSERT_NO_FATAL_FAILURE(copyOnto(11, 5));
  // The whole boiler, wherever it is pasted (here on all devices: a second
  // click on its own row would be a double click, which folds it), under a
  // number of its own (its own is taken) and polled every second.
  ASSERT_NO_FATAL_FAILURE(copyOnto(1, 0));
  ASSERT_EQ(Drive({"wait", "Device copy wizard", "10000"}), 0) << desktop.Output();
  EXPECT_NE(Drive({"wait", "Modbus parameter copy wizard", "0"}), 0) << "a calculator took a Modbus parameter";
  ASSERT_NO_FATAL_FAILURE(
      keys("Device copy wizard", {"Tab", "ctrl+a", "text:44444444", "Tab", "text:000001", "Return"}));
  fs::path copyFile;
  ASSERT_TRUE(WaitUntil([&] { return !(copyFile = test::DeviceFileWith(devices, "Name=Boiler (copy)")).empty(); },
                        10s))
      << desktop.Output();
  EXPECT_EQ(FileText(hallFile), hallText) << "the refused paste changed the hall";
  // The pasted tree: the parameter and the channel under the hall, the copy
  // at the end, unfolded.
  shot("clipboard_pasted.png");

  // Every copy is polled into its device's database.
  std::vector<std::string> hallGUIDs, copyGUIDs;
  const std::string hallSaved = WithoutOwnGUIDs(FileText(hallFile), hallGUIDs);
  WithoutOwnGUIDs(FileText(copyFile), copyGUIDs);
  ASSERT_EQ(hallGUIDs.size(), 7u) << FileText(hallFile);
  ASSERT_EQ(copyGUIDs.size(), 3u) << FileText(copyFile);
  const fs::path hallDatabase = databases / (std::string(kHall) + ".sqlite3");
  const fs::path copyDatabase = databases / (copyFile.stem().string() + ".sqlite3");
  // The hall's pasted parameter, its pasted channel's parameter, and the
  // copied device's parameter.
  const std::string pastedParameter = hallGUIDs[2], pastedChannelParameter = hallGUIDs[5], copiedParameter = copyGUIDs[1];
  ASSERT_EQ(Drive({"click", std::to_string(kStartAllButtonX), std::to_string(kToolBarY)}), 0);
  const auto polled = [&](int64_t aRows) {
    return RowsWithValue(hallDatabase, pastedParameter) >= aRows &&
           RowsWithValue(hallDatabase, pastedChannelParameter) >= aRows &&
           RowsWithValue(copyDatabase, copiedParameter) >= aRows;
  };
  EXPECT_TRUE(WaitUntil([&] { return polled(2); }, 20s)) << desktop.Output();
  for (const auto& [database, guid] : {std::pair{hallDatabase, pastedParameter},
                                       std::pair{hallDatabase, pastedChannelParameter},
                                       std::pair{copyDatabase, copiedParameter}}) {
    double value = 0;
    EXPECT_TRUE(test::NewestMeasure(database, guid.substr(1, 8), value)) << guid;
    EXPECT_EQ(value, 21.5) << guid;
  }

  // A paste onto the polled hall is refused with its message, and the
  // program goes on.
  ASSERT_NO_FATAL_FAILURE(copyOnto(3, 5));
  ASSERT_EQ(Drive({"wait", "Error", "10000"}), 0) << desktop.Output();
  shot("clipboard_refused_while_polling.png");
  ASSERT_NO_FATAL_FAILURE(keys("Error", {"Return"}));
  ASSERT_NO_FATAL_FAILURE(test::StopDesktop(desktop));
  EXPECT_EQ(FileText(hallFile), hallText) << "the paste onto a polled device changed it";

  // The files: each copy with its own identities, the sources untouched.
  EXPECT_EQ(hallSaved,
            "\xEF\xBB\xBF[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Hall\r\n"
            "TechNumber=22222222\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\n"
            "WriteStatisticPeriod=0\r\nAutostart=0\r\nActive=1\r\nDataExportMQTT=0\r\nDataExportMQTTQoS=0\r\n\r\n"
            "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminal\r\n\r\n"
            "[Channel0]\r\nGUID=*\r\nName=Air\r\nActive=1\r\n\r\n"
            "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=*\r\nName=Flow\r\n"
            "Symbol=F\r\nDescription=\r\nActive=1\r\nFormula=7\r\nUnits=\r\nDecimal=0\r\n\r\n" +
                CopiedTemperature("Channel0_Parameter1") + "[Channel1]\r\nGUID=*\r\nName=Channel 2\r\nActive=1\r\n\r\n" +
                CopiedTemperature("Channel1_Parameter0"));
  std::vector<std::string> guids;
  EXPECT_EQ(WithoutOwnGUIDs(FileText(copyFile), guids),
            "\xEF\xBB\xBF[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Boiler (copy)\r\n"
            "TechNumber=44444444\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\n"
            "WriteStatisticPeriod=10000\r\nAutostart=0\r\nActive=1\r\nDataExportMQTT=0\r\nDataExportMQTTQoS=0\r\n\r\n"
            "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminal\r\n\r\n"
            "[Channel0]\r\nGUID=*\r\nName=Heat\r\nActive=1\r\n\r\n" +
                CopiedTemperature("Channel0_Parameter0"));
  WithoutOwnGUIDs(boilerText, guids);
  guids.insert(guids.end(), hallGUIDs.begin(), hallGUIDs.end());
  EXPECT_EQ(std::set<std::string>(guids.begin(), guids.end()).size(), guids.size()) << "a copy shares an identity";
  EXPECT_EQ(FileText(devices / (std::string(kBoiler) + ".ini")).find("Boiler (copy)"), std::string::npos);

  // The next start brings the copies back, and polls them again.
  const int64_t pastedRows = RowsWithValue(hallDatabase, pastedParameter),
                channelRows = RowsWithValue(hallDatabase, pastedChannelParameter),
                copiedRows = RowsWithValue(copyDatabase, copiedParameter);
  test::TDesktopChild again({folder.Binary(), "-portable", "-nosplash", "-english"},
                            test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(again.WaitFor("main form shown", 30s)) << again.Output();
  ASSERT_EQ(Drive({"wait", kMainWindow, "10000"}), 0);
  ASSERT_EQ(Drive({"click", std::to_string(kStartAllButtonX), std::to_string(kToolBarY)}), 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return RowsWithValue(hallDatabase, pastedParameter) >= pastedRows + 2 &&
               RowsWithValue(hallDatabase, pastedChannelParameter) >= channelRows + 2 &&
               RowsWithValue(copyDatabase, copiedParameter) >= copiedRows + 2;
      },
      20s))
      << again.Output();
  shot("clipboard_after_restart.png");
  ASSERT_NO_FATAL_FAILURE(test::StopDesktop(again));
}

}  // namespace
}  // namespace mrl::clipboarddesktoptest
