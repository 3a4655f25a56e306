#include "shell/ChartMonitoringViews.h"

#include "core/Users.h"
#include "shell/ShellCommands.h"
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
}  // namespace

void RegisterChartMonitoringViews() {
  RegisterAttachableFrameLoader(kChartsOrder, [] { LoadChartStatisticFrameViews(); });
  RegisterAttachableFrameLoader(kMonitoringsOrder, [] { LoadMonitoringFrameViews(); });
  // The menu's command captions, places, saves and journals the window.
  RegisterNewWindowKind(kChartsOrder, [] { return NewChartWindow(); });
  RegisterNewWindowKind(kMonitoringsOrder, [] { return NewMonitoringWindow(); });
}

TAttachableFrame* NewChartWindow() { return NewChartStatisticFrame(); }

TAttachableFrame* NewMonitoringWindow() { return NewMonitoringFrame(); }

TAttachableFrame* NewObjectChartWindow(IGUIDAble* aObject) {
  const std::shared_ptr<TUser> user = TUser::GetCurrent();
  return NewObjectChartStatisticFrame(aObject, user.get());
}

}  // namespace mrl
