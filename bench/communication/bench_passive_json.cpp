// Datagrams per second that the passive-JSON listener receives, stores and
// answers, against a raw recvfrom/sendto loop on another port in the same run
// (goal: ratio >= 0.9). A client on loopback sends one datagram and waits
// for its reply, as instruments do. The two sides take turns in short rounds,
// the order swapped each round, so that a slow spell of the machine falls on
// both rather than on whichever side ran then.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "bench/BenchMachine.h"
#include "communication/PassiveJSON.h"

namespace {

using namespace mrl;

int Bound(int aPort) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(aPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Seconds for aCount round trips to a port (send, wait for the reply), and
// how many were answered.
std::pair<double, int> RoundTrips(int aPort, int aCount) {
  const int fd = Bound(0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(aPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string datagram = "{\"techNumber\":\"12345678\",\"deviceName\":\"bench\",\"t\":21.5}";
  char reply[256];
  const auto start = std::chrono::steady_clock::now();
  int answered = 0;
  for (int i = 0; i < aCount; ++i) {
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0) ++answered;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  return {seconds, answered};
}

void BM_PassiveJSONAgainstRawLoop(benchmark::State& state) {
  constexpr int kCount = 20000;
  constexpr int kRounds = 10;
  // The raw loop: receive, answer with a fixed text.
  const int raw = Bound(0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(raw, reinterpret_cast<sockaddr*>(&bound), &length);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    char buffer[65536];
    const std::string answer = "{\"result\":\"ok\",\"timestamp\":0}";
    while (!stop.load()) {
      pollfd p{raw, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(raw, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n > 0) ::sendto(raw, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  });
  bool counted = false;
  TTalvoPassiveJSONUDPServer::Instance().Acquire(counted);
  for (auto _ : state) {
    TCommunicationTerminalTalvoPassiveJSON drain;
    drain.SetTechNumber("12345678");
    double oursSeconds = 0, rawSeconds = 0;
    int oursAnswered = 0, rawAnswered = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto runOurs = [&] {
        const auto [seconds, answered] = RoundTrips(TTalvoPassiveJSONUDPServer::kDefaultPort, kCount / kRounds);
        oursSeconds += seconds;
        oursAnswered += answered;
      };
      const auto runRaw = [&] {
        const auto [seconds, answered] = RoundTrips(ntohs(bound.sin_port), kCount / kRounds);
        rawSeconds += seconds;
        rawAnswered += answered;
      };
      if (round % 2 == 0) {
        runOurs();
        runRaw();
      } else {
        runRaw();
        runOurs();
      }
    }
    drain.Retrieve(0);
    const double ours = oursAnswered / oursSeconds;
    const double reference = rawAnswered / rawSeconds;
    state.counters["ours_per_s"] = ours;
    state.counters["raw_per_s"] = reference;
    state.counters["ratio"] = ours / reference;
    std::printf("passive JSON %.0f/s, raw loop %.0f/s, ratio %.2f (goal >= 0.9)\n", ours, reference, ours / reference);
  }
  TTalvoPassiveJSONUDPServer::Instance().Release(counted);
  stop.store(true);
  server.join();
  ::close(raw);
}
BENCHMARK(BM_PassiveJSONAgainstRawLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
