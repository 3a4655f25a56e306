// Web page latency while 100 calculator devices poll every second: the
// device page and the home page at 1, 10, 50 and 200 clients, each request
// on a connection of its own, against style.css served by the same server in
// the same run. Prints p50 and p99 of each and the device/style p99 ratio.
//
//   bench_web [--seconds=S] [--cpus=C]
//
// Goal: device page p99 <= 5 x style.css p99.
#include <fstream>

#include "bench/remote/PolledStationBench.h"
#include "bench/BenchMachine.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/web/WebServer.h"

using namespace mrl;
using namespace mrl::bench;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const TBenchOptions options = ParseBenchOptions(argc, argv);
  TPolledStation station("mrl_bench_web", options);

  std::vector<TGUID> guids;
  std::vector<std::string> devicePages;
  for (TDevice* device : Devices().Snapshot()) {
    guids.push_back(device->GUID());
    devicePages.push_back("/?request=device&guid=" + GUIDToString(device->GUID()));
  }
  SetDevicesTreeFrames({{NewGUID(), "All", guids}});
  std::ofstream(station.Folder() + "/style.css") << "body { font-family: sans-serif; }\n";
  // No users: this computer is served without a login.
  TWebServer server(0, "127.0.0.1");
  // The clients stand for as many browsers but all come from this computer's
  // one address: no share per address here.
  TWebServerLimits limits;
  limits.MaxConnectionsPerAddress = 0;
  limits.ReservedThreads = 0;
  server.SetLimits(limits);
  server.SetStyleFolder(station.Folder());
  server.SetShouldBeActive(true);
  server.Activate();

  std::printf("web pages of %d polled devices vs style.css, one connection per request, %.0f s per level, %d CPU(s)\n",
              TPolledStation::Devices, options.Seconds, options.CPUs);
  std::printf("%8s %11s %11s %11s %11s %11s %11s %7s %9s\n", "clients", "device p50", "device p99", "home p50",
              "home p99", "style p50", "style p99", "ratio", "requests");
  const auto get = [](const std::string& aPath) {
    return "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  };
  for (int clients : {1, 10, 50, 200}) {
    const uint16_t port = server.BoundPort();
    const TFigures style = Load(port, clients, options.Seconds, TReplyEnd::Close, [&](unsigned) { return get("/style.css"); });
    const TFigures device = Load(port, clients, options.Seconds, TReplyEnd::Close,
                                 [&](unsigned n) { return get(devicePages[n % devicePages.size()]); });
    const TFigures home = Load(port, clients, options.Seconds, TReplyEnd::Close, [&](unsigned) { return get("/"); });
    const std::size_t failed = style.Failed + device.Failed + home.Failed;
    std::printf("%8d %9.2fms %9.2fms %9.2fms %9.2fms %9.2fms %9.2fms %7.2f %9zu%s\n", clients, device.P50, device.P99,
                home.P50, home.P99, style.P50, style.P99, style.P99 > 0 ? device.P99 / style.P99 : 0.0,
                style.Count + device.Count + home.Count, failed ? " (some failed)" : "");
  }
  std::printf("goal: device page p99 <= 5 x style.css p99\n");
  server.Deactivate();
  SetDevicesTreeFrames({});
  mrl::bench::PrintMachine();
  return 0;
}
