// Does the built TalvoMirelon under Xvfb open a chart window and a monitoring screen of its folder over polling calculators, keep them following the readings, and close cleanly?
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "platform/Process.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"

namespace mrl::chartdesktoptest {

using namespace std::chrono_literals;

using test::CIRun;
using test::OwnNetworkNamespace;

using TOwnXvfb = test::TXvfbDisplay;

// The growth of this table is the test's sign that a device is being polled; each device has a
// database file of its own, named by its GUID.
int64_t Rows(const std::filesystem::path& aFile) { return test::CountRows(aFile, "STATISTIC"); }

using test::WaitUntil;

// Missing parent folders are created first, because a stream cannot open a file in a folder that
// does not exist. Binary mode keeps the \r\n line ends as written, and the unnamed stream closes
// at the end of its statement, so the file is complete when the program starts. An existing file
// is replaced.
void Write(const std::filesystem::path& aFile, const std::string& aText) {
  std::filesystem::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// The share of pixels that differ between two pictures inside a rectangle.
double Changed(const QImage& aA, const QImage& aB, const QRect& aRect) {
  // Both pictures must cover the rectangle; the caller compares their sizes first. QRect's
  // bottom() and right() are the last row and column inside it, hence the <= in both loops:
  // QRect(0, 40, 700, 300) spans x 0 to 699 and y 40 to 339, 210000 pixels in all.
  int changed = 0, all = 0;
  for (int y = aRect.top(); y <= aRect.bottom(); ++y)
    for (int x = aRect.left(); x <= aRect.right(); ++x, ++all)
      if (aA.pixel(x, y) != aB.pixel(x, y)) ++changed;
  // An empty rectangle runs no loop and leaves the count at 0, so it reports no change instead of
  // dividing by zero.
  return all > 0 ? static_cast<double>(changed) / all : 0;
}

// The configuration is written completely before the program starts, which then finds the chart,
// the screen and their window places at its start. From there the test sees the program only from
// outside: through its output, its database files, screenshots and window titles.
TEST(DesktopChartMonitoring, BothWindowsOpenFollowTheReadingsAndCloseCleanly) {
  OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  TOwnXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";

  TStationFolder folder(MRL_DESKTOP_BINARY);
  // These two name the devices and so their database files. The pair below names the parameters:
  // the chart's series and monitoring elements 0 to 2 refer to those, while element 3 refers to
  // the boiler itself through Object.
  const std::string boiler = "{00000001-0000-4000-8000-000000000001}", pump = "{00000002-0000-4000-8000-000000000002}";
  const std::string first = "{0000000A-0000-4000-8000-00000000000A}", second = "{0000000B-0000-4000-8000-00000000000B}";
  // The formulas are constants, 40+2 = 42 and 60+4 = 64, so every reading repeats its value and
  // both lie inside the 0 to 100 range of the monitoring elements.
  folder.AddCalculator(boiler, "Boiler", 500, first, "40+2", {});
  folder.AddCalculator(pump, "Pump", 500, second, "60+4", {});
  const std::string chart = "{0C000000-0000-4000-8000-0000000000C1}", screen = "{0D000000-0000-4000-8000-0000000000D1}";
  // The GUID stands in the file name, in the file's own section and again in mainform.ini; the
  // three must agree for the window to be matched with its content.
  Write(folder.Config() / "chartstatistics" / (chart + ".ini"),
        "[AttachableFrame]\r\nGUID=" + chart + "\r\nCaption=Trend\r\nWidth=700\r\nHeight=360\r\n\r\n"
        "[ChartStatisticFrame]\r\nAutoUpdateMode=1\r\nShowLabels=1\r\nAutoupdateSlidingFrame=600000\r\n\r\n"
        "[Series0]\r\nGUID=" + first + "\r\nActive=1\r\nColor=-65536\r\n\r\n"
        "[Series1]\r\nGUID=" + second + "\r\nActive=1\r\nColor=-16776961\r\n");
  Write(folder.Config() / "monitorings" / (screen + ".ini"),
        "[AttachableFrame]\r\nGUID=" + screen + "\r\nCaption=Plant\r\nWidth=560\r\nHeight=420\r\n\r\n"
        "[MonitoringFrame]\r\nGridStep=10\r\n\r\n"
        "[MonitoringElement0]\r\nIdentifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\r\nLeft=10\r\nTop=10\r\n"
        "Width=250\r\nHeight=40\r\nMode=1\r\nParameter=" + first + "\r\nShowName=1\r\n\r\n"
        "[MonitoringElement1]\r\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\r\nLeft=10\r\nTop=60\r\n"
        "Width=180\r\nHeight=140\r\nParameter=" + second + "\r\nMinimum=0\r\nMaxmimum=100\r\n\r\n"
        "[MonitoringElement2]\r\nIdentifier={429B4108-7417-4BD2-911E-B45FFEDF17CE}\r\nLeft=200\r\nTop=60\r\n"
        "Width=180\r\nHeight=140\r\nParameter=" + first + "\r\nMinimum=0\r\nMaxmimum=100\r\n\r\n"
        "[MonitoringElement3]\r\nIdentifier={E8ABB3F7-3432-47AF-B5F9-9E22ECBF4E2E}\r\nLeft=400\r\nTop=60\r\n"
        "Width=100\r\nHeight=100\r\nObject=" + boiler + "\r\n");
  // Both open in windows of their own beside the main form.
  Write(folder.Config() / "mainform.ini",
        "[MainForm]\r\nLeft=0\r\nTop=500\r\nWidth=600\r\nHeight=400\r\n\r\n"
        "[Window0]\r\nGUID=" + chart + "\r\nLeft=0\r\nTop=0\r\nWidth=700\r\nHeight=360\r\n\r\n"
        "[Window1]\r\nGUID=" + screen + "\r\nLeft=710\r\nTop=0\r\nWidth=560\r\nHeight=420\r\n");

  // getenv returns null for an unset variable, and a std::string must not be built from null.
  // Options already set are kept and the extra one is appended after a colon.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> env = {
      "DISPLAY=" + xvfb.Display(), "QT_QPA_PLATFORM=xcb",
      // libxkbcommon's strndup over a counted buffer is what the strict
      // string checks object to; they stay on in our own code's tests.
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":strict_string_checks=0",
      "LSAN_OPTIONS=suppressions=" MRL_SOURCE_DIR "/tests/shell/lsan_qt_xcb.supp"};
  // Merged puts both output streams into Output(), so the failure messages below show everything
  // the program printed.
  TStationProcess desktop(folder.Binary(), {"-portable", "-nosplash", "-english"}, env, TChildStreams::Merged);
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitForOutput("main form shown", 60s)) << desktop.Output();
  // The env list above reaches only the desktop program. The driver is run without an environment
  // of its own and takes DISPLAY from this process.
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  const auto driver = [](std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), MRL_X11_DRIVER);
    return RunProcess(aArgs, 30s);
  };
  ASSERT_EQ(driver({"wait", "Trend", "20000"}).exitCode, 0) << desktop.Output();
  ASSERT_EQ(driver({"wait", "Plant", "20000"}).exitCode, 0) << desktop.Output();

  const auto databases = folder.Config() / "databases";
  // Holds only when both devices have reached the count, so the slower one decides how long the
  // wait lasts.
  const auto polled = [&](int64_t aRows) {
    return WaitUntil([&] { return Rows(databases / (boiler + ".sqlite3")) >= aRows && Rows(databases / (pump + ".sqlite3")) >= aRows; },
                     30s);
  };
  ASSERT_TRUE(polled(2)) << desktop.Output();
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/windows";
  std::filesystem::create_directories(artifacts);
  const std::string before = artifacts + "/desktop-chart-monitoring-1.png";
  const std::string after = artifacts + "/desktop-chart-monitoring-2.png";
  ASSERT_EQ(driver({"screenshot", before}).exitCode, 0);
  // Some more readings later the chart has drawn them and the screen flashed.
  const int64_t now = Rows(databases / (boiler + ".sqlite3"));
  // The rows are counted after the first screenshot, so at least four boiler readings are newer
  // than that picture. With 5 boiler rows at that moment, both databases must reach 9.
  ASSERT_TRUE(polled(now + 4)) << desktop.Output();
  ASSERT_EQ(driver({"screenshot", after}).exitCode, 0);
  const QImage a(QString::fromStdString(before)), b(QString::fromStdString(after));
  // An image that failed to load is null and has an empty size. With the first shown to be loaded,
  // the size comparison also catches a second one that did not load.
  ASSERT_FALSE(a.isNull());
  ASSERT_EQ(a.size(), b.size());
  // The rectangle lies inside the chart's 700 x 360 window; the monitoring window begins at x =
  // 710 and the main form at y = 500, so their changes do not count. The share of 0.001 asks for
  // more than 210 of the 210000 pixels.
  EXPECT_GT(Changed(a, b, QRect(0, 40, 700, 300)), 0.001) << "the chart follows the readings";

  // The main window's close request asks first; Yes ends the program.
  ASSERT_EQ(driver({"close", "Talvo Mirelon"}).exitCode, 0);
  // The key must not be sent before the question's window exists, so its title is awaited first.
  ASSERT_EQ(driver({"wait", "Warning", "10000"}).exitCode, 0) << desktop.Output();
  ASSERT_EQ(driver({"key", "Warning", "y"}).exitCode, 0);
  int status = 0;
  ASSERT_TRUE(desktop.WaitForExit(20s, status)) << desktop.Output();
  // The status is the raw wait status: the exit code in it has a meaning only when the process
  // ended by itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << desktop.Output();
  EXPECT_NE(desktop.Output().find("stopped"), std::string::npos) << desktop.Output();
  // Their files are still there, whole.
  EXPECT_TRUE(std::filesystem::exists(folder.Config() / "chartstatistics" / (chart + ".ini")));
  EXPECT_TRUE(std::filesystem::exists(folder.Config() / "monitorings" / (screen + ".ini")));
}

}  // namespace mrl::chartdesktoptest
