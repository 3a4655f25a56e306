// Does MRLService end within five seconds of SIGTERM, cleanly, while it reads and draws the largest chart
// picture of a period of millions of rows for a web client, the client's connection just closed and the
// device's database whole?
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "platform/Sqlite.h"
#include "support/StationDatabase.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl {
namespace stopwhiledrawingtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDevice = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kChart = "{0000CCCC-0000-4000-8000-00000000CCCC}";
// Four months of a poll a second: uncut, its chart takes several times the
// five seconds a stop may take.
constexpr int64_t kStoredRows = 12'000'000;
constexpr int kPeriodDays = 140;

// The CPU time the process has used (user and system), in clock ticks.
long CPUTicks(pid_t aPid) {
  std::ifstream in("/proc/" + std::to_string(aPid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

TEST(StopWhileDrawing, SigtermWhileTheLargestChartOfMillionsOfRowsIsDrawnEndsTheProgramWithinFiveSeconds) {
  if (RunProcess({"curl", "--version"}, 10s).exitCode != 0) GTEST_SKIP() << "curl is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  const fs::path home = fs::path(folder.Binary()).parent_path();
  test::AddCalculatorWithLargestChart(folder, kDevice, kParameter, kChart);
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");

  // A first run makes the database; then it gets the rows of months.
  ASSERT_NO_FATAL_FAILURE(RunUntilStored(folder, {database}));
  test::StoreOlderRows(database, kStoredRows);
  const int64_t stored = StoredStatisticRows(database);
  ASSERT_GT(stored, kStoredRows);

  const uint16_t port = test::FreeLoopbackPort();
  test::WriteStationFile(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");
  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_EQ(test::WaitForWebHome(station, port, home), 200) << station.Output() << station.Errors();

  // The whole period as a PNG picture.
  const fs::path picture = home / "chart.png";
  std::atomic<bool> answered{false};
  std::thread client([&] {
    RunProcess({"curl", "-g", "-s", "--max-time", "120", "-o", picture.string(),
                "http://127.0.0.1:" + std::to_string(port) + "/?request=chart&format=1&guid=" + kChart +
                    "&start=" + test::WebTime(-kPeriodDays * 86400) + "&end=" + test::WebTime(3600)},
               130s);
    answered = true;
  });
  // A second of CPU time beyond what the idle station uses: the rows are
  // being read and drawn.
  const long before = CPUTicks(station.Pid());
  const long busy = ::sysconf(_SC_CLK_TCK);
  for (const auto until = SteadyClock::now() + 60s;
       !answered && CPUTicks(station.Pid()) - before < busy && SteadyClock::now() < until;)
    station.WaitForOutput("\x01never", 20ms);
  const bool drawing = !answered;
  ExpectCleanStopOnSigterm(station);
  client.join();
  ASSERT_TRUE(drawing) << "the picture was done before the stop: the test proved nothing";

  // The connection closed with no picture, not half of one.
  std::error_code ec;
  EXPECT_EQ(fs::exists(picture, ec) ? fs::file_size(picture, ec) : 0, 0u);
  // The database is whole, every row in it.
  TSQLiteConnection db(database.string(), {.readOnly = true, .create = false});
  TSQLiteStatement check = db.Prepare("PRAGMA quick_check");
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(check.ColumnText(0), "ok");
  EXPECT_GE(StoredStatisticRows(database), stored);
}

}  // namespace
}  // namespace stopwhiledrawingtest
}  // namespace mrl
