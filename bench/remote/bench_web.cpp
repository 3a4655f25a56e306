// Web page latency while 100 calculator devices poll every second: the
// device page and the home page at 1, 10, 50 and 200 clients, each request
// on a connection of its own, against style.css served by the same server in
// the same run. Prints p50 and p99 of each and the device/style p99 ratio.
//
//   bench_web [--seconds=S] [--cpus=C]
//
// Goal: device page p99 <= 5 x style.css p99.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/CommunicationClasses.h"
#include "communication/DeviceCalculator.h"
#include "core/CalculatedParameters.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/PollingThread.h"
#include "platform/MainThread.h"
#include "remote/DevicesTrees.h"
#include "remote/WebServer.h"
#include <fstream>

using namespace mrl;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kDevices = 100;

void PinToCPUs(int aCount) {
  if (aCount <= 0) return;
  cpu_set_t allowed, chosen;
  CPU_ZERO(&allowed);
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < aCount; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  sched_setaffinity(0, sizeof chosen, &chosen);
}

// One request on a connection of its own; microseconds, or -1 on failure.
int64_t Exchange(uint16_t aPort, const std::string& aRequest) {
  const auto t0 = SteadyClock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Closed with a reset, so the many short connections leave no TIME_WAIT.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(aPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int64_t result = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aRequest.size())) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) break;
      if (n == 0) {
        result = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - t0).count();
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

struct TFigures {
  double P50 = 0, P99 = 0;
  std::size_t Count = 0, Failed = 0;
};

double Percentile(std::vector<int64_t>& aValues, double aFraction) {
  if (aValues.empty()) return 0;
  const std::size_t k = std::min(aValues.size() - 1, static_cast<std::size_t>(aFraction * (aValues.size() - 1) + 0.5));
  std::nth_element(aValues.begin(), aValues.begin() + static_cast<std::ptrdiff_t>(k), aValues.end());
  return static_cast<double>(aValues[k]) / 1000.0;
}

TFigures Load(uint16_t aPort, int aClients, double aSeconds, const std::vector<std::string>& aPaths) {
  std::vector<std::vector<int64_t>> samples(static_cast<std::size_t>(aClients));
  std::atomic<std::size_t> failed{0};
  const auto end = SteadyClock::now() + std::chrono::duration<double>(aSeconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < aClients; ++c)
    threads.emplace_back([&, c] {
      unsigned n = static_cast<unsigned>(c);
      while (SteadyClock::now() < end) {
        const std::string request = "GET " + aPaths[n++ % aPaths.size()] +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const int64_t us = Exchange(aPort, request);
        if (us < 0)
          ++failed;
        else
          samples[static_cast<std::size_t>(c)].push_back(us);
      }
    });
  // The main thread serves its queue meanwhile, as MRLService does, until
  // the last client's last page was built.
  while (SteadyClock::now() < end) WaitAndCheckSynchronize(std::chrono::milliseconds(20));
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    for (auto& t : threads) t.join();
    joined.store(true);
  });
  WaitUntil([&] { return joined.load(); }, std::chrono::seconds(60));
  joiner.join();
  std::vector<int64_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  TFigures f;
  f.Count = all.size();
  f.Failed = failed.load();
  f.P50 = Percentile(all, 0.50);
  f.P99 = Percentile(all, 0.99);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double seconds = 3;
  int cpus = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0) seconds = std::max(1.0, std::atof(a.c_str() + 10));
    if (a.rfind("--cpus=", 0) == 0) cpus = std::atoi(a.c_str() + 7);
  }
  PinToCPUs(cpus);
  SetMainThread();
  RegisterCommunicationClasses();
  std::string folder = (std::filesystem::temp_directory_path() / "mrl_bench_web_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  SetConfigDirectoryOverride(folder);

  for (int d = 0; d < kDevices; ++d) {
    auto device = std::make_unique<TDeviceCalculator>();
    device->SetName("Calculator " + std::to_string(d));
    device->SetTechNumber(std::to_string(10000000 + d));
    device->SetPollPeriod(1000);
    device->SetWriteStatistic(true);
    device->SetAutostart(true);
    device->Channels().push_back(std::make_unique<TChannel>(device.get()));
    TChannel& channel = *device->Channels().back();
    for (int p = 0; p < 10; ++p) {
      channel.Parameters().push_back(std::make_unique<TCalculatedDoubleParameter>(&channel));
      auto& parameter = static_cast<TCalculatedDoubleParameter&>(*channel.Parameters().back());
      parameter.SetName("P" + std::to_string(p));
      parameter.SetDecimal(2);
      parameter.SetFormula(std::to_string(p) + "+0.5");
    }
    device->InitializeDatabase();
    Devices().Add(std::move(device));
  }
  StartDevices();

  std::vector<TGUID> guids;
  std::vector<std::string> devicePages;
  for (TDevice* device : Devices().Snapshot()) {
    guids.push_back(device->GUID());
    devicePages.push_back("/?request=device&guid=" + GUIDToString(device->GUID()));
  }
  SetDevicesTreeFrames({{NewGUID(), "All", guids}});
  std::ofstream(folder + "/style.css") << "body { font-family: sans-serif; }\n";
  // No users: this computer is served without a login.
  TWebServer server(0, "127.0.0.1");
  server.SetStyleFolder(folder);
  server.SetShouldBeActive(true);
  server.Activate();
  WaitUntil([] { return false; }, std::chrono::seconds(2));

  std::printf("web pages of %d polled devices vs style.css, one connection per request, %.0f s per level, %d CPU(s)\n",
              kDevices, seconds, cpus);
  std::printf("%8s %11s %11s %11s %11s %11s %11s %7s %9s\n", "clients", "device p50", "device p99", "home p50",
              "home p99", "style p50", "style p99", "ratio", "requests");
  for (int clients : {1, 10, 50, 200}) {
    const TFigures style = Load(server.BoundPort(), clients, seconds, {"/style.css"});
    const TFigures device = Load(server.BoundPort(), clients, seconds, devicePages);
    const TFigures home = Load(server.BoundPort(), clients, seconds, {"/"});
    const std::size_t failed = style.Failed + device.Failed + home.Failed;
    std::printf("%8d %9.2fms %9.2fms %9.2fms %9.2fms %9.2fms %9.2fms %7.2f %9zu%s\n", clients, device.P50, device.P99,
                home.P50, home.P99, style.P50, style.P99, style.P99 > 0 ? device.P99 / style.P99 : 0.0,
                style.Count + device.Count + home.Count, failed ? " (some failed)" : "");
  }
  std::printf("goal: device page p99 <= 5 x style.css p99\n");

  server.Deactivate();
  SetDevicesTreeFrames({});
  for (TDevice* device : Devices().Snapshot()) device->StopPolling();
  Devices().Clear();
  DeviceCommunicationThreads().Clear();
  SetConfigDirectoryOverride("");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
