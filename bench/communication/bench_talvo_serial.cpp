// Reads of 64 bytes from a simulated instrument over a pty: the serial terminal
// (port lock, open and set-up, exchange, close for every read, as the protocol
// does) against the same loop written directly on the descriptors (open and
// set raw, write the request, read to the CR, close), in the same run; prints
// the ratio of exchanges per second (goal: at least 0.9). A loop on a
// descriptor kept open is shown too, for the cost of opening the port.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "communication/TalvoProtocol.h"
#include "communication/TalvoSimulator.h"
#include "communication/TalvoTerminal.h"

namespace {

mrl::test::TTalvoSimulator& Simulator() {
  static mrl::test::TTalvoSimulator* sim = [] {
    auto* s = new mrl::test::TTalvoSimulator;
    s->AddInstrument(1, "Bench 12345678 r1.0");
    std::vector<uint8_t> memory(64);
    for (int i = 0; i < 64; ++i) memory[i] = static_cast<uint8_t>(i * 3);
    s->SetMemory(1, 'R', 0, memory);
    return s;
  }();
  return *sim;
}

void BM_TerminalRead64(benchmark::State& state) {
  mrl::test::TTempLockFolder locks;
  mrl::TCommunicationTerminalTalvoCOM terminal;
  terminal.SetPort(Simulator().PortName());
  uint8_t data[64];
  for (auto _ : state) {
    if (!terminal.Read('R', 0, data, 64)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data);
  }
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TerminalRead64)->UseRealTime()->Repetitions(5);

int OpenRaw() {
  const int fd = ::open(Simulator().PortName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

// One request and its reply, taken as soon as its CR arrives.
bool Exchange(int aFd, const std::string& aRequest, std::string& aReply) {
  if (::write(aFd, aRequest.data(), aRequest.size()) != static_cast<ssize_t>(aRequest.size())) return false;
  aReply.clear();
  char buffer[512];
  while (aReply.find('\r') == std::string::npos) {
    pollfd p{aFd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = ::read(aFd, buffer, sizeof buffer);
    if (n > 0) aReply.append(buffer, static_cast<std::size_t>(n));
  }
  return aReply.size() == 2 * 64 + 7 + 3;
}

void BM_DirectRead64(benchmark::State& state) {
  const std::string request = mrl::TalvoFrame(mrl::TalvoReadRequest(1, 'R', 0, 64));
  std::string reply;
  for (auto _ : state) {
    const int fd = OpenRaw();
    if (fd < 0 || !Exchange(fd, request, reply)) state.SkipWithError("exchange failed");
    if (fd >= 0) ::close(fd);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectRead64)->UseRealTime()->Repetitions(5);

void BM_DirectKeptOpenRead64(benchmark::State& state) {
  const std::string request = mrl::TalvoFrame(mrl::TalvoReadRequest(1, 'R', 0, 64));
  std::string reply;
  const int fd = OpenRaw();
  for (auto _ : state) {
    if (fd < 0 || !Exchange(fd, request, reply)) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(reply);
  }
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_DirectKeptOpenRead64)->UseRealTime()->Repetitions(5);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The median of the repetitions when there are some: the line is shared
    // with the rest of the machine.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.function_name))
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        medians_.insert(r.run_name.function_name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double terminal = reporter.Time("BM_TerminalRead64"), direct = reporter.Time("BM_DirectRead64"),
               kept = reporter.Time("BM_DirectKeptOpenRead64");
  if (terminal > 0 && direct > 0)
    std::printf("exchanges per second through the terminal / directly on the descriptors: %.2f (goal >= 0.9)\n",
                direct / terminal);
  if (terminal > 0 && kept > 0)
    std::printf("exchanges per second through the terminal / on a descriptor kept open: %.2f\n", kept / terminal);
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
