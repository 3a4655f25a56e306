#pragma once
// A program's main thread held by its test hook (MRL_TEST_HOLD_MAIN_THREAD):
// the hold's times read from the program's output, and the polls a device
// database stored across them.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

}  // namespace mrl::test
