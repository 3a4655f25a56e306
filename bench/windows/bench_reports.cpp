// The summary, the journal window and a report run against plain loops doing the same work, in the same run:
// - a summary of MRL_BENCH_SUMMARY_ROWS rows (default 5,000,000) over one
//   year in 1 h chunks (8,760 blocks) of 10 objects, 2 of them views,
//   against a plain sqlite3 loop over the same rows that tallies count,
//   maximum, minimum and sum per chunk (goal: plain/summary >= 0.7);
// - a journal window's period of MRL_BENCH_JOURNAL_ROWS entries (default
//   1,000,000) against a plain sqlite3 loop reading the same columns (goal:
//   plain/journal >= 0.8), with the longest wait of a journal write made
//   while the window reads, and the time of a re-filter;
// - one full report run of a grid (TXT, CSV, PDF, mailed to a local
//   aiosmtpd and saved): its time, which is how long it holds the main
//   thread, and how much of it the window's reload and exports take.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "bench/ServiceBench.h"
#include "core/DeviceDatabase.h"
#include "notifications/SMTPClient.h"
#include "platform/Files.h"
#include "platform/Sqlite.h"
#include "tests/support/TestKinds.h"
#include "windows/grid/GridStatistic.h"
#include "windows/journal/JournalFrameModel.h"
#include "windows/reports/Autoreport.h"
#include "windows/summary/SummaryStatistic.h"
#include "windows/views/StatisticView.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;
using mrl::bench::PreparePlain;
using mrl::bench::TBenchConfigFolder;

constexpr int kParameters = 8;
constexpr int64_t kStart = 1700000000000;
constexpr int64_t kYear = int64_t{365} * 86400000;
constexpr int64_t kHour = 3600000;

int64_t EnvRows(const char* aName, int64_t aDefault) {
  const char* rows = std::getenv(aName);
  return rows != nullptr && std::atoll(rows) > 0 ? std::atoll(rows) : aDefault;
}

double Value(int64_t aRow, int aParameter) {
  return static_cast<double>((aRow * 7 + aParameter * 13) % 40000 - 20000) / 4.0;
}

struct TSummaryStation {
  TBenchConfigFolder Folder{"mrl-benchreports"};
  std::unique_ptr<TTestDevice> Device = std::make_unique<TTestDevice>();
  std::vector<TParameter*> Parameters;
  int64_t Rows;
  int64_t Step;
  TSummaryStatisticModel Summary{true};

  explicit TSummaryStation(int64_t aRows) : Rows(aRows), Step(kYear / aRows) {
    Device->SetName("Котёл");
    TChannel* c = Device->AddChannel();
    for (int i = 0; i < kParameters; ++i) {
      Parameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(c));
      Parameters.back()->SetSymbol("P" + std::to_string(i));
    }
    Device->InitializeDatabase();
    sqlite3* db = nullptr;
    sqlite3_open(Device->FDConnection()->Path().c_str(), &db);
    std::string columns = "\"InsertDateTime\", \"DataDateTime\", \"DataSource\"", marks = "?1, ?2, ?3";
    for (int i = 0; i < kParameters; ++i) {
      columns += ", \"" + Parameters[i]->MeasureFieldName() + "\"";
      marks += ", ?" + std::to_string(4 + i);
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = PreparePlain(db, "INSERT INTO \"STATISTIC\" (" + columns + ") VALUES (" + marks + ")");
    for (int64_t r = 0; r < Rows; ++r) {
      sqlite3_bind_int64(st, 1, kStart + r * Step);
      sqlite3_bind_int64(st, 2, kStart + r * Step);
      sqlite3_bind_int64(st, 3, 0);
      for (int i = 0; i < kParameters; ++i) sqlite3_bind_double(st, 4 + i, Value(r, i));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);

    Summary.Attach(Device.get());
    for (int v = 0; v < 2; ++v) {
      auto* view = Summary.AddStatisticView(std::make_unique<TStatisticDoubleViewSummary>());
      view->SetCaption("Вид " + std::to_string(v));
      view->Variables() = {{"X0", Parameters[v]->GUID()}};
      view->SetFormula("X0 * 2");
      Summary.AddStatisticViewEntry(view);
    }
    Summary.SetTimeChunk(kHour);
    Summary.PeriodStart = kStart;
    Summary.PeriodEnd = kStart + kYear;
  }
};

TSummaryStation& SummaryStation() {
  static TSummaryStation station(EnvRows("MRL_BENCH_SUMMARY_ROWS", 5000000));
  return station;
}

void BM_Summary_Model(benchmark::State& state) {
  TSummaryStation& s = SummaryStation();
  for (auto _ : state) {
    s.Summary.UpdateMemoryTable();
    s.Summary.SummarizeMemoryTable();
  }
  state.counters["blocks"] = static_cast<double>(s.Summary.Summary().at(0).Summaries.size());
  state.counters["rows"] = static_cast<double>(s.Summary.Table().RowCount());
}

// The two halves of the summary apart: the read into the row table, and
// the tally of the blocks over it.
void BM_Summary_Part_Read(benchmark::State& state) {
  TSummaryStation& s = SummaryStation();
  for (auto _ : state) s.Summary.UpdateMemoryTable();
}

void BM_Summary_Part_Tally(benchmark::State& state) {
  TSummaryStation& s = SummaryStation();
  s.Summary.UpdateMemoryTable();
  for (auto _ : state) s.Summary.SummarizeMemoryTable();
}

void BM_Summary_Plain(benchmark::State& state) {
  TSummaryStation& s = SummaryStation();
  sqlite3* db = nullptr;
  sqlite3_open_v2(s.Device->FDConnection()->Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = PreparePlain(db, QueryStatisticSQL(*s.Device, s.Parameters, false, true, true, false));
  const int objects = kParameters + 2;
  for (auto _ : state) {
    const std::size_t chunks = static_cast<std::size_t>((kYear + kHour - 1) / kHour);
    std::vector<double> sum(chunks * objects, 0), max(chunks * objects, -1e300), min(chunks * objects, 1e300);
    std::vector<int64_t> count(chunks * objects, 0);
    sqlite3_bind_int64(st, 1, kStart);
    sqlite3_bind_int64(st, 2, kStart + kYear);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const int64_t t = sqlite3_column_int64(st, 0);
      const std::size_t chunk = static_cast<std::size_t>((t - kStart) / kHour);
      if (chunk >= chunks) continue;
      for (int o = 0; o < objects; ++o) {
        const int column = o < kParameters ? 2 + o : 2 + (o - kParameters);
        if (sqlite3_column_type(st, column) == SQLITE_NULL) continue;
        double v = sqlite3_column_double(st, column);
        if (o >= kParameters) v *= 2;
        const std::size_t k = chunk * objects + o;
        sum[k] += v;
        max[k] = std::max(max[k], v);
        min[k] = std::min(min[k], v);
        ++count[k];
      }
    }
    sqlite3_reset(st);
    benchmark::DoNotOptimize(sum.data());
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

struct TJournalFixture {
  TBenchConfigFolder Folder{"mrl-benchjournal"};
  std::string File;
  int64_t Rows;
  TJournalFrameModel Journal{true};
  explicit TJournalFixture(int64_t aRows) : Rows(aRows) {
    File = Folder.Path + "/journal.sqlite3";
    TSQLiteConnection db(File);
    db.ExecuteScript(
        "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT);"
        "CREATE INDEX [idDateTime] ON [Events] ([DateTime] ASC)");
    db.ExecuteScript("BEGIN");
    auto st = db.Prepare("INSERT INTO [Events] VALUES (?, ?, '{00000000-0000-0000-0000-000000000000}', "
                         "'{00000000-0000-0000-0000-000000000000}', ?)");
    for (int64_t r = 0; r < Rows; ++r) {
      st.Bind(1, kStart + r * 100).Bind(2, static_cast<int>(r % 3)).Bind(3, "Событие журнала номер " + std::to_string(r));
      st.Execute();
    }
    db.ExecuteScript("COMMIT");
    Journal.DatabaseFile = File;
    Journal.PeriodStart = kStart;
    Journal.PeriodEnd = kStart + Rows * 100;
  }
};

TJournalFixture& JournalFixture() {
  static TJournalFixture fixture(EnvRows("MRL_BENCH_JOURNAL_ROWS", 1000000));
  return fixture;
}

void BM_Journal_Model(benchmark::State& state) {
  TJournalFixture& f = JournalFixture();
  // The timed reads meet what the plain loop meets: no other work on the
  // pinned CPUs.
  for (auto _ : state) f.Journal.UpdateTable();
  // Then one read more with a writer journalling all the while: its longest
  // commit is the wait a read could cause it.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longest{0};
  std::thread writer([&] {
    TSQLiteConnection db(f.File);
    auto st = db.Prepare("INSERT INTO [Events] VALUES (?, 0, '', '', 'запись во время чтения')");
    while (!stop.load()) {
      const auto begin = std::chrono::steady_clock::now();
      st.Bind(1, kStart - 1000);
      st.Execute();
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
      longest = std::max<int64_t>(longest.load(), us);
      std::this_thread::yield();
    }
  });
  f.Journal.UpdateTable();
  stop = true;
  writer.join();
  state.counters["rows"] = static_cast<double>(f.Journal.Records().size());
  state.counters["longest_write_us"] = static_cast<double>(longest.load());
  f.Journal.TextFilter = "номер 99";
  const auto begin = std::chrono::steady_clock::now();
  f.Journal.ShowTable();
  state.counters["refilter_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  f.Journal.TextFilter.clear();
}

// A download through the journal's worker copy, as the web server makes
// it: aWrite writes the copy's file and answers its size. The figure is the
// resident memory it adds at its peak (sampled every 20 ms), in KiB.
int64_t JournalCopyGrowthKiB(TJournalFixture& f, const std::function<std::size_t(const TJournalFrameModel&)>& aWrite,
                             std::size_t& aBytes) {
  const int64_t before = bench::ResidentKiB(::getpid());
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), bench::ResidentKiB(::getpid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::unique_ptr<TJournalFrameModel> copy = f.Journal.ExportCopy();
  copy->UpdateTable();
  aBytes = 0;
  try {
    aBytes = aWrite(*copy);
  } catch (const std::exception& e) {
    std::printf("journal copy: %s\n", e.what());
  }
  done = true;
  sampler.join();
  return std::max(peak.load(), bench::ResidentKiB(::getpid())) - before;
}

// One download per iteration; the benchmark's counters get the file's size
// and the largest growth, which is answered in KiB.
int64_t MeasureJournalCopy(benchmark::State& state, TJournalFixture& f,
                           const std::function<std::size_t(const TJournalFrameModel&)>& aWrite, std::size_t& aBytes) {
  int64_t growthKiB = 0;
  for (auto _ : state) growthKiB = std::max(growthKiB, JournalCopyGrowthKiB(f, aWrite, aBytes));
  state.counters["bytes"] = static_cast<double>(aBytes);
  state.counters["rss_growth_mib"] = static_cast<double>(growthKiB) / 1024.0;
  return growthKiB;
}

// The text file: the rows are read again as they are written, so the
// memory it adds stays a few pieces and caches however long the journal
// (goal: under 32 MiB at a million).
void BM_Journal_CopyTXT(benchmark::State& state) {
  TJournalFixture& f = JournalFixture();
  std::size_t bytes = 0;
  const int64_t growthKiB = MeasureJournalCopy(
      state, f,
      [](const TJournalFrameModel& aCopy) {
        std::size_t size = 0;
        aCopy.WriteJournalTXT([&](std::string_view aPiece) { size += aPiece.size(); }, nullptr);
        return size;
      },
      bytes);
  std::printf("journal copy TXT of %lld rows: resident memory grew %.1f MiB (goal under 32 MiB: %s)\n",
              static_cast<long long>(f.Rows), static_cast<double>(growthKiB) / 1024.0,
              growthKiB < 32 * 1024 ? "met" : "missed");
}

// The PDF: only the document's pages are held, never the rows; the figure
// is what a PDF near the page limit costs.
void BM_Journal_CopyPDF(benchmark::State& state) {
  TJournalFixture& f = JournalFixture();
  std::size_t bytes = 0;
  const int64_t growthKiB = MeasureJournalCopy(
      state, f, [](const TJournalFrameModel& aCopy) { return aCopy.SaveJournalPDF(nullptr).size(); }, bytes);
  std::printf("journal copy PDF of %lld rows: %zu bytes, resident memory grew %.1f MiB\n",
              static_cast<long long>(f.Rows), bytes, static_cast<double>(growthKiB) / 1024.0);
}

void BM_Journal_Plain(benchmark::State& state) {
  TJournalFixture& f = JournalFixture();
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.File.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = PreparePlain(db,
                                  "SELECT [DateTime], [Severity], [Source], [User], [Text], [rowid] FROM [Events] "
                                  "WHERE ([DateTime]>=?) AND ([DateTime]<=?) ORDER BY [DateTime], [rowid]");
  for (auto _ : state) {
    struct TRow {
      int64_t Time, RowId;
      int Severity;
      std::string Source, User, Text;
    };
    std::vector<TRow> rows;
    sqlite3_bind_int64(st, 1, kStart);
    sqlite3_bind_int64(st, 2, kStart + f.Rows * 100);
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 5), sqlite3_column_int(st, 1),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 3)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 4))});
    sqlite3_reset(st);
    benchmark::DoNotOptimize(rows.data());
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}

// A local aiosmtpd that accepts every mail; stopped with the benchmark.
struct TMailSink {
  pid_t Pid = -1;
  uint16_t Port = 0;
  TMailSink() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    Port = ntohs(a.sin_port);
    ::close(s);
    Pid = ::fork();
    if (Pid == 0) {
      const std::string listen = "127.0.0.1:" + std::to_string(Port);
      ::freopen("/dev/null", "w", stdout);
      ::execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
              "aiosmtpd.handlers.Sink", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts a connection (for at most 20 s).
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      a.sin_port = htons(Port);
      const bool up = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(c);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("aiosmtpd did not start");
  }
  ~TMailSink() {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
    }
  }
};

void BM_ReportRun(benchmark::State& state) {
  TSummaryStation& s = SummaryStation();
  static TMailSink sink;
  auto client = std::make_shared<TSMTPClient>();
  client->FServer = "127.0.0.1";
  client->FPort = sink.Port;
  client->FEmail = "station@example.org";
  client->FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
  client->FEmailRecipientsLists.back()->Emails() = {"duty@example.org"};
  SetSMTPClient(client);
  TGridStatisticModel grid(true);
  grid.SetCaption("Котельная");
  grid.Attach(s.Device.get());
  TAutoreport& report = *grid.Autoreport();
  for (TReportFormat f : grid.ReportFormats()) report.SetFormat(f, true);
  report.Active = true;
  report.SendViaEmail = true;
  report.EmailRecipients = {client->FEmailRecipientsLists.back()->GUID()};
  report.SaveToFolder = true;
  report.SaveFolder = s.Folder.Path + "/reports";
  // A day of the summary's rows: about 14,000 rows × 8 columns.
  TSchedule rule;
  rule.Active = true;
  rule.Periodicity = TSchedulePeriodicity::Daily;
  rule.Upcoming = UnixMsToDateTime(kStart + 86400000);
  bool ok = true;
  for (auto _ : state) ok = report.Execute(rule) && ok;
  if (!ok) state.SkipWithError("a report run failed");
  state.counters["rows"] = static_cast<double>(grid.RowCount());
  SetSMTPClient(nullptr);
}

// The part of the run that is the window's own (the reload and the three
// exports), without the deliveries.
void BM_ReportRender(benchmark::State& state) {
  TSummaryStation& s = SummaryStation();
  TGridStatisticModel grid(true);
  grid.SetCaption("Котельная");
  grid.Attach(s.Device.get());
  TSchedule rule;
  rule.Active = true;
  rule.Periodicity = TSchedulePeriodicity::Daily;
  rule.Upcoming = UnixMsToDateTime(kStart + 86400000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& file : RenderReportFiles(grid, TAutoreport::Period(rule), [](TReportFormat) { return true; }, true))
      bytes += file.first.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Summary_Model)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Summary_Plain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Summary_Part_Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Summary_Part_Tally)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Journal_Model)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Journal_Plain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Journal_CopyTXT)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Journal_CopyPDF)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReportRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportRender)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Moscow", 1);
  ::tzset();
  RegisterStatisticViewClasses();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  mrl::bench::PrintMachine();
  struct {
    const char* name;
    const char* mine;
    const char* plain;
    const char* goal;
  } pairs[] = {{"summary", "BM_Summary_Model", "BM_Summary_Plain", "0.7"},
               {"journal", "BM_Journal_Model", "BM_Journal_Plain", "0.8"}};
  for (const auto& p : pairs) {
    const double mine = reporter.Time(p.mine);
    const double plain = reporter.Time(p.plain);
    const double mineCPU = reporter.CPUTime(p.mine);
    const double plainCPU = reporter.CPUTime(p.plain);
    if (mine > 0 && plain > 0)
      std::printf("%s: plain/window = %.3f wall, %.3f CPU (goal >= %s)\n", p.name, plain / mine,
                  mineCPU > 0 ? plainCPU / mineCPU : 0.0, p.goal);
  }
  // A run is the scheduler's tick: every millisecond of it holds the main thread.
  if (reporter.Time("BM_ReportRun") > 0)
    std::printf("report run (TXT, CSV, PDF, mail, save): %.1f ms, all of it on the main thread; "
                "the window's reload and exports %.1f ms of it\n",
                reporter.Time("BM_ReportRun"), reporter.Time("BM_ReportRender"));
  benchmark::Shutdown();
  return 0;
}
