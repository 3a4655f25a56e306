// Does a browser crawling MRLService's pages get real pictures of its chart window, of a device's chart and of a monitoring screen (with the screen's image map), every format of every download, and no refused request, 5xx or console error?
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "peers/MosquittoBroker.h"
#include "peers/PeerProcess.h"
#include "support/StationProcess.h"
#include "support/WebCrawler.h"

namespace mrl::windowpicturescrawl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDevice = "{00000005-0000-4000-8000-000000000005}";
constexpr const char* kParameter = "{0000000E-0000-4000-8000-00000000000E}";
constexpr const char* kTree = "{0000EEEE-0000-4000-8000-00000000EEEE}";
constexpr const char* kChart = "{0000CCCC-0000-4000-8000-00000000CCCD}";
constexpr const char* kScreen = "{0000DDDD-0000-4000-8000-00000000DDDF}";
// The device's name goes into the screen's hints: the areas' titles must
// reach the browser whole, quote and angle brackets included.
constexpr const char* kDeviceName = "Котёл \"А\" <1> & Ко";

// A 32 x 24 picture, blue on the left and yellow on the right.
constexpr char kBackground[] =
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x20\x00\x00\x00\x18\x08\x02\x00\x00"
    "\x00\x14\x31\x68\x63\x00\x00\x00\x29\x49\x44\x41\x54\x78\xDA\x63\x50\x48\x38\x40\x12\xFA\x70\xC1\x81\x24\xC4\x30"
    "\x6A\xC1\xA8\x05\xA3\x16\x8C\x5A\x30\x6A\xC1\xA8\x05\xA3\x16\x8C\x5A\x30\x34\x2C\x00\x00\xEC\x08\xE0\x3D\xFA\xC5"
    "\x7F\x5F\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";

// A shell command run in place (the station serves from its own process);
// each command here carries its own `timeout`. Its output and exit status.
int RunCommand(const std::string& aCommand, std::string& aOutput, std::chrono::seconds) {
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) aOutput.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

TEST(WindowPicturesCrawl, ChartsAndAScreenAreRealPicturesInTheBrowser) {
  if (!fs::exists(test::kChromium)) MRL_PEER_MISSING("chromium is not installed");
  if (std::system("node --version >/dev/null 2>&1") != 0) MRL_PEER_MISSING("node is not installed");
  if (std::system("npm --version >/dev/null 2>&1") != 0) MRL_PEER_MISSING("npm is not installed");
  const fs::path crawler = fs::path(MRL_BINARY_DIR) / "web_crawl";
  std::string log;
  ASSERT_TRUE(test::PrepareCrawler(crawler, RunCommand, log)) << "npm ci failed:\n" << log;

  // No display and no platform named: the service draws offscreen.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  TStationFolder folder;
  const fs::path config = folder.Config();
  const fs::path home = fs::path(folder.Binary()).parent_path();
  folder.AddFonts();
  Write(config / "devices" / (std::string(kDevice) + ".ini"),
        "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" + std::string(kDeviceName) +
            "\r\nTechNumber=1\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\n"
            "Active=1\r\n\r\n[Channel0]\r\nGUID={0000000E-0000-4000-8000-111111111111}\r\nName=Расчёт\r\nActive=1\r\n\r\n"
            "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" +
            kParameter + "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=2+3\r\nUnits=\r\nDecimal=2\r\n");
  Write(config / "devicestrees" / (std::string(kTree) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kTree) + "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n"
        "[Device0]\r\nGUID=" + kDevice + "\r\n");
  Write(config / "chartstatistics" / (std::string(kChart) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kChart) +
            "\r\nCaption=Котельная\r\nWidth=300\r\nHeight=200\r\n\r\n[ChartStatisticFrame]\r\nShowMinMax=1\r\n"
            "ShowLabels=1\r\n\r\n[Series0]\r\nGUID=" + kParameter + "\r\nActive=1\r\nColor=-65536\r\n");
  const fs::path background = home / "background.png";
  Write(background, std::string(kBackground, sizeof kBackground - 1));
  // Over a tiled picture: a value, a bar, an arrow and the device's badge picture.
  Write(config / "monitorings" / (std::string(kScreen) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kScreen) + "\r\nCaption=Щит\r\nWidth=640\r\nHeight=502\r\n\r\n"
        "[MonitoringFrame]\r\nGridStep=10\r\nBackgroundImageVisible=1\r\nBackgroundImagePath=" + background.string() +
            "\r\nBackgroundImageWrapMode=3\r\n\r\n"
            "[MonitoringElement0]\r\nIdentifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\r\nLeft=10\r\nTop=10\r\n"
            "Width=180\r\nHeight=40\r\nFillColor=4293980400\r\nMode=1\r\nParameter=" + kParameter +
            "\r\nShowName=1\r\n\r\n"
            "[MonitoringElement1]\r\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\r\nLeft=200\r\nTop=10\r\n"
            "Width=180\r\nHeight=140\r\nFillColor=4293980400\r\nParameter=" + kParameter +
            "\r\nMinimum=0\r\nMaxmimum=10\r\n\r\n"
            "[MonitoringElement2]\r\nIdentifier={429B4108-7417-4BD2-911E-B45FFEDF17CE}\r\nLeft=400\r\nTop=10\r\n"
            "Width=200\r\nHeight=200\r\nFillColor=4293980400\r\nParameter=" + kParameter +
            "\r\nMinimum=0\r\nMaxmimum=10\r\n\r\n"
            "[MonitoringElement3]\r\nIdentifier={E8ABB3F7-3432-47AF-B5F9-9E22ECBF4E2E}\r\nLeft=10\r\nTop=300\r\n"
            "Width=120\r\nHeight=80\r\nFillColor=0\r\nObject=" + kDevice + "\r\n");
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  // The charts have readings to draw once the device wrote two polls.
  WaitForStoredRows(station, {config / "databases" / (std::string(kDevice) + ".sqlite3")}, 2, 30s);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string probe;
  for (const auto until = SteadyClock::now() + 20s; SteadyClock::now() < until;) {
    probe.clear();
    if (RunCommand("curl -s --max-time 5 -o /dev/null -w %{http_code} " + base, probe, 10s) == 0 && probe == "200") break;
    station.WaitForOutput("\x01never", 200ms);
  }
  ASSERT_EQ(probe, "200") << station.Output() << station.Errors();

  // No users: the loopback browser is served without a login. Every window
  // this station has is provided, so no request may answer 501.
  const fs::path shots = fs::path(MRL_BINARY_DIR) / "test-artifacts" / "service";
  fs::create_directories(shots);
  std::string output;
  const int rc = RunCommand("cd \"" + crawler.string() + "\" && CRAWL_EVERY_CHOICE=1 CRAWL_NOT_PROVIDED= CRAWL_SHOTS=\"" +
                                shots.string() + "\" CRAWL_TIMEOUT_MS=200000 timeout 220 node crawl.js " + base +
                                " \"\" \"\" " + test::kChromium,
                            output, 220s);
  EXPECT_EQ(rc, 0) << output << station.Errors();
  const std::size_t json = output.find('{');
  ASSERT_NE(json, std::string::npos) << output;
  const nlohmann::json report = nlohmann::json::parse(output.substr(json), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << output;
  EXPECT_TRUE(report["problems"].empty()) << report["problems"].dump(1);
  EXPECT_EQ(report["counts"]["notProvided"], 0);
  EXPECT_GE(report["counts"]["pages"], 6) << report["counts"].dump();

  // The pages' own pictures: the chart at its export size, the screen at
  // its file's size less the toolbar with one area per element.
  std::map<std::string, nlohmann::json> pictures;
  for (const auto& p : report["pictures"]) pictures[p["request"].get<std::string>() + " " + p["guid"].get<std::string>()] = p;
  ASSERT_TRUE(pictures.count(std::string("chart ") + kChart)) << report["pictures"].dump(1);
  EXPECT_EQ(pictures[std::string("chart ") + kChart]["width"], 1280);
  EXPECT_EQ(pictures[std::string("chart ") + kChart]["height"], 1024);
  ASSERT_TRUE(pictures.count(std::string("monitoring ") + kScreen)) << report["pictures"].dump(1);
  const nlohmann::json& screen = pictures[std::string("monitoring ") + kScreen];
  EXPECT_EQ(screen["width"], 640);
  EXPECT_EQ(screen["height"], 480);
  std::vector<std::string> coords, titles;
  for (const auto& a : screen["areas"]) {
    coords.push_back(a["coords"]);
    titles.push_back(a["title"]);
  }
  EXPECT_EQ(coords, (std::vector<std::string>{"10,10,190,50", "200,10,380,150", "400,10,600,210", "10,300,130,380"}));
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0].rfind(std::string(kDeviceName) + "/", 0), 0u) << titles[0];
  EXPECT_NE(titles[3].find(kDeviceName), std::string::npos) << titles[3];

  // Every format of the chart, of the device's and the parameter's charts
  // and of the screen came as a file of its kind (the crawler checked the
  // first bytes of each).
  std::set<std::string> got;
  for (const auto& f : report["files"]) {
    const std::string request = f["request"];
    if (request != "chart" && request != "device-chart" && request != "monitoring") continue;
    got.insert(request + (f["object"].get<std::string>().empty() ? "" : " object") + " " + f["format"].get<std::string>() +
               " " + f["type"].get<std::string>().substr(0, f["type"].get<std::string>().find(';')));
  }
  const std::set<std::string> expected = {
      "chart 0 image/jpeg",        "chart 1 image/png",        "chart 2 application/pdf",
      "device-chart 0 image/jpeg", "device-chart 1 image/png", "device-chart 2 application/pdf",
      "device-chart object 0 image/jpeg", "device-chart object 1 image/png", "device-chart object 2 application/pdf",
      "monitoring 0 image/jpeg",   "monitoring 1 image/png",   "monitoring 2 application/pdf"};
  for (const std::string& e : expected) EXPECT_TRUE(got.count(e)) << e << " not downloaded:\n" << report["files"].dump(1);

  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::windowpicturescrawl
