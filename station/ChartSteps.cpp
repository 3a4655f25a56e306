/*
 * Wraps the program's step hook so that a step holding the chart windows is added when the hook is
 * asked for "web server". Its start loads the charts and offers them to the web frames and the
 * scheduler; its stop withdraws the web providers and frees what no view has borrowed. The start
 * and stop closures share one window list, which the free functions reach through a weak pointer
 * set only between start and stop.
 */
#include "station/ChartSteps.h"

#include <exception>
#include <memory>
#include <vector>

#include "core/ProcessObjects.h"
#include "remote/web/WebFrames.h"
#include "station/WindowFiles.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartWebFrame.h"
#include "windows/reports/Scheduler.h"

namespace mrl {

namespace {

// After the scheduler and the web server, which use the windows; before the
// devices, whose parameters the windows observe.
constexpr int kStopChartWindows = 15;

using TChartWindows = THeldWindows<TChartStatisticModel>;

// Weak, so that this static never keeps charts alive; the step's closures and the borrowed views
// own the list.
std::weak_ptr<TChartWindows>& Current() {
  static std::weak_ptr<TChartWindows> current;
  return current;
}

}  // namespace

std::vector<TBorrowedWindow<TChartStatisticModel>> BorrowStationCharts() { return BorrowHeldWindows(Current().lock()); }

TBorrowedWindow<TChartStatisticModel> AdoptStationChart(std::unique_ptr<TChartStatisticModel>& aChart) {
  return AdoptHeldWindow(Current().lock(), aChart);
}

bool StationChartsRunning() { return !Current().expired(); }

// The pointers are not owned: a chart goes when its view releases it or, unborrowed, at the step's
// stop.
std::vector<TChartStatisticModel*> StationChartFrames() {
  auto windows = Current().lock();
  return windows ? windows->List() : std::vector<TChartStatisticModel*>{};
}

TStation::TProgramSteps WithChartSteps(TStation& aStation, TStation::TProgramSteps aProgramSteps,
                                       std::function<void(const std::string&)> aError) {
  // Holds aStation by reference, so the station must outlive the returned hook.
  return [&aStation, aProgramSteps = std::move(aProgramSteps), aError = std::move(aError)](
             const std::string& aBefore, TProcessSteps& aSteps) {
    if (aBefore == "web server") {
      auto windows = std::make_shared<TChartWindows>();
      aSteps.Add(
          "chart windows",
          [&aStation, windows, aError] {
            Current() = windows;
            LoadCheckedWindows(TChartStatisticModel::ChartConfigDirectory(), windows->Windows, [&] {
              LoadChartStatisticFrames(
                  [windows] {
                    // The list owns the empty model before it is filled. The raw pointer stays
                    // valid as the vector grows, because only the unique_ptr moves.
                    windows->Windows.push_back(std::make_unique<TChartStatisticModel>(true));
                    return windows->Windows.back().get();
                  },
                  [aError](const std::string& aFile, const std::exception& aFailure) {
                    if (aError) aError(aFile + ": " + aFailure.what());
                  });
            });
            // Called on the main thread, as the charts are used.
            windows->Served = true;
            // The list is read anew at each call, so a chart adopted later is served too and a
            // released one is not.
            SetWebFramesProvider(TWebFrameKind::Chart, [windows] {
              std::vector<std::shared_ptr<IWebFrame>> frames;
              frames.reserve(windows->Windows.size());
              for (const auto& chart : windows->Windows) frames.push_back(std::make_shared<TChartWebFrame>(*chart));
              return frames;
            });
            SetWebObjectFrameFactory(TWebFrameKind::Chart,
                                     [](TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser)
                                         -> std::shared_ptr<IWebFrame> {
                                       if (aKind != TWebFrameKind::Chart) return nullptr;
                                       // Made for this one request and not put into the held list,
                                       // so neither the views nor the scheduler see it.
                                       return std::make_shared<TChartWebFrame>(CreateObjectChart(aObject, aUser));
                                     });
            // Looked up once, at the start of the step: the scheduler has to exist by then to get
            // the charts as targets.
            if (TScheduler* scheduler = aStation.Scheduler())
              scheduler->AddTargets([windows] {
                std::vector<IReportTarget*> targets;
                targets.reserve(windows->Windows.size());
                for (const auto& chart : windows->Windows) targets.push_back(chart.get());
                return targets;
              });
          },
          [windows] {
            // The providers go before the charts, so that no new web frame is built over a chart
            // being freed.
            if (windows->Served) {
              SetWebFramesProvider(TWebFrameKind::Chart, nullptr);
              SetWebObjectFrameFactory(TWebFrameKind::Chart, nullptr);
              windows->Served = false;
            }
            // A chart a view still shows goes with the view.
            windows->FreeUnborrowed();
            // Needed although the pointer is weak: the Release of a borrowed chart still owns the
            // list, and StationChartsRunning would otherwise stay true after the stop.
            Current().reset();
          },
          kStopChartWindows);
    }
    if (aProgramSteps) aProgramSteps(aBefore, aSteps);
  };
}

}  // namespace mrl
