// End-to-end polling figures: 1,000 calculator devices with 10 calculated
// parameters each, polled every second on the polling threads, every poll written to its
// database. Prints the poll lateness (p50, p99), the CPU seconds per minute of
// polling (split by thread: polling, checkpoint, main, other), the resident
// memory per device, the largest WAL of a device database, the time to stop,
// and the same CPU figure for a plain sqlite3 loop that inserts the same rows
// into the same kind of databases, with the ratio against it. The same loop
// runs again on connections opened as a device's are (checkpoints on the
// checkpoint thread, the cache bounded), which tells the cost of the
// bounded WAL and memory apart from the station's own. Each
// goal line says whether this run met it.
//
//   bench_polling [--devices=N] [--seconds=S] [--cpus=C] [--load[=H]]
//
// The process is pinned to C CPUs (2 unless told, 0: not pinned) so the
// figures answer for a two-core machine. MRL_BENCH_THREADS=N in the
// environment replaces the limit of four polling threads, to show what the
// limit costs. --load runs H processes that only spin (one per CPU unless
// told) on the same CPUs the whole time, to show the polls keep their rate
// and lateness when the cores are shared.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchCPUs.h"
#include "bench/BenchOptions.h"
#include "bench/BenchMachine.h"
#include "bench/BenchLoad.h"
#include "communication/DeviceCalculator.h"
#include "core/Config.h"
#include "communication/CommunicationClasses.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "core/CalculatedParameters.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"

using namespace mrl;

namespace {

using mrl::bench::PinToCPUs;

double CPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double SystemSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// CPU seconds of this process's threads by name since the process started.
struct TThreadCPU {
  double Polling = 0, Checkpoint = 0, Main = 0, Other = 0;
};

TThreadCPU ThreadCPUSeconds() {
  TThreadCPU cpu;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return cpu;
  const std::string self = std::to_string(getpid());
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    // Fields after the name: state is the 3rd, utime the 14th, stime the 15th.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    const double seconds = (utime + stime) / tick;
    if (name.rfind("GDeviceCommunic", 0) == 0)
      cpu.Polling += seconds;
    else if (name == "SQLiteCheckpt")
      cpu.Checkpoint += seconds;
    else if (e->d_name == self)
      cpu.Main += seconds;
    else
      cpu.Other += seconds;
  }
  closedir(tasks);
  return cpu;
}

// The largest "-wal" file in the folder whose name starts with aPrefix.
std::uintmax_t LargestWAL(const std::string& aFolder, const std::string& aPrefix) {
  std::uintmax_t largest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(aFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "-wal") == 0 && name.rfind(aPrefix, 0) == 0)
      largest = std::max(largest, entry.file_size(ec));
  }
  return largest;
}

const char* Verdict(bool aMet) { return aMet ? "met" : "MISSED"; }

// A calculator device that notes how late each poll starts after its due time.
class TTimedCalculator : public TDeviceCalculator {
 public:
  TTimedCalculator() { FLateness.reserve(256); }
  bool ReadDevice() override {
    if (FLastPoll != 0 && FRecording.load(std::memory_order_relaxed))
      FLateness.push_back(Clock().PreciseUnixMs() - (FLastPoll + FPollPeriod));
    return TDeviceCalculator::ReadDevice();
  }
  static std::atomic<bool> FRecording;
  std::vector<int64_t> FLateness;  // touched by the device's thread only while recording
};
std::atomic<bool> TTimedCalculator::FRecording{false};

struct TOptions {
  int Devices = 1000;
  int Seconds = 20;
  int CPUs = 2;
  int Load = -1;  // CPU hogs: -1 none, 0 one per CPU
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key) { return mrl::bench::OptionValue(a, key); };
    if (const char* v = value("--devices=")) o.Devices = std::max(1, std::atoi(v));
    if (const char* v = value("--seconds=")) o.Seconds = std::max(2, std::atoi(v));
    if (const char* v = value("--cpus=")) o.CPUs = std::max(0, std::atoi(v));
    if (const int load = mrl::bench::LoadOption(a); load >= 0) o.Load = load;
  }
  return o;
}

// Serves the main-thread queue for the given time, as MRLService does.
void RunMainLoop(std::chrono::milliseconds aDuration) {
  const auto end = std::chrono::steady_clock::now() + aDuration;
  while (std::chrono::steady_clock::now() < end) WaitAndCheckSynchronize(std::chrono::milliseconds(50));
}

// The floor: the same single-row inserts with the plain sqlite3 API into
// databases of the same schema and settings, one row per database per
// round, rounds as many as seconds of polling.
struct TCPU {
  double Total = 0;
  double System = 0;
  std::uintmax_t LargestWAL = 0;  // while its connections are still open
};

TCPU PlainInsertCPUSeconds(const std::string& aFolder, const std::string& aPrefix,
                           const std::vector<std::string>& aSchema, int aDevices, int aRounds, int aMeasures,
                           TSQLiteOpenOptions aOptions) {
  std::vector<std::unique_ptr<TSQLiteConnection>> connections;
  std::vector<sqlite3_stmt*> statements;
  std::string columns = "[InsertDateTime], [DataDateTime], [DataSource]";
  std::string values = "?1, ?2, ?3";
  int index = 3;
  for (int i = 0; i < aMeasures; ++i) {
    columns += ", [m" + std::to_string(i) + "]";
    values += ", ?" + std::to_string(++index);
  }
  for (int d = 0; d < aDevices; ++d) {
    auto c = std::make_unique<TSQLiteConnection>(aFolder + "/" + aPrefix + std::to_string(d) + ".sqlite3", aOptions);
    std::string table = "CREATE TABLE [STATISTIC] ([InsertDateTime] INT64, [DataDateTime] INT64, [DataSource] INTEGER";
    for (const std::string& s : aSchema) table += ", " + s;
    for (int i = 0; i < aMeasures; ++i) table += ", [m" + std::to_string(i) + "] REAL";
    table += "); CREATE UNIQUE INDEX [idDataDateTime] ON [STATISTIC] ([DataDateTime] ASC);";
    c->ExecuteScript(table);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "INSERT OR IGNORE INTO [STATISTIC] (" + columns + ") VALUES (" + values + ")";
    sqlite3_prepare_v3(c->Handle(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    statements.push_back(st);
    connections.push_back(std::move(c));
  }
  const int64_t t0 = NowUnixMs();
  auto insertRound = [&](int64_t t) {
    for (sqlite3_stmt* st : statements) {
      sqlite3_bind_int64(st, 1, t);
      sqlite3_bind_int64(st, 2, t);
      sqlite3_bind_int64(st, 3, 0);
      for (int i = 0; i < aMeasures; ++i) sqlite3_bind_double(st, 4 + i, 20.0 + i);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  };
  // The first row of each new database is not counted, as the polling's
  // first seconds are not: it makes the WAL and the table's first pages.
  insertRound(t0 - 1000);
  const double start = CPUSeconds();
  const double startSystem = SystemSeconds();
  for (int round = 0; round < aRounds; ++round) insertRound(t0 + int64_t{round} * 1000);
  TCPU used{CPUSeconds() - start, SystemSeconds() - startSystem};
  if (aOptions.backgroundCheckpoint) {
    WaitForSQLiteCheckpoints(60000);
    used = TCPU{CPUSeconds() - start, SystemSeconds() - startSystem};
  }
  used.LargestWAL = LargestWAL(aFolder, aPrefix);
  for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
  return used;
}

double Percentile(std::vector<int64_t>& aValues, double aFraction) {
  if (aValues.empty()) return 0;
  const std::size_t k = std::min(aValues.size() - 1, static_cast<std::size_t>(aFraction * (aValues.size() - 1) + 0.5));
  std::nth_element(aValues.begin(), aValues.begin() + static_cast<std::ptrdiff_t>(k), aValues.end());
  return static_cast<double>(aValues[k]);
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  constexpr int kParameters = 10;
  PinToCPUs(options.CPUs);
  // Before any thread starts: the hogs are forks that only spin.
  mrl::bench::TCPUHogs hogs;
  if (options.Load >= 0) hogs.Start(options.Load);
  SetMainThread();
  RegisterCommunicationClasses();

  std::string pattern = (std::filesystem::temp_directory_path() / "mrl_bench_polling_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string folder = pattern;
  SetConfigDirectoryOverride(folder);

  auto journal = std::make_unique<TJournal>();
  journal->InitializeJournal();
  Journal = journal.get();

  const int64_t residentBefore = ResidentBytes();
  const int64_t sqliteBefore = sqlite3_memory_used();
  for (int d = 0; d < options.Devices; ++d) {
    auto device = std::make_unique<TTimedCalculator>();
    device->SetName("Calculator " + std::to_string(d));
    device->SetTechNumber(std::to_string(10000000 + d));
    device->SetPollPeriod(1000);
    device->SetWriteStatistic(true);
    device->SetAutostart(true);
    device->Channels().push_back(std::make_unique<TChannel>(device.get()));
    TChannel& channel = *device->Channels().back();
    // The first computes a constant, the others read it.
    for (int p = 0; p < kParameters; ++p) {
      channel.Parameters().push_back(std::make_unique<TCalculatedDoubleParameter>(&channel));
      auto& parameter = static_cast<TCalculatedDoubleParameter&>(*channel.Parameters().back());
      parameter.SetName("P" + std::to_string(p));
      parameter.SetDecimal(2);
      if (p == 0) {
        parameter.SetFormula("20.5+1");
      } else {
        parameter.Variables().push_back({"X0", channel.Parameters().front()->GUID()});
        parameter.SetFormula("X0*" + std::to_string(p) + "+0.25");
      }
    }
    device->InitializeDatabase();
    Devices().Add(std::move(device));
  }
  if (const char* max = getenv("MRL_BENCH_THREADS")) MaxDeviceCommunicationThreads = std::atoi(max);
  StartDevices();
  RunMainLoop(std::chrono::seconds(3));  // every device has been polled and written

  TTimedCalculator::FRecording.store(true);
  const double cpuStart = CPUSeconds();
  const double sysStart = SystemSeconds();
  const TThreadCPU threadsStart = ThreadCPUSeconds();
  RunMainLoop(std::chrono::seconds(options.Seconds));
  const double pollingCPU = CPUSeconds() - cpuStart;
  const double pollingSys = SystemSeconds() - sysStart;
  const TThreadCPU threadsEnd = ThreadCPUSeconds();
  TTimedCalculator::FRecording.store(false);
  const int64_t residentAfter = ResidentBytes();
  // What SQLite's heap holds for a device (its page cache, the two
  // page-sized work buffers counted whole, schema and statements).
  const double sqlitePerDeviceKiB =
      static_cast<double>(sqlite3_memory_used() - sqliteBefore) / 1024.0 / static_cast<double>(options.Devices);
  // Device databases are named by their GUID: "{...}.sqlite3".
  const std::uintmax_t deviceWAL = LargestWAL(folder, "{");

  // Off their threads first: the main thread never waits for a device.
  const auto stopStart = std::chrono::steady_clock::now();
  for (TDevice* device : Devices().Snapshot()) device->StopPolling();
  std::vector<int64_t> lateness;
  std::size_t polls = 0;
  for (TDevice* device : Devices().Snapshot()) {
    auto* timed = static_cast<TTimedCalculator*>(device);
    polls += timed->FLateness.size();
    lateness.insert(lateness.end(), timed->FLateness.begin(), timed->FLateness.end());
  }
  Devices().Clear();
  DeviceCommunicationThreads().Clear();
  const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopStart).count();
  Journal = nullptr;
  journal.reset();
  // The checkpoints the devices asked for run before the floor is measured:
  // process CPU would count them with the plain inserts otherwise.
  WaitForSQLiteCheckpoints(60000);

  // The comment columns of the device table: the device's, the channel's and
  // one per parameter.
  std::vector<std::string> comments;
  for (int i = 0; i < 2 + kParameters; ++i) comments.push_back("[c" + std::to_string(i) + "] TEXT");
  const TCPU plain =
      PlainInsertCPUSeconds(folder, "plain", comments, options.Devices, options.Seconds, kParameters, {});
  // The same loop on connections that work as the devices' do (checkpoints
  // on the checkpoint thread, the cache bounded): what the
  // bounded WAL and memory cost by themselves, apart from the station's code.
  const TCPU bounded = PlainInsertCPUSeconds(folder, "bounded", comments, options.Devices, options.Seconds,
                                             kParameters, TSQLiteOpenOptions{.backgroundCheckpoint = true});
  const double plainCPU = plain.Total;
  const std::uintmax_t plainWAL = plain.LargestWAL;

  const double perMinute = 60.0 / options.Seconds;
  const double p50 = Percentile(lateness, 0.50);
  const double p99 = Percentile(lateness, 0.99);
  const double perDeviceKiB =
      static_cast<double>(residentAfter - residentBefore) / 1024.0 / static_cast<double>(options.Devices);
  const double ratio = plainCPU > 0 ? pollingCPU / plainCPU : 0;
  const double perSecondPolls = static_cast<double>(polls) / options.Seconds;
  const double walKiB = static_cast<double>(deviceWAL) / 1024.0;
  const double plainWalKiB = static_cast<double>(plainWAL) / 1024.0;
  // A WAL is bounded when it stays within its checkpoint bound of 64 frames
  // and a few frames more (the rows of one checkpoint's run).
  const double walBoundKiB = (kSQLiteCheckpointFrames + 16) * (32768.0 + 24) / 1024.0;
  auto share = [&](double aEnd, double aStart) { return (aEnd - aStart) * perMinute; };
  std::printf("devices %d x %d calculated parameters, period 1 s, %d s measured on %d CPU(s), %zu polls (%.0f per s)\n",
              options.Devices, kParameters, options.Seconds, options.CPUs, polls, perSecondPolls);
  if (hogs.Count() > 0)
    std::printf("load                  %d processes spinning on the same CPUs throughout\n", hogs.Count());
  std::printf("CPU per minute        polling %.2f s, plain sqlite3 inserts %.2f s\n", pollingCPU * perMinute,
              plainCPU * perMinute);
  std::printf("  by thread           polling %.2f s, checkpoint %.2f s, main %.2f s, other %.2f s\n",
              share(threadsEnd.Polling, threadsStart.Polling), share(threadsEnd.Checkpoint, threadsStart.Checkpoint),
              share(threadsEnd.Main, threadsStart.Main), share(threadsEnd.Other, threadsStart.Other));
  std::printf("  in the kernel       polling %.2f s, plain sqlite3 inserts %.2f s\n", pollingSys * perMinute,
              plain.System * perMinute);
  std::printf("  the plain inserts with bounded WAL and cache  %.2f s (%.2f in the kernel), %.2f of the plain ones; "
              "polling is %.2f of them\n",
              bounded.Total * perMinute, bounded.System * perMinute, plainCPU > 0 ? bounded.Total / plainCPU : 0,
              bounded.Total > 0 ? pollingCPU / bounded.Total : 0);
  std::printf("largest WAL           device %.0f KiB, plain loop %.0f KiB\n", walKiB, plainWalKiB);
  std::printf("stop                  %.2f s for %d devices\n", stopSeconds, options.Devices);
  const double boundedRatio = bounded.Total > 0 ? pollingCPU / bounded.Total : 0;
  std::printf("goal  CPU ratio to the plain inserts   %.2f   (<= 1.5)      %s\n", ratio, Verdict(ratio <= 1.5));
  std::printf("goal  CPU ratio to the bounded inserts %.2f   (<= 1.1)      %s\n", boundedRatio,
              Verdict(boundedRatio <= 1.1));
  std::printf("goal  poll lateness p99                %.0f ms (< 100 ms; p50 %.0f ms)  %s\n", p99, p50,
              Verdict(p99 < 100));
  std::printf("goal  resident memory per device       %.0f KiB (<= 256 KiB; SQLite's heap %.0f KiB)  %s\n",
              perDeviceKiB, sqlitePerDeviceKiB, Verdict(perDeviceKiB <= 256));
  std::printf("goal  largest device WAL               %.0f KiB (<= %.0f KiB)  %s\n", walKiB, walBoundKiB,
              Verdict(walKiB <= walBoundKiB));
  std::printf("goal  every poll on time               %.0f of %d polls per s  %s\n", perSecondPolls, options.Devices,
              Verdict(perSecondPolls >= 0.99 * options.Devices));

  SetConfigDirectoryOverride("");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  mrl::bench::PrintMachine();
  return 0;
}
