#pragma once
// A program's main thread held by its test hook (MRL_TEST_HOLD_MAIN_THREAD):
// the hold's times read from the program's output, and the polls a device
// database stored across them.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Sqlite.h"
#include "support/StationProcess.h"

namespace mrl::test {

struct TMainThreadHold {
  int64_t From = 0;  // Unix ms
  int64_t To = 0;
};

// The environment entry that holds the main thread for aHoldMs, aAfterMs
// after the program registered it.
inline std::string HoldMainThreadEntry(int aAfterMs, int aHoldMs) {
  return "MRL_TEST_HOLD_MAIN_THREAD=" + std::to_string(aAfterMs) + " " + std::to_string(aHoldMs);
}

// Reads the program's output until the hold has begun and ended.
inline bool WaitForMainThreadHold(TStationProcess& aProgram, TMainThreadHold& aHold,
                                  std::chrono::milliseconds aTimeout) {
  const auto deadline = SteadyClock::now() + aTimeout;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
  };
  std::string line;
  const char* from = "main thread held from ";
  const char* to = "main thread released at ";
  if (!aProgram.WaitForLine(from, left(), line)) return false;
  aHold.From = std::atoll(line.c_str() + line.find(from) + std::char_traits<char>::length(from));
  if (!aProgram.WaitForLine(to, left(), line)) return false;
  aHold.To = std::atoll(line.c_str() + line.find(to) + std::char_traits<char>::length(to));
  return true;
}

// The times of the polls a device database holds, in order.
inline std::vector<int64_t> StoredPollTimes(const std::filesystem::path& aDatabase) {
  std::vector<int64_t> times;
  try {
    TSQLiteConnection connection(aDatabase.string(), {.readOnly = true, .create = false});
    TSQLiteStatement query = connection.Prepare("SELECT [DataDateTime] FROM [STATISTIC] ORDER BY [DataDateTime]");
    while (query.Step()) times.push_back(query.ColumnInt64(0));
  } catch (const std::exception&) {
    times.clear();  // not there yet, or busy
  }
  return times;
}

// The longest time between two stored polls from the last one before the
// hold to the first one after it; -1 while no poll precedes the hold or none
// follows it.
inline int64_t LongestGapAcross(const std::vector<int64_t>& aTimes, const TMainThreadHold& aHold) {
  auto first = std::upper_bound(aTimes.begin(), aTimes.end(), aHold.From);
  auto last = std::upper_bound(aTimes.begin(), aTimes.end(), aHold.To);
  if (first == aTimes.begin() || last == aTimes.end()) return -1;
  int64_t longest = 0;
  for (auto it = first - 1; it != last; ++it) longest = std::max(longest, *(it + 1) - *it);
  return longest;
}

// Two calculators polled every second: one shown by a grid window in
// auto-update mode, one in the device tree only. The grid saves what it
// shows as a text report into Reports every minute.
struct TObservedStation {
  std::string Shown, TreeOnly, Grid;
  std::filesystem::path Reports;
};

inline TObservedStation WriteObservedStation(TStationFolder& aFolder, const std::string& aGridCaption) {
  const TObservedStation station{"{000000D1-0000-4000-8000-0000000000D1}", "{000000D2-0000-4000-8000-0000000000D2}",
                                 "{000000A1-0000-4000-8000-0000000000A1}", aFolder.Config().parent_path() / "reports"};
  std::filesystem::create_directories(station.Reports);
  const std::string shownParameter = "{000000E1-0000-4000-8000-0000000000E1}";
  aFolder.AddCalculator(station.Shown, "В окне", 1000, shownParameter, "21.5", {});
  aFolder.AddCalculator(station.TreeOnly, "В дереве", 1000, "{000000E2-0000-4000-8000-0000000000E2}", "7", {});
  const auto write = [](const std::filesystem::path& aFile, const std::string& aText) {
    std::filesystem::create_directories(aFile.parent_path());
    std::ofstream(aFile, std::ios::binary) << aText;
  };
  const std::string tree = "{000000F1-0000-4000-8000-0000000000F1}";
  write(aFolder.Config() / "devicestrees" / (tree + ".ini"),
        "[AttachableFrame]\r\nGUID=" + tree + "\r\nCaption=Цех\r\n\r\n[Device0]\r\nGUID=" + station.Shown +
            "\r\n\r\n[Device1]\r\nGUID=" + station.TreeOnly + "\r\n");
  write(aFolder.Config() / "gridstatistics" / (station.Grid + ".ini"),
        "[AttachableFrame]\r\nGUID=" + station.Grid + "\r\nCaption=" + aGridCaption +
            "\r\n[GridStatisticFrame]\r\nAutoUpdateMode=1\r\n[Column0]\r\nGUID=" + shownParameter +
            "\r\nWidth=200\r\nVisible=1\r\n\r\n[Autoreport0]\r\nActive=1\r\nScheduleActive0=1\r\n"
            "SchedulePeriodicity0=0\r\nScheduleWeekDay0=1\r\nScheduleMonthDay0=1\r\nScheduleDayTime0=0\r\n"
            "SendViaEmail=0\r\nSaveToFolder=1\r\nSaveFolder=" +
            station.Reports.string() + "\r\nSaveAsTXT=1\r\n");
  return station;
}

// Each device polled every second (the station's and aAlso) stored a poll
// before the hold and after it, with no gap between: a poll that waited for
// the main thread leaves one as long as the hold.
inline void ExpectEveryPollStoredAcross(TStationProcess& aProgram, const TStationFolder& aFolder,
                                        const TObservedStation& aStation, const TMainThreadHold& aHold,
                                        const std::vector<std::string>& aAlso = {}) {
  using namespace std::chrono_literals;
  std::vector<std::string> devices = {aStation.Shown, aStation.TreeOnly};
  devices.insert(devices.end(), aAlso.begin(), aAlso.end());
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    const std::filesystem::path database = aFolder.Config() / "databases" / (device + ".sqlite3");
    int64_t gap = -1;
    for (const auto until = SteadyClock::now() + 30s; gap < 0 && SteadyClock::now() < until;)
      if ((gap = LongestGapAcross(StoredPollTimes(database), aHold)) < 0) aProgram.WaitForOutput("\x01never", 200ms);
    ASSERT_GE(gap, 0) << "no poll stored before the hold, or none after it";
    EXPECT_LE(gap, 5000) << "polls lost while the main thread was held";
  }
}

// The grid in auto-update mode shows a row for every poll of its device
// stored while the main thread was held, once the hold is over: one of its
// minute reports made after the hold holds the time of each (the update that
// follows the hold carries several polls at once).
inline void ExpectLiveGridShowsEveryPollOfTheHold(TStationProcess& aProgram, const TStationFolder& aFolder,
                                                  const TObservedStation& aStation, const TMainThreadHold& aHold) {
  using namespace std::chrono_literals;
  std::vector<std::string> expected;
  for (const int64_t t : StoredPollTimes(aFolder.Config() / "databases" / (aStation.Shown + ".sqlite3"))) {
    if (t < aHold.From || t > aHold.To) continue;
    const time_t seconds = static_cast<time_t>((t + 500) / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    expected.push_back(text);
  }
  ASSERT_GE(expected.size(), 20u) << "the device was not polled through the hold";
  std::vector<std::string> missing = expected;
  for (const auto until = SteadyClock::now() + 150s; !missing.empty() && SteadyClock::now() < until;) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(aStation.Reports, error)) {
      if (entry.path().extension() != ".txt") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string report((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      std::vector<std::string> absent;
      for (const std::string& time : expected)
        if (report.find(time) == std::string::npos) absent.push_back(time);
      if (absent.size() < missing.size()) missing = absent;
      if (missing.empty()) break;
    }
    if (!missing.empty()) aProgram.WaitForOutput("\x01never", 500ms);
  }
  std::string list;
  for (const std::string& time : missing) list += " " + time;
  EXPECT_TRUE(missing.empty()) << "the live grid lacks " << missing.size() << " of " << expected.size()
                               << " polls of the hold:" << list;
}

}  // namespace mrl::test
