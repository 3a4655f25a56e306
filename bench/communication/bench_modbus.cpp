// Polls per second of a Modbus TCP device with 10 holding-register parameters
// against a libmodbus slave on loopback, and libmodbus's own client doing the
// same reads in the same run; prints the ratio (goal: at least 0.9).
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMachine.h"
#include "communication/ModbusDevice.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusTCP.h"
#include "core/Channel.h"
#include "communication/CommunicationClasses.h"
#include "core/CoreClasses.h"

namespace {

// Four benchmarks share one libmodbus slave running on a thread of this process. Two make a whole
// poll, connecting and disconnecting each time, and two only read over an open connection; each
// pair sets the station's Modbus code against libmodbus's client. The slave answers one client at
// a time, so a benchmark must give up its connection before the next one gets replies. The
// reporter keeps the least time per benchmark, and main turns those times into ratios once all
// runs are over.
constexpr int kParameters = 10;

// A libmodbus slave on a thread of its own: one client at a time.
class TSlave {
 public:
  TSlave() {
    mapping_ = modbus_mapping_new(0, 0, 100, 0);
    // Register i holds 3 * i, so register 9 reads 27, the value both poll benchmarks check.
    for (int i = 0; i < 100; ++i) mapping_->tab_registers[i] = static_cast<uint16_t>(i * 3);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    listener_ = modbus_tcp_listen(ctx_, 4);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because Run uses the mapping, the context and the listener.
    thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ between waits of at most 50 ms. The join must come before the frees, since
  // the thread still uses what they release.
  ~TSlave() {
    stop_ = true;
    thread_.join();
    close(listener_);
    modbus_free(ctx_);
    modbus_mapping_free(mapping_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    int client = -1;
    while (!stop_) {
      // Only one descriptor is watched: with a client connected, the listener is left alone and
      // further clients wait in its backlog.
      pollfd p{client >= 0 ? client : listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (client < 0) {
        client = accept(listener_, nullptr, nullptr);
        continue;
      }
      modbus_set_socket(ctx_, client);
      const int rc = modbus_receive(ctx_, query);
      if (rc > 0) {
        // An rc of 0 is neither answered nor treated as a lost connection.
        modbus_reply(ctx_, query, rc, mapping_);
      } else if (rc == -1) {
        // Also reached when the client disconnects; resetting client to -1 sends the loop back to
        // the listener.
        close(client);
        client = -1;
      }
    }
    if (client >= 0) close(client);
  }

  modbus_mapping_t* mapping_;
  modbus_t* ctx_;
  int listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Built, and its thread started, on the first call; destroyed after main returns.
TSlave& Slave() {
  static TSlave slave;
  return slave;
}

// One poll: connect, ten reads of one register each, disconnect.
void BM_DevicePoll(benchmark::State& state) {
  mrl::RegisterCommunicationClasses();
  mrl::TDeviceModbusProtocol device;
  auto* channel = device.Channels().emplace_back(std::make_unique<mrl::TChannel>(&device)).get();
  std::vector<mrl::TModbusIntegerParameter*> parameters;
  for (int i = 0; i < kParameters; ++i) {
    auto p = std::make_unique<mrl::TModbusIntegerParameter>(channel);
    p->InitializeParameter(3, static_cast<uint16_t>(i), 2);
    p->SetByteSwap(true);
    // The raw pointer is taken before the move; the channel owns the parameter from then on.
    parameters.push_back(p.get());
    channel->Parameters().push_back(std::move(p));
  }
  auto terminal = std::make_shared<mrl::TCommunicationTerminalModbusTCP>();
  terminal->SetHost("127.0.0.1");
  terminal->SetPort(Slave().Port());
  device.SetCommunicationTerminal(terminal);
  for (auto _ : state) {
    device.DropErrors();
    device.DropWarnings();
    if (!device.ReadDevice() || parameters[9]->Value() != 27) {
      state.SkipWithError("poll failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Wall time, because much of a poll is waiting for the slave's thread, which this thread's CPU
// time would miss.
BENCHMARK(BM_DevicePoll)->UseRealTime();

void BM_LibmodbusPoll(benchmark::State& state) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", Slave().Port());
  uint16_t value = 0;
  for (auto _ : state) {
    bool ok = modbus_connect(ctx) == 0;
    // The first failed read ends the loop through ok, and the connection is still closed below.
    for (int i = 0; ok && i < kParameters; ++i) ok = modbus_read_registers(ctx, i, 1, &value) == 1;
    modbus_close(ctx);
    if (!ok || value != 27) {
      state.SkipWithError("poll failed");
      break;
    }
  }
  modbus_free(ctx);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LibmodbusPoll)->UseRealTime();

// The read path alone: ten reads over a connection that stays open.
void BM_TerminalReads(benchmark::State& state) {
  // Connecting stays outside the timed loop; one iteration is ten reads here and in
  // BM_LibmodbusReads.
  auto client = mrl::ModbusTCPConnect("127.0.0.1", Slave().Port(), 3000, 3000);
  mrl::TBytes data;
  for (auto _ : state)
    for (int i = 0; i < kParameters; ++i)
      if (!mrl::ModbusTCPReadConnected(client.get(), 1, 3, static_cast<uint16_t>(i), 1, data)) {
        state.SkipWithError("read failed");
        return;
      }
  mrl::ModbusTCPDisconnect(client);
}
BENCHMARK(BM_TerminalReads)->UseRealTime();

void BM_LibmodbusReads(benchmark::State& state) {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", Slave().Port());
  modbus_connect(ctx);
  uint16_t value = 0;
  for (auto _ : state)
    for (int i = 0; i < kParameters; ++i)
      if (modbus_read_registers(ctx, i, 1, &value) != 1) {
        state.SkipWithError("read failed");
        break;
      }
  modbus_close(ctx);
  modbus_free(ctx);
}
BENCHMARK(BM_LibmodbusReads)->UseRealTime();

// Keeps the least per-iteration time of each benchmark for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      // Aggregates such as mean and median are left out, as are failed runs.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      // The bare function name, without the "/real_time" that UseRealTime adds to the full name,
      // so main can look it up.
      const std::string name = run.run_name.function_name;
      const double t = run.GetAdjustedRealTime();
      const auto it = Times.find(name);
      if (it == Times.end() || t < it->second) Times[name] = t;
    }
  }
  std::map<std::string, double> Times;
};

void PrintRatio(const TRatioReporter& aReporter, const char* aOurs, const char* aTheirs, const char* aWhat) {
  const auto ours = aReporter.Times.find(aOurs);
  const auto theirs = aReporter.Times.find(aTheirs);
  // Prints nothing when either side did not run, for example when filtered out.
  if (ours == aReporter.Times.end() || theirs == aReporter.Times.end() || ours->second <= 0) return;
  // Rates are the inverse of times, so theirs goes on top: 90 us against our 100 us gives 0.90.
  std::printf("%s: ours / libmodbus = %.2f (goal: at least 0.9)\n", aWhat, theirs->second / ours->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the benchmark functions exactly, or the ratio is silently dropped.
  PrintRatio(reporter, "BM_DevicePoll", "BM_LibmodbusPoll", "polls per second");
  PrintRatio(reporter, "BM_TerminalReads", "BM_LibmodbusReads", "reads per second, open connection");
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
