// The device-tree window's refresh, in one run:
// - a tree of 1,000 polled devices × 10 parameters refreshed as every poll
//   refreshes it, with the window open (its model and a shown tree view), and
//   the same poll pass with no window open (the devices hand nothing over):
//   goal open/closed <= 1.3 of the desktop's main-thread time per poll;
// - one refresh pass of the window against a plain QStandardItemModel::setData
//   loop setting the same texts and icons of the same nodes (goal:
//   plain/refresh >= 0.8).
// The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "configui/ui/tree/DevicesTreeFrame.h"
#include "configui/ui/tree/WidgetDialogs.h"
#include "core/Device.h"
#include "tests/support/TestKinds.h"

namespace {

using namespace mrl;
using dbtest::TTestDevice;
using dbtest::TTestDoubleParameter;

constexpr int kDevices = 1000, kParameters = 10;

// Only the address of this buffer is used. No thread object is constructed in it, so whatever
// receives the pointer may test it or compare it, but must not read through it.
alignas(16) char gThread[16];
TDeviceCommunicationThread* Polled(const TGUID&) { return reinterpret_cast<TDeviceCommunicationThread*>(gThread); }

// Seconds per iteration under the keys "open", "closed", "refresh" and "plain". Record fills it
// and main reads it once the runs are over.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

// Folder is declared first, so it exists before the constructor adds a device and is destroyed
// after the destructor has cleared the device list. List only borrows the devices, whose
// unique_ptrs are handed to Devices().
struct TFixture {
  bench::TBenchConfigFolder Folder{"mrl-bench-tree"};
  std::vector<TTestDevice*> List;
  TFixture() {
    // The current hooks are read, one is replaced and the set is written back, so the other hooks
    // keep their values.
    TDevicePollingHooks hooks = DevicePollingHooks();
    hooks.FindDeviceCommunicationThread = &Polled;
    SetDevicePollingHooks(hooks);
    for (int i = 0; i < kDevices; ++i) {
      auto* d = static_cast<TTestDevice*>(Devices().Add(std::make_unique<TTestDevice>()));
      d->SetName("Прибор " + std::to_string(i));
      d->SetLastPoll(1);
      TChannel* c = d->AddChannel("Канал");
      for (int p = 0; p < kParameters; ++p) {
        auto* parameter = TTestDevice::AddParameter<TTestDoubleParameter>(c);
        parameter->SetName("Параметр " + std::to_string(p));
        parameter->SetSymbol("p" + std::to_string(p));
      }
      List.push_back(d);
    }
  }
  ~TFixture() { Devices().Clear(); }
  // Gives all 10,000 parameters the same value, which differs from the pass before: pass 99 sets
  // 99, pass 100 sets 0. The cast holds because the constructor adds only TTestDoubleParameter, to
  // one channel per device.
  void NewValues(int aPass) {
    for (TTestDevice* d : List)
      for (const auto& p : d->Channels()[0]->Parameters())
        static_cast<TTestDoubleParameter*>(p.get())->SetValue(aPass % 100);
  }
};

// Built by the first benchmark that asks for it, ahead of its timed loop, and shared by the later
// ones.
TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// The library may call a benchmark several times with a growing iteration count. Each call
// overwrites the entry, so the figure of the last one stays.
void Record(benchmark::State& aState, const char* aName, double aSeconds) {
  Times()[aName] = aSeconds / static_cast<double>(aState.iterations());
}

// The span is timed by hand because NewValues runs inside the iteration. The library's own figure
// therefore includes setting the values, while the recorded one does not. The frame is declared
// after the tree and the dialogs it is given, so it is destroyed before them.
void BM_PollPassWindowOpen(benchmark::State& aState) {
  TFixture& f = Fixture();
  TDevicesTreeFrameModel tree;
  for (TTestDevice* d : f.List) tree.Attach(d);
  TWidgetDialogs dialogs;
  TDevicesTreeFrameWidget frame(nullptr, tree, dialogs);
  frame.resize(500, 800);
  frame.show();
  tree.UnfoldTree();
  // Handles the events pending from showing and unfolding here, so that they do not fall into the
  // first timed pass.
  QApplication::processEvents();
  int pass = 0;
  double seconds = 0;
  for (auto _ : aState) {
    f.NewValues(++pass);
    const auto start = std::chrono::steady_clock::now();
    for (TTestDevice* d : f.List) d->SynchronizedUpdateVisualDelegates();
    // Kept inside the timed span, so that work the updates leave to the event loop counts as
    // main-thread time too.
    QApplication::processEvents();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Record(aState, "open", seconds);
}
BENCHMARK(BM_PollPassWindowOpen)->Unit(benchmark::kMillisecond);

// The same timed span as with the window, event processing included, so the two figures differ
// only by what the window adds.
void BM_PollPassNoWindow(benchmark::State& aState) {
  TFixture& f = Fixture();
  int pass = 0;
  double seconds = 0;
  for (auto _ : aState) {
    f.NewValues(++pass);
    const auto start = std::chrono::steady_clock::now();
    for (TTestDevice* d : f.List) d->SynchronizedUpdateVisualDelegates();
    QApplication::processEvents();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Record(aState, "closed", seconds);
}
BENCHMARK(BM_PollPassNoWindow)->Unit(benchmark::kMillisecond);

void BM_RefreshPass(benchmark::State& aState) {
  TFixture& f = Fixture();
  TDevicesTreeFrameModel tree;
  for (TTestDevice* d : f.List) tree.Attach(d);
  // Built over the tree and kept alive through the loop, with no view on it. Events are not
  // processed here either, so only the Update calls are timed.
  TDevicesTreeItemModel model(tree);
  int pass = 0;
  double seconds = 0;
  for (auto _ : aState) {
    f.NewValues(++pass);
    const auto start = std::chrono::steady_clock::now();
    for (TTestDevice* d : f.List) tree.Update(d);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Record(aState, "refresh", seconds);
}
BENCHMARK(BM_RefreshPass)->Unit(benchmark::kMillisecond);

void BM_PlainSetData(benchmark::State& aState) {
  TFixture& f = Fixture();
  QStandardItemModel model;
  // Borrowed pointers, since appendRow gives the items to their parent or the model. The order
  // must match the timed loop: ten parameters, then the device, then the channel, so device 0 has
  // indices 0 to 11 and device 1 has 12 to 23.
  std::vector<QStandardItem*> items;
  for (TTestDevice* d : f.List) {
    auto* device = new QStandardItem(QString::fromStdString(d->Name()));
    auto* channel = new QStandardItem("Канал");
    device->appendRow(channel);
    for (int p = 0; p < kParameters; ++p) {
      auto* item = new QStandardItem();
      channel->appendRow(item);
      items.push_back(item);
    }
    model.appendRow(device);
    items.push_back(device);
    items.push_back(channel);
  }
  // Made once before the clock starts, so the loop pays for setting the icon and not for creating
  // it.
  const QIcon icon = DevicesTreeImage(kImagePolledInOrder);
  int pass = 0;
  double seconds = 0;
  for (auto _ : aState) {
    f.NewValues(++pass);
    const auto start = std::chrono::steady_clock::now();
    // Runs through items in step with the loops below: 12,000 items with two setData calls each,
    // 24,000 calls a pass. Making the texts is part of the timed work.
    std::size_t i = 0;
    for (TTestDevice* d : f.List) {
      for (const auto& p : d->Channels()[0]->Parameters()) {
        items[i]->setData(QString::fromStdString(p->ValueAndShortName()), Qt::DisplayRole);
        items[i++]->setData(icon, Qt::DecorationRole);
      }
      items[i]->setData(QString::fromStdString(d->Name()), Qt::DisplayRole);
      items[i++]->setData(icon, Qt::DecorationRole);
      items[i]->setData(QString::fromStdString(d->Channels()[0]->Name()), Qt::DisplayRole);
      items[i++]->setData(icon, Qt::DecorationRole);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Record(aState, "plain", seconds);
}
BENCHMARK(BM_PlainSetData)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Must exist before a benchmark makes a widget. The platform variable is set first because the
  // constructor reads it, and the 0 leaves a value already in the environment in force.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = Times();
  // A filter on the command line can leave a run out, so both entries are checked before dividing.
  // With 13 ms open and 10 ms closed this prints 1.30, just within the goal.
  if (t.count("open") && t.count("closed") && t["closed"] > 0)
    std::printf("window open / no window per poll pass: %.2f (goal <= 1.3 of the desktop's main thread)\n",
                t["open"] / t["closed"]);
  // Here the window's time is the divisor, so higher is better: 0.8 means the refresh takes 1.25
  // times as long as the plain loop.
  if (t.count("plain") && t.count("refresh") && t["refresh"] > 0)
    std::printf("plain setData / refresh pass: %.2f (goal >= 0.8)\n", t["plain"] / t["refresh"]);
  mrl::bench::PrintMachine();
  return 0;
}
