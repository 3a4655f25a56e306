// Does MRLService answer another client's page and store every poll of the device its chart shows while it draws large chart and screen pictures, and end within five seconds of SIGTERM in the middle of one?
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/Sqlite.h"
#include "support/StationDatabase.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl {
namespace largepicturetest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDevice = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kChart = "{0000CCCC-0000-4000-8000-00000000CCCC}";
constexpr const char* kScreen = "{0000DDDD-0000-4000-8000-00000000DDDD}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-00000000EEEE}";

// The status of a GET that must be answered within aSeconds; 0 when it was not.
int StatusWithin(uint16_t aPort, const std::string& aQuery, int aSeconds) {
  const TProcessResult r =
      RunProcess({"curl", "-g", "-s", "--max-time", std::to_string(aSeconds), "-o", "/dev/null", "-w", "%{http_code}",
                  "http://127.0.0.1:" + std::to_string(aPort) + "/?" + aQuery},
                 std::chrono::seconds(aSeconds + 10));
  return r.exitCode == 0 ? std::atoi(r.output.c_str()) : 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}


// One client downloading pictures one after the other until told to stop.
class TPictureClient {
 public:
  TPictureClient(uint16_t aPort, std::vector<std::string> aQueries) {
    FThread = std::thread([this, aPort, queries = std::move(aQueries)] {
      for (std::size_t i = 0; !FStop; ++i) {
        RunProcess({"curl", "-g", "-s", "--max-time", "120", "-o", "/dev/null",
                    "http://127.0.0.1:" + std::to_string(aPort) + "/?" + queries[i % queries.size()]},
                   std::chrono::seconds(130));
        ++FDone;
      }
    });
  }
  ~TPictureClient() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  int Done() const { return FDone; }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<int> FDone{0};
  std::thread FThread;
};

TEST(LargePictureWhilePolling, PagesAndPollsGoOnWhileLargePicturesAreDrawnAndSigtermEndsOne) {
  if (RunProcess({"curl", "--version"}, 10s).exitCode != 0) GTEST_SKIP() << "curl is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  test::AddCalculatorWithLargestChart(folder, kDevice, kParameter, kChart);
  test::WriteStationFile(config / "monitorings" / (std::string(kScreen) + ".ini"),
                         "[AttachableFrame]\r\nGUID=" + std::string(kScreen) +
                             "\r\nCaption=Щит\r\nWidth=8192\r\nHeight=4118\r\n\r\n[MonitoringElement0]\r\n"
                             "Identifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\r\nLeft=10\r\nTop=10\r\n"
                             "Width=4000\r\nHeight=2000\r\nMode=1\r\nParameter=" + kParameter +
                             "\r\nShowName=1\r\nSize=400\r\n\r\n[MonitoringElement1]\r\n"
                             "Identifier={BCB18E8A-197A-4361-8567-9305D164B056}\r\nLeft=4100\r\nTop=10\r\n"
                             "Width=4000\r\nHeight=4000\r\nParameter=" + kParameter +
                             "\r\nMinimum=0\r\nMaxmimum=10\r\n\r\n[MonitoringElement2]\r\n"
                             "Identifier={E8ABB3F7-3432-47AF-B5F9-9E22ECBF4E2E}\r\nLeft=10\r\nTop=2100\r\n"
                             "Width=1900\r\nHeight=1900\r\nObject=" + kDevice + "\r\n");
  test::WriteStationFile(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
                         test::FrameSection(kGrid, "Таблица") + "[Column0]\r\nGUID=" + kParameter +
                             "\r\nWidth=100\r\nVisible=1\r\n");
  const uint16_t port = test::FreeLoopbackPort();
  test::WriteStationFile(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(WaitForStoredRows(station, {database}, 2, 30s)) << station.Output() << station.Errors();
  ASSERT_EQ(test::WaitForWebHome(station, port, fs::path(folder.Binary()).parent_path()), 200)
      << station.Output() << station.Errors();

  const std::string period = test::WebPeriod();
  // A page whose window must be reached on the main thread, for another
  // client: while a picture holds the main thread it is not answered.
  const std::string page = "request=frame&guid=" + std::string(kGrid) + period;
  const int64_t since = NowMs();
  {
    TPictureClient pictures(port, {"request=chart&format=1&guid=" + std::string(kChart) + period,
                                   "request=monitoring&format=1&guid=" + std::string(kScreen)});
    int asked = 0, answered = 0;
    for (const auto until = SteadyClock::now() + 60s; pictures.Done() < 4 && SteadyClock::now() < until;) {
      const int before = pictures.Done();
      const int status = StatusWithin(port, page, 2);
      // Only a page asked and answered while one picture was drawn counts;
      // a 503 is the cap of one address's heavy answers, whose ticket the
      // page before may not have given back yet: asked again.
      if (pictures.Done() != before || status == 503) continue;
      ++asked;
      if (status == 200) ++answered;
      EXPECT_EQ(status, 200) << "a page waited for a picture being drawn";
    }
    EXPECT_GE(pictures.Done(), 4) << "the pictures were not drawn within a minute";
    EXPECT_GT(asked, 0) << "no page was asked while a picture was drawn: the check proved nothing";
    EXPECT_EQ(answered, asked);
  }
  EXPECT_LE(test::LongestGapSince(database, since - 2000), 5000) << "polls were lost while the pictures were drawn";

  // SIGTERM while a large chart is drawn.
  std::thread last([&] {
    RunProcess({"curl", "-g", "-s", "--max-time", "60", "-o", "/dev/null",
                "http://127.0.0.1:" + std::to_string(port) + "/?request=chart&format=1&guid=" + kChart + period},
               70s);
  });
  // The page answered after the request was sent: the drawing is under way.
  int status = 503;
  for (const auto until = SteadyClock::now() + 10s; status == 503 && SteadyClock::now() < until;)
    status = StatusWithin(port, page, 5);
  EXPECT_EQ(status, 200);
  ExpectCleanStopOnSigterm(station);
  last.join();
}

}  // namespace
}  // namespace largepicturetest
}  // namespace mrl
