/*
 * Each tick walks the registered jobs and then the rules of every runnable report, passing due
 * ones through RunDue, which runs the work and moves the rule on. A due report is prepared on the
 * ticking thread and posted to the workers, or executed on the spot when there are none. The timer
 * thread touches no report: it only queues ticks to the main thread, through a state block that
 * outlives the scheduler if a tick is still waiting.
 */
#include "windows/reports/Scheduler.h"

#include <atomic>
#include <exception>

#include "core/Journal.h"
#include "platform/MainThread.h"
#include "windows/reports/Autoreport.h"
#include "windows/reports/ReportTarget.h"
#include "windows/reports/ReportWorkers.h"

namespace mrl {

struct TScheduler::TTimerState {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stop = false;
  // Read and written on the main thread only.
  TScheduler* Owner = nullptr;
  std::atomic<bool> Pending{false};
};

TScheduler::TScheduler(std::function<bool()> aServiceRunning) : FServiceRunning(std::move(aServiceRunning)) {}

TScheduler::~TScheduler() {
  // The timer goes first, so no tick can start a report while the workers are being shut down.
  StopTimer();
  StopReportWorkers();
}

void TScheduler::StartReportWorkers(std::size_t aThreads, std::size_t aQueueLimit) {
  if (!FWorkers) FWorkers = std::make_unique<TReportWorkers>(aThreads, aQueueLimit);
}

bool TScheduler::StopReportWorkers(std::chrono::milliseconds aTimeout) {
  if (!FWorkers) return true;
  const bool ended = FWorkers->Stop(aTimeout);
  FWorkers.reset();
  return ended;
}

void TScheduler::AddJob(TJob aJob) { FJobs.push_back(std::move(aJob)); }

void TScheduler::AddTargets(TTargets aTargets) { FTargets.push_back(std::move(aTargets)); }

std::vector<IReportTarget*> TScheduler::ReportTargets() const {
  std::vector<IReportTarget*> all;
  for (const TTargets& targets : FTargets) {
    if (!targets) continue;
    for (IReportTarget* target : targets())
      if (target != nullptr) all.push_back(target);
  }
  return all;
}

bool TScheduler::Due(const TSchedule& aSchedule, TDateTime aNow) {
  return aSchedule.Active && !IsNoDateTime(aSchedule.Upcoming) && aNow > aSchedule.Upcoming;
}

bool TScheduler::RunDue(TSchedule& aSchedule, TDateTime aNow, const std::function<void()>& aRun) {
  if (!Due(aSchedule, aNow)) return true;
  // The destructor advances the rule on every way out: after a run, when a service has the work,
  // and when aRun throws. Without it a failing rule would stay due and fire again on the next
  // tick. Next is asked from the tick's time, not from the missed firing.
  struct TAdvance {
    TSchedule& Rule;
    TDateTime Now;
    ~TAdvance() { Rule.Upcoming = Rule.Next(Now); }
  } advance{aSchedule, aNow};
  if (FServiceRunning && FServiceRunning()) return false;
  aRun();
  return true;
}

void TScheduler::Start(TAutoreport& aReport, const TSchedule& aFiring) {
  if (!FWorkers) {
    aReport.Execute(aFiring);
    return;
  }
  // Shared because std::function needs a copyable closure and the run holds a unique_ptr. It also
  // keeps Source readable here when Post refuses.
  auto run = std::make_shared<TAutoreportRun>(aReport.Prepare(aFiring));
  if (!FWorkers->Post([run] { TAutoreport::Run(*run); }) && Journal != nullptr)
    Journal->JournalAutoreportException(run->Source, LoadResString(rsAutoreportQueueFull));
}

void TScheduler::Tick(TDateTime aNow) {
  try {
    for (const TJob& job : FJobs)
      if (!job(aNow, *this)) return;
    for (IReportTarget* target : ReportTargets()) {
      TAutoreport* report = target->Autoreport();
      if (report == nullptr || !report->Runnable()) continue;
      for (const auto& rule : report->Schedules) {
        // A copy: the run reads the period of the firing that is due.
        const TSchedule firing = *rule;
        // False leaves the whole tick, so further due rules wait for a later one.
        if (!RunDue(*rule, aNow, [&] { Start(*report, firing); })) return;
      }
    }
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalSchedulerException(e.what());
  } catch (...) {
    if (Journal != nullptr) Journal->JournalSchedulerException("unknown error");
  }
}

void TScheduler::StartTimer(std::chrono::milliseconds aInterval) {
  // The ticks are queued to the main thread; without one they would run on
  // the timer's own thread beside the windows' owner.
  if (FTimer || !IsMainThread()) return;
  FTimer = std::make_shared<TTimerState>();
  FTimer->Owner = this;
  FTimerThread = std::thread([state = FTimer, aInterval] {
    std::unique_lock<std::mutex> lock(state->Lock);
    while (!state->Wake.wait_for(lock, aInterval, [&] { return state->Stop; })) {
      // With a 1000 ms interval and the main thread busy for five seconds, the first expiry queues
      // a tick and the later ones are skipped here.
      if (state->Pending.exchange(true)) continue;
      Queue([state] {
        // Cleared before the tick runs, so an expiry during a long tick can queue the next.
        state->Pending = false;
        if (state->Owner != nullptr) state->Owner->Tick();
      });
    }
  });
}

void TScheduler::StopTimer() {
  if (!FTimer) return;
  {
    const std::lock_guard<std::mutex> lock(FTimer->Lock);
    FTimer->Stop = true;
  }
  FTimer->Wake.notify_all();
  // Once joined, the thread can queue nothing more, and Owner can be cleared for good.
  if (FTimerThread.joinable()) FTimerThread.join();
  // Ticks still queued find no owner.
  FTimer->Owner = nullptr;
  FTimer.reset();
}

}  // namespace mrl
