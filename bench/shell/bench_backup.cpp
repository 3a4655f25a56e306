// The backup archive against plain libzip loops over the same files: a
// backup of 10 databases of 100 MB each taken while a writer keeps inserting
// (online copies under the connections' monitors, a streamed archive) against
// adding the files as they are, and a restore (every entry checked, staged,
// made durable, swapped in) against a plain extraction. Goals: plain/backup
// >= 0.7 with a peak resident size under 64 MiB during the backup,
// plain/restore >= 0.8.
// Each round runs both pairs, the order alternating between rounds; the page
// cache's dirty pages are written out (untimed) before every run, so no run
// pays for the writes its predecessor left behind. Wall time is the goal's
// figure; the process's CPU time (user + system) is printed beside it.
// Options: --databases=N --megabytes=M --rounds=R --folder=PATH (a folder
// kept between runs: its databases and archive are reused when present).
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/BenchOptions.h"
#include "core/Config.h"
#include "platform/Sqlite.h"
#include "station/BackupArchive.h"
#include "support/ProcessMemory.h"

namespace fs = std::filesystem;
using namespace mrl;

namespace {

int gDatabases = 10;
int gMegabytes = 100;
int gRounds = 3;
std::string gFolder;
// "backup" or "restore": that pair alone (profiling).
std::string gOnly;

struct TFixture {
  std::string Root, Config, Out;
  bool Owned = false;
  std::vector<std::unique_ptr<TSQLiteConnection>> Connections;
  ~TFixture() {
    Connections.clear();
    SetConfigDirectoryOverride("");
    std::error_code ec;
    if (Owned) fs::remove_all(Root, ec);
  }
};

std::string DatabaseName(int aIndex) { return "databases/db" + std::to_string(aIndex) + ".sqlite3"; }

void MakeFixture(TFixture& x) {
  if (gFolder.empty()) {
    std::string pattern = "/tmp/mrl-bench-backup-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    x.Root = pattern;
    x.Owned = true;
  } else {
    x.Root = gFolder;
  }
  x.Config = x.Root + "/talvomirelon";
  x.Out = x.Root + "/out";
  SetConfigDirectoryOverride(x.Config);
  fs::create_directories(x.Config + "/databases");
  fs::create_directories(x.Out);
  std::ofstream(x.Config + "/users.ini", std::ios::binary) << "[Users]\r\nCount=0\r\n";
  for (int i = 0; i < gDatabases; ++i) {
    const std::string path = x.Config + "/" + DatabaseName(i);
    const bool existed = fs::exists(path);
    auto c = std::make_unique<TSQLiteConnection>(path);
    if (!existed) {
      c->ExecuteScript("CREATE TABLE Measures (Id INTEGER PRIMARY KEY, Value REAL, Text TEXT)");
      // Rows of about 420 bytes, half of it hexadecimal noise.
      const int rows = gMegabytes * 1024 * 1024 / 420;
      TSQLiteTransaction t(*c);
      c->ExecuteScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) +
                       ") INSERT INTO Measures (Value, Text) SELECT random() / 1e9, hex(randomblob(100)) || "
                       "printf('%0200d', i) FROM n");
      t.Commit();
    }
    c->ExecuteScript("PRAGMA wal_checkpoint(TRUNCATE)");
    x.Connections.push_back(std::move(c));
  }
}

TBackupRequest Request(TFixture& f, const std::string& aArchive) {
  TBackupRequest r;
  r.ConfigFolder = f.Config;
  r.ArchivePath = aArchive;
  for (std::size_t i = 0; i < f.Connections.size(); ++i)
    r.Databases.push_back({f.Connections[i].get(), DatabaseName(static_cast<int>(i)), "db"});
  r.Info = CurrentBackupInfo(0);
  return r;
}

double ProcessCPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct TRun {
  double Wall = 0, CPU = 0;
};

TRun Timed(const std::function<void()>& aWork) {
  ::sync();  // the last run's writes are not this one's
  const double cpu = ProcessCPUSeconds();
  const auto start = std::chrono::steady_clock::now();
  aWork();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), ProcessCPUSeconds() - cpu};
}

void Backup(TFixture& f) {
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
  stop = true;
  writer.join();
}

void PlainZip(TFixture& f) {
  int code = 0;
  zip_t* zip = zip_open((f.Out + "/plain.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("zip_open failed");
  zip_file_add(zip, "users.ini", zip_source_file(zip, (f.Config + "/users.ini").c_str(), 0, -1), 0);
  for (int i = 0; i < gDatabases; ++i) {
    const std::string name = DatabaseName(i);
    zip_int64_t idx = zip_file_add(zip, name.c_str(), zip_source_file(zip, (f.Config + "/" + name).c_str(), 0, -1), 0);
    zip_set_file_compression(zip, idx, ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
}

void Restore(TFixture& f) { RestoreBackupArchive(f.Out + "/backup.mrlzip", f.Root + "/restored"); }

void PlainUnzip(TFixture& f) {
  const std::string target = f.Root + "/plain";
  std::vector<char> buffer(1 << 16);
  fs::remove_all(target);
  int code = 0;
  zip_t* zip = zip_open((f.Out + "/backup.mrlzip").c_str(), ZIP_RDONLY, &code);
  if (!zip) throw std::runtime_error("zip_open failed");
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    std::string name = zip_get_name(zip, i, 0);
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

// Resets the kernel's peak resident size of this process to what it holds now.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues.empty() ? 0 : aValues[aValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const char* v = bench::OptionValue(a, "--databases="))
      gDatabases = std::max(1, std::atoi(v));
    else if (const char* v = bench::OptionValue(a, "--megabytes="))
      gMegabytes = std::max(1, std::atoi(v));
    else if (const char* v = bench::OptionValue(a, "--rounds="))
      gRounds = std::max(1, std::atoi(v));
    else if (const char* v = bench::OptionValue(a, "--folder="))
      gFolder = v;
    else if (const char* v = bench::OptionValue(a, "--only="))
      gOnly = v;
  }
  TFixture f;
  MakeFixture(f);
  std::printf("%d databases of %d MB, %d rounds\n", gDatabases, gMegabytes, gRounds);
  bench::PrintMachine();
  if (!fs::exists(f.Out + "/backup.mrlzip")) Backup(f);

  std::vector<double> backupRatios, restoreRatios;
  double peakMiB = 0;
  for (int round = 0; round < gRounds; ++round) {
    const bool plainFirst = round % 2 == 0;
    TRun plainZip, backup, plainUnzip, restore;
    auto runBackup = [&] {
      ResetPeakResident();
      backup = Timed([&] { Backup(f); });
      peakMiB = std::max(peakMiB, static_cast<double>(test::PeakResidentKiB()) / 1024.0);
    };
    const bool backups = gOnly != "restore", restores = gOnly != "backup";
    if (backups && plainFirst) plainZip = Timed([&] { PlainZip(f); });
    if (backups) runBackup();
    if (backups && !plainFirst) plainZip = Timed([&] { PlainZip(f); });
    if (restores && plainFirst) plainUnzip = Timed([&] { PlainUnzip(f); });
    if (restores) restore = Timed([&] { Restore(f); });
    if (restores && !plainFirst) plainUnzip = Timed([&] { PlainUnzip(f); });
    if (!backups) backup.Wall = 1;
    if (!restores) restore.Wall = 1;
    backupRatios.push_back(plainZip.Wall / backup.Wall);
    restoreRatios.push_back(plainUnzip.Wall / restore.Wall);
    std::printf(
        "round %d: plain zip %.2f s (CPU %.2f), backup %.2f s (CPU %.2f): %.3f; plain unzip %.2f s (CPU %.2f), "
        "restore %.2f s (CPU %.2f): %.3f\n",
        round + 1, plainZip.Wall, plainZip.CPU, backup.Wall, backup.CPU, backupRatios.back(), plainUnzip.Wall,
        plainUnzip.CPU, restore.Wall, restore.CPU, restoreRatios.back());
    std::fflush(stdout);
  }
  bench::PrintMachine();
  std::printf("backup: plain/backup = %.3f median of %d (goal >= 0.7)\n", Median(backupRatios), gRounds);
  std::printf("peak resident size during a backup: %.1f MiB (goal < 64)\n", peakMiB);
  std::printf("restore: plain/restore = %.3f median of %d (goal >= 0.8)\n", Median(restoreRatios), gRounds);
  return 0;
}
