// The desktop's whole main thread while 1,000 devices × 10 parameters poll
// every second: the real main form (its idle passes, status bar, queue and
// painting) with the lost-and-found device tree open and every node
// unfolded, against the same desktop with no window open (the tree's window
// freed and the devices taken out of its model, so the polling threads hand
// nothing over). The main thread's CPU time (CLOCK_THREAD_CPUTIME_ID) is
// taken over the same poll stream and divided by the polls completed
// meanwhile. Goal: open/none <= 1.3. Each round starts a new desktop and
// measures both states one after the other.
// Options: --devices=N --seconds=S (per state) --rounds=R --cpus=C.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCPUs.h"
#include "bench/BenchMachine.h"
#include "bench/BenchOptions.h"
#include "communication/DeviceCalculator.h"
#include "configui/ui/tree/DevicesTreeFrame.h"
#include "configui/ui/tree/DevicesTreeFrames.h"
#include "core/CalculatedParameters.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "platform/MainThread.h"
#include "render/RenderSetup.h"
#include "shell/MainForm.h"
#include "station/Station.h"
#include "widgets/ImagesDataModule.h"
#include "widgets/MainThreadPump.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "shell/TestMainFormOptions.h"

namespace fs = std::filesystem;
using namespace mrl;

namespace {

int gDevices = 1000;
double gSeconds = 10;
int gRounds = 3;
int gCPUs = 0;

double MainThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int64_t PollsDone() {
  int64_t polls = 0;
  for (TDevice* d : Devices().Snapshot()) polls += d->PollCounter();
  return polls;
}

// The event loop runs as in the program for aSeconds.
void RunLoop(double aSeconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(aSeconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

bool RunLoopUntil(const std::function<bool()>& aDone, double aSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(aSeconds);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    RunLoop(0.05);
  }
  return true;
}

struct TFigure {
  double CPU = 0;  // main-thread seconds
  int64_t Polls = 0;
  double PerPollMicros() const { return Polls > 0 ? CPU * 1e6 / static_cast<double>(Polls) : 0; }
};

TFigure Measure() {
  const double cpu = MainThreadCPUSeconds();
  const int64_t polls = PollsDone();
  RunLoop(gSeconds);
  return {MainThreadCPUSeconds() - cpu, PollsDone() - polls};
}

// Calculator devices of one channel and ten parameters, polled every
// second, written as device files of the configuration folder (in no tree:
// they open in the lost-and-found window).
void WriteDevices() {
  for (int d = 0; d < gDevices; ++d) {
    auto device = std::make_unique<TDeviceCalculator>();
    device->SetName("Прибор " + std::to_string(d));
    device->SetTechNumber(std::to_string(10000000 + d));
    device->SetPollPeriod(1000);
    device->SetWriteStatistic(false);
    device->SetAutostart(true);
    device->Channels().push_back(std::make_unique<TChannel>(device.get()));
    TChannel& channel = *device->Channels().back();
    channel.SetName("Канал");
    for (int p = 0; p < 10; ++p) {
      channel.Parameters().push_back(std::make_unique<TCalculatedDoubleParameter>(&channel));
      auto& parameter = static_cast<TCalculatedDoubleParameter&>(*channel.Parameters().back());
      parameter.SetName("Параметр " + std::to_string(p));
      parameter.SetDecimal(2);
      parameter.SetFormula(std::to_string(p) + "+0.5");
    }
    Devices().Add(std::move(device));
  }
  SaveDevices();
  Devices().Clear();
}

TMainFormOptions Options() {
  TMainFormOptions o = test::QuietMainFormOptions("bench-devices-tree-desktop");
  o.Login = [](TUserList&, const std::string&) { return false; };
  o.ConfirmWindowDeletion = [](const std::string&) { return true; };
  return o;
}

TDevicesTreeFrameWidget* TreeWindow(TMainForm& aForm) {
  for (TTabItem* tab : aForm.TabItems())
    if (auto* w = dynamic_cast<TDevicesTreeFrameWidget*>(tab->Frame)) return w;
  return nullptr;
}

double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const char* v = bench::OptionValue(a, "--devices="))
      gDevices = std::max(1, std::atoi(v));
    else if (const char* v = bench::OptionValue(a, "--seconds="))
      gSeconds = std::max(1.0, std::atof(v));
    else if (const char* v = bench::OptionValue(a, "--rounds="))
      gRounds = std::max(1, std::atoi(v));
    else if (const char* v = bench::OptionValue(a, "--cpus="))
      gCPUs = std::atoi(v);
  }
  bench::PinToCPUs(gCPUs);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  RegisterShellTexts();
  RegisterStationClasses();
  RegisterDevicesTreeFrameLoader();
  SetMainThread();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  TRenderingScope rendering;
  TMainThreadPump pump([](std::exception_ptr) {});
  // Nothing may wait for a person.
  SetMessageHook([](const TMessageRequest& aRequest) {
    std::fprintf(stderr, "message: %s\n", aRequest.Text.c_str());
    return true;
  });
  TLanguageManager::GetInstance().SetRussianLanguage();

  std::string folder = (fs::temp_directory_path() / "mrl-bench-tree-desktop-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  SetConfigDirectoryOverride(folder);
  WriteDevices();

  std::vector<double> ratios;
  for (int round = 0; round < gRounds; ++round) {
    TImagesDataModule images;
    TMainForm form(Options());
    form.resize(1280, 900);
    form.show();
    TDevicesTreeFrameWidget* tree = TreeWindow(form);
    if (tree == nullptr) {
      std::fprintf(stderr, "no device tree window\n");
      return 1;
    }
    tree->Model().SetExpandedRecursively(tree->Model().Root(), true);
    // Every device has polled twice before anything is measured.
    if (!RunLoopUntil(
            [] {
              for (TDevice* d : Devices().Snapshot())
                if (d->PollCounter() < 2) return false;
              return true;
            },
            120)) {
      std::fprintf(stderr, "the devices did not poll\n");
      return 1;
    }
    std::printf("round %d: measuring the desktop with the tree open\n", round + 1);
    std::fflush(stdout);
    const TFigure open = Measure();

    // No window: the devices leave the tree's model (nothing observes them
    // then) and the window goes.
    for (const auto& model : form.Station().DevicesTrees())
      for (TDevice* d : model->AttachedDevices()) model->Deattach(d);
    form.FreeWindows();
    RunLoop(2);
    const TFigure none = Measure();

    const double ratio = none.PerPollMicros() > 0 ? open.PerPollMicros() / none.PerPollMicros() : 0;
    ratios.push_back(ratio);
    std::printf(
        "round %d: tree open %.3f s main-thread CPU over %lld polls (%.1f us/poll); no window %.3f s over %lld polls "
        "(%.1f us/poll); open/none %.2f\n",
        round + 1, open.CPU, static_cast<long long>(open.Polls), open.PerPollMicros(), none.CPU,
        static_cast<long long>(none.Polls), none.PerPollMicros(), ratio);
    std::fflush(stdout);
  }
  SetMessageHook(nullptr);
  SetConfigDirectoryOverride("");
  std::error_code ec;
  fs::remove_all(folder, ec);
  bench::PrintMachine();
  std::printf("desktop main thread, tree open / no window, per poll: %.2f median of %d (goal <= 1.3)\n",
              Median(ratios), gRounds);
  return 0;
}
