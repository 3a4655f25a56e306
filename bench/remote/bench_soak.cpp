// A soak under hostile peers: MRLService (portable) polls N calculator
// devices every second while, all at once, one address holds idle TCP JSON
// connections (renewing those the server closes), a sender floods the
// pushed-JSON port with 8,000-byte datagrams over 4,096 numbers, and slow
// clients trickle web request headers. Probes from another loopback address
// (127.0.0.2) ask each server every few seconds. Prints the service's
// resident memory, each server's probe latency and the rows per
// device-minute, each against its goal.
//
// Beside them, every device is shown by a grid window, and the first one
// has R rows of history: two clients download that grid's whole period as
// TXT and CSV over and over, and two slow ones read such a download at
// 1 KiB/s, another client draws a 4096 x 4096 chart of that history over
// and over, and the grid of the others makes a report every minute whose
// mail server takes the connection and never answers. It prints the polls
// lost, the peak resident memory, the p99 of
// the small web requests (a page every second) and the stop time, each with
// its goal.
//
//   bench_soak [--devices=N] [--seconds=S] [--cpus=C] [--rows=R] [--service=PATH] [--port=P]
//
// S defaults to 600 (ten minutes), R to 3,000,000; PATH to the built
// MRLService; P (the web server's port) to 8077.
//
// The station's TCP JSON server always listens on 15445, which tests on the
// same machine use too: the soak runs in a network namespace of its own
// (its loopback, its ports), and refuses to run where it cannot make one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCPUs.h"
#include "bench/BenchOptions.h"
#include "bench/ServiceBench.h"
#include "bench/BenchMachine.h"
#include "support/SilentPeer.h"
#include "support/StationDatabase.h"

namespace fs = std::filesystem;
using TSteady = std::chrono::steady_clock;

namespace {

using mrl::bench::ResidentKiB;
using mrl::bench::RowsBetween;
using mrl::bench::UnixMs;

constexpr uint16_t kTCPPort = 15445;
uint16_t gWebPort = 8077;  // --port
constexpr uint16_t kPushedPort = 16445;

struct TOptions {
  int Devices = 100;
  int Seconds = 600;
  int CPUs = 2;
  int64_t Rows = 3000000;
  std::string Service = MRL_BINARY_DIR "/service/MRLService";
  int Port = 8077;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key) { return mrl::bench::OptionValue(a, key); };
    if (const char* v = value("--devices=")) o.Devices = std::max(1, std::atoi(v));
    if (const char* v = value("--seconds=")) o.Seconds = std::max(10, std::atoi(v));
    if (const char* v = value("--cpus=")) o.CPUs = std::max(0, std::atoi(v));
    if (const char* v = value("--rows=")) o.Rows = std::max<int64_t>(0, std::atoll(v));
    if (const char* v = value("--service=")) o.Service = v;
    if (const char* v = value("--port=")) o.Port = std::clamp(std::atoi(v), 1, 65535);
  }
  return o;
}

std::string Guid(int aKind, int aItem) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", 0x50A40000u + static_cast<unsigned>(aKind),
                static_cast<unsigned>(aItem));
  return text;
}

void WriteCalculator(const fs::path& aDevices, int aIndex) {
  std::ofstream ini(aDevices / (Guid(1, aIndex) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Soak " << aIndex
      << "\r\nTechNumber=" << (200000 + aIndex)
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[Channel0]\r\nGUID=" << Guid(2, aIndex) << "\r\nName=Calc\r\nActive=1\r\n\r\n"
      << "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" << Guid(3, aIndex)
      << "\r\nName=Value\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=2+3\r\nUnits=\r\nDecimal=2\r\n";
}

// An instrument that pushes its readings: its terminal opens the pushed-JSON
// listener.
void WritePushedInstrument(const fs::path& aDevices) {
  std::ofstream ini(aDevices / (Guid(4, 0) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={EECBB84A-40E1-4E6A-8EAD-7A40DA28A630}\r\nName=Pushed\r\nTechNumber=12345678"
      << "\r\nPollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalTalvoPassiveJSONWiFi\r\nTechNumber=12345678\r\n";
}

sockaddr_in Loopback(uint16_t aPort, const char* aAddress = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(aPort);
  ::inet_pton(AF_INET, aAddress, &a.sin_addr);
  return a;
}

// A stream socket from aSource connected to the port, or -1.
int ConnectFrom(const char* aSource, uint16_t aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in from = Loopback(0, aSource);
  const sockaddr_in to = Loopback(aPort);
  const timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the socket is still open from the other side (no FIN, no reset).
bool StillOpen(int aFd) {
  pollfd p{aFd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

// --- The attacks

// One address holding as many idle connections as the server's cap, opening
// new ones for those the server closes.
void HoldTCPSlots(const std::atomic<bool>& aDone) {
  std::vector<int> held;
  while (!aDone.load()) {
    held.erase(std::remove_if(held.begin(), held.end(),
                              [](int fd) {
                                if (StillOpen(fd)) return false;
                                ::close(fd);
                                return true;
                              }),
               held.end());
    while (held.size() < 256 && !aDone.load()) {
      const int fd = ConnectFrom("127.0.0.1", kTCPPort);
      if (fd < 0) break;
      held.push_back(fd);
    }
    for (int i = 0; i < 10 && !aDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : held) ::close(fd);
}

// Datagrams of 8,000 bytes over 4,096 numbers, about 2,000 a second.
void FloodPushedJSON(const std::atomic<bool>& aDone, std::atomic<uint64_t>& aSent) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Loopback(kPushedPort);
  std::string datagram = "{\"techNumber\":\"00000000\",\"p\":\"" + std::string(7960, 'x') + "\"}";
  for (uint64_t i = 0; !aDone.load(); ++i) {
    datagram.replace(15, 8, std::to_string(10000000 + i % 4096));
    ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ++aSent;
    if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
}

// Sixteen clients that send one header line every five seconds and never end
// their request.
void TrickleWebHeaders(const std::atomic<bool>& aDone) {
  std::vector<int> slow;
  int line = 0;
  while (!aDone.load()) {
    slow.erase(std::remove_if(slow.begin(), slow.end(),
                              [](int fd) {
                                if (StillOpen(fd)) return false;
                                ::close(fd);
                                return true;
                              }),
               slow.end());
    while (slow.size() < 16) {
      const int fd = ConnectFrom("127.0.0.1", gWebPort);
      if (fd < 0) break;
      const std::string start = "GET / HTTP/1.1\r\nHost: localhost\r\n";
      ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      slow.push_back(fd);
    }
    const std::string header = "X-Slow-" + std::to_string(line++) + ": 1\r\n";
    for (int fd : slow) ::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    for (int i = 0; i < 50 && !aDone.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : slow) ::close(fd);
}

// --- The downloads

// Grid windows that observe every device: the first device's, downloaded,
// and one over all the others.
void WriteGrids(const fs::path& aConfig, int aDevices) {
  fs::create_directories(aConfig / "gridstatistics");
  std::ofstream first(aConfig / "gridstatistics" / (Guid(5, 0) + ".ini"), std::ios::binary);
  first << "[AttachableFrame]\r\nGUID=" << Guid(5, 0) << "\r\nCaption=History\r\n\r\n[Column0]\r\nGUID="
        << Guid(3, 0) << "\r\nVisible=1\r\n";
  std::ofstream others(aConfig / "gridstatistics" / (Guid(5, 1) + ".ini"), std::ios::binary);
  others << "[AttachableFrame]\r\nGUID=" << Guid(5, 1) << "\r\nCaption=Others\r\n";
  for (int d = 1; d < aDevices; ++d)
    others << "\r\n[Column" << d - 1 << "]\r\nGUID=" << Guid(3, d) << "\r\nVisible=1\r\n";
}

// From 30 days back to an hour ahead: the whole history.
std::string WholePeriod() {
  const int64_t now = UnixMs() / 1000;
  const auto when = [](int64_t aSeconds) {
    const std::time_t t = static_cast<std::time_t>(aSeconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
    return std::string(text);
  };
  return "&start=" + when(now - 30 * 86400) + "&end=" + when(now + 3600);
}

// One web answer to aQuery from aSource, read at aBytesPerSecond (0: as fast
// as it comes); the bytes of an answer 200 read (0 for a refusal, after the
// second it asks to wait).
uint64_t Download(const std::atomic<bool>& aDone, const char* aSource, const std::string& aQuery,
                  int aBytesPerSecond) {
  const int fd = ConnectFrom(aSource, gWebPort);
  if (fd < 0) return 0;
  const std::string request =
      "GET /?" + aQuery + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  uint64_t read = 0;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    const std::size_t chunk = aBytesPerSecond > 0 ? std::min<std::size_t>(sizeof buffer, aBytesPerSecond / 10) : sizeof buffer;
    while (!aDone.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, chunk, 0);
      if (n <= 0) break;
      if (read == 0 && std::string(buffer, static_cast<std::size_t>(n)).rfind("HTTP/1.1 200", 0) != 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        break;
      }
      read += static_cast<uint64_t>(n);
      if (aBytesPerSecond > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ::close(fd);
  return read;
}

// The whole period of the first device's grid.
uint64_t DownloadGrid(const std::atomic<bool>& aDone, const char* aSource, int aFormat, int aBytesPerSecond) {
  return Download(aDone, aSource, "request=grid&guid=" + Guid(5, 0) + "&format=" + std::to_string(aFormat) + WholePeriod(),
                  aBytesPerSecond);
}

// A chart of the first device's whole history at 4096 x 4096 pixels, and the
// grid of all the others with a report every minute, mailed to a server that
// takes the connection and never answers.
void WriteChartAndReport(const fs::path& aConfig, const fs::path& aReports, uint16_t aSilentSMTPPort) {
  fs::create_directories(aConfig / "chartstatistics");
  std::ofstream(aConfig / "chartstatistics" / (Guid(6, 0) + ".ini"), std::ios::binary)
      << "[AttachableFrame]\r\nGUID=" << Guid(6, 0) << "\r\nCaption=History chart\r\nWidth=300\r\nHeight=200\r\n\r\n"
      << "[ChartStatisticFrame]\r\nExportWidth=4096\r\nExportHeight=4096\r\n\r\n[Series0]\r\nGUID=" << Guid(3, 0)
      << "\r\nActive=1\r\nColor=-65536\r\n";
  std::ofstream(aConfig / "gridstatistics" / (Guid(5, 1) + ".ini"), std::ios::binary | std::ios::app)
      << "\r\n[Autoreport0]\r\nActive=1\r\nScheduleActive0=1\r\nSchedulePeriodicity0=0\r\nScheduleWeekDay0=1\r\n"
      << "ScheduleMonthDay0=1\r\nScheduleDayTime0=0\r\nSendViaEmail=1\r\nEmailRecipients0=" << Guid(7, 0)
      << "\r\nSaveToFolder=1\r\nSaveFolder=" << aReports.string() << "\r\nSaveAsTXT=1\r\nSaveAsCSV=1\r\n";
  std::ofstream(aConfig / "smtpclient.ini", std::ios::binary)
      << "[SMTPClient]\r\nServer=127.0.0.1\r\nPort=" << aSilentSMTPPort
      << "\r\nIdUseTLS=0\r\nEmail=station@example.org\r\nAuthentication=0\r\n\r\n[EmailRecipientsList0]\r\nGUID="
      << Guid(7, 0) << "\r\nName=Duty\r\nEmail0=duty@example.org\r\n";
}

// --- The probes, from another address: milliseconds to the answer, or -1.

double ProbeStream(uint16_t aPort, const std::string& aRequest, const char* aAnswerStart) {
  const auto t0 = TSteady::now();
  const int fd = ConnectFrom("127.0.0.2", aPort);
  if (fd < 0) return -1;
  double ms = -1;
  if (::send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aRequest.size())) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).rfind(aAnswerStart, 0) == 0)
      ms = std::chrono::duration<double, std::milli>(TSteady::now() - t0).count();
  }
  ::close(fd);
  return ms;
}

double ProbePushedJSON() {
  const auto t0 = TSteady::now();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in from = Loopback(0, "127.0.0.2");
  const sockaddr_in to = Loopback(kPushedPort);
  double ms = -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0) {
    const std::string datagram = "{\"techNumber\":\"12345678\",\"deviceName\":\"probe\"}";
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    if (::poll(&p, 1, 3000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0)
      ms = std::chrono::duration<double, std::milli>(TSteady::now() - t0).count();
  }
  ::close(fd);
  return ms;
}

struct TProbeFigures {
  const char* Name;
  std::vector<double> Ms;
  int Failed = 0;
  void Add(double aMs) {
    if (aMs < 0)
      ++Failed;
    else
      Ms.push_back(aMs);
  }
  void Print() {
    std::sort(Ms.begin(), Ms.end());
    const double worst = Ms.empty() ? 0 : Ms.back();
    const double median = Ms.empty() ? 0 : Ms[Ms.size() / 2];
    const bool met = Failed == 0 && !Ms.empty() && worst < 1000;
    std::printf("probe %-12s median %7.1f ms, worst %7.1f ms, %d of %zu unanswered   (goal: every probe < 1 s) %s\n",
                Name, median, worst, Failed, Ms.size() + static_cast<std::size_t>(Failed), met ? "met" : "MISSED");
  }
};

// A network namespace of this process's own with its loopback up (127.0.0.1/8
// comes with it): the service it starts and every peer share it, and no
// port of theirs meets another program's. False when it cannot be made.
bool OwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  if (!fs::exists(options.Service)) {
    std::fprintf(stderr, "no MRLService at %s (give --service=PATH)\n", options.Service.c_str());
    return 1;
  }
  if (!OwnNetwork()) {
    std::fprintf(stderr, "no network namespace of its own (%s): the soak would take port %u from the tests\n",
                 std::strerror(errno), kTCPPort);
    return 1;
  }
  gWebPort = static_cast<uint16_t>(options.Port);
  mrl::bench::PinToCPUs(options.CPUs);
  mrl::bench::RaiseFileLimit();
  signal(SIGPIPE, SIG_IGN);

  std::string pattern = (fs::temp_directory_path() / "mrl_bench_soak_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  fs::copy_file(options.Service, root / "MRLService");
  const fs::path config = root / "talvomirelon";
  fs::create_directories(config / "devices");
  for (int d = 0; d < options.Devices; ++d) WriteCalculator(config / "devices", d);
  WritePushedInstrument(config / "devices");
  std::ofstream(config / "tcpserver.ini") << "[TCPServer]\r\nActive=1\r\nFullAccess=1\r\n";
  // The probes and downloads come from other loopback addresses.
  std::ofstream(config / "webserver.ini") << "[WebServer]\r\nActive=1\r\nPort=" << gWebPort
                                          << "\r\nAllowRemoteWithoutUsers=1\r\n";
  WriteGrids(config, options.Devices);
  mrl::test::TSilentPeer silentSMTP;
  const fs::path reports = root / "reports";
  WriteChartAndReport(config, reports, silentSMTP.Port());
  // A first run makes the first device's database; then it gets its history.
  const fs::path history = config / "databases" / (Guid(1, 0) + ".sqlite3");
  if (options.Rows > 0) {
    mrl::test::TPeerProcess first;
    if (!mrl::bench::StartPortableService(first, root)) return 1;
    const auto until = TSteady::now() + std::chrono::seconds(120);
    while (TSteady::now() < until && RowsBetween(history, 0, INT64_MAX) < 1) first.Drain(200);
    first.Stop(std::chrono::seconds(60));
    mrl::test::StoreOlderRows(history, options.Rows);
  }

  mrl::test::TPeerProcess station;
  if (!mrl::bench::StartPortableService(station, root)) return 1;
  const pid_t pid = station.Pid();
  // The servers listen once the devices are loaded.
  const auto ready = TSteady::now() + std::chrono::seconds(60);
  while (TSteady::now() < ready && ProbeStream(kTCPPort, "{\"request\":\"ping\"}\n", "{") < 0) station.Drain(200);

  std::atomic<bool> done{false};
  std::atomic<uint64_t> datagrams{0};
  std::vector<std::thread> attacks;
  attacks.emplace_back([&] { HoldTCPSlots(done); });
  attacks.emplace_back([&] { FloodPushedJSON(done, datagrams); });
  attacks.emplace_back([&] { TrickleWebHeaders(done); });
  std::atomic<uint64_t> downloaded{0}, downloads{0};
  for (int format : {0, 1})
    attacks.emplace_back([&, format] {
      while (!done.load()) {
        const uint64_t n = DownloadGrid(done, format == 0 ? "127.0.0.3" : "127.0.0.4", format, 0);
        downloaded += n;
        downloads += n > 0;
      }
    });
  for (const char* source : {"127.0.0.5", "127.0.0.6"})
    attacks.emplace_back([&, source] {
      while (!done.load()) downloaded += DownloadGrid(done, source, 1, 1024);
    });
  std::atomic<uint64_t> pictures{0};
  attacks.emplace_back([&] {
    while (!done.load())
      pictures += Download(done, "127.0.0.7", "request=chart&guid=" + Guid(6, 0) + "&format=1" + WholePeriod(), 0) > 0;
  });

  TProbeFigures tcp{"TCP JSON", {}}, web{"web", {}}, pushed{"pushed JSON", {}};
  TProbeFigures small{"small web", {}};
  int64_t peakKiB = 0;
  const int64_t from = (UnixMs() / 1000 + 1) * 1000;
  const int64_t to = from + static_cast<int64_t>(options.Seconds) * 1000;
  for (int tick = 0; UnixMs() < to && station.Alive(); ++tick) {
    if (tick % 5 == 0) {
      tcp.Add(ProbeStream(kTCPPort, "{\"request\":\"ping\"}\n", "{\"success\":true"));
      web.Add(ProbeStream(gWebPort, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1."));
      pushed.Add(ProbePushedJSON());
    }
    small.Add(ProbeStream(gWebPort, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"));
    peakKiB = std::max(peakKiB, ResidentKiB(pid));
    const auto next = TSteady::now() + std::chrono::seconds(1);
    while (TSteady::now() < next && UnixMs() < to && station.Alive()) station.Drain(100);
  }
  const bool alive = station.Alive();
  const int64_t endKiB = ResidentKiB(pid);
  // Stopped in the middle of it all: downloads included.
  const auto stopStart = TSteady::now();
  const int status = station.Stop(std::chrono::seconds(60));
  const double stopSeconds = std::chrono::duration<double>(TSteady::now() - stopStart).count();
  done.store(true);
  for (auto& t : attacks) t.join();

  int64_t rows = 0, fewest = -1, lost = 0;
  for (int d = 0; d < options.Devices; ++d) {
    const int64_t n = RowsBetween(config / "databases" / (Guid(1, d) + ".sqlite3"), from, to);
    rows += std::max<int64_t>(n, 0);
    fewest = fewest < 0 ? n : std::min(fewest, n);
    lost += std::max<int64_t>(0, options.Seconds - std::max<int64_t>(n, 0));
  }
  const double minutes = options.Seconds / 60.0;
  const double perDeviceMinute = static_cast<double>(rows) / minutes / options.Devices;

  std::printf("MRLService, %d calculator devices, period 1 s, %d s under attack on %d CPU(s)%s\n", options.Devices,
              options.Seconds, options.CPUs, alive ? "" : " (the service ENDED early)");
  std::printf("attacks: 256 idle TCP JSON connections from one address (renewed), %llu pushed-JSON datagrams of "
              "8,000 bytes over 4,096 numbers, 16 slow web clients\n",
              static_cast<unsigned long long>(datagrams.load()));
  std::printf("downloads: %llu whole-period grid files of %lld rows of history, %.1f MiB read, beside 2 readers "
              "at 1 KiB/s\n",
              static_cast<unsigned long long>(downloads.load()), static_cast<long long>(options.Rows),
              downloaded.load() / 1048576.0);
  std::error_code ec;
  std::size_t reportFiles = 0;
  for (const auto& entry : fs::directory_iterator(reports, ec)) reportFiles += entry.is_regular_file();
  std::printf("pictures: %llu charts of 4096 x 4096 pixels; reports: %zu files saved by a report every minute whose "
              "mail server never answers\n",
              static_cast<unsigned long long>(pictures.load()), reportFiles);
  std::printf("resident memory         peak %.1f MiB, at the end %.1f MiB   (goal: < 250 MB) %s\n", peakKiB / 1024.0,
              endKiB / 1024.0, peakKiB * 1024.0 < 250e6 ? "met" : "MISSED");
  std::printf("polls lost              %lld of %lld   (goal: 0) %s\n", static_cast<long long>(lost),
              static_cast<long long>(options.Seconds) * options.Devices, lost == 0 ? "met" : "MISSED");
  std::sort(small.Ms.begin(), small.Ms.end());
  const double p99 = small.Ms.empty() ? 0 : small.Ms[std::min(small.Ms.size() - 1, small.Ms.size() * 99 / 100)];
  std::printf("small web requests      p99 %.1f ms, %d of %zu unanswered   (goal: p99 < 500 ms) %s\n", p99,
              small.Failed, small.Ms.size() + static_cast<std::size_t>(small.Failed),
              small.Failed == 0 && !small.Ms.empty() && p99 < 500 ? "met" : "MISSED");
  tcp.Print();
  web.Print();
  pushed.Print();
  std::printf("rows per device-minute  %.1f (fewest of a device: %.1f)   (goal: 60) %s\n", perDeviceMinute,
              static_cast<double>(std::max<int64_t>(fewest, 0)) / minutes, perDeviceMinute >= 59.5 ? "met" : "MISSED");
  std::printf("stop (SIGTERM)          %.2f s, %s   (goal: < 5 s) %s\n", stopSeconds,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "exit status 0" : "did NOT end cleanly",
              stopSeconds < 5 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "met" : "MISSED");
  fs::remove_all(root, ec);
  mrl::bench::PrintMachine();
  return 0;
}
