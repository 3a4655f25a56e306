// Does TalvoMirelon under Xvfb store every poll of a device a window shows, and of one only in the device tree, while its main thread is held for 30 s, and show each in its live grid afterwards?
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/HeldMainThread.h"
#include "support/StationProcess.h"

namespace mrl::heldmain {
namespace {

using namespace std::chrono_literals;

TEST(HeldMainThreadDesktop, TheDesktopStoresEveryPollOfAnObservedDeviceWhileItsMainThreadIsHeld) {
#ifndef MRL_TEST_ENDPOINTS
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the desktop's main thread cannot be held";
#endif
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TStationFolder folder(MRL_DESKTOP_BINARY);
  const test::TObservedStation devices = test::WriteObservedStation(folder, "Таблица цеха");
  std::ofstream(folder.Config() / "mainform.ini", std::ios::binary)
      << "[MainForm]\r\nLeft=0\r\nTop=20\r\nWidth=620\r\nHeight=500\r\n[Window0]\r\nGUID=" << devices.Grid
      << "\r\nWindowState=0\r\nLeft=640\r\nTop=20\r\nWidth=620\r\nHeight=440\r\n";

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

  test::ExpectEveryPollStoredAcross(desktop, folder, devices, held);
  test::ExpectLiveGridShowsEveryPollOfTheHold(desktop, folder, devices, held);
  // The grid after the hold, with the polls it missed nothing of.
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/windows";
  std::filesystem::create_directories(artifacts);
  EXPECT_EQ(test::Drive({"screenshot", artifacts + "/held_main_thread.png"}), 0);
  ExpectCleanStopOnSigterm(desktop);
}

}  // namespace
}  // namespace mrl::heldmain
