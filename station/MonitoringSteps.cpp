/*
 * Adds a step that loads the monitoring screens and serves them as web frames, placed where the
 * wrapped hook is asked for "web server". The start publishes the shared window list through a
 * weak pointer, so views can borrow screens or adopt new ones into it. The stop withdraws the web
 * provider, frees the unborrowed screens and clears the pointer, after which borrowing and
 * adopting give nothing.
 */
#include "station/MonitoringSteps.h"

#include <exception>
#include <memory>
#include <vector>

#include "core/ProcessObjects.h"
#include "remote/web/WebFrames.h"
#include "station/WindowFiles.h"
#include "windows/monitoring/MonitoringFrame.h"

namespace mrl {

namespace {

// After the web server, which uses the screens; before the
// devices, whose objects the elements observe.
constexpr int kStopMonitoringWindows = 16;

// Main thread only, as the screens are used.
using TMonitoringWindows = THeldWindows<TMonitoringFrameModel>;

std::weak_ptr<TMonitoringWindows>& Current() {
  static std::weak_ptr<TMonitoringWindows> current;
  return current;
}

}  // namespace

std::vector<TMonitoringFrameModel*> StationMonitoringFrames() {
  auto windows = Current().lock();
  return windows ? windows->List() : std::vector<TMonitoringFrameModel*>{};
}

// Screens already borrowed are left out, so a second call returns only those that no view has
// taken since.
std::vector<TBorrowedWindow<TMonitoringFrameModel>> BorrowStationMonitorings() {
  return BorrowHeldWindows(Current().lock());
}

// On success aScreen is left empty, as the list owns the screen; when the step is not running the
// caller keeps it.
TBorrowedWindow<TMonitoringFrameModel> AdoptStationMonitoring(std::unique_ptr<TMonitoringFrameModel>& aScreen) {
  return AdoptHeldWindow(Current().lock(), aScreen);
}

bool StationMonitoringsRunning() { return !Current().expired(); }

// Hooks of this shape can be nested: the outer one adds its step first and then calls the inner
// one, so the steps are added from the outside in.
TStation::TProgramSteps WithMonitoringSteps(TStation::TProgramSteps aProgramSteps,
                                            std::function<void(const std::string&)> aError) {
  return [aProgramSteps = std::move(aProgramSteps), aError = std::move(aError)](
             const std::string& aBefore, TProcessSteps& aSteps) {
    if (aBefore == "web server") {
      auto windows = std::make_shared<TMonitoringWindows>();
      aSteps.Add(
          "monitoring windows",
          [windows, aError] {
            // Set before loading, so the list can already be found while the screens are being
            // read in.
            Current() = windows;
            LoadCheckedWindows(TMonitoringFrameModel::MonitoringConfigDirectory(), windows->Windows, [&] {
              LoadMonitoringFrames(
                  [windows] {
                    windows->Windows.push_back(std::make_unique<TMonitoringFrameModel>(true));
                    return windows->Windows.back().get();
                  },
                  [aError](const std::string& aFile, const std::exception& aFailure) {
                    if (aError) aError(aFile + ": " + aFailure.what());
                  });
            });
            windows->Served = true;
            // The closure shares ownership of the list, and clearing the provider at the stop
            // drops that share.
            SetWebFramesProvider(TWebFrameKind::Monitoring, [windows] {
              std::vector<std::shared_ptr<IWebFrame>> frames;
              frames.reserve(windows->Windows.size());
              for (const auto& s : windows->Windows) frames.push_back(std::make_shared<TMonitoringWebFrame>(*s));
              return frames;
            });
          },
          [windows] {
            // Served is set only once loading is done, so a stop without that leaves the provider
            // alone.
            if (windows->Served) {
              SetWebFramesProvider(TWebFrameKind::Monitoring, nullptr);
              windows->Served = false;
            }
            // A screen a view still shows goes with the view.
            windows->FreeUnborrowed();
            // Borrowed screens keep the list alive past this point; the reset is what makes
            // StationMonitoringsRunning false.
            Current().reset();
          },
          kStopMonitoringWindows);
    }
    // Passed on for every step name, not only "web server", so the wrapped hook misses none of its
    // calls.
    if (aProgramSteps) aProgramSteps(aBefore, aSteps);
  };
}

}  // namespace mrl
