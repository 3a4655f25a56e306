// Does the portable MRLService load its device folder, poll every autostart device at its period, journal it, and stop cleanly on SIGTERM?
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Sqlite.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;


// The rows of a device database, in order: DataDateTime and the value of the
// measure column (NaN for NULL).
std::vector<std::pair<int64_t, double>> Rows(const std::filesystem::path& aFile, const std::string& aParameterGUID) {
  TSQLiteConnection connection(aFile.string());
  TSQLiteStatement query =
      connection.Prepare("SELECT DataDateTime, [" + aParameterGUID + "__measure] FROM STATISTIC ORDER BY DataDateTime");
  std::vector<std::pair<int64_t, double>> rows;
  while (query.Step())
    rows.emplace_back(query.ColumnInt64(0), query.IsNull(1) ? std::nan("") : query.ColumnDouble(1));
  return rows;
}

TEST(Station, PollsItsCalculatorDevicesForTwelveSecondsAndStopsCleanly) {
  TStationFolder folder;
  // Each device computes from the ones before it: 5, 2 * 5, 5 + 10.
  struct TDevice {
    const char* GUID;
    const char* Name;
    int Period;
    const char* Parameter;
    const char* Formula;
    std::vector<TStationFolder::TVariable> Variables;
    double Value;
  };
  const char* const first = "{0000000A-0000-4000-8000-00000000000A}";
  const char* const second = "{0000000B-0000-4000-8000-00000000000B}";
  const std::vector<TDevice> devices = {
      {"{00000001-0000-4000-8000-000000000001}", "Каждую секунду", 1000, first, "2+3", {}, 5},
      {"{00000002-0000-4000-8000-000000000002}", "Каждые две", 2000, second, "X0*2", {{"X0", first}}, 10},
      {"{00000003-0000-4000-8000-000000000003}", "Каждые пять", 5000, "{0000000C-0000-4000-8000-00000000000C}",
       "X0+X1", {{"X0", first}, {"X1", second}}, 15},
  };
  for (const TDevice& d : devices) folder.AddCalculator(d.GUID, d.Name, d.Period, d.Parameter, d.Formula, d.Variables);

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  // The run itself: twelve seconds of polling.
  std::this_thread::sleep_for(12s);
  station.Signal(SIGTERM);
  const auto signalled = SteadyClock::now();
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(2s, status)) << "still running two seconds after SIGTERM";
  EXPECT_LE(SteadyClock::now() - signalled, 2s);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << station.Errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << station.Errors();
  EXPECT_NE(station.Output().find("MRLService: stopped"), std::string::npos) << station.Output();
  EXPECT_EQ(station.Errors().find("Sanitizer"), std::string::npos) << station.Errors();
  EXPECT_EQ(station.Errors().find("runtime error"), std::string::npos) << station.Errors();

  // A poll at the start, then one per period; each poll is written with its
  // computed value. The first poll of a device may come before the first
  // polls of the devices it reads, so its value is not checked.
  for (const TDevice& d : devices) {
    SCOPED_TRACE(d.Name);
    const auto rows = Rows(folder.Config() / "databases" / (std::string(d.GUID) + ".sqlite3"), d.Parameter);
    const int expectedRows = 12000 / d.Period + 1;
    EXPECT_GE(static_cast<int>(rows.size()), expectedRows - 1);
    EXPECT_LE(static_cast<int>(rows.size()), expectedRows + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].first % 1000, 0);
      if (i > 0) {
        EXPECT_GE(rows[i].first - rows[i - 1].first, d.Period) << "row " << i;
        EXPECT_LE(rows[i].first - rows[i - 1].first, d.Period + 1000) << "row " << i;
        EXPECT_EQ(rows[i].second, d.Value) << "row " << i;
      }
    }
  }

  // Devices start in file order and stop last first.
  std::vector<std::string> expected{"Служба запущена"};
  for (const TDevice& d : devices)
    expected.push_back(std::string("Опрос прибора \"") + d.Name + "\" {" + std::to_string(d.Period) + "} запущен");
  for (auto d = devices.rbegin(); d != devices.rend(); ++d)
    expected.push_back(std::string("Опрос прибора \"") + d->Name + "\" {" + std::to_string(d->Period) +
                       "} остановлен");
  expected.push_back("Служба остановлена");
  EXPECT_EQ(JournalTexts(folder.Config() / "databases" / "journal.sqlite3"), expected);
}

}  // namespace
}  // namespace mrl
