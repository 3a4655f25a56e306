// Does the built TalvoMirelon under Xvfb open, from its device tree's menus, a device's notification form, the remote-devices wizard and a remote device's statistics synchronisation?
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::treeformsdesktoptest {
namespace {

using namespace std::chrono_literals;
using test::Drive;

TEST(TreeFormsDesktop, TheNotificationsTheRemoteWizardAndTheSynchronisationOpenFromTheTree) {
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  TStationFolder folder(MRL_DESKTOP_BINARY);
  const auto write = [&](const std::string& aName, const std::string& aText) {
    std::ofstream(folder.Config() / "devices" / aName, std::ios::binary) << aText;
  };
  write("{00000001-0000-4000-8000-000000000001}.ini",
        "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Boiler\r\nTechNumber=11111111\r\n"
        "PollPeriod=1000\r\nWriteStatistic=0\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1\r\n");
  // A remote device whose station does not answer.
  write("{00000002-0000-4000-8000-000000000002}.ini",
        "[Device]\r\nIdentifier={18D6A374-A751-461E-BC65-E6E8472578C5}\r\nName=Mirror\r\nTechNumber=22222222\r\n"
        "PollPeriod=10000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1\r\n\r\n"
        "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalMRLEthernet\r\nHost=127.0.0.1\r\nPort=15445\r\n"
        "TechNumber=33333333\r\n\r\n[MRLRemote]\r\nInitialized=0\r\n");
  const std::string shots = MRL_BINARY_DIR "/test-artifacts/shell";
  std::filesystem::create_directories(shots);
  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"},
                              test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  ASSERT_EQ(Drive({"wait", "Talvo Mirelon", "10000"}), 0);
  const auto opens = [&](const std::string& aTitle, const std::string& aShot) {
    ASSERT_EQ(Drive({"wait", aTitle, "10000"}), 0) << aTitle << "\n" << desktop.Output();
    EXPECT_EQ(Drive({"screenshot", shots + "/" + aShot}), 0);
    ASSERT_EQ(Drive({"key", aTitle, "Escape"}), 0);
  };

  // Rows: all devices, the boiler, the mirror. From the bottom of a device's
  // menu: its deletion, then its settings.
  test::ChooseInTreeMenu(1, {"Up", "Up", "Right", "Down", "Return"});
  opens("Device \"Boiler\" notifications settings", "desktop_tree_notifications_en.png");
  test::ChooseInTreeMenu(0, {"Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  opens("New remote Talvo Mirelon devices wizard", "desktop_tree_remote_wizard_en.png");
  // Its poll, its activity, its statistics, then its control menu.
  test::ChooseInTreeMenu(2, {"Down", "Down", "Down", "Down", "Right", "Down", "Return"});
  opens("Statistics synchronization", "desktop_tree_synchronisation_en.png");

  desktop.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(desktop.WaitForExit(10s, status)) << desktop.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << desktop.Output();
}

}  // namespace
}  // namespace mrl::treeformsdesktoptest
