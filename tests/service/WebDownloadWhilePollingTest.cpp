// Does MRLService keep recording a device its grid window shows, and answer small requests, while a client downloads that grid over 1.5 million rows, and end within five seconds of SIGTERM in the middle of it?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "peers/MosquittoBroker.h"
#include "platform/Sqlite.h"
#include "support/StationDatabase.h"
#include "support/StationProcess.h"

namespace mrl {
namespace webdownloadtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDevice = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-00000000EEEE}";
constexpr int64_t kStoredRows = 1500000;

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// Runs a shell command (bounded by its own time-outs); its exit status.
int RunShell(const std::string& aCommand, std::string* aOutput = nullptr) {
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (aOutput != nullptr) aOutput->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "YYYY-MM-DD hh:mm" in local time, URL-encoded, aOffset seconds from now.
std::string WebTime(int64_t aOffset) {
  const std::time_t t = std::time(nullptr) + aOffset;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

int HTTPStatus(uint16_t aPort, const std::string& aQuery) {
  std::string out;
  RunShell("curl -g -s --max-time 10 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(aPort) +
               aQuery + "'",
           &out);
  return std::atoi(out.c_str());
}


TEST(WebDownloadWhilePolling, APollOfAShownDeviceGoesOnAndSigtermCutsTheDownload) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  const std::string tree = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  Write(config / "devicestrees" / (tree + ".ini"),
        "[AttachableFrame]\r\nGUID=" + tree + "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n[Device0]\r\nGUID=" +
            kDevice + "\r\n");
  Write(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kGrid) + "\r\nCaption=Котельная\r\nWidth=800\r\nHeight=600\r\n"
        "\r\n[Column0]\r\nGUID=" + kParameter + "\r\nWidth=100\r\nVisible=1\r\n");
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");

  // A first run makes the database; then it gets the rows of weeks.
  ASSERT_NO_FATAL_FAILURE(RunUntilStored(folder, {database}));
  test::StoreOlderRows(database, kStoredRows);
  ASSERT_GT(StoredStatisticRows(database), kStoredRows);

  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");
  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  int home = -1;
  for (const auto until = SteadyClock::now() + 30s; home != 200 && SteadyClock::now() < until;)
    if ((home = HTTPStatus(port, "/")) != 200) station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(home, 200) << station.Output() << station.Errors();

  // The whole period as CSV, read at a pace that makes it last.
  const int64_t asked = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path file = fs::path(folder.Binary()).parent_path() / "grid.csv";
  std::atomic<bool> downloading{true};
  std::thread client([&] {
    RunShell("curl -g -s --max-time 120 --limit-rate 1M -o '" + file.string() + "' 'http://127.0.0.1:" +
             std::to_string(port) + "/?request=grid&format=1&guid=" + kGrid + "&start=" + WebTime(-20 * 86400) +
             "&end=" + WebTime(3600) + "'");
    downloading = false;
  });
  const auto fileSize = [&] {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
  };
  // The answer is under way...
  for (const auto until = SteadyClock::now() + 60s; fileSize() < (1u << 20) && downloading && SteadyClock::now() < until;)
    station.WaitForOutput("\x01never", 100ms);
  EXPECT_GE(fileSize(), 1u << 20) << "the download does not stream";
  // ...while the device goes on storing every poll and small requests are answered.
  const int64_t before = StoredStatisticRows(database);
  ASSERT_TRUE(WaitForStoredRows(station, {database}, before + 5, 30s));
  EXPECT_LE(test::LongestGapSince(database, asked - 2000), 6000) << "polls were lost while the download was made";
  EXPECT_EQ(HTTPStatus(port, "/"), 200);
  EXPECT_EQ(HTTPStatus(port, "/?request=device&guid=" + std::string(kDevice)), 200);
  EXPECT_TRUE(downloading.load()) << "the download ended before the checks: they proved nothing";

  ExpectCleanStopOnSigterm(station);
  client.join();
  EXPECT_LT(fileSize(), 100u << 20) << "the stop did not cut the download";
}

}  // namespace
}  // namespace webdownloadtest
}  // namespace mrl
