#pragma once
// What the benchmarks that set the station's database code against plain
// sqlite3 loops share: a configuration folder of their own, statements that
// must prepare, and each kernel's time for the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/Config.h"

namespace mrl::bench {

// A fresh folder under /tmp named after aPrefix, the configuration folder
// while it lives.
class TBenchConfigFolder {
 public:
  explicit TBenchConfigFolder(const std::string& aPrefix) {
    std::string pattern = "/tmp/" + aPrefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    Path = pattern;
    SetConfigDirectoryOverride(Path);
  }
  ~TBenchConfigFolder() {
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TBenchConfigFolder(const TBenchConfigFolder&) = delete;
  TBenchConfigFolder& operator=(const TBenchConfigFolder&) = delete;
  std::string Path;
};

inline sqlite3_stmt* PreparePlain(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  return st;
}

// The console report, keeping each run's time.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        // Over repetitions, the mean.
        auto& [sum, count] = CPUSums[r.benchmark_name()];
        sum += r.GetAdjustedCPUTime();
        ++count;
        CPUTimes[r.benchmark_name()] = sum / count;
      }
  }
  // The time of the first run whose name starts with aPrefix; 0 when none ran.
  double Time(const std::string& aPrefix) const {
    for (const auto& [name, t] : Times)
      if (name.rfind(aPrefix, 0) == 0) return t;
    return 0.0;
  }
  // The same for the CPU time of the benchmark's thread (the mean of its
  // repetitions), steadier than the wall time on a loaded machine.
  double CPUTime(const std::string& aPrefix) const {
    for (const auto& [name, t] : CPUTimes)
      if (name.rfind(aPrefix, 0) == 0) return t;
    return 0.0;
  }
  std::map<std::string, double> Times;
  std::map<std::string, double> CPUTimes;
  std::map<std::string, std::pair<double, int>> CPUSums;
};

}  // namespace mrl::bench
