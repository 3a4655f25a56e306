#pragma once
// The process-wide main-thread queue (Synchronize / Queue). The desktop drains
// it from the Qt event loop, MRLService from its own loop; every wait done on
// the main thread keeps draining it, so joins never deadlock against it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Deadline.h"

namespace mrl {

// Marks the calling thread as the main thread (call once, early in main()).
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits for it; at once when already there.
// An exception thrown by fn is rethrown in the caller.
// While no main thread has been registered, fn runs at once in the caller
// (nobody would ever drain the queue otherwise); Queue does the same.
void Synchronize(const std::function<void()>& fn);
// What a server's stop uses to call off the main-thread calls of its
// connection threads: Cancel makes every SynchronizeWithin call that the main
// thread has not taken yet give up at once, and every later one give up
// before it queues, until Reset.
struct TSynchronizeWithinCall;
class TSynchronizeCancel {
 public:
  void Cancel();
  void Reset();
  bool Cancelled() const { return FCancelled.load(); }
  // Calls waiting for the main thread now, or being run there.
  int Waiting() const;

 private:
  friend bool SynchronizeWithin(const std::function<void()>&, const TDeadline&, TSynchronizeCancel*);
  mutable std::mutex FLock;
  std::atomic<bool> FCancelled{false};
  std::vector<std::shared_ptr<TSynchronizeWithinCall>> FCalls;
};

// Synchronize for threads that must not wait without a bound: fn runs on the
// main thread and the caller waits for it, unless the main thread has not
// taken it by aDeadline or aCancel (may be null) is cancelled first; then fn
// never runs and the result is false. Once fn has started the caller waits
// for its end, and fn's exception is rethrown. On the main thread (or with
// no main thread registered) fn runs at once.
bool SynchronizeWithin(const std::function<void()>& fn, const TDeadline& aDeadline, TSynchronizeCancel* aCancel);

// Runs fn later on the main thread, in order; returns at once.
void Queue(std::function<void()> fn);

// Main thread only (elsewhere they do nothing and return 0): runs what is
// queued now and returns the number of calls run. A queued call that throws
// stops the run and its exception leaves CheckSynchronize; the calls after it
// stay queued. (Synchronize calls hand their exception to their caller.)
int CheckSynchronize();
// Main thread only: waits up to `timeout` for queued work and runs it.
int WaitAndCheckSynchronize(std::chrono::milliseconds timeout);
// Wakes a thread sleeping in WaitAndCheckSynchronize.
void WakeMainThread();

// A non-blocking eventfd that becomes readable whenever work is queued for the
// main thread or WakeMainThread is called, so an event loop of its own (the
// desktop's Qt loop) can watch it: on readiness it calls ClearMainThreadWakeFd
// and then CheckSynchronize. Created on the first call; -1 when the system
// refuses one. Never closed (threads may signal it until the process ends).
int MainThreadWakeFd();
// Resets the wake-up fd's counter (call before draining, so work queued during
// the drain signals it again).
void ClearMainThreadWakeFd();

// Waits until pred() holds or the deadline passes; on the main thread the
// queue is drained meanwhile. pred is re-checked after each queue run and at
// least every few milliseconds. Returns whether pred() held. A queued call
// that throws while a wait drains is reported on stderr and the wait goes on.
// A timeout of a day or more means no limit.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Hands a worker's latest state to the main thread without waiting: posts
// merge into one pending state and at most one call for it waits in the
// queue, so a worker that reports at every step costs the queue one entry,
// and a busy main thread applies only the newest state when it gets to it.
// Made as a shared object: the queued call keeps it alive.
template <class TState>
class TPostedState : public std::enable_shared_from_this<TPostedState<TState>> {
 public:
  using TApply = std::function<void(const TState&)>;
  static std::shared_ptr<TPostedState> Make(TApply aApply) {
    return std::shared_ptr<TPostedState>(new TPostedState(std::move(aApply)));
  }
  // Any thread: aChange edits the pending state. On the main thread the
  // state is applied at once, as a direct call would be.
  void Post(const std::function<void(TState&)>& aChange) {
    {
      std::lock_guard lock(FLock);
      if (FClosed) return;
      aChange(FPending);
      FDirty = true;
      if (FQueued && !IsMainThread()) return;
      FQueued = true;
    }
    if (IsMainThread()) {
      Drain();
      return;
    }
    Queue([self = this->shared_from_this()] { self->Drain(); });
  }
  // Main thread: what was posted and not yet applied is dropped, and so is
  // every later post (the target is going).
  void Close() {
    std::lock_guard lock(FLock);
    FClosed = true;
    FDirty = false;
  }

 private:
  explicit TPostedState(TApply aApply) : FApply(std::move(aApply)) {}
  void Drain() {
    TState state;
    {
      std::lock_guard lock(FLock);
      FQueued = false;
      if (!FDirty || FClosed) return;
      state = std::move(FPending);
      FPending = TState{};
      FDirty = false;
    }
    FApply(state);
  }

  std::mutex FLock;
  TApply FApply;
  TState FPending{};
  bool FDirty = false;
  bool FQueued = false;
  bool FClosed = false;
};

}  // namespace mrl
