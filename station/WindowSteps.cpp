// The data windows' part of the station: the grid windows of the
// configuration folder, served to the web server with the short-lived grid
// of one device object that a device-grid download asks for.
#include <exception>
#include <memory>

#include "core/ServiceState.h"
#include "remote/web/WebFrames.h"
#include "station/Station.h"
#include "windows/grid/GridStatistic.h"
#include "windows/grid/GridWebFrame.h"
#include "windows/reports/Scheduler.h"

namespace mrl {

namespace {

// The scheduler stops first: no report starts while anything goes.
constexpr int kStopScheduler = 5;

}  // namespace

void TStation::LoadWindows() {
  ReleaseWindows();
  LoadGridStatisticFrames(
      [this] {
        grids_.push_back(std::make_unique<TGridStatisticModel>(true));
        return grids_.back().get();
      },
      [this](const std::string& aFile, const std::exception& aError) { Error(aFile + ": " + aError.what()); });
  // Called on the main thread, as the grids are used.
  windowsServed_ = true;
  SetWebFramesProvider([this] {
    std::vector<std::shared_ptr<IWebFrame>> frames;
    frames.reserve(grids_.size());
    for (const auto& grid : grids_) frames.push_back(std::make_shared<TGridWebFrame>(*grid));
    return frames;
  });
  SetWebObjectFrameFactory(
      [](TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser) -> std::shared_ptr<IWebFrame> {
        if (aKind != TWebFrameKind::Grid) return nullptr;
        return std::make_shared<TGridWebFrame>(CreateObjectGrid(aObject, aUser));
      });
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
          targets.reserve(grids_.size());
          for (const auto& grid : grids_) targets.push_back(grid.get());
          return targets;
        });
        scheduler_->StartTimer();
      },
      [this] { scheduler_.reset(); }, kStopScheduler);
}

void TStation::ReleaseWindows() {
  if (windowsServed_) {
    SetWebFramesProvider(nullptr);
    SetWebObjectFrameFactory(nullptr);
    windowsServed_ = false;
  }
  grids_.clear();
}

}  // namespace mrl
