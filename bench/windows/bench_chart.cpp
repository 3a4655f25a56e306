// The chart's data path against plain loops doing the same work, in the same run:
// - PlotChart of one device's 10 parameters over the whole period, against a
//   plain sqlite3 prepare/step/column loop that reads the same statement's
//   rows into vectors (goal: plain/chart >= 0.7);
// - live readings appended to a line with its 6-hour sliding window trimmed
//   at the front, against a plain std::deque push_back/pop_front loop over
//   the same (X, Y) pairs (goal: plain/chart >= 0.5).
// Rows: MRL_BENCH_ROWS (default 1,000,000). Peak RSS at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "core/DeviceDatabase.h"
#include "platform/Sqlite.h"
#include "tests/support/TestKinds.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;
using mrl::bench::PreparePlain;
using mrl::bench::TBenchConfigFolder;

// On insert, parameter i is bound at index 4 + i; the plain read finds it in column 2 + i.
constexpr int kParameters = 10;
constexpr int64_t kStart = 1700000000000;
// Set in main before any benchmark runs, because the station fills its database with this many
// rows on first use.
int64_t gRows = 0;

// Yields exact quarters from -5000 to 4999.75, so no value is rounded. Row 1, parameter 2 gives 33
// - 20000 = -19967, divided by 4: -4991.75.
double Value(int64_t aRow, int aParameter) {
  return static_cast<double>((aRow * 7 + aParameter * 13) % 40000 - 20000) / 4.0;
}

// The caller owns the handle and closes it. Neither caller passes the create flag, so a missing
// file throws instead of becoming an empty database.
sqlite3* OpenPlain(const std::string& path, int aFlags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, aFlags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error("cannot open " + path);
  sqlite3_busy_timeout(db, 60000);
  return db;
}

// Folder is declared first, so it is built before the device and destroyed after it.
struct TStation {
  TBenchConfigFolder Folder{"mrl-benchchart"};
  std::unique_ptr<TTestDevice> Device = std::make_unique<TTestDevice>();
  std::vector<TParameter*> Parameters;

  TStation() {
    Device->SetName("Котёл");
    TChannel* c = Device->AddChannel();
    for (int i = 0; i < kParameters; ++i) {
      Parameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(c));
      Parameters.back()->SetSymbol("P" + std::to_string(i));
    }
    // Must come before the plain connection, which cannot create the file and whose INSERT names
    // the parameters' columns.
    Device->InitializeDatabase();
    sqlite3* db = OpenPlain(Device->FDConnection()->Path(), SQLITE_OPEN_READWRITE);
    std::string columns = "\"InsertDateTime\", \"DataDateTime\", \"DataSource\"";
    std::string marks = "?1, ?2, ?3";
    // Columns and marks grow together, so parameter 0 is written through ?4 and parameter 9
    // through ?13.
    for (std::size_t i = 0; i < Parameters.size(); ++i) {
      columns += ", \"" + Parameters[i]->MeasureFieldName() + "\"";
      marks += ", ?" + std::to_string(4 + i);
    }
    // One transaction spans the whole fill; otherwise SQLite would commit every row on its own,
    // which is far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = PreparePlain(db, "INSERT INTO \"STATISTIC\" (" + columns + ") VALUES (" + marks + ")");
    for (int64_t r = 0; r < gRows; ++r) {
      sqlite3_bind_int64(st, 1, kStart + r * 1000);
      sqlite3_bind_int64(st, 2, kStart + r * 1000);
      sqlite3_bind_int64(st, 3, 0);
      for (int i = 0; i < kParameters; ++i) sqlite3_bind_double(st, 4 + i, Value(r, i));
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      // A stepped statement refuses new bindings until it is reset.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
};

// Built on the first call, outside the timed loops, and then shared by both plot benchmarks, so
// the fill happens once.
TStation& Station() {
  static TStation station;
  return station;
}

void BM_Plot_Chart(benchmark::State& state) {
  TStation& s = Station();
  TChartStatisticModel chart(true);
  chart.Attach(s.Device.get());
  chart.PeriodStart = kStart;
  // One step past the last row: with 1,000,000 rows the last lies at kStart + 999,999,000, so the
  // period covers them all.
  chart.PeriodEnd = kStart + gRows * 1000;
  for (auto _ : state) {
    chart.PlotChart();
    benchmark::DoNotOptimize(chart.Lines()[0]->Count());
  }
  state.counters["points"] = static_cast<double>(chart.Lines()[0]->Count() * chart.Lines().size());
}

void BM_Plot_Plain(benchmark::State& state) {
  TStation& s = Station();
  sqlite3* db = OpenPlain(s.Device->FDConnection()->Path(), SQLITE_OPEN_READONLY);
  // Prepared once outside the loop, so the timing covers binding, stepping and storing but not SQL
  // compilation.
  sqlite3_stmt* st = PreparePlain(db, QueryStatisticSQL(*s.Device, s.Parameters, false, true, true, false));
  std::size_t points = 0;
  for (auto _ : state) {
    // Every value kept with its time, as a line must.
    std::vector<int64_t> times;
    std::vector<std::vector<double>> lines(kParameters);
    sqlite3_bind_int64(st, 1, kStart);
    sqlite3_bind_int64(st, 2, kStart + gRows * 1000);
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      times.push_back(sqlite3_column_int64(st, 0));
      // Values start at column 2, so column 11 goes to lines[9]; the second bound keeps any
      // further column from indexing past the vectors. The fill leaves no NULL, which would be
      // read here as 0.0.
      for (int i = 2; i < n && i - 2 < kParameters; ++i) lines[static_cast<std::size_t>(i - 2)].push_back(sqlite3_column_double(st, i));
    }
    sqlite3_reset(st);
    points = lines[0].size() * kParameters;
    benchmark::DoNotOptimize(lines.data());
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  state.counters["points"] = static_cast<double>(points);
}

// At one reading per second this spans about 11.6 days, so the window fills early and nearly every
// later append also drops a point.
constexpr int64_t kAppends = 1000000;
constexpr double kWindow = 6.0 / 24;  // six hours in days

void BM_Live_Chart(benchmark::State& state) {
  for (auto _ : state) {
    TChartLine line(TChartLineKind::Parameter, nullptr);
    const double x0 = 45000;
    for (int64_t i = 0; i < kAppends; ++i) {
      // X counts days and each step is one second, so reading 21,600 lies at x0 + 0.25, a full
      // window after the first.
      const double x = x0 + static_cast<double>(i) / 86400;
      while (line.Count() > 0 && line.Series().X(0) < x - kWindow) line.DeleteFirst();
      // Added after the trim, so the extremes below cover only the current window and the line is
      // never empty when they are read.
      line.AddPoint(x, Value(i, 0));
      // The extremes the derived lines read after each reading.
      benchmark::DoNotOptimize(line.MinY() + line.MaxY());
    }
  }
}

void BM_Live_Plain(benchmark::State& state) {
  for (auto _ : state) {
    std::deque<double> xs, ys;
    const double x0 = 45000;
    for (int64_t i = 0; i < kAppends; ++i) {
      const double x = x0 + static_cast<double>(i) / 86400;
      // The emptiness test must come first, since front() on an empty deque is undefined. Both
      // deques are popped together to keep each X with its Y.
      while (!xs.empty() && xs.front() < x - kWindow) {
        xs.pop_front();
        ys.pop_front();
      }
      xs.push_back(x);
      ys.push_back(Value(i, 0));
    }
    benchmark::DoNotOptimize(xs.size() + ys.size());
  }
}

// main looks up the results by these function names, so a renamed benchmark must be renamed in its
// pairs table too.
BENCHMARK(BM_Plot_Chart)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Plot_Plain)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Live_Chart)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Live_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Moscow", 1);
  ::tzset();
  const char* rows = std::getenv("MRL_BENCH_ROWS");
  // An unset, non-numeric, zero or negative value falls back to 1,000,000, as atoll returns 0 for
  // text without a leading number.
  gRows = rows != nullptr && std::atoll(rows) > 0 ? std::atoll(rows) : 1000000;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct {
    const char* name;
    const char* mine;
    const char* plain;
    const char* goal;
  } pairs[] = {{"plot", "BM_Plot_Chart", "BM_Plot_Plain", "0.7"}, {"live appends", "BM_Live_Chart", "BM_Live_Plain", "0.5"}};
  mrl::bench::PrintMachine();
  for (const auto& p : pairs) {
    const double mine = reporter.Time(p.mine);
    const double plain = reporter.Time(p.plain);
    const double mineCpu = reporter.CPUTime(p.mine);
    const double plainCpu = reporter.CPUTime(p.plain);
    // Prints a ratio only when both halves have a time, which also keeps the wall division away
    // from zero.
    if (mine > 0 && plain > 0)
      std::printf("%s: plain/chart = %.3f wall, %.3f CPU (mean of the repetitions) (goal >= %s)\n", p.name,
                  plain / mine, plainCpu / mineCpu, p.goal);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so the division gives whole MiB, rounded down.
  std::printf("peak RSS: %ld MiB\n", usage.ru_maxrss / 1024);
  benchmark::Shutdown();
  return 0;
}
