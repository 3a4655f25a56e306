// Reads of 64 bytes from the simulated instrument over each binary transport:
// the maker's exchange (port lock, table-driven exchange, the transport's
// own opening) against a raw loop on the same socket, fake hidraw backend or
// private bus in the same run; prints the ratio of exchanges per second for
// each (Wi-Fi pacing off in both).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "communication/FakeBlueZ.h"
#include "communication/FakeHid.h"
#include "communication/TalvoExchange.h"
#include "communication/TalvoFrames.h"
#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolBLE.h"
#include "communication/TalvoProtocolIP.h"
#include "communication/TalvoProtocolUSB.h"
#include "communication/TalvoSimulator.h"
#include "platform/BlueZ.h"

namespace {

using namespace mrl;

// One instrument backs all four transports, so every loop reads the same 64 bytes. It is built on
// the first call and never deleted, because the simulators keep using it until the process ends.
// The pattern wraps at a byte: cell 10 holds 50, cell 63 holds 315 - 256 = 59.
test::TTalvoInstrument& Instrument() {
  static test::TTalvoInstrument* i = [] {
    auto* m = new test::TTalvoInstrument;
    std::vector<uint8_t> memory(64);
    for (int k = 0; k < 64; ++k) memory[k] = static_cast<uint8_t>(k * 5);
    m->SetMemory('R', 0, memory);
    m->SetIdentification({"Bench 12345678 r1.0"});
    return m;
  }();
  return *i;
}

// Created on first use and kept for the whole process. Each exchange benchmark calls this ahead of
// its loop; the raw loops take no port lock and do without it.
test::TTempLockFolder& Locks() {
  static auto* l = new test::TTempLockFolder;
  return *l;
}

// Call it after the timed loop, when the iteration count is final. kIsRate makes the library
// divide that count by the elapsed time.
void Rate(benchmark::State& state) {
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// --- UDP

test::TTalvoUDPSimulator& UDP() {
  static auto* s = new test::TTalvoUDPSimulator(Instrument());
  return *s;
}

void BM_UDPExchange(benchmark::State& state) {
  Locks();
  uint8_t data[64];
  for (auto _ : state)
    if (!ExchangeUDPRead("127.0.0.1", UDP().Port(), 'R', 0, data, 64)) state.SkipWithError("read failed");
  Rate(state);
}
// Real time is needed because an exchange mostly waits for the other side, which CPU time would
// miss. The repetitions produce the median that RatioReporter collects.
BENCHMARK(BM_UDPExchange)->UseRealTime()->Repetitions(5);

void BM_UDPRaw(benchmark::State& state) {
  // Built once ahead of the loop, so the raw figure holds only socket work.
  const TTalvoFrame request = TalvoIPReadRequest(0, 0, 64);
  uint8_t reply[1100];
  for (auto _ : state) {
    // As the exchange does: a connected socket for one operation.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(UDP().Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::send(fd, request.data(), request.size(), 0);
    pollfd p{fd, POLLIN, 0};
    // A datagram arrives whole, so one recv is enough: the 64 bytes asked for plus 4 more make 68.
    // The buffer is much larger, so a longer reply fails the comparison instead of being cut to
    // fit. The poll limit keeps a lost datagram from hanging the run.
    if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, reply, sizeof reply, 0) != 68) state.SkipWithError("raw failed");
    ::close(fd);
    benchmark::DoNotOptimize(reply);
  }
  Rate(state);
}
BENCHMARK(BM_UDPRaw)->UseRealTime()->Repetitions(5);

// --- Wi-Fi

test::TTalvoTCPSimulator& TCP() {
  static auto* s = new test::TTalvoTCPSimulator(Instrument());
  return *s;
}

void BM_WiFiExchange(benchmark::State& state) {
  Locks();
  SetTalvoWiFiPacing(false);
  uint8_t data[64];
  for (auto _ : state)
    if (!ExchangeWiFiRead("127.0.0.1", TCP().Port(), 'R', 0, data, 64)) state.SkipWithError("read failed");
  Rate(state);
}
BENCHMARK(BM_WiFiExchange)->UseRealTime()->Repetitions(5);

void BM_WiFiRaw(benchmark::State& state) {
  const TTalvoFrame request = TalvoIPReadRequest(0, 0, 64);
  // One connection serves the whole run, so connecting stays outside the timing, unlike in the UDP
  // loop.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(TCP().Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Turns off Nagle's algorithm, so that a small request is not held back waiting for an
  // acknowledgement.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
  uint8_t reply[256];
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    // TCP keeps no message borders: a reply may come as 40 bytes and then 28, so reading goes on
    // until 68 are in. A timeout, an error or a closed connection leaves the count short, and the
    // check after the loop reports it.
    while (got < 68) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != 68) state.SkipWithError("raw failed");
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
  Rate(state);
}
BENCHMARK(BM_WiFiRaw)->UseRealTime()->Repetitions(5);

// --- USB through the fake hidraw backend

test::TFakeHid& Hid() {
  static auto* h = [] {
    auto* f = new test::TFakeHid;
    // The raw loop relies on this same path and on the length 73, so change them together.
    f->Plug("/dev/hidraw0", {&Instrument(), 0x1001, 73});
    return f;
  }();
  return *h;
}

void BM_USBExchange(benchmark::State& state) {
  Locks();
  // The backend is a global setting, put back to null after the loop. A failed read does not
  // return early, so the reset is still reached.
  SetHidBackend(&Hid());
  uint8_t data[64];
  for (auto _ : state)
    if (!ExchangeUSBRead("12345678", 'R', 0, data, 64)) state.SkipWithError("read failed");
  SetHidBackend(nullptr);
  Rate(state);
}
BENCHMARK(BM_USBExchange)->UseRealTime()->Repetitions(5);

void BM_USBRaw(benchmark::State& state) {
  const TTalvoFrame request = TalvoUSBReadRequest(73, 0, 0, 64);
  std::vector<uint8_t> reply(73);
  for (auto _ : state) {
    // As the exchange does: the node opened for one operation, its
    // descriptor read for the report length.
    std::string error;
    auto device = Hid().Open("/dev/hidraw0", error);
    std::vector<uint8_t> descriptor;
    uint16_t vendor = 0, product = 0;
    // The chain stops at the first failure, so a null device is never used, and the reply is
    // fetched only after the request was accepted.
    if (!device || !device->Info(vendor, product) || !device->ReportDescriptor(descriptor) ||
        HidFeatureReportLength(descriptor.data(), descriptor.size()) != 73 ||
        !device->SetFeature(request.data(), request.size()) || !device->GetFeature(reply.data(), reply.size()))
      state.SkipWithError("raw failed");
    benchmark::DoNotOptimize(reply);
  }
  Rate(state);
}
BENCHMARK(BM_USBRaw)->UseRealTime()->Repetitions(5);

// --- Bluetooth LE on a private bus

struct TBLEBench {
  // Declared first, so it is built before and destroyed after the two members that are made from
  // its address.
  test::TPrivateBus Bus;
  std::unique_ptr<test::TFakeBlueZ> Fake;
  std::shared_ptr<TBlueZ> Client;
  TBLEBench() {
    // Without a bus Client stays null, which both BLE benchmarks test before doing anything else.
    if (Bus.Address().empty()) return;
    Fake = std::make_unique<test::TFakeBlueZ>(
        Bus.Address(),
        std::vector<test::TFakeBlueZ::TInstrumentEntry>{{"TALVO-013-12345678", "AA:BB:CC:DD:EE:01", true, &Instrument()}});
    std::string error;
    Client = TBlueZ::AtAddress(Bus.Address(), error);
  }
};

TBLEBench& BLE() {
  static auto* b = new TBLEBench;
  return *b;
}

void BM_BLEExchange(benchmark::State& state) {
  Locks();
  if (!BLE().Client) {
    state.SkipWithError("no private bus");
    return;
  }
  SetBlueZ(BLE().Client);
  uint8_t data[64];
  for (auto _ : state)
    if (!ExchangeBLERead("12345678", 'R', 0, data, 64)) state.SkipWithError("read failed");
  Rate(state);
}
BENCHMARK(BM_BLEExchange)->UseRealTime()->Repetitions(5);

void BM_BLERaw(benchmark::State& state) {
  if (!BLE().Client) {
    state.SkipWithError("no private bus");
    return;
  }
  // The same bus calls without the transport: one look at BlueZ's objects
  // for the two characteristics, one write, one read.
  const TTalvoFrame request = TalvoBLEReadRequest(0, 0, 64);
  std::vector<uint8_t> reply;
  for (auto _ : state) {
    TBlueZ::TGatt gatt;
    std::string error;
    // Emptied each time so that the size check cannot pass on the previous reply.
    reply.clear();
    // The filter accepts any device, since the fake holds just one.
    if (!BLE().Client->FindGatt([](const TBlueZ::TDevice&) { return true; }, kTalvoBLEService, kTalvoBLERequest,
                                kTalvoBLEReply, gatt) ||
        !BLE().Client->WriteValue(gatt.First, request, TDeadline::InMs(2000), error) ||
        !BLE().Client->ReadValue(gatt.Second, reply, TDeadline::InMs(2000), error) || reply.size() != 68)
      state.SkipWithError("raw failed");
    benchmark::DoNotOptimize(reply);
  }
  Rate(state);
}
BENCHMARK(BM_BLERaw)->UseRealTime()->Repetitions(5);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps just the median of the repetitions, under the bare function name: a run shown as
  // BM_UDPRaw/repeats:5/real_time is stored as BM_UDPRaw, which is what main looks up. The base
  // class still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    // Zero stands for no result, as when a filter left the benchmark out or its runs failed.
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names are put together from these parts, so a renamed benchmark would silently lose its
  // ratio line.
  for (const char* t : {"UDP", "WiFi", "USB", "BLE"}) {
    const double exchange = reporter.Time(std::string("BM_") + t + "Exchange");
    const double raw = reporter.Time(std::string("BM_") + t + "Raw");
    // The stored values are times per iteration, so raw over exchange equals the ratio of the
    // rates: 40 against 50 gives 0.80. Testing both also avoids dividing by zero.
    if (exchange > 0 && raw > 0)
      std::printf("%s: exchanges per second through the transport / in the raw loop: %.2f\n", t, raw / exchange);
  }
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
