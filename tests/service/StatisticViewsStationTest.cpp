// Does MRLService load the statistic views stored in its grid, chart and summary windows and compute them in their downloads?
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "peers/MosquittoBroker.h"
#include "support/PngPixels.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl::statisticviews {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::DoublingView;
using test::FrameSection;
using test::WriteStationFile;

// Runs a station with one calculator device and three stored windows, each holding a view made by
// DoublingView over the device's parameter, and fetches every window through the station's own web
// server. The grid and summary answers are searched for the view's caption and doubled value; the
// chart's picture is decoded and its green pixels counted. All configuration files are written
// before the station starts, and the requests wait until rows are stored and the home page
// answers.
constexpr const char* kDevice = "{00000001-0000-4000-8000-0000000000C7}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000C7}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-0000000000C7}";
constexpr const char* kChart = "{0000BBBB-0000-4000-8000-0000000000C7}";
constexpr const char* kSummary = "{0000CCCC-0000-4000-8000-0000000000C7}";
constexpr const char* kGridView = "{00000C01-0000-4000-8000-0000000000C7}";
constexpr const char* kChartView = "{00000C02-0000-4000-8000-0000000000C7}";
constexpr const char* kSummaryView = "{00000C03-0000-4000-8000-0000000000C7}";

// Pixels of the chart's view line and legend mark: pure green, a colour
// nothing else on the chart has.
int GreenPixels(const test::TRGBA& aImage) {
  int n = 0;
  for (uint32_t y = 0; y < aImage.Height; ++y)
    for (uint32_t x = 0; x < aImage.Width; ++x) {
      const uint8_t* c = aImage.At(x, y);
      // The comparison adds 1 or 0. The limits allow a slightly blended green but not a pale edge:
      // (0, 255, 0) counts, (128, 255, 128) does not.
      n += c[1] > 200 && c[0] < 60 && c[2] < 60;
    }
  return n;
}

TEST(StatisticViewsStation, StoredViewsOfEachKindAreComputed) {
  // The shell returns non-zero when it cannot find curl; the test is then skipped before any
  // folder or process is made.
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddFonts();
  // The formula has no variables, so each poll, one a second, gives 5.
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  // The view's GUID appears twice: in its own section and as Column1, which makes it a visible
  // column beside its parameter. The file is named by the window's GUID, the same one the request
  // passes.
  WriteStationFile(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
                   FrameSection(kGrid, "Таблица") + DoublingView(0, test::kGridViewClass, kGridView, "Удвоенное", kParameter) +
                       "[Column0]\r\nGUID=" + kParameter + "\r\nWidth=100\r\nVisible=1\r\n\r\n[Column1]\r\nGUID=" +
                       kGridView + "\r\nWidth=100\r\nVisible=1\r\n");
  // The colours are signed 32-bit ARGB: -65536 is FFFF0000, opaque red, and -16711936 is FF00FF00,
  // the pure green that GreenPixels counts.
  WriteStationFile(config / "chartstatistics" / (std::string(kChart) + ".ini"),
                   FrameSection(kChart, "График") + DoublingView(0, test::kChartViewClass, kChartView, "Удвоенное", kParameter) +
                       "[Series0]\r\nGUID=" + kParameter + "\r\nActive=0\r\nColor=-65536\r\n\r\n[Series1]\r\nGUID=" +
                       kChartView + "\r\nActive=1\r\nColor=-16711936\r\n");
  WriteStationFile(config / "summarystatistics" / (std::string(kSummary) + ".ini"),
                   FrameSection(kSummary, "Сводка") + "[SummaryStatisticFrame]\r\nTimeChunk=0\r\n\r\n" +
                       DoublingView(0, test::kSummaryViewClass, kSummaryView, "Удвоенное", kParameter) +
                       "[ListBoxItem0]\r\nGUID=" + kParameter + "\r\nChecked=1\r\n\r\n[ListBoxItem1]\r\nGUID=" +
                       kSummaryView + "\r\nChecked=1\r\n");
  // The port is chosen up front because both the settings file and the requests below need it.
  const uint16_t port = test::FreeLoopbackPort();
  WriteStationFile(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  // Two rows in the database mean the downloads have data to show; without this wait they could
  // run before the first poll is stored.
  ASSERT_TRUE(WaitForStoredRows(station, {config / "databases" / (std::string(kDevice) + ".sqlite3")}, 2, 30s));
  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(test::WaitForWebHome(station, port, downloads), 200) << station.Output() << station.Errors();

  // The view doubles 5.00: its caption and its value stand in the tables.
  struct TCase {
    const char* Name;
    std::string Query;
  };
  for (const TCase& c : {TCase{"grid", "request=grid&guid=" + std::string(kGrid) + "&format=0"},
                         TCase{"summary", "request=summary&guid=" + std::string(kSummary) + "&format=0"}}) {
    SCOPED_TRACE(c.Name);
    const test::TWebReply txt = test::WebGet(port, c.Query + test::WebPeriod(), downloads / (std::string(c.Name) + ".txt"));
    // EXPECT lets the summary be checked even when the grid fails.
    EXPECT_EQ(txt.Status, 200) << txt.Body;
    EXPECT_NE(txt.Body.find("Удвоенное"), std::string::npos) << txt.Body;
    // 5 doubled is 10.00, a value the parameter's own column, at 5.00, does not supply.
    EXPECT_NE(txt.Body.find("10.00"), std::string::npos) << txt.Body;
  }
  // The chart shows the view's line alone, its parameter's hidden.
  const test::TWebReply png = test::WebGet(port, "request=chart&guid=" + std::string(kChart) + "&format=1" + test::WebPeriod(),
                                           downloads / "chart.png");
  // An answer with another status is shown as text and never reaches the decoder.
  ASSERT_EQ(png.Status, 200) << png.Body;
  const test::TRGBA image = test::DecodePNG(png.Body);
  // An image of zero width is taken as a failed decoding, which ends the test before pixels are
  // counted.
  ASSERT_GT(image.Width, 0u) << "the chart's answer is no PNG";
  EXPECT_GT(GreenPixels(image), 100);

  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::statisticviews
