// Does TalvoMirelon under Xvfb store every poll of a device a window shows, and of one only in the device tree, while its main thread is held for 30 s?
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/HeldMainThread.h"
#include "support/StationProcess.h"

namespace mrl::heldmain {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

TEST(HeldMainThreadDesktop, TheDesktopStoresEveryPollOfAnObservedDeviceWhileItsMainThreadIsHeld) {
#ifndef MRL_TEST_ENDPOINTS
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the desktop's main thread cannot be held";
#endif
  test::OwnNetworkNamespace();
  if (!test::XvfbInstalled()) {
    if (test::CIRun()) FAIL() << "Xvfb is missing (tools/deps.sh installs it)";
    GTEST_SKIP() << "Xvfb is missing";
  }
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TStationFolder folder(MRL_DESKTOP_BINARY);
  const fs::path config = folder.Config();
  const std::string shown = "{000000D1-0000-4000-8000-0000000000D1}";
  const std::string shownParameter = "{000000E1-0000-4000-8000-0000000000E1}";
  const std::string treeOnly = "{000000D2-0000-4000-8000-0000000000D2}";
  const std::string treeOnlyParameter = "{000000E2-0000-4000-8000-0000000000E2}";
  folder.AddCalculator(shown, "В окне", 1000, shownParameter, "21.5", {});
  folder.AddCalculator(treeOnly, "В дереве", 1000, treeOnlyParameter, "7", {});
  const std::string tree = "{000000F1-0000-4000-8000-0000000000F1}";
  Write(config / "devicestrees" / (tree + ".ini"),
        "[AttachableFrame]\r\nGUID=" + tree + "\r\nCaption=Цех\r\n\r\n[Device0]\r\nGUID=" + shown +
            "\r\n\r\n[Device1]\r\nGUID=" + treeOnly + "\r\n");
  const std::string grid = "{000000A1-0000-4000-8000-0000000000A1}";
  Write(config / "gridstatistics" / (grid + ".ini"),
        "[AttachableFrame]\r\nGUID=" + grid + "\r\nCaption=Таблица цеха\r\n[GridStatisticFrame]\r\nAutoUpdateMode=1\r\n"
        "[Column0]\r\nGUID=" + shownParameter + "\r\nWidth=200\r\nVisible=1\r\n");
  Write(config / "mainform.ini",
        "[MainForm]\r\nLeft=0\r\nTop=20\r\nWidth=620\r\nHeight=500\r\n[Window0]\r\nGUID=" + grid +
            "\r\nWindowState=0\r\nLeft=640\r\nTop=20\r\nWidth=620\r\nHeight=440\r\n");

  std::map<std::string, std::string> environment = test::XcbEnvironment(xvfb.Display());
  const std::string hold = test::HoldMainThreadEntry(20000, 30000);
  environment[hold.substr(0, hold.find('='))] = hold.substr(hold.find('=') + 1);
  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"}, environment);
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  ASSERT_EQ(test::Drive({"wait", "Таблица цеха", "20000"}), 0) << desktop.Output();
  test::TMainThreadHold held;
  ASSERT_TRUE(test::WaitForMainThreadHold(desktop, held, 90s)) << desktop.Output();

  for (const std::string& device : {shown, treeOnly}) {
    SCOPED_TRACE(device);
    const fs::path database = config / "databases" / (device + ".sqlite3");
    int64_t gap = -1;
    test::WaitUntil([&] { return (gap = test::LongestGapAcross(test::StoredPollTimes(database), held)) >= 0; }, 30s);
    ASSERT_GE(gap, 0) << "no poll stored before the hold, or none after it";
    // Polled every second: a poll that waited for the main thread leaves a
    // gap as long as the hold.
    EXPECT_LE(gap, 5000) << "polls lost while the main thread was held";
  }
  ExpectCleanStopOnSigterm(desktop);
}

}  // namespace
}  // namespace mrl::heldmain
