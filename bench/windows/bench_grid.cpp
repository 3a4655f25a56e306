// The grid's data path against plain loops doing the same work, in the same run:
// - loading the rows of 3 devices × 10 parameters over the whole period into
//   the row table, against a plain sqlite3 prepare/step/column loop that reads
//   the same statement's rows into vectors (goal: plain/table >= 0.8); the
//   statement's query plan must search the time index;
// - the text export of 100,000 rows × 10 parameter columns, against a plain
//   snprintf + fwrite loop writing the same bytes (goal: plain/export >= 0.5);
//   the PDF export of the same grid is timed and its size printed;
// - filter, one view column and order over the loaded rows, and the cell
//   texts of one screen (no plain reference: figures only).
// Rows per device: MRL_BENCH_ROWS (default 1,000,000). Peak RSS after the load,
// after the PDF and at the end (--benchmark_filter=PDF gives the PDF's own).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/DeviceDatabase.h"
#include "platform/Files.h"
#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "platform/Sqlite.h"
#include "tests/support/TestKinds.h"
#include "windows/DeviceRows.h"
#include "windows/RowTable.h"
#include "windows/grid/GridStatistic.h"
#include "windows/views/StatisticView.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;
using mrl::bench::PreparePlain;
using mrl::bench::TBenchConfigFolder;

constexpr int kParameters = 10;
constexpr int kDevices = 3;
constexpr int64_t kStart = 1700000000000;
constexpr int64_t kExportRows = 100000;

int64_t LoadRows() {
  const char* rows = std::getenv("MRL_BENCH_ROWS");
  return rows != nullptr && std::atoll(rows) > 0 ? std::atoll(rows) : 1000000;
}

sqlite3* OpenPlain(const std::string& path, int aFlags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, aFlags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error("cannot open " + path);
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA locking_mode=NORMAL; PRAGMA temp_store=MEMORY", nullptr, nullptr,
               nullptr);
  return db;
}

// Values with two exact binary decimals, so any formatting rounds alike.
double Value(int64_t aRow, int aParameter) {
  return static_cast<double>((aRow * 7 + aParameter * 13) % 40000 - 20000) / 4.0;
}

struct TStation {
  TBenchConfigFolder Folder{"mrl-benchgrid"};
  std::vector<std::unique_ptr<TTestDevice>> Devices;
  std::vector<TParameter*> Parameters;

  TStation(int aDevices, int64_t aRows) {
    for (int d = 0; d < aDevices; ++d) {
      auto device = std::make_unique<TTestDevice>();
      device->SetName("Котёл " + std::to_string(d + 1));
      TChannel* c = device->AddChannel();
      std::vector<TParameter*> own;
      for (int i = 0; i < kParameters; ++i) {
        own.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(c));
        own.back()->SetSymbol("P" + std::to_string(i));
      }
      device->InitializeDatabase();
      Fill(*device, own, aRows);
      Parameters.insert(Parameters.end(), own.begin(), own.end());
      Devices.push_back(std::move(device));
    }
  }
  static void Fill(TTestDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aRows) {
    sqlite3* db = OpenPlain(aDevice.FDConnection()->Path(), SQLITE_OPEN_READWRITE);
    std::string columns = "\"InsertDateTime\", \"DataDateTime\", \"DataSource\"";
    std::string marks = "?1, ?2, ?3";
    for (std::size_t i = 0; i < aParameters.size(); ++i) {
      columns += ", \"" + aParameters[i]->MeasureFieldName() + "\"";
      marks += ", ?" + std::to_string(4 + i);
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = PreparePlain(db, "INSERT INTO \"STATISTIC\" (" + columns + ") VALUES (" + marks + ")");
    for (int64_t r = 0; r < aRows; ++r) {
      sqlite3_bind_int64(st, 1, kStart + r * 1000);
      sqlite3_bind_int64(st, 2, kStart + r * 1000);
      sqlite3_bind_int64(st, 3, 0);
      for (int i = 0; i < kParameters; ++i) sqlite3_bind_double(st, 4 + i, Value(r, i));
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
};

int64_t gLoadRows = 0;

// The process's peak resident memory so far.
double PeakRSSMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

TStation& LoadStation() {
  static TStation station(kDevices, gLoadRows);
  return station;
}

void BM_Load_RowTable(benchmark::State& state) {
  TStation& s = LoadStation();
  TRowTable table;
  // The columns the grid keeps per parameter: its measure and its note.
  for (TParameter* p : s.Parameters) {
    table.AddColumn(p->MeasureFieldName(), TRowTable::TColumnKind::Float, p);
    table.AddColumn(p->CommentFieldName(), TRowTable::TColumnKind::Text, p);
  }
  TDeviceRowsRequest request;
  request.Parameters = s.Parameters;
  request.Start = kStart;
  request.End = kStart + gLoadRows * 1000;
  for (auto _ : state) {
    table.ClearRows();
    ReadDeviceRows(request, [&](IDeviceRows& aRows) { table.Merge(aRows, false); });
    benchmark::DoNotOptimize(table.RowCount());
  }
  state.counters["rows"] = static_cast<double>(table.RowCount());
  state.counters["peak_rss_mib"] = PeakRSSMiB();
}

void BM_Load_Plain(benchmark::State& state) {
  TStation& s = LoadStation();
  struct TPlainDevice {
    sqlite3* Db;
    sqlite3_stmt* St;
  };
  std::vector<TPlainDevice> devices;
  for (std::size_t d = 0; d < s.Devices.size(); ++d) {
    std::vector<TParameter*> own(s.Parameters.begin() + d * kParameters, s.Parameters.begin() + (d + 1) * kParameters);
    sqlite3* db = OpenPlain(s.Devices[d]->FDConnection()->Path(), SQLITE_OPEN_READONLY);
    devices.push_back({db, PreparePlain(db, QueryStatisticSQL(*s.Devices[d], own, false, true, true, true))});
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    // Every cell is kept, as any reader that hands rows on must.
    std::vector<int64_t> times;
    std::vector<int16_t> sources;
    std::vector<double> measures;
    std::vector<uint8_t> present;
    std::vector<std::string> notes;
    for (TPlainDevice& d : devices) {
      sqlite3_bind_int64(d.St, 1, kStart);
      sqlite3_bind_int64(d.St, 2, kStart + gLoadRows * 1000);
      const int n = sqlite3_column_count(d.St);
      while (sqlite3_step(d.St) == SQLITE_ROW) {
        times.push_back(sqlite3_column_int64(d.St, 0));
        sources.push_back(static_cast<int16_t>(sqlite3_column_int(d.St, 1)));
        for (int i = 2; i < n; ++i) {
          if (sqlite3_column_type(d.St, i) == SQLITE_TEXT) {
            notes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(d.St, i)));
          } else {
            const bool null = sqlite3_column_type(d.St, i) == SQLITE_NULL;
            present.push_back(!null);
            measures.push_back(null ? 0.0 : sqlite3_column_double(d.St, i));
          }
        }
      }
      sqlite3_reset(d.St);
    }
    rows = times.size();
    benchmark::DoNotOptimize(measures.data());
  }
  for (TPlainDevice& d : devices) {
    sqlite3_finalize(d.St);
    sqlite3_close_v2(d.Db);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The loaded grid of the three devices with one view column (X0 * 2 over
// the first parameter): the filter, the view over every row and the order,
// as each change of the grid's settings runs them; then the cell texts of one
// screen (40 rows).
struct TShownGrid {
  TGridStatisticModel Grid{true};
  TShownGrid() {
    TStation& s = LoadStation();
    for (auto& d : s.Devices) Grid.Attach(d.get());
    auto* view = static_cast<TStatisticDoubleViewGrid*>(Grid.AddStatisticView(std::make_unique<TStatisticDoubleViewGrid>()));
    view->Variables() = {{"X0", s.Parameters[0]->GUID()}};
    view->SetFormula("X0 * 2");
    Grid.AddStatisticViewColumn(view);
    Grid.UpdateGridFromAutoreport(kStart, kStart + gLoadRows * 1000);
  }
};

void BM_Show_FilterViewOrder(benchmark::State& state) {
  static TShownGrid shown;
  for (auto _ : state) shown.Grid.ShowTable();
  state.counters["rows"] = static_cast<double>(shown.Grid.RowCount());
  std::size_t cells = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t r = 0; r < 40 && r < shown.Grid.RowCount(); ++r) {
    cells += shown.Grid.DataDateTimeText(r).size();
    for (std::size_t c = 0; c < shown.Grid.ColumnCount(); ++c) cells += shown.Grid.CellText(r, c).size();
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["screen_us"] = us;
  benchmark::DoNotOptimize(cells);
}

// The plan of the device read: it must search "DataDateTime" by its index.
void PrintQueryPlan() {
  TStation& s = LoadStation();
  std::vector<TParameter*> own(s.Parameters.begin(), s.Parameters.begin() + kParameters);
  sqlite3* db = OpenPlain(s.Devices[0]->FDConnection()->Path(), SQLITE_OPEN_READONLY);
  sqlite3_stmt* st =
      PreparePlain(db, "EXPLAIN QUERY PLAN " + QueryStatisticSQL(*s.Devices[0], own, false, true, true, true));
  bool indexed = false;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    std::printf("query plan: %s\n", detail.c_str());
    if (detail.find("SEARCH") != std::string::npos && detail.find("DataDateTime") != std::string::npos) indexed = true;
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  std::printf("time index used: %s\n", indexed ? "yes" : "NO");
}

// One device of 10 parameters and 100,000 rows in a shown grid.
struct TExportGrid {
  TStation Station{1, kExportRows};
  TGridStatisticModel Grid{true};
  std::string File;
  TExportGrid() {
    Grid.SetCaption("Котельная");
    Grid.Attach(Station.Devices[0].get());
    Grid.Settings.Ascending = true;
    Grid.Settings.Descending = false;
    Grid.UpdateGridFromAutoreport(kStart, kStart + kExportRows * 1000);
    File = Station.Folder.Path + "/grid.txt";
  }
};

TExportGrid& ExportGrid() {
  static TExportGrid grid;
  return grid;
}

void BM_TXT_Grid(benchmark::State& state) {
  TExportGrid& g = ExportGrid();
  for (auto _ : state) g.Grid.SaveGridTXT(g.File, nullptr);
  state.counters["bytes"] = static_cast<double>(ReadFileBytes(g.File).size());
}

// The same file from the values themselves: widths first, then the lines.
void PlainTXT(const std::string& aFile, const std::string& aHead, const std::vector<int64_t>& aTimes,
              const std::vector<double>& aValues) {
  const std::size_t rows = aTimes.size();
  std::vector<int> widths(kParameters + 1, 0);
  char cell[64];
  widths[0] = 19;
  for (std::size_t r = 0; r < rows; ++r)
    for (int i = 0; i < kParameters; ++i)
      widths[i + 1] = std::max(widths[i + 1], std::snprintf(cell, sizeof cell, "%.2f", aValues[r * kParameters + i]));
  // Headers: "Дата/время" and "Котёл 1/P<i>", 10 characters each.
  for (int& w : widths) w = std::max(w, 10) + 5;
  FILE* f = std::fopen(aFile.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + aFile);
  std::fwrite(aHead.data(), 1, aHead.size(), f);
  char line[1024];
  for (std::size_t r = 0; r < rows; ++r) {
    const time_t seconds = static_cast<time_t>(aTimes[r] / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    int n = std::snprintf(line, sizeof line, "%*s%02d.%02d.%04d %02d:%02d:%02d", widths[0] - 19, "", tm.tm_mday,
                          tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (int i = 0; i < kParameters; ++i)
      n += std::snprintf(line + n, sizeof line - n, "%*.2f", widths[i + 1], aValues[r * kParameters + i]);
    line[n++] = '\r';
    line[n++] = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(n), f);
  }
  std::fclose(f);
}

void BM_TXT_Plain(benchmark::State& state) {
  TExportGrid& g = ExportGrid();
  // The caption, description and header lines are the grid's own.
  const std::string grid = g.Grid.SaveGridTXT(nullptr);
  std::size_t head = 0;
  for (int lines = 0; lines < 5; ++lines) head = grid.find("\r\n", head) + 2;
  std::vector<int64_t> times;
  std::vector<double> values;
  for (int64_t r = 0; r < kExportRows; ++r) {
    times.push_back(kStart + r * 1000);
    for (int i = 0; i < kParameters; ++i) values.push_back(Value(r, i));
  }
  const std::string file = g.Station.Folder.Path + "/plain.txt";
  for (auto _ : state) PlainTXT(file, grid.substr(0, head), times, values);
  if (ReadFileBytes(file) != grid) state.SkipWithError("the plain loop wrote other bytes than the grid");
  state.counters["bytes"] = static_cast<double>(grid.size());
}

void BM_PDF_Grid(benchmark::State& state) {
  TExportGrid& g = ExportGrid();
  std::size_t size = 0;
  for (auto _ : state) size = g.Grid.SaveGridPDF(nullptr).size();
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["peak_rss_mib"] = PeakRSSMiB();
}

BENCHMARK(BM_Load_RowTable)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Load_Plain)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Show_FilterViewOrder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TXT_Grid)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TXT_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PDF_Grid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Moscow", 1);
  ::tzset();
  gLoadRows = LoadRows();
  RegisterStatisticViewClasses();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  mrl::bench::PrintMachine();
  auto time = [&](const std::string& aPrefix) { return reporter.Time(aPrefix); };
  struct {
    const char* name;
    const char* mine;
    const char* plain;
    const char* goal;
  } pairs[] = {{"load", "BM_Load_RowTable", "BM_Load_Plain", "0.8"}, {"TXT export", "BM_TXT_Grid", "BM_TXT_Plain", "0.5"}};
  for (const auto& p : pairs) {
    const double mine = time(p.mine);
    const double plain = time(p.plain);
    const double mineCPU = reporter.CPUTime(p.mine);
    const double plainCPU = reporter.CPUTime(p.plain);
    if (mine > 0 && plain > 0)
      std::printf("%s: plain/grid = %.3f wall, %.3f CPU (goal >= %s)\n", p.name, plain / mine,
                  mineCPU > 0 ? plainCPU / mineCPU : 0.0, p.goal);
  }
  if (time("BM_Load_") > 0) PrintQueryPlan();
  std::printf("peak RSS: %.0f MiB\n", PeakRSSMiB());
  benchmark::Shutdown();
  return 0;
}
