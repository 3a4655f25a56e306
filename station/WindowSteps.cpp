// The data windows' part of the station: the windows of every kind of the
// configuration folder, in the kinds' load order, served to the web server
// with the short-lived window of one device object that a device download
// asks for, and the scheduler that runs their automatic reports.
#include <exception>
#include <memory>

#include "core/ServiceState.h"
#include "remote/web/WebFrames.h"
#include "station/Station.h"
#include "station/WindowFiles.h"
#include "windows/AttachableFrameModel.h"
#include "windows/WindowKinds.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "windows/journal/JournalFrame.h"
#include "windows/journal/JournalWebFrame.h"
#include "windows/reports/Scheduler.h"

namespace mrl {

namespace {

// The scheduler stops first: no report starts while anything goes.
constexpr int kStopScheduler = 5;

using TStationWindows = THeldWindows<TAttachableFrameModel>;

}  // namespace

void TStation::LoadWindows() {
  ReleaseWindows();
  auto windows = std::make_shared<TStationWindows>();
  windows_ = windows;
  for (const TWindowKind& kind : WindowKinds()) {
    const std::string folder = TAttachableFrameModel::KindConfigDirectory(kind.Folder);
    LoadCheckedWindows(folder, windows->Windows, [&] {
      for (const std::string& file : GUIDIniFiles(folder)) {
        windows->Windows.push_back(kind.Create(true));
        try {
          kind.Load(*windows->Windows.back(), file);
        } catch (const std::exception& e) {
          // The window stays, with what it read.
          Error(file + ": " + e.what());
        }
      }
    });
  }
  // Called on the main thread, as the windows are used.
  windows->Served = true;
  SetWebFramesProvider([windows] {
    std::vector<std::shared_ptr<IWebFrame>> frames;
    frames.reserve(windows->Windows.size());
    for (const auto& w : windows->Windows)
      if (const TWindowKind* kind = WindowKindOf(*w)) frames.push_back(kind->WebFrame(*w));
    return frames;
  });
  SetWebObjectFrameFactory(
      [](TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser) -> std::shared_ptr<IWebFrame> {
        const TWindowKind* kind = FindWindowKind(aKind);
        if (kind == nullptr || !kind->CreateForObject) return nullptr;
        return kind->OwnedWebFrame(kind->CreateForObject(aObject, aUser));
      });
  SetWebCommonJournalFactory([]() -> std::shared_ptr<IWebFrame> {
    return std::make_shared<TJournalWebFrame>(std::make_unique<TJournalFrameModel>(false));
  });
  // Every window kind the programs keep names its journal entries: the
  // trees' reports and settings too.
  SetJournalWindowFinder([this, windows](const TGUID& aGUID) -> const TAttachableFrameModel* {
    for (const auto& w : windows->Windows)
      if (w->GUID() == aGUID) return w.get();
    for (const auto& tree : trees_)
      if (tree->GUID() == aGUID) return tree.get();
    return nullptr;
  });
}

std::vector<TAttachableFrameModel*> TStation::Windows() const {
  return windows_ ? windows_->List() : std::vector<TAttachableFrameModel*>{};
}

std::vector<TBorrowedWindow<TAttachableFrameModel>> TStation::BorrowWindows(const TWindowKind& aKind) {
  std::vector<TBorrowedWindow<TAttachableFrameModel>> borrowed;
  if (!windows_) return borrowed;
  for (const auto& w : windows_->Windows)
    if (!windows_->Borrowed.contains(w.get()) && aKind.Holds(*w)) borrowed.push_back(BorrowHeldWindow(windows_, w.get()));
  return borrowed;
}

TBorrowedWindow<TAttachableFrameModel> TStation::AdoptWindow(std::unique_ptr<TAttachableFrameModel>& aWindow) {
  return AdoptHeldWindow(windows_, aWindow);
}

void TStation::ReleaseWindow(const TAttachableFrameModel* aWindow) {
  if (!windows_) return;
  windows_->Borrowed.erase(aWindow);
  std::erase_if(windows_->Windows, [aWindow](const auto& w) { return w.get() == aWindow; });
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
          for (TAttachableFrameModel* w : Windows())
            if (auto* target = dynamic_cast<IReportTarget*>(w)) targets.push_back(target);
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
  if (!windows_) return;
  if (windows_->Served) {
    SetWebFramesProvider(nullptr);
    SetWebObjectFrameFactory(nullptr);
    SetWebCommonJournalFactory(nullptr);
    SetJournalWindowFinder(nullptr);
    windows_->Served = false;
  }
  // A window a view still shows goes with the view.
  windows_->FreeUnborrowed();
  windows_.reset();
}

}  // namespace mrl
