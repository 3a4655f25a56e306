// End-to-end station figures: MRLService (portable) polls N simulated Modbus
// TCP devices, one port each, ten holding-register parameters per device,
// every second, every reading written. The devices are served by a child
// process of this driver (libmodbus on loopback). Prints the service's CPU
// seconds per device-minute, its resident memory (total and per device), the
// rows written per device-minute and the time SIGTERM takes to end it.
// After the measured window, perf trace (or strace, where perf cannot)
// counts the service's system calls per poll over a window of its own (it
// slows what it watches, so it never overlaps the CPU figures); a poll is
// one connect, since every poll opens one connection.
// Then the floor of the same work in the same run: a plain loop that, for
// each device and each second measured, connects, makes the same ten reads,
// closes and inserts one row with a prepared statement into a database of
// the same settings; it prints the service's CPU against the loop's. The
// loop runs a second time on databases opened as the station opens a
// device's (checkpoints on the checkpoint thread, the cache bounded), to
// tell the cost of those bounds apart from the service's.
//
//   bench_station [--devices=N] [--seconds=S] [--warmup=W] [--cpus=C] [--service=PATH]
//                 [--service-before=PATH] [--syscall-seconds=T] [--load[=H]]
//
// The driver, the simulator and the service share C CPUs (2 unless told).
// PATH defaults to the MRLService next to this program's folder
// (build/service/MRLService). --service-before runs another build of the
// service first on the same devices, so that two builds can be set side by
// side in one run. --syscall-seconds is the window of that count (10 s
// unless told; 0 counts none). --load runs H processes that only spin (one
// per CPU unless told) on the same CPUs the whole time, to show the service
// keeps its rate when its cores are shared.
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchCPUs.h"
#include "bench/BenchOptions.h"
#include "bench/ServiceBench.h"
#include "bench/SyscallCount.h"
#include <sqlite3.h>
#include <time.h>
#include "bench/BenchMachine.h"
#include "bench/BenchLoad.h"
#include "platform/Sqlite.h"

namespace fs = std::filesystem;
using TSteady = std::chrono::steady_clock;

namespace {

using mrl::bench::PinToCPUs;
using mrl::bench::ResidentKiB;
using mrl::bench::RowsBetween;
using mrl::bench::UnixMs;

struct TOptions {
  int Devices = 100;
  int Seconds = 60;
  int Warmup = 15;
  int CPUs = 2;
  std::string Service;
  std::string ServiceBefore;
  int SyscallSeconds = 10;
  int Load = -1;  // CPU hogs: -1 none, 0 one per CPU
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key) { return mrl::bench::OptionValue(a, key); };
    if (const char* v = value("--devices=")) o.Devices = std::max(1, std::atoi(v));
    if (const char* v = value("--seconds=")) o.Seconds = std::max(5, std::atoi(v));
    if (const char* v = value("--warmup=")) o.Warmup = std::max(3, std::atoi(v));
    if (const char* v = value("--cpus=")) o.CPUs = std::max(0, std::atoi(v));
    if (const char* v = value("--service=")) o.Service = v;
    if (const char* v = value("--service-before=")) o.ServiceBefore = v;
    if (const char* v = value("--syscall-seconds=")) o.SyscallSeconds = std::max(0, std::atoi(v));
    if (const int load = mrl::bench::LoadOption(a); load >= 0) o.Load = load;
  }
  if (o.Service.empty()) o.Service = (fs::read_symlink("/proc/self/exe").parent_path() / "MRLService").string();
  return o;
}

// --- The simulated devices: one listening port each on loopback, every
// connection answered by libmodbus from one register map.
[[noreturn]] void ServeDevices(const std::vector<int>& aListeners, int aReport) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 200, 0);
  for (int i = 0; i < 200; ++i) mapping->tab_registers[i] = static_cast<uint16_t>(i * 257 + 1);
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
  std::string ports;
  for (int fd : aListeners) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ports += std::to_string(ntohs(a.sin_port)) + "\n";
  }
  if (write(aReport, ports.data(), ports.size()) < 0) _exit(1);
  close(aReport);

  // epoll: one look costs the same for ten ports as for a thousand.
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  const int listenerMark = 1 << 30;  // event data: listeners carry their index above this mark
  for (std::size_t i = 0; i < aListeners.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<uint64_t>(listenerMark) + i;
    epoll_ctl(ep, EPOLL_CTL_ADD, aListeners[i], &ev);
  }
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  epoll_event events[256];
  for (;;) {
    const int n = epoll_wait(ep, events, 256, 1000);
    for (int k = 0; k < n; ++k) {
      const uint64_t data = events[k].data.u64;
      if (data >= static_cast<uint64_t>(listenerMark)) {
        const int client = accept4(aListeners[data - listenerMark], nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = static_cast<uint64_t>(client);
        epoll_ctl(ep, EPOLL_CTL_ADD, client, &ev);
        continue;
      }
      const int fd = static_cast<int>(data);
      modbus_set_socket(ctx, fd);
      const int rc = modbus_receive(ctx, query);
      if (rc > 0) {
        modbus_reply(ctx, query, rc, mapping);
      } else if (rc < 0) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
      }
    }
  }
}

pid_t StartDevices(int aCount, std::vector<int>& aPorts) {
  std::vector<int> listeners;
  for (int i = 0; i < aCount; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      std::fprintf(stderr, "cannot listen for device %d: %s\n", i, std::strerror(errno));
      std::exit(1);
    }
    listeners.push_back(fd);
  }
  int report[2];
  if (pipe(report) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    ServeDevices(listeners, report[1]);
  }
  close(report[1]);
  for (int fd : listeners) close(fd);
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(report[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  close(report[0]);
  std::istringstream lines(text);
  for (int port; lines >> port;) aPorts.push_back(port);
  return pid;
}

// --- The station's configuration.
std::string Guid(int aKind, int aDevice, int aItem) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", 0xBE000000u + static_cast<unsigned>(aKind),
                static_cast<unsigned>(aDevice * 256 + aItem));
  return text;
}

void WriteDevice(const fs::path& aDevices, int aIndex, int aPort) {
  std::ofstream ini(aDevices / (Guid(1, aIndex, 0) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\nName=Modbus " << aIndex
      << "\r\nTechNumber=" << (100000 + aIndex)
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalModbusTCP\r\nHost=127.0.0.1\r\nPort=" << aPort
      << "\r\nUnitID=1\r\n\r\n"
      << "[Channel0]\r\nGUID=" << Guid(2, aIndex, 0) << "\r\nName=Registers\r\nActive=1\r\n\r\n";
  for (int p = 0; p < 10; ++p)
    ini << "[Channel0_Parameter" << p << "]\r\nIdentifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\nGUID="
        << Guid(3, aIndex, p) << "\r\nName=Holding" << p << "\r\nActive=1\r\nFunction=3\r\nRegister=" << p
        << "\r\nSize=2\r\nByteSwap=1\r\nUnsigned=1\r\n\r\n";
}

// --- What the service uses.
double ProcessCPUSeconds(pid_t aPid) {
  std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}


// --- The floor: the same work in a plain loop on this thread.
double CPUSeconds(clockid_t aClock) {
  timespec ts{};
  clock_gettime(aClock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool SendAll(int aFd, const uint8_t* aData, std::size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::send(aFd, aData, aSize, MSG_NOSIGNAL);
    if (n <= 0) return false;
    aData += n;
    aSize -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int aFd, uint8_t* aData, std::size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::recv(aFd, aData, aSize, 0);
    if (n <= 0) return false;
    aData += n;
    aSize -= static_cast<std::size_t>(n);
  }
  return true;
}

// Connect, the ten reads of two holding registers each, close; false when
// an exchange failed.
bool PlainPoll(int aPort, uint16_t& aTransaction, double aValues[10]) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{5, 0};  // a simulator that stopped answering ends the floor, never hangs it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(aPort));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  for (int p = 0; ok && p < 10; ++p) {
    ++aTransaction;
    const uint8_t query[12] = {static_cast<uint8_t>(aTransaction >> 8), static_cast<uint8_t>(aTransaction), 0, 0, 0, 6,
                               1, 3, 0, static_cast<uint8_t>(p), 0, 2};
    uint8_t answer[13];
    ok = SendAll(fd, query, sizeof query) && ReceiveAll(fd, answer, sizeof answer) && answer[7] == 3;
    if (ok)
      aValues[p] = static_cast<double>((uint32_t{answer[11]} << 24) | (uint32_t{answer[12]} << 16) |
                                       (uint32_t{answer[9]} << 8) | answer[10]);
  }
  close(fd);
  return ok;
}

struct TFloor {
  double CPU = 0;      // seconds of this thread
  int64_t Failed = 0;  // polls whose exchange failed
};

// aBounded: the databases are opened as the station opens a device's
// (checkpoints on the checkpoint thread, the cache bounded), and the CPU
// counted is the process's, that thread's included.
TFloor PlainLoop(const fs::path& aFolder, const std::vector<int>& aPorts, int aSeconds, bool aBounded) {
  fs::create_directories(aFolder);
  std::vector<sqlite3*> databases;
  std::vector<std::unique_ptr<mrl::TSQLiteConnection>> connections;
  std::vector<sqlite3_stmt*> inserts;
  std::string columns = "[InsertDateTime], [DataDateTime], [DataSource]", values = "?1, ?2, ?3";
  std::string table = "CREATE TABLE IF NOT EXISTS [STATISTIC] ([InsertDateTime] INT64, [DataDateTime] INT64, "
                      "[DataSource] INTEGER, [c0] TEXT, [c1] TEXT";
  for (int p = 0; p < 10; ++p) {
    columns += ", [m" + std::to_string(p) + "]";
    values += ", ?" + std::to_string(4 + p);
    table += ", [m" + std::to_string(p) + "] REAL, [t" + std::to_string(p) + "] TEXT";
  }
  table += "); CREATE UNIQUE INDEX IF NOT EXISTS [idDataDateTime] ON [STATISTIC] ([DataDateTime] ASC);";
  const std::string sql = "INSERT OR IGNORE INTO [STATISTIC] (" + columns + ") VALUES (" + values + ")";
  for (std::size_t d = 0; d < aPorts.size(); ++d) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const fs::path file = aFolder / ("plain" + std::to_string(d) + ".sqlite3");
    if (aBounded) {
      connections.push_back(std::make_unique<mrl::TSQLiteConnection>(
          file.string(), mrl::TSQLiteOpenOptions{.backgroundCheckpoint = true}));
      db = connections.back()->Handle();
      sqlite3_exec(db, table.c_str(), nullptr, nullptr, nullptr);
    } else {
      sqlite3_open(file.c_str(), &db);
      sqlite3_exec(db,
                   ("PRAGMA page_size=32768; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                    "PRAGMA temp_store=MEMORY; " + table).c_str(),
                   nullptr, nullptr, nullptr);
      databases.push_back(db);
    }
    sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    inserts.push_back(st);
  }
  TFloor floor;
  uint16_t transaction = 0;
  double readings[10] = {};
  const int64_t t0 = UnixMs() / 1000 * 1000;
  auto round = [&](int64_t aStamp) {
    for (std::size_t d = 0; d < aPorts.size(); ++d) {
      if (!PlainPoll(aPorts[d], transaction, readings)) ++floor.Failed;
      sqlite3_stmt* st = inserts[d];
      sqlite3_bind_int64(st, 1, aStamp);
      sqlite3_bind_int64(st, 2, aStamp);
      sqlite3_bind_int64(st, 3, 0);
      for (int p = 0; p < 10; ++p) sqlite3_bind_double(st, 4 + p, readings[p]);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
  };
  // The first row makes the WAL and the table's pages, as the service's
  // warm-up does.
  round(t0 - 1000);
  floor.Failed = 0;
  const clockid_t clock = aBounded ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID;
  if (aBounded) mrl::WaitForSQLiteCheckpoints(60000);
  const double start = CPUSeconds(clock);
  for (int s = 0; s < aSeconds; ++s) round(t0 + int64_t{s} * 1000);
  if (aBounded) mrl::WaitForSQLiteCheckpoints(60000);
  floor.CPU = CPUSeconds(clock) - start;
  for (sqlite3_stmt* st : inserts) sqlite3_finalize(st);
  for (sqlite3* db : databases) sqlite3_close_v2(db);
  connections.clear();
  return floor;
}

// --- One measured run of a service build.
struct TServiceRun {
  bool Started = false;
  bool Alive = false;
  double CPU = 0;  // seconds over the measured window
  int64_t ResidentKiB = 0;
  int64_t Rows = 0, Fewest = -1, Unreadable = 0;
  double StopSeconds = 0;
  bool StoppedCleanly = false;
  mrl::bench::TSyscallCount Syscalls;
};

TServiceRun RunService(const TOptions& aOptions, const std::string& aService, const std::vector<int>& aPorts) {
  TServiceRun run;
  std::string pattern = (fs::temp_directory_path() / "mrl_bench_station_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return run;
  const fs::path root = pattern;
  fs::copy_file(aService, root / "MRLService");
  const fs::path config = root / "talvomirelon";
  fs::create_directories(config / "devices");
  for (int d = 0; d < aOptions.Devices; ++d) WriteDevice(config / "devices", d, aPorts[static_cast<std::size_t>(d)]);

  mrl::test::TPeerProcess station;
  if (!mrl::bench::StartPortableService(station, root)) return run;
  run.Started = true;
  const pid_t pid = station.Pid();
  auto runFor = [&](int aSeconds) {
    const auto end = TSteady::now() + std::chrono::seconds(aSeconds);
    while (TSteady::now() < end && station.Alive()) station.Drain(200);
  };
  runFor(aOptions.Warmup);

  // Whole seconds on both sides: rows are stamped with whole seconds.
  const int64_t from = (UnixMs() / 1000 + 1) * 1000;
  while (UnixMs() < from) station.Drain(5);
  const double cpuStart = ProcessCPUSeconds(pid);
  runFor(aOptions.Seconds);
  const int64_t to = from + static_cast<int64_t>(aOptions.Seconds) * 1000;
  while (UnixMs() < to) station.Drain(5);
  run.CPU = ProcessCPUSeconds(pid) - cpuStart;
  run.ResidentKiB = ResidentKiB(pid);
  run.Alive = station.Alive();

  if (aOptions.SyscallSeconds > 0 && run.Alive)
    run.Syscalls = mrl::bench::CountSyscalls(pid, aOptions.SyscallSeconds, [&] { runFor(aOptions.SyscallSeconds); });

  const auto stopStart = TSteady::now();
  const int status = station.Stop(std::chrono::seconds(60));
  run.StopSeconds = std::chrono::duration<double>(TSteady::now() - stopStart).count();
  run.StoppedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;

  for (int d = 0; d < aOptions.Devices; ++d) {
    const int64_t n = RowsBetween(config / "databases" / (Guid(1, d, 0) + ".sqlite3"), from, to);
    if (n < 0) {
      ++run.Unreadable;
      continue;
    }
    run.Rows += n;
    run.Fewest = run.Fewest < 0 ? n : std::min(run.Fewest, n);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return run;
}

void PrintRun(const TOptions& aOptions, const char* aTitle, const TServiceRun& aRun) {
  const double minutes = aOptions.Seconds / 60.0;
  const double devices = aOptions.Devices;
  std::printf("%s, %d Modbus TCP devices x 10 holding registers, period 1 s, %d s measured on %d CPU(s)%s\n", aTitle,
              aOptions.Devices, aOptions.Seconds, aOptions.CPUs, aRun.Alive ? "" : " (the service ENDED early)");
  std::printf("CPU per device-minute   %.4f s   (%.2f s per minute in all)\n", aRun.CPU / minutes / devices,
              aRun.CPU / minutes);
  std::printf("resident memory         %.1f MiB, %.0f KiB per device\n", aRun.ResidentKiB / 1024.0,
              static_cast<double>(aRun.ResidentKiB) / devices);
  // Every device has a row for every second measured.
  const bool everyRow = aRun.Unreadable == 0 && aRun.Fewest >= aOptions.Seconds;
  std::printf("rows per device-minute  %.1f of 60 (fewest of a device: %.1f)%s   (goal: 60)   %s\n",
              static_cast<double>(aRun.Rows) / minutes / devices,
              static_cast<double>(std::max<int64_t>(aRun.Fewest, 0)) / minutes,
              aRun.Unreadable ? " (some databases unreadable)" : "", everyRow ? "met" : "MISSED");
  std::printf("stop (SIGTERM)          %.2f s, %s   (goal: < 5 s)\n", aRun.StopSeconds,
              aRun.StoppedCleanly ? "exit status 0" : "did NOT end cleanly");
  if (aOptions.SyscallSeconds == 0) return;
  const auto& calls = aRun.Syscalls;
  const int64_t connects = calls.CallsOf("connect");
  if (!calls.Counted || connects == 0) {
    std::printf("system calls per poll   not counted: %s\n",
                calls.Counted ? "no poll connected while traced" : calls.Why.c_str());
    return;
  }
  const double polls = static_cast<double>(connects);
  const double perPoll = static_cast<double>(calls.Calls) / polls;
  std::printf("system calls per poll   %.1f   (goal: <= 40)   %s   (%s, %lld calls over %lld polls in %d s)\n",
              perPoll, perPoll <= 40 ? "met" : "MISSED", calls.Tool.c_str(), static_cast<long long>(calls.Calls),
              static_cast<long long>(connects), aOptions.SyscallSeconds);
  std::printf("  of which");
  for (std::size_t i = 0; i < calls.ByCall.size() && i < 10; ++i) {
    const auto& c = calls.ByCall[i];
    std::printf("%s %s %.1f", i ? "," : "", c.Name.c_str(), static_cast<double>(c.Calls) / polls);
    if (c.Errors) std::printf(" (%.1f failing)", static_cast<double>(c.Errors) / polls);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  for (const std::string& service : {options.Service, options.ServiceBefore})
    if (!service.empty() && !fs::exists(service)) {
      std::fprintf(stderr, "no MRLService at %s (give --service=PATH)\n", service.c_str());
      return 1;
    }
  PinToCPUs(options.CPUs);
  mrl::bench::RaiseFileLimit();
  signal(SIGPIPE, SIG_IGN);
  mrl::bench::TCPUHogs hogs;
  if (options.Load >= 0) hogs.Start(options.Load);
  if (hogs.Count() > 0) std::printf("load: %d processes spinning on the same CPUs throughout\n", hogs.Count());

  std::vector<int> ports;
  const pid_t simulator = StartDevices(options.Devices, ports);
  if (static_cast<int>(ports.size()) != options.Devices) {
    std::fprintf(stderr, "the simulator reported %zu ports of %d\n", ports.size(), options.Devices);
    return 1;
  }

  TServiceRun before;
  if (!options.ServiceBefore.empty()) {
    before = RunService(options, options.ServiceBefore, ports);
    if (!before.Started) return 1;
    PrintRun(options, ("MRLService " + options.ServiceBefore).c_str(), before);
  }
  const TServiceRun run = RunService(options, options.Service, ports);
  if (!run.Started) return 1;
  PrintRun(options, "MRLService", run);

  std::string pattern = (fs::temp_directory_path() / "mrl_bench_station_floor_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const TFloor floor = PlainLoop(pattern, ports, options.Seconds, false);
  std::error_code ec;
  fs::remove_all(pattern, ec);
  pattern = (fs::temp_directory_path() / "mrl_bench_station_bounded_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const TFloor bounded = PlainLoop(pattern, ports, options.Seconds, true);
  fs::remove_all(pattern, ec);
  kill(simulator, SIGKILL);
  waitpid(simulator, nullptr, 0);

  const double minutes = options.Seconds / 60.0;
  const double devices = options.Devices;
  std::printf("plain loop              %.4f s per device-minute (connect, ten reads, close, one insert)%s\n",
              floor.CPU / minutes / devices, floor.Failed ? " (some exchanges FAILED)" : "");
  std::printf("  with the station's database settings  %.4f s per device-minute, %.2f of the plain loop; "
              "the service is %.2f of it%s\n",
              bounded.CPU / minutes / devices, floor.CPU > 0 ? bounded.CPU / floor.CPU : 0.0,
              bounded.CPU > 0 ? run.CPU / bounded.CPU : 0.0, bounded.Failed ? " (some exchanges FAILED)" : "");
  if (!options.ServiceBefore.empty())
    std::printf("before                  %.4f s per device-minute, ratio to the plain loop %.2f\n",
                before.CPU / minutes / devices, floor.CPU > 0 ? before.CPU / floor.CPU : 0.0);
  // Per row written: a service that fell behind spent its CPU on fewer polls
  // than the loops made (one per device and second).
  const double perRow = run.Rows > 0 ? devices * options.Seconds / static_cast<double>(run.Rows) : 0.0;
  if (perRow > 1.0) std::printf("the service wrote fewer rows than the loops: its CPU is scaled by %.2f\n", perRow);
  const double ratio = floor.CPU > 0 ? run.CPU * perRow / floor.CPU : 0.0;
  const double boundedRatio = bounded.CPU > 0 ? run.CPU * perRow / bounded.CPU : 0.0;
  std::printf("goal  CPU ratio to the plain loop   %.2f   (<= 1.2)   %s\n", ratio, ratio <= 1.2 ? "met" : "MISSED");
  std::printf("goal  CPU ratio to the loop on the station's settings   %.2f   (<= 1.1)   %s\n", boundedRatio,
              boundedRatio <= 1.1 ? "met" : "MISSED");
  mrl::bench::PrintMachine();
  return 0;
}
