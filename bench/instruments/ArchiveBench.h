// What the archive benchmarks share: a configuration folder of their own, the
// timed engine run (a fresh device, its rows in one transaction), the plain
// sqlite3 loop they are measured against, and the ratio report.
//
// The plain loop is the floor the station's row path is held to, so it does
// what the station must do and nothing more: a file with the device's own
// schema, opened with the station's connection settings (TSQLiteConnection as
// a device database opens it: page and cache size, WAL, synchronous, journal
// size limit, background checkpoints), all rows in one transaction taken as
// the engine takes it, one prepared statement, each row's insert time read
// from the clock as it is inserted, values computed beforehand.
//
// On a loaded machine the speed of both drifts by more than their
// difference from minute to minute, so besides the two timed alone the
// ratio is taken from runs paired back to back (the order alternating): the
// median of the pairs' ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "platform/Sqlite.h"

namespace mrl::archivebench {

// A temporary folder that is the configuration folder while it lives.
struct TBenchFolder {
  explicit TBenchFolder(const std::string& aName) {
    std::string pattern = "/tmp/mrl-bench" + aName + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    Path = pattern;
    SetConfigDirectoryOverride(Path);
  }
  ~TBenchFolder() {
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  std::string Path;
};

inline void RemoveDatabase(const std::string& aFile) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(aFile + suffix, ec);
}

// A run of the engine, called with the benchmark's state, returning its
// time in seconds: aNewDevice() outside the time, then aBody (the download of
// the device's rows) and its transaction inside it. aBody(device, transact)
// returns false on failure; transact(f) runs f in one transaction on the
// device's connection and returns what f returns.
template <class TNewDevice, class TBody>
auto EngineRunner(TNewDevice aNewDevice, TBody aBody) {
  return [aNewDevice, aBody](benchmark::State& aState) {
    auto device = aNewDevice();
    const auto start = std::chrono::steady_clock::now();
    auto transact = [&](auto aWork) {
      TSQLiteTransaction transaction(*device->FDConnection());
      const bool ok = aWork();
      transaction.Commit();
      return ok;
    };
    if (!aBody(*device, transact)) aState.SkipWithError("the download failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string file = device->DatabaseFile();
    device.reset();
    RemoveDatabase(file);
    return seconds;
  };
}

// One timed run of aRun per iteration.
template <class TRun>
void RunTimed(benchmark::State& aState, TRun aRun) {
  for (auto _ : aState) aState.SetIterationTime(aRun(aState));
}

template <class TNewDevice, class TBody>
void RunEngine(benchmark::State& aState, TNewDevice aNewDevice, TBody aBody) {
  RunTimed(aState, EngineRunner(aNewDevice, aBody));
}

// Per iteration one run of each, back to back, the order alternating; the
// iteration's time is the engine's, and the counter "plain/engine" the
// median of the pairs' ratios.
template <class TEngine, class TPlain>
void RunPaired(benchmark::State& aState, TEngine aEngine, TPlain aPlain) {
  std::vector<double> ratios;
  bool plainFirst = true;
  for (auto _ : aState) {
    double engine, plain;
    if (plainFirst) {
      plain = aPlain(aState);
      engine = aEngine(aState);
    } else {
      engine = aEngine(aState);
      plain = aPlain(aState);
    }
    plainFirst = !plainFirst;
    if (engine > 0) ratios.push_back(plain / engine);
    aState.SetIterationTime(engine);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  aState.counters["plain/engine"] = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

// The CREATE statements of a device's database file.
inline std::string DatabaseSchema(const std::string& aFile) {
  std::string schema;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT group_concat(sql, ';') FROM sqlite_master WHERE sql IS NOT NULL", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
      schema = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (schema.empty()) throw std::runtime_error("no schema in " + aFile);
  return schema;
}

// The device's measure columns, in tree order.
inline std::vector<std::string> MeasureColumns(const TDevice& aDevice) {
  std::vector<std::string> columns;
  for (TParameter* p : aDevice.Parameters()) columns.push_back(p->MeasureFieldName());
  return columns;
}

// A run of the plain loop against the schema of aDevice's database (read
// now), called with the benchmark's state, returning its time in seconds: per
// row, InsertDateTime (the clock), DataDateTime aTime(row), DataSource 1, then
// aBind(statement, row) binds aColumns from parameter 4 on. aTime and aBind
// are kept; what they refer to must outlive the run.
template <class TTime, class TBind>
auto PlainRunner(const std::string& aFolder, const TDevice& aDevice, const std::vector<std::string>& aColumns,
                 std::size_t aRows, TTime aTime, TBind aBind) {
  const std::string schema = DatabaseSchema(aDevice.DatabaseFile());
  std::string sql = "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource]";
  for (const std::string& c : aColumns) sql += ", [" + c + "]";
  sql += ") VALUES (?, ?, ?";
  for (std::size_t i = 0; i < aColumns.size(); ++i) sql += ", ?";
  sql += ")";
  return [aFolder, schema, sql, aRows, aTime, aBind, run = 0](benchmark::State& aState) mutable {
    double seconds = 0;
    // A new file each run, as each engine run has a new device: the
    // checkpoint thread may still hold the last one.
    const std::string path = aFolder + "/plain-" + std::to_string(++run) + ".sqlite3";
    {
      TSQLiteConnection connection(path, TSQLiteOpenOptions{.backgroundCheckpoint = true});
      connection.ExecuteScript(schema);
      sqlite3* db = connection.Handle();
      const auto start = std::chrono::steady_clock::now();
      {
        TSQLiteTransaction transaction(connection);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
          throw std::runtime_error(sqlite3_errmsg(db));
        for (std::size_t r = 0; r < aRows; ++r) {
          const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
          sqlite3_bind_int64(st, 1, now);
          sqlite3_bind_int64(st, 2, aTime(r));
          sqlite3_bind_int64(st, 3, 1);
          aBind(st, r);
          if (sqlite3_step(st) != SQLITE_DONE) aState.SkipWithError(sqlite3_errmsg(db));
          sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        transaction.Commit();
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    RemoveDatabase(path);
    return seconds;
  };
}

template <class TTime, class TBind>
void RunPlain(benchmark::State& aState, const std::string& aFolder, const TDevice& aDevice,
              const std::vector<std::string>& aColumns, std::size_t aRows, TTime aTime, TBind aBind) {
  RunTimed(aState, PlainRunner(aFolder, aDevice, aColumns, aRows, aTime, aBind));
}

// Keeps the time of each benchmark run for the ratios printed at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& r : aRuns)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        if (auto it = r.counters.find("plain/engine"); it != r.counters.end()) FPaired = it->second.value;
      }
  }
  // The median ratio of the paired runs; 0 when they did not run.
  double Paired() const { return FPaired; }
  // The time of the run whose name starts with aPrefix; 0 when it did not run.
  double Time(const std::string& aPrefix) const {
    for (const auto& [name, t] : FTimes)
      if (name.rfind(aPrefix, 0) == 0) return t;
    return 0;
  }

 private:
  std::map<std::string, double> FTimes;
  double FPaired = 0;
};

// Runs the registered benchmarks and prints "<aTitle>: plain/<aEngineName>
// = r (goal >= 0.8)" for the runs named aPlain and aEngine, the median ratio
// of the paired runs when they ran, and when aDecode is given the share of
// the engine's time that the run aDecode takes.
inline int RunRatioMain(int argc, char** argv, const char* aTitle, const char* aEngineName, const char* aEngine,
                        const char* aPlain, const char* aDecode = nullptr, const char* aDecodeName = "decoding") {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double engine = reporter.Time(aEngine);
  const double plain = reporter.Time(aPlain);
  if (engine > 0 && plain > 0) std::printf("%s: plain/%s = %.3f (goal >= 0.8)\n", aTitle, aEngineName, plain / engine);
  if (reporter.Paired() > 0)
    std::printf("%s: plain/%s of paired runs (median) = %.3f (goal >= 0.8)\n", aTitle, aEngineName,
                reporter.Paired());
  if (aDecode != nullptr) {
    const double decode = reporter.Time(aDecode);
    if (engine > 0 && decode > 0) std::printf("%s: %s share of the engine's time = %.3f\n", aTitle, aDecodeName, decode / engine);
  }
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}

}  // namespace mrl::archivebench
