// The pages' HTML, whole, against golden files for fixed users, windows and devices: header navigation by rights, tree blocks, device page selection and presets, auto-update forms, the common journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Users.h"
#include "platform/Clock.h"
#include "remote/web/WebPages.h"
#include "remote/web/WebParse.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

TGUID G(uint32_t aD1) {
  TGUID g;
  g.D1 = aD1;
  return g;
}

// Compares with tests/remote/golden/<name>.html; MRL_UPDATE_GOLDEN=1 rewrites it.
void Golden(const std::string& aName, const std::string& aPage) {
  const std::filesystem::path file = std::filesystem::path(MRL_SOURCE_DIR) / "tests/remote/golden" / (aName + ".html");
  if (std::getenv("MRL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(file, std::ios::binary) << aPage;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(aPage, expected.str()) << aName;
}

class WebPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Chart = std::make_shared<test::TFakeFrame>(TWebFrameKind::Chart, "Chart <1>", true);
    Chart->FGUID = G(0x100);
    Grid = std::make_shared<test::TFakeFrame>(TWebFrameKind::Grid, "Grid");
    Grid->FGUID = G(0x200);
    Summary = std::make_shared<test::TFakeFrame>(TWebFrameKind::Summary, "Summary");
    Summary->FGUID = G(0x300);
    Context.Trees = {{G(0x10), "Цех 1", {}}, {G(0x20), "Цех 2", {}}};
    Context.Frames = {Chart, Grid, Summary};
    Context.StartTime = ParseWebDateTime("2024-05-01T08:00");
    Context.Now = ParseWebDateTime("2024-05-02T09:30");
    Device = {G(0x1000), "Pump <A> [001]", 0,
              {{G(0x1100), "Channel 1", 1, {{G(0x1110), "T (temp): 21.5 °C", 2, {}}, {G(0x1120), "P: 3", 2, {}}}}}};
  }
  std::shared_ptr<test::TFakeFrame> Chart, Grid, Summary;
  TWebPageContext Context;
  TWebNode Device;
};

TEST_F(WebPagesTest, PagesMatchTheirGoldenFiles) {
  TUser viewer;
  viewer.SetName("Оператор & Co");
  viewer.SetPermissions({TUserPermission::upWebServerAccess, TUserPermission::upViewChartStatistic});
  viewer.SetObjects({G(0x10), G(0x100), G(0x200)});
  Golden("home_nousers", HomePageHTM(Context));
  TWebPageContext restricted = Context;
  restricted.User = &viewer;
  // No grid permission: no grid link; no access to "Цех 2" and Summary.
  Golden("home_viewer", HomePageHTM(restricted));
  Golden("tree", DevicesTreePageHTM(Context, Context.Trees[0], {Device}));
  TWebSessionMemory memory;
  Golden("device_channel", DevicePageHTM(Context, Context.Trees[0], Device, G(0x1100), memory));
  memory.HasChunk = true;
  memory.ChunkType = 2;
  memory.ChunkValue = 2;
  memory.HasRange = true;
  memory.Start = ParseWebDateTime("2024-04-01T00:00");
  memory.End = ParseWebDateTime("2024-04-02T12:00");
  Golden("device_unknown_object", DevicePageHTM(Context, Context.Trees[0], Device, G(0x9999), memory));
  Golden("chart_autoupdate", ChartPageHTM(Context, *Chart, ParseWebDateTime("2024-01-01"), 0));
  Golden("summary_90min", SummaryPageHTM(Context, *Summary, 0, 0, 0));
  Golden("common_journal", JournalPageHTM(Context, nullptr, ParseWebDateTime("2024-05-02"),
                                          ParseWebDateTime("2024-05-02T23:59"), "/nonexistent/journal.sqlite3x"));
}

}  // namespace
}  // namespace mrl
