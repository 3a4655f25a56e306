// Device database kernels against plain sqlite3 loops that run the same
// statements on a database with the same settings, in the same run:
// - a real-time row of a device with 20 double parameters per poll;
// - a range read of 5 parameters over 10 % of 1,000,000 rows.
// Each pair is printed as a ratio, plain loop time / device time (1.0 means
// no cost over the plain loop; the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/DeviceDatabase.h"
#include "bench/PlainLoopBench.h"
#include "bench/BenchMachine.h"
#include "platform/Sqlite.h"
#include "tests/support/TestKinds.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;
using mrl::bench::PreparePlain;
using mrl::bench::TBenchConfigFolder;

constexpr int kParameters = 20;
constexpr int64_t kStart = 1700000000000;

// The settings every database of the station is opened with.
sqlite3* OpenPlain(const std::string& path) {
  sqlite3* db = nullptr;
  // There is no SQLITE_OPEN_CREATE, so the file must already exist: the device has to initialize
  // its database before this is called.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE,
                      nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path);
  // Another connection may hold a lock on the same file. With the timeout a statement waits up to
  // 60 seconds for it before it fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 60000);
  // WAL mode is stored in the file, but synchronous, locking_mode and temp_store belong to the
  // connection and have to be set on each one.
  sqlite3_exec(db,
               "PRAGMA page_size=32768; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
               "PRAGMA locking_mode=NORMAL; PRAGMA temp_store=MEMORY",
               nullptr, nullptr, nullptr);
  return db;
}

// Values of the polls, the same for both loops.
const std::vector<double>& PollValues() {
  // One flat array of 1024 polls with 20 values each, between -20 and 60. It is computed on the
  // first call, which both benchmarks make before their timed loop.
  static const std::vector<double> values = [] {
    std::vector<double> v(1024 * kParameters);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i) * 0.37) * 40.0 + 20.0;
    return v;
  }();
  return values;
}

// Folder is declared before Device, so it is there when the device is made and is destroyed after
// it.
struct TRealTimeDevice {
  TBenchConfigFolder Folder{"mrl-benchdb"};
  TTestDevice Device;
  std::vector<TTestDoubleParameter*> Parameters;
  TRealTimeDevice() {
    TChannel* c = Device.AddChannel();
    for (int i = 0; i < kParameters; ++i) {
      Parameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(c));
      Parameters.back()->SetDecimal(2);
    }
    // Comes after the parameters are added, since the table needs a measure and a comment column
    // for each of them.
    Device.InitializeDatabase();
  }
};

void BM_RealTimeRow_Device(benchmark::State& state) {
  TRealTimeDevice d;
  const std::vector<double>& values = PollValues();
  int64_t t = kStart;
  std::size_t poll = 0;
  for (auto _ : state) {
    // The polls repeat after 1024: poll 0 and poll 1024 both start at value 0, poll 1 at value 20.
    const double* v = &values[(poll++ % 1024) * kParameters];
    for (int i = 0; i < kParameters; ++i) d.Parameters[static_cast<std::size_t>(i)]->SetValue(v[i]);
    // Each poll gets a time of its own, 1000 after the last, so no row repeats the time of an
    // earlier one.
    d.Device.SetPollTime(t += 1000);
    d.Device.WriteToDatabaseRealTime();
  }
}

void BM_RealTimeRow_Plain(benchmark::State& state) {
  // The device makes the table; the plain loop writes into it.
  auto d = std::make_unique<TRealTimeDevice>();
  const std::string path = d->Device.FDConnection()->Path();
  // The order of the columns fixes the parameter numbers bound below: 1 to 3 are the two times and
  // the source, 4 and 5 the comments of the device and the channel. Then each parameter takes two,
  // its measure and its comment.
  std::string columns = "\"InsertDateTime\", \"DataDateTime\", \"DataSource\", \"" + d->Device.CommentFieldName() +
                        "\", \"" + d->Device.Channels()[0]->CommentFieldName() + "\"";
  for (TTestDoubleParameter* p : d->Parameters)
    columns += ", \"" + p->MeasureFieldName() + "\", \"" + p->CommentFieldName() + "\"";
  std::string marks;
  // Makes "?1, ?2" and so on up to ?45, which is 5 fixed columns plus 2 for each of the 20
  // parameters.
  for (int i = 1; i <= 5 + 2 * kParameters; ++i) marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
  // With OR IGNORE a row that breaks a uniqueness constraint is dropped and the step still returns
  // SQLITE_DONE. The growing data time below keeps the rows apart, so that each step has a row to
  // write.
  const std::string sql = "INSERT OR IGNORE INTO \"STATISTIC\" (" + columns + ") VALUES (" + marks + ")";
  sqlite3* db = OpenPlain(path);
  sqlite3_stmt* st = PreparePlain(db, sql);
  const std::vector<double>& values = PollValues();
  int64_t t = kStart;
  std::size_t poll = 0;
  for (auto _ : state) {
    const double* v = &values[(poll++ % 1024) * kParameters];
    sqlite3_bind_int64(st, 1, kStart);
    sqlite3_bind_int64(st, 2, t += 1000);
    sqlite3_bind_int64(st, 3, 0);
    sqlite3_bind_null(st, 4);
    sqlite3_bind_null(st, 5);
    for (int i = 0; i < kParameters; ++i) {
      // Rounds to two decimals, matching SetDecimal(2) on the device's parameters: the second
      // value, about 34.4646, becomes 34.46. Parameter 0 uses numbers 6 and 7, parameter 19 uses
      // 44 and 45.
      sqlite3_bind_double(st, 6 + 2 * i, std::round(v[i] * 100.0) / 100.0);
      sqlite3_bind_null(st, 7 + 2 * i);
    }
    // No transaction is open, so each step commits its own row and the commit is part of the
    // measured time.
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    // A statement must be reset before it can be bound again; without this the next round's binds
    // would fail.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

// One database of 1,000,000 rows for both range reads.
struct TReadDatabase {
  TBenchConfigFolder Folder{"mrl-benchdb"};
  TTestDevice Device;
  std::vector<TParameter*> Selected;
  static constexpr int64_t kRows = 1000000;
  TReadDatabase() {
    TChannel* c = Device.AddChannel();
    std::vector<TTestDoubleParameter*> all;
    for (int i = 0; i < 10; ++i) all.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(c));
    // Takes every second parameter, 0, 2, 4, 6 and 8, so the read picks 5 of the 10 measure
    // columns in each row.
    for (int i = 0; i < 10; i += 2) Selected.push_back(all[static_cast<std::size_t>(i)]);
    Device.InitializeDatabase();
    sqlite3* db = OpenPlain(Device.FDConnection()->Path());
    std::string columns = "\"InsertDateTime\", \"DataDateTime\", \"DataSource\"";
    std::string marks = "?1, ?2, ?3";
    for (int i = 0; i < 10; ++i) {
      columns += ", \"" + all[static_cast<std::size_t>(i)]->MeasureFieldName() + "\"";
      marks += ", ?" + std::to_string(4 + i);
    }
    // One transaction around the whole fill, as a commit for each of the million rows would make
    // the setup far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = PreparePlain(db, "INSERT INTO \"STATISTIC\" (" + columns + ") VALUES (" + marks + ")");
    for (int64_t r = 0; r < kRows; ++r) {
      sqlite3_bind_int64(st, 1, kStart + r * 1000);
      sqlite3_bind_int64(st, 2, kStart + r * 1000);
      sqlite3_bind_int64(st, 3, 0);
      // Two decimals between -100 and 100: row 0 gets 0 in the first column and 84.15 in the
      // second.
      for (int i = 0; i < 10; ++i) sqlite3_bind_double(st, 4 + i, std::round(std::sin(r * 0.01 + i) * 1e4) / 100.0);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // Needed before closing, because SQLite rolls back a transaction that is still open when its
    // connection ends.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
  // Rows are 1000 apart, so adding kRows * 450 = 450,000,000 gives the time of row 450,000.
  int64_t From() const { return kStart + kRows * 450; }  // rows 450,000 to 549,999
  // Taking off one row step makes the end the time of row 549,999. With both ends included that is
  // 100,000 rows.
  int64_t To() const { return kStart + kRows * 550 - 1000; }
};

// Filled once, on the first call, which comes before the timed loop. Both range reads then work on
// the same file.
TReadDatabase& ReadDatabase() {
  static TReadDatabase database;
  return database;
}

void BM_RangeRead_Device(benchmark::State& state) {
  TReadDatabase& r = ReadDatabase();
  std::size_t rows = 0;
  for (auto _ : state) {
    // The data set is made and destroyed within the iteration, so freeing its rows is timed as
    // well.
    std::unique_ptr<TStatisticDataSet> q = r.Device.QueryStatistic(r.Selected, r.From(), r.To(), false, false, true, false);
    rows = q->RecordCount();
    benchmark::DoNotOptimize(q.get());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RangeRead_Plain(benchmark::State& state) {
  TReadDatabase& r = ReadDatabase();
  sqlite3* db = nullptr;
  sqlite3_open_v2(r.Device.FDConnection()->Path().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA locking_mode=NORMAL; PRAGMA temp_store=MEMORY", nullptr, nullptr,
               nullptr);
  // The flags and the selected parameters must stay equal to those of the QueryStatistic call in
  // BM_RangeRead_Device, or the two sides would time different statements.
  sqlite3_stmt* st = PreparePlain(db, QueryStatisticSQL(r.Device, r.Selected, false, false, true, false));
  std::size_t rows = 0;
  for (auto _ : state) {
    // The fetch keeps every cell, as any reader that hands rows on must.
    std::vector<double> cells;
    // Room for 100,000 rows of 7 cells, so the vector does not have to grow while rows of up to
    // that width are fetched. The allocation is repeated in each iteration and counts in the time.
    cells.reserve(100000 * 7);
    sqlite3_bind_int64(st, 1, r.From());
    sqlite3_bind_int64(st, 2, r.To());
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      const int n = sqlite3_column_count(st);
      // Integer cells are converted to double so that one vector can hold the whole row. A NULL
      // cell comes out of sqlite3_column_double as 0.
      for (int i = 0; i < n; ++i)
        cells.push_back(sqlite3_column_type(st, i) == SQLITE_INTEGER ? static_cast<double>(sqlite3_column_int64(st, i))
                                                                     : sqlite3_column_double(st, i));
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(cells.data());
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  state.counters["rows"] = static_cast<double>(rows);
}

// main finds the runs by these names, so a pair must keep the endings _Device and _Plain. Both of
// a pair must also use the same time unit, as their times are divided without conversion.
BENCHMARK(BM_RealTimeRow_Device)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RealTimeRow_Plain)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RangeRead_Device)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RangeRead_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Looked up by the start of the name, because MinTime adds a suffix to the name of a run.
  auto time = [&](const std::string& aPrefix) { return reporter.Time(aPrefix); };
  for (const char* kernel : {"BM_RealTimeRow", "BM_RangeRead"}) {
    const double device = time(std::string(kernel) + "_Device");
    const double plain = time(std::string(kernel) + "_Plain");
    // A kernel is printed only when both of its times are above 0. With 8 µs for the plain loop
    // and 10 µs for the device the ratio is 0.800.
    if (device > 0 && plain > 0) std::printf("%s: plain/device = %.3f (goal >= 0.8)\n", kernel, plain / device);
  }
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
