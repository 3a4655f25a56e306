// The pages' HTML, whole, against golden files for fixed users, windows and devices: header navigation by rights, tree blocks, device page selection and presets, auto-update forms, the common journal; and the node texts the device-tree window shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Channel.h"
#include "core/Device.h"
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
  // The common journal's page is its temporary window's, which the windows'
  // owner makes; with none there is no page.
  std::shared_ptr<test::TFakeFrame> common;
  SetWebCommonJournalFactory([&common] {
    common = std::make_shared<test::TFakeFrame>(TWebFrameKind::Journal, "Общий журнал");
    return common;
  });
  Golden("common_journal", JournalPageHTM(Context, nullptr, ParseWebDateTime("2024-05-02"),
                                          ParseWebDateTime("2024-05-02T23:59")));
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->FStart, ParseWebDateTime("2024-05-02"));
  EXPECT_EQ(common->FEnd, ParseWebDateTime("2024-05-02T23:59"));
  // Both bounds 0: the window's own initial period.
  const std::string ownPeriod = JournalPageHTM(Context, nullptr, 0, 0);
  EXPECT_NE(ownPeriod.find("name=\"start\" value=\"" + WebDateTimeInput(1700000000000) + "\""), std::string::npos)
      << ownPeriod;
  SetWebCommonJournalFactory(nullptr);
  try {
    JournalPageHTM(Context, nullptr, 0, 0);
    ADD_FAILURE() << "a page without its window";
  } catch (const EWebError& e) {
    EXPECT_EQ(e.Status(), 501);
  }
}

// A device seen by the pages as polled (its polling thread is only looked at
// for being there).
TDeviceCommunicationThread* FakeThread(const TGUID&) {
  static char thread;
  return reinterpret_cast<TDeviceCommunicationThread*>(&thread);
}

TEST(WebNodeTexts, TheTreeWindowsTextsByPollingState) {
  test::TTempConfig config;
  // Channel 7: P70 a double with a symbol and units, P71 an integer; one
  // more parameter with neither symbol nor description.
  TDevice* device = test::AddDevice("Pump", "00000001", {{7, {{70, true, 1}, {71, false}}}}, false);
  TChannel& channel = *device->Channels()[0];
  auto& p70 = static_cast<TMeasuredDoubleParameter&>(*channel.Parameters()[0]);
  auto& p71 = static_cast<TMeasuredIntegerParameter&>(*channel.Parameters()[1]);
  auto bare = std::make_unique<TMeasuredDoubleParameter>(&channel, 72);
  bare->SetName("Bare");
  bare->SetDecimal(1);
  auto& p72 = *bare;
  channel.Parameters().push_back(std::move(bare));
  p70.SetValue(7.54);
  p71.SetValue(int64_t{3});
  p72.SetValue(7.5);
  const auto texts = [&] {
    const TWebNode node = WebDeviceSnapshot(*device);
    std::vector<std::string> all{node.Text, node.Children[0].Text};
    for (const TWebNode& p : node.Children[0].Children) all.push_back(p.Text);
    return all;
  };
  // Not polled by any thread: names only.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Pump", "Channel 7", "P70, °C", "P71", "Bare"}));
  device->SetActive(false);
  p71.SetActive(false);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Pump [НЕАКТИВЕН]", "Channel 7", "P70, °C", "P71 [НЕАКТИВЕН]", "Bare"}));
  device->SetActive(true);
  p71.SetActive(true);

  const TDevicePollingHooks saved = DevicePollingHooks();
  TDevicePollingHooks polling = saved;
  polling.FindDeviceCommunicationThread = &FakeThread;
  SetDevicePollingHooks(polling);
  // Polled: values with their short names; the one without a symbol shows
  // its value and an empty short name; an error shows dashes and its text.
  device->SetLastPoll(1);
  p71.SetError("Нет ответа");
  EXPECT_EQ(texts(), (std::vector<std::string>{"Pump", "Channel 7", "7.5 [S70, °C]", "--- [S71] {Нет ответа}", "7.5 []"}));
  SetDevicePollingHooks(saved);
}

}  // namespace
}  // namespace mrl
