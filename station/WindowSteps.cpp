// The data windows' part of the station: the grid, journal and summary
// windows of the configuration folder, served to the web server with the
// short-lived grid or summary of one device object that a device download
// asks for, and the scheduler that runs their automatic reports.
#include <exception>
#include <memory>

#include "core/ServiceState.h"
#include "remote/web/WebFrames.h"
#include "station/ChartSteps.h"
#include "station/MonitoringSteps.h"
#include "station/Station.h"
#include "station/WindowFiles.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "windows/grid/GridStatistic.h"
#include "windows/grid/GridWebFrame.h"
#include "windows/journal/JournalFrame.h"
#include "windows/journal/JournalWebFrame.h"
#include "windows/monitoring/MonitoringFrame.h"
#include "windows/reports/Scheduler.h"
#include "windows/summary/SummaryStatistic.h"
#include "windows/summary/SummaryWebFrame.h"

namespace mrl {

namespace {

// The scheduler stops first: no report starts while anything goes.
constexpr int kStopScheduler = 5;

}  // namespace

void TStation::LoadWindows() {
  ReleaseWindows();
  const auto failed = [this](const std::string& aFile, const std::exception& aError) {
    Error(aFile + ": " + aError.what());
  };
  LoadCheckedWindows(TGridStatisticModel::GridConfigDirectory(), grids_, [&] {
    LoadGridStatisticFrames(
        [this] {
          grids_.push_back(std::make_unique<TGridStatisticModel>(true));
          return grids_.back().get();
        },
        failed);
  });
  LoadCheckedWindows(TJournalFrameModel::JournalConfigDirectory(), journals_, [&] {
    LoadJournalFrames(
        [this] {
          journals_.push_back(std::make_unique<TJournalFrameModel>(true));
          return journals_.back().get();
        },
        failed);
  });
  // Summaries are loaded by both programs, so their reports run while the
  // desktop is closed too.
  LoadCheckedWindows(TSummaryStatisticModel::SummaryConfigDirectory(), summaries_, [&] {
    LoadSummaryStatisticFrames(
        [this] {
          summaries_.push_back(std::make_unique<TSummaryStatisticModel>(true));
          return summaries_.back().get();
        },
        failed);
  });
  // Called on the main thread, as the windows are used.
  windowsServed_ = true;
  SetWebFramesProvider([this] {
    std::vector<std::shared_ptr<IWebFrame>> frames;
    frames.reserve(grids_.size() + journals_.size() + summaries_.size());
    for (const auto& grid : grids_) frames.push_back(std::make_shared<TGridWebFrame>(*grid));
    for (const auto& journal : journals_) frames.push_back(std::make_shared<TJournalWebFrame>(*journal));
    for (const auto& summary : summaries_) frames.push_back(std::make_shared<TSummaryWebFrame>(*summary));
    return frames;
  });
  SetWebObjectFrameFactory(
      [](TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser) -> std::shared_ptr<IWebFrame> {
        switch (aKind) {
          case TWebFrameKind::Grid: return std::make_shared<TGridWebFrame>(CreateObjectGrid(aObject, aUser));
          case TWebFrameKind::Summary:
            return std::make_shared<TSummaryWebFrame>(CreateObjectSummary(aObject, aUser));
          default: return nullptr;
        }
      });
  SetWebCommonJournalFactory([]() -> std::shared_ptr<IWebFrame> {
    return std::make_shared<TJournalWebFrame>(std::make_unique<TJournalFrameModel>(false));
  });
  // Every window kind the programs keep names its journal entries: the
  // charts', screens' and trees' reports and settings too.
  SetJournalWindowFinder([this](const TGUID& aGUID) -> const TAttachableFrameModel* {
    const TAttachableFrameModel* found = nullptr;
    const auto look = [&](const auto& aWindows) {
      for (const auto& w : aWindows)
        if (found == nullptr && w->GUID() == aGUID) found = &*w;
    };
    look(grids_);
    look(journals_);
    look(summaries_);
    look(trees_);
    look(StationChartFrames());
    look(StationMonitoringFrames());
    return found;
  });
}

TGridStatisticModel* TStation::AddGrid(std::unique_ptr<TGridStatisticModel> aGrid) {
  grids_.push_back(std::move(aGrid));
  return grids_.back().get();
}

TJournalFrameModel* TStation::AddJournal(std::unique_ptr<TJournalFrameModel> aJournal) {
  journals_.push_back(std::move(aJournal));
  return journals_.back().get();
}

TSummaryStatisticModel* TStation::AddSummary(std::unique_ptr<TSummaryStatisticModel> aSummary) {
  summaries_.push_back(std::move(aSummary));
  return summaries_.back().get();
}

void TStation::ReleaseWindow(const TAttachableFrameModel* aWindow) {
  const auto drop = [aWindow](auto& aList) {
    std::erase_if(aList, [aWindow](const auto& w) { return w.get() == aWindow; });
  };
  drop(grids_);
  drop(journals_);
  drop(summaries_);
}

void TStation::AddSchedulerStep(TProcessSteps& aSteps) {
  aSteps.Add(
      "scheduler",
      [this] {
        // The desktop leaves the scheduled work to a running service.
        scheduler_ = std::make_unique<TScheduler>(
            program_ == TStationProgram::Desktop ? std::function<bool()>(IsServiceRunning) : nullptr);
        scheduler_->AddTargets([this] {
          std::vector<IReportTarget*> targets;
          targets.reserve(grids_.size() + journals_.size() + summaries_.size());
          for (const auto& w : grids_) targets.push_back(w.get());
          for (const auto& w : journals_) targets.push_back(w.get());
          for (const auto& w : summaries_) targets.push_back(w.get());
          return targets;
        });
        // The reports read, render and mail on workers: a mail server that
        // never answers or a month of readings holds neither the ticks nor
        // the windows' thread that the polls hand over to.
        scheduler_->StartReportWorkers();
        scheduler_->StartTimer();
      },
      [this] {
        // Reports in progress are cancelled and journalled as interrupted
        // while the journal still runs.
        if (scheduler_) scheduler_->StopReportWorkers();
        scheduler_.reset();
      },
      kStopScheduler);
}

void TStation::ReleaseWindows() {
  if (windowsServed_) {
    SetWebFramesProvider(nullptr);
    SetWebObjectFrameFactory(nullptr);
    SetWebCommonJournalFactory(nullptr);
    SetJournalWindowFinder(nullptr);
    windowsServed_ = false;
  }
  grids_.clear();
  journals_.clear();
  summaries_.clear();
}

}  // namespace mrl
