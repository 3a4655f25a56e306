#include "shell/ChartMonitoringViews.h"

#include "core/Users.h"
#include "shell/ShellCommands.h"
#include "station/ChartSteps.h"
#include "station/MonitoringSteps.h"
#include "views/chart/ChartWindow.h"
#include "views/monitoring/MonitoringWindow.h"
#include "widgets/AttachableFrame.h"

namespace mrl {

namespace {
// The window kinds' load order (device trees 0, charts 1, grids 2,
// summaries 3, monitoring screens 4, journals 5), which is also their place
// in the new-window menu.
constexpr int kChartsOrder = 1;
constexpr int kMonitoringsOrder = 4;

// The station's documents as views (the web server and the reports read
// the same ones); without the station's step the views load their own.
template <class TView, class TModel>
void ShowBorrowed(std::vector<TBorrowedWindow<TModel>> aBorrowed) {
  for (TBorrowedWindow<TModel>& b : aBorrowed) {
    auto* view = new TView(*b.Model, [release = std::move(b.Release)](TAttachableFrameModel* aModel) { release(aModel); });
    view->ShowModel();
  }
}

template <class TView, class TModel>
TView* AdoptNew(TBorrowedWindow<TModel> (*aAdopt)(std::unique_ptr<TModel>&)) {
  auto model = std::make_unique<TModel>(true);
  TBorrowedWindow<TModel> b = aAdopt(model);
  if (b.Model == nullptr) return nullptr;
  auto* view = new TView(*b.Model, [release = std::move(b.Release)](TAttachableFrameModel* aModel) { release(aModel); });
  view->ShowModel();
  return view;
}

}  // namespace

void RegisterChartMonitoringViews() {
  RegisterAttachableFrameLoader(kChartsOrder, [] {
    if (StationChartsRunning())
      ShowBorrowed<TChartStatisticFrame>(BorrowStationCharts());
    else
      LoadChartStatisticFrameViews();
  });
  RegisterAttachableFrameLoader(kMonitoringsOrder, [] {
    if (StationMonitoringsRunning())
      ShowBorrowed<TMonitoringFrame>(BorrowStationMonitorings());
    else
      LoadMonitoringFrameViews();
  });
  // The menu's command captions, places, saves and journals the window.
  RegisterNewWindowKind(kChartsOrder, [] { return NewChartWindow(); });
  RegisterNewWindowKind(kMonitoringsOrder, [] { return NewMonitoringWindow(); });
}

TAttachableFrame* NewChartWindow() {
  if (auto* view = AdoptNew<TChartStatisticFrame>(&AdoptStationChart)) {
    view->Model().SaveChartStatistic();
    return view;
  }
  return NewChartStatisticFrame();
}

TAttachableFrame* NewMonitoringWindow() {
  if (auto* view = AdoptNew<TMonitoringFrame>(&AdoptStationMonitoring)) {
    view->Model().SaveMonitoring();
    return view;
  }
  return NewMonitoringFrame();
}

TAttachableFrame* NewObjectChartWindow(IGUIDAble* aObject) {
  const std::shared_ptr<TUser> user = TUser::GetCurrent();
  return NewObjectChartStatisticFrame(aObject, user.get());
}

}  // namespace mrl
