// Cost of the notification rules in a poll: 1,000 devices with 5 notifications
// each (three sources apiece, none firing) polled and proceeded, against the
// same poll cycle of devices with no notifications; prints the ratio (goal: at
// most 1.1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "support/TestKinds.h"
#include "notifications/CommandLineNotification.h"
#include "notifications/EmailNotification.h"
#include "notifications/SoundNotification.h"

namespace {

using namespace mrl;
using E = TNotification::TEventType;

constexpr int kDevices = 1000;
constexpr int kNotifications = 5;

// The devices of one side. Both sides make the same notifications in the
// same order, so their devices lie in memory alike; only the side with
// notifications gives them to its devices, the other keeps them apart. The
// ratio is then the rules' cost, not that of where the allocator put things.
struct TFleet {
  std::vector<std::unique_ptr<test::TTestDevice>> Devices;
  std::vector<std::unique_ptr<TNotification>> Unattached;  // freed before the devices
};

// Two channels of three parameters, one threshold on each parameter.
TFleet MakeDevices(bool aNotifications) {
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  test::RegisterTestKinds();
  TFleet fleet;
  for (int d = 0; d < kDevices; ++d) {
    auto device = std::make_unique<test::TTestDevice>();
    for (int c = 0; c < 2; ++c) {
      TChannel* channel = test::AddChannel(*device, "C" + std::to_string(c));
      for (int p = 0; p < 3; ++p) {
        auto* parameter = test::AddParameter<test::TTestDoubleParameter>(*channel, "P" + std::to_string(p));
        parameter->FValue = 20.0;
        test::AddThreshold<TDoubleThreshold>(*parameter, D::Up, S::High, 90.0);
      }
    }
    const std::vector<TThreshold*> thresholds = device->Thresholds();
    const std::vector<TParameter*> parameters = device->Parameters();
    for (int i = 0; i < kNotifications; ++i) {
      std::unique_ptr<TNotification> n;
      switch (i % 3) {
        case 0: n = std::make_unique<TEmailNotification>(device.get()); break;
        case 1: n = std::make_unique<TCommandLineNotification>(device.get()); break;
        default: n = std::make_unique<TSoundNotification>(device.get()); break;
      }
      n->Sources() = {{device->GUID(), E::Error},
                      {parameters[static_cast<std::size_t>(i)]->GUID(), E::Error},
                      {thresholds[static_cast<std::size_t>(5 - i)]->GUID(), E::Threshold}};
      if (aNotifications)
        device->Notifications().push_back(std::move(n));
      else
        fleet.Unattached.push_back(std::move(n));
    }
    fleet.Devices.push_back(std::move(device));
  }
  return fleet;
}

void PollCycle(benchmark::State& state, bool aNotifications) {
  const TFleet fleet = MakeDevices(aNotifications);
  for (auto _ : state) {
    for (const auto& device : fleet.Devices) {
      device->PollDevice();
      device->ProceedNotifications();
    }
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
}

void BM_PollCycleWithoutNotifications(benchmark::State& state) { PollCycle(state, false); }
void BM_PollCycleWithNotifications(benchmark::State& state) { PollCycle(state, true); }

// Taking turns, so that a slow spell of a shared machine falls on both.
BENCHMARK(BM_PollCycleWithoutNotifications)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PollCycleWithNotifications)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PollCycleWithoutNotifications)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PollCycleWithNotifications)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PollCycleWithoutNotifications)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PollCycleWithNotifications)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      // The cycle runs on this thread alone: its CPU time is its cost, while
      // its wall time on a shared machine also counts the time it waited
      // for a CPU.
      const double t = run.GetAdjustedCPUTime();
      const auto it = Times.find(name);
      if (it == Times.end() || t < it->second) Times[name] = t;
    }
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto with = reporter.Times.find("BM_PollCycleWithNotifications");
  const auto without = reporter.Times.find("BM_PollCycleWithoutNotifications");
  if (with != reporter.Times.end() && without != reporter.Times.end() && without->second > 0)
  {
    std::printf("poll cycle of %d devices: with %d notifications each / without = %.3f (goal: at most 1.1)\n",
                kDevices, kNotifications, with->second / without->second);
    std::printf("the rules cost %.0f ns per device and poll, beside a poll without any exchange of %.0f ns\n",
                (with->second - without->second) * 1e6 / kDevices, without->second * 1e6 / kDevices);
  }
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
