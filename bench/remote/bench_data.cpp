// DATA latency of the TCP JSON server while 100 calculator devices poll every
// second: 1, 10, 50 and 200 clients, each making one connection per request
// as the remote devices do, against PING measured the same way in the same
// run. Prints p50 and p99 of both, the ratio of the p99s, and failed
// exchanges by kind (a reset is the server turning a connection away).
//
//   bench_data [--seconds=S] [--cpus=C]
//
// Goals: DATA p99 <= 3 x PING p99, and under 50 ms at 200 clients.
#include "bench/remote/PolledStationBench.h"
#include "bench/BenchMachine.h"
#include "remote/tcpjson/TCPServer.h"

using namespace mrl;
using namespace mrl::bench;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const TBenchOptions options = ParseBenchOptions(argc, argv);
  TPolledStation station("mrl_bench_data", options);

  TTCPServer server(0, "127.0.0.1");
  // The clients stand for as many remote stations but all come from this
  // computer's one address: no share per address here.
  TTCPServerLimits limits;
  limits.MaxConnectionsPerAddress = limits.MaxConnections;
  server.SetLimits(limits);
  server.SetShouldBeActive(true);
  server.SetFullAccess(true);
  server.Activate();

  std::printf("DATA \"values\" of %d polled devices vs PING, one connection per request, %.0f s per level, %d CPU(s)\n",
              TPolledStation::Devices, options.Seconds, options.CPUs);
  std::printf("%8s %10s %10s %10s %10s %8s %10s\n", "clients", "DATA p50", "DATA p99", "PING p50", "PING p99", "ratio",
              "requests");
  const auto ping = [](unsigned) { return std::string("{\"request\":\"ping\"}\r\n"); };
  const auto data = [](unsigned n) {
    return "{\"request\":\"data\",\"device\":\"" + std::to_string(10000000 + (n * 7919u) % TPolledStation::Devices) +
           "\",\"type\":\"values\"}\r\n";
  };
  for (int clients : {1, 10, 50, 200}) {
    const TFigures p = Load(server.BoundPort(), clients, options.Seconds, TReplyEnd::Line, ping);
    const TFigures d = Load(server.BoundPort(), clients, options.Seconds, TReplyEnd::Line, data);
    std::printf("%8d %9.2fms %9.2fms %9.2fms %9.2fms %8.2f %10zu%s\n", clients, d.P50, d.P99, p.P50, p.P99,
                p.P99 > 0 ? d.P99 / p.P99 : 0.0, d.Count + p.Count, d.Failed + p.Failed ? " (some failed)" : "");
    for (const auto& [name, figures] : {std::pair{"DATA", &d}, std::pair{"PING", &p}})
      if (figures->Failed) std::printf("         %s failed: %zu (%s)\n", name, figures->Failed, figures->FailureText().c_str());
  }
  std::printf("goals: DATA p99 <= 3 x PING p99; DATA p99 < 50 ms at 200 clients\n");
  server.Deactivate();
  mrl::bench::PrintMachine();
  return 0;
}
