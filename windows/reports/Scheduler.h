#pragma once
// The one-second scheduler: on each tick it starts the scheduled work that
// is due, the jobs registered with it first (the automatic backup), then the
// automatic reports of the windows, in the order they are given. A rule is
// due when it is active, has a next firing and the local time is strictly
// past it; its next firing is computed after its run, whether that raised or
// not. The desktop leaves all of it to a running service and asks the
// system only when something is due.
//
// With report workers, a tick only prepares a due report (a copy of its
// window) and the workers read, render, mail and save it, so neither the
// ticks nor the thread that owns the windows wait for a database or a mail
// server.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Schedule.h"

namespace mrl {

class IReportTarget;
class TReportWorkers;
class TAutoreport;

class TScheduler {
 public:
  // A job gets the tick's time and the scheduler (for RunDue); it returns
  // false to end the tick.
  using TJob = std::function<bool(TDateTime aNow, TScheduler& aScheduler)>;
  using TTargets = std::function<std::vector<IReportTarget*>()>;

  // aServiceRunning: null in the service, the service-state query in the
  // desktop.
  explicit TScheduler(std::function<bool()> aServiceRunning = nullptr);
  ~TScheduler();
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  void AddJob(TJob aJob);
  // A source of report windows, asked on every tick.
  void AddTargets(TTargets aTargets);
  // Every window of every source, in the order a tick looks at them.
  std::vector<IReportTarget*> ReportTargets() const;

  // One pass over everything due at the local time aNow. Never throws: a
  // failure ends the tick and is journalled.
  void Tick(TDateTime aNow);
  void Tick() { Tick(NowDateTime()); }

  // For a job: when aSchedule is due, runs aRun and then advances the rule.
  // Returns false when the tick must end (a running service took the work:
  // the rule is advanced without a run).
  bool RunDue(TSchedule& aSchedule, TDateTime aNow, const std::function<void()>& aRun);
  static bool Due(const TSchedule& aSchedule, TDateTime aNow);

  // Ticks once a second on the main thread (queued there from a timer
  // thread, never more than one tick waiting) until StopTimer or the end.
  // Called on the main thread; elsewhere (or with none) it starts nothing.
  void StartTimer(std::chrono::milliseconds aInterval = std::chrono::milliseconds(1000));
  void StopTimer();

  // From now on the reports run on aThreads workers (at most aQueueLimit
  // prepared runs waiting); without, each runs within the tick.
  void StartReportWorkers(std::size_t aThreads = 2, std::size_t aQueueLimit = 16);
  // Cancels the reports and their mail in progress (each journalled as
  // interrupted) and waits for the workers until the deadline.
  bool StopReportWorkers(std::chrono::milliseconds aTimeout = std::chrono::milliseconds(3000));
  TReportWorkers* ReportWorkers() const { return FWorkers.get(); }

 private:
  // A due report: prepared here, run by a worker (or at once without).
  void Start(TAutoreport& aReport, const TSchedule& aFiring);

  std::function<bool()> FServiceRunning;
  std::vector<TJob> FJobs;
  std::vector<TTargets> FTargets;

  struct TTimerState;
  std::shared_ptr<TTimerState> FTimer;
  std::thread FTimerThread;
  std::unique_ptr<TReportWorkers> FWorkers;
};

}  // namespace mrl
