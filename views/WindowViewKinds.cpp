/*
 * Maps a window kind's name to two factories: one builds a view over a window held elsewhere, the
 * other a view with a persistent window of its own. The lookup compares names exactly and gives
 * null for a name it does not hold.
 */
#include "views/WindowViewKinds.h"

#include <utility>

#include "views/chart/ChartStatisticFrame.h"
#include "views/monitoring/MonitoringFrame.h"
#include "views/table/GridStatisticFrame.h"
#include "views/table/JournalFrame.h"
#include "views/table/SummaryStatisticFrame.h"

namespace mrl {

namespace {

// The cast to TModel is unchecked, so the window passed in must really be of the kind the entry
// names.
template <class TView, class TModel>
TWindowViewKind ViewKind(std::string aName) {
  return {std::move(aName),
          [](TAttachableFrameModel& aWindow, TWindowView::TRelease aRelease) -> TWindowView* {
            return new TView(static_cast<TModel&>(aWindow), std::move(aRelease));
          },
          []() -> TWindowView* { return new TView(true); }};
}

}  // namespace

const std::vector<TWindowViewKind>& WindowViewKinds() {
  static const std::vector<TWindowViewKind> kinds = {
      ViewKind<TChartStatisticFrame, TChartStatisticModel>("chart"),
      ViewKind<TGridStatisticFrame, TGridStatisticModel>("grid"),
      ViewKind<TSummaryStatisticFrame, TSummaryStatisticModel>("summary"),
      ViewKind<TMonitoringFrame, TMonitoringFrameModel>("monitoring"),
      ViewKind<TJournalFrame, TJournalFrameModel>("journal"),
  };
  return kinds;
}

// The pointer leads into the static list, so it stays valid and must not be deleted.
const TWindowViewKind* FindWindowViewKind(std::string_view aName) {
  for (const TWindowViewKind& kind : WindowViewKinds())
    if (kind.Name == aName) return &kind;
  return nullptr;
}

}  // namespace mrl
