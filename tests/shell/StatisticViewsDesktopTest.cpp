// Does the built TalvoMirelon load the statistic views stored in its grid, chart and summary windows, show and serve them computed, and keep them in the files?
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "peers/MosquittoBroker.h"
#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl::statisticviewsdesktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::DoublingView;
using test::FrameSection;
using test::WriteStationFile;

// Runs the built desktop program on a prepared station folder and follows three stored statistic
// views from their files to the screen, the web server and back to the files. One calculator
// parameter feeds a doubling view in a grid, a chart and a summary window. All files are written
// before the program starts, and the test then waits for its windows and its first database rows
// before it asks for data. The text replies are searched for the computed value, the chart picture
// for the view's colour. The files are read again after the program has closed.
constexpr const char* kDevice = "{00000001-0000-4000-8000-0000000000D7}";
// The source of all three views; it also stands beside each view as a column, a series or a list
// item of its own.
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000D7}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-0000000000D7}";
constexpr const char* kChart = "{0000BBBB-0000-4000-8000-0000000000D7}";
constexpr const char* kSummary = "{0000CCCC-0000-4000-8000-0000000000D7}";

TEST(StatisticViewsDesktop, StoredViewsAreShownServedAndKept) {
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  // Checked before the display and the program are started, so a machine without curl skips the
  // test at once.
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TStationFolder folder(MRL_DESKTOP_BINARY);
  const fs::path config = folder.Config();
  // The formula has the constant value 5, so a doubling view has to give 10 whatever period or
  // moment is asked for. That is the "10.00" searched for below.
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  // A column names a view by the view's own GUID, just as it names a parameter. Column1 must
  // therefore repeat the GUID given to DoublingView, or it wouldn't point at the view.
  const std::string grid = FrameSection(kGrid, "Table") +
                           DoublingView(0, test::kGridViewClass, "{00000D01-0000-4000-8000-0000000000D7}", "Doubled", kParameter) +
                           "[Column0]\r\nGUID=" + kParameter + "\r\nWidth=100\r\nVisible=1\r\n\r\n[Column1]\r\n"
                           "GUID={00000D01-0000-4000-8000-0000000000D7}\r\nWidth=100\r\nVisible=1\r\n";
  // The parameter's series is inactive and the view's active, so a line on the chart can come only
  // from the view. Its colour -16711936 is 0xFF00FF00 in 32 bits, full green with no red or blue,
  // which the pixel count below looks for.
  const std::string chart = FrameSection(kChart, "Trend") +
                            DoublingView(0, test::kChartViewClass, "{00000D02-0000-4000-8000-0000000000D7}", "Doubled", kParameter) +
                            "[Series0]\r\nGUID=" + kParameter + "\r\nActive=0\r\nColor=-65536\r\n\r\n[Series1]\r\n"
                            "GUID={00000D02-0000-4000-8000-0000000000D7}\r\nActive=1\r\nColor=-16711936\r\n";
  // Both list items are checked, the parameter's and the view's, so the summary has the two of
  // them to compute.
  const std::string summary = FrameSection(kSummary, "Summary") + "[SummaryStatisticFrame]\r\nTimeChunk=0\r\n\r\n" +
                              DoublingView(0, test::kSummaryViewClass, "{00000D03-0000-4000-8000-0000000000D7}", "Doubled", kParameter) +
                              "[ListBoxItem0]\r\nGUID=" + kParameter + "\r\nChecked=1\r\n\r\n[ListBoxItem1]\r\n"
                              "GUID={00000D03-0000-4000-8000-0000000000D7}\r\nChecked=1\r\n";
  // Each file lies in the folder of its window kind and bears the window's GUID, the same GUID
  // that the layout and the web requests use.
  WriteStationFile(config / "gridstatistics" / (std::string(kGrid) + ".ini"), grid);
  WriteStationFile(config / "chartstatistics" / (std::string(kChart) + ".ini"), chart);
  WriteStationFile(config / "summarystatistics" / (std::string(kSummary) + ".ini"), summary);
  // The three windows side by side, each detached where the screenshot shows it.
  std::string layout = "[MainForm]\r\nLeft=0\r\nTop=0\r\nWidth=400\r\nHeight=300\r\n";
  struct TPlace {
    const char* GUID;
    int Left, Width;
  };
  int n = 0;
  // The windows don't overlap: the grid covers 0 to 520, the chart 530 to 890 and the summary 900
  // to 1280. Their top of 320 lies below the main form, which ends at 300.
  for (const TPlace& p : {TPlace{kGrid, 0, 520}, TPlace{kChart, 530, 360}, TPlace{kSummary, 900, 380}})
    layout += "[Window" + std::to_string(n++) + "]\r\nGUID=" + p.GUID + "\r\nWindowState=0\r\nLeft=" +
              std::to_string(p.Left) + "\r\nTop=320\r\nWidth=" + std::to_string(p.Width) + "\r\nHeight=600\r\n";
  WriteStationFile(config / "mainform.ini", layout);
  // The port has to be known before the program starts, because it reaches the program through
  // this file.
  const uint16_t port = test::FreeLoopbackPort();
  WriteStationFile(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"}, test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  // The captions are the names given to FrameSection above, so finding a window shows that its
  // stored file was loaded.
  for (const char* caption : {"Table", "Trend", "Summary"})
    ASSERT_EQ(test::Drive({"wait", caption, "20000"}), 0) << caption << "\n" << desktop.Output();
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");
  // The views are computed from stored statistics, so the requests wait until the device's
  // database holds at least three rows.
  ASSERT_TRUE(test::WaitUntil([&] { return test::CountRows(database, "STATISTIC") >= 3; }, 30s)) << desktop.Output();

  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(test::WaitForWebHome(desktop, port, downloads), 200) << desktop.Output();
  // The first element spells out its pair type because the list's element type can't be deduced
  // from bare braces; the second is then converted to it.
  for (const auto& [name, query] : {std::pair<const char*, std::string>{"grid", "request=grid&guid=" + std::string(kGrid)},
                                    {"summary", "request=summary&guid=" + std::string(kSummary)}}) {
    SCOPED_TRACE(name);
    const test::TWebReply txt =
        test::WebGet(port, query + "&format=0" + test::WebPeriod(), downloads / (std::string(name) + ".txt"));
    EXPECT_EQ(txt.Status, 200) << txt.Body;
    EXPECT_NE(txt.Body.find("Doubled"), std::string::npos) << txt.Body;
    EXPECT_NE(txt.Body.find("10.00"), std::string::npos) << txt.Body;
  }
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/windows";
  fs::create_directories(artifacts);
  const std::string shot = artifacts + "/desktop_statistic_views.png";
  ASSERT_EQ(test::Drive({"screenshot", shot}), 0);
  // The chart draws the view's line alone, its parameter's hidden.
  const test::TWebReply png =
      test::WebGet(port, "request=chart&guid=" + std::string(kChart) + "&format=1" + test::WebPeriod(), downloads / "chart.png");
  ASSERT_EQ(png.Status, 200) << png.Body;
  QImage image;
  ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.Body.data()), static_cast<int>(png.Body.size()), "PNG"));
  // Counts pixels close to pure green. (0, 255, 0) counts, while a paler edge pixel such as (128,
  // 255, 128) doesn't, its red and blue being 60 or more.
  int green = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      green += c.green() > 200 && c.red() < 60 && c.blue() < 60;
    }
  // A drawn line leaves many such pixels; the threshold keeps a few stray ones from passing for
  // it.
  EXPECT_GT(green, 100) << "no view line on the chart";

  // The program is closed before the files are read, so whatever it writes on its way out is
  // covered by the check.
  test::CloseDesktop(desktop);
  // Whatever the program saved, the views are still in the files.
  for (const char* file : {"gridstatistics", "chartstatistics", "summarystatistics"}) {
    SCOPED_TRACE(file);
    for (const auto& entry : fs::directory_iterator(config / file))
      EXPECT_NE(test::StationFileText(entry.path()).find("[StatisticView0]"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace mrl::statisticviewsdesktop
