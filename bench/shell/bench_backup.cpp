// The backup archive against plain libzip loops over the same files: a
// backup of 10 databases of 100 MB each taken while a writer keeps inserting
// (online copies under the connections' monitors, a streamed archive) against
// adding the files as they are, and a restore (every entry checked, staged,
// swapped in) against a plain extraction. Goals: plain/backup >= 0.7 with a
// peak resident size under 64 MiB, plain/restore >= 0.8. Sizes:
// --databases=N --megabytes=M.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/BenchOptions.h"
#include "bench/PlainLoopBench.h"
#include "platform/Sqlite.h"
#include "station/BackupArchive.h"
#include "support/ProcessMemory.h"

namespace fs = std::filesystem;
using namespace mrl;

namespace {

// Both sizes are read when Fixture() first runs, so main has to parse the options before any
// benchmark starts. BM_PlainZip reads gDatabases again to rebuild the same file names.
int gDatabases = 10;
int gMegabytes = 100;

// Folder is declared first so that it outlives the connections, whose database files lie under its
// path: members are destroyed in reverse order.
struct TFixture {
  std::unique_ptr<bench::TBenchConfigFolder> Folder;
  std::vector<std::unique_ptr<TSQLiteConnection>> Connections;
  std::string Config, Out;
};

// The lambda fills the static once, on the first call. Each benchmark calls this ahead of its
// timing loop, so creating the databases is not counted in the measured time.
TFixture& Fixture() {
  static TFixture f = [] {
    TFixture x;
    x.Folder = std::make_unique<bench::TBenchConfigFolder>("mrl-bench-backup");
    x.Config = x.Folder->Path + "/talvomirelon";
    x.Out = x.Folder->Path + "/out";
    fs::create_directories(x.Config + "/databases");
    fs::create_directories(x.Out);
    std::FILE* ini = std::fopen((x.Config + "/users.ini").c_str(), "w");
    std::fputs("[Users]\r\nCount=0\r\n", ini);
    std::fclose(ini);
    for (int i = 0; i < gDatabases; ++i) {
      auto c = std::make_unique<TSQLiteConnection>(x.Config + "/databases/db" + std::to_string(i) + ".sqlite3");
      c->ExecuteScript("CREATE TABLE Measures (Id INTEGER PRIMARY KEY, Value REAL, Text TEXT)");
      // Rows of about 420 bytes, half of it hexadecimal noise.
      const int rows = gMegabytes * 1024 * 1024 / 420;
      // One transaction covers the whole insert, so there is a single commit per database. With
      // 100 megabytes the row count is 104,857,600 / 420 = 249,660.
      TSQLiteTransaction t(*c);
      // The recursive query counts from 1 up to the row count, and one INSERT consumes it.
      // hex(randomblob(100)) gives 200 characters that deflate poorly, and the zero-padded number
      // gives 200 that deflate well, so the compressor meets both kinds of data.
      c->ExecuteScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) +
                       ") INSERT INTO Measures (Value, Text) SELECT random() / 1e9, hex(randomblob(100)) || "
                       "printf('%0200d', i) FROM n");
      t.Commit();
      // This moves the logged pages into the database file and cuts the log to zero length.
      // BM_PlainZip adds only the .sqlite3 files, so rows still in a log would be missing from its
      // input.
      c->ExecuteScript("PRAGMA wal_checkpoint(TRUNCATE)");
      x.Connections.push_back(std::move(c));
    }
    return x;
  }();
  return f;
}

// The request borrows raw connection pointers, so the fixture must outlive it. Each database is
// paired with its path relative to the configuration folder, such as "databases/db3.sqlite3", the
// same name BM_PlainZip uses.
TBackupRequest Request(TFixture& f, const std::string& aArchive) {
  TBackupRequest r;
  r.ConfigFolder = f.Config;
  r.ArchivePath = aArchive;
  for (std::size_t i = 0; i < f.Connections.size(); ++i)
    r.Databases.push_back({f.Connections[i].get(), "databases/db" + std::to_string(i) + ".sqlite3", "db"});
  r.Info = CurrentBackupInfo(0);
  return r;
}

void BM_Backup(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    // The flag is new for each iteration, so the next writer does not start out already stopped.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      // Polling: a row a millisecond into the first database (load, not a
      // synchronisation).
      for (int i = 0; !stop && i < 1000000; ++i) {
        f.Connections[0]->Prepare("INSERT INTO Measures (Value, Text) VALUES (?, 'poll')").Bind(1, i * 1.0).Execute();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    WriteBackupArchive(Request(f, f.Out + "/backup.mrlzip"));
    // The flag must be set before the join, or the join would wait for the writer's full million
    // rows. The measured time includes this wait, normally about one sleep of the writer.
    stop = true;
    writer.join();
  }
  state.counters["peak_rss_mib"] = static_cast<double>(test::PeakResidentKiB()) / 1024.0;
}

void BM_PlainZip(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    int code = 0;
    zip_t* zip = zip_open((f.Out + "/plain.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // Start 0 and length -1 take the whole file. After a successful add the archive owns the
    // source, so it is not freed here.
    zip_file_add(zip, "users.ini", zip_source_file(zip, (f.Config + "/users.ini").c_str(), 0, -1), 0);
    for (int i = 0; i < gDatabases; ++i) {
      const std::string name = "databases/db" + std::to_string(i) + ".sqlite3";
      zip_int64_t idx = zip_file_add(zip, name.c_str(), zip_source_file(zip, (f.Config + "/" + name).c_str(), 0, -1), 0);
      zip_set_file_compression(zip, idx, ZIP_CM_DEFLATE, 0);
    }
    // libzip reads and compresses the added files in zip_close, so nearly all the measured work
    // happens in this call.
    if (zip_close(zip) != 0) state.SkipWithError("zip_close failed");
  }
}

void BM_Restore(benchmark::State& state) {
  TFixture& f = Fixture();
  const std::string archive = f.Out + "/backup.mrlzip";
  // When a filter leaves BM_Backup out, the archive is made here, before the timing loop.
  // Otherwise the one BM_Backup left behind is used.
  if (!fs::exists(archive)) WriteBackupArchive(Request(f, archive));
  const std::string target = f.Folder->Path + "/restored";
  for (auto _ : state) RestoreBackupArchive(archive, target);
}

void BM_PlainUnzip(benchmark::State& state) {
  TFixture& f = Fixture();
  const std::string archive = f.Out + "/backup.mrlzip";
  if (!fs::exists(archive)) WriteBackupArchive(Request(f, archive));
  const std::string target = f.Folder->Path + "/plain";
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    fs::remove_all(target);
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
      std::string name = zip_get_name(zip, i, 0);
      // Entry names may separate folders with backslashes. After the replacement
      // "databases\db0.sqlite3" yields the parent folder "databases" instead of one long file
      // name.
      std::replace(name.begin(), name.end(), '\\', '/');
      fs::create_directories(fs::path(target + "/" + name).parent_path());
      std::FILE* out = std::fopen((target + "/" + name).c_str(), "wb");
      zip_file_t* in = zip_fopen_index(zip, i, 0);
      zip_int64_t n;
      while ((n = zip_fread(in, buffer.data(), buffer.size())) > 0) std::fwrite(buffer.data(), 1, n, out);
      zip_fclose(in);
      std::fclose(out);
    }
    zip_close(zip);
  }
}

// Benchmarks run in the order of registration, so BM_Backup leaves its archive for the two that
// unpack it. One iteration each is enough, as a pass handles about 1 GB at the default sizes.
BENCHMARK(BM_PlainZip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUnzip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Only the arguments not recognised here, including the program name, go on to the benchmark
  // library, so its own flags such as a filter keep working.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (const char* v = bench::OptionValue(a, "--databases="))
      gDatabases = std::atoi(v);
    else if (const char* v = bench::OptionValue(a, "--megabytes="))
      gMegabytes = std::atoi(v);
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double backup = reporter.Time("BM_Backup"), plainZip = reporter.Time("BM_PlainZip");
  const double restore = reporter.Time("BM_Restore"), plainUnzip = reporter.Time("BM_PlainUnzip");
  // The ratio is plain time over own time, so 0.7 allows the backup about 1.43 times the plain
  // duration. The checks skip the line when a filter left either benchmark without a time.
  if (backup > 0 && plainZip > 0) std::printf("backup: plain/backup = %.3f (goal >= 0.7)\n", plainZip / backup);
  std::printf("peak resident size: %.1f MiB (goal < 64)\n", static_cast<double>(test::PeakResidentKiB()) / 1024.0);
  if (restore > 0 && plainUnzip > 0) std::printf("restore: plain/restore = %.3f (goal >= 0.8)\n", plainUnzip / restore);
  mrl::bench::PrintMachine();
  return 0;
}
