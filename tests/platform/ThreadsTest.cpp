// Guards the main-thread queue against deadlocks: joins, event waits and Synchronize all keep it moving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "platform/MainThread.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// Like a polling thread: every cycle hands its result to the main thread.
class TPollingThread : public TThread {
 public:
  // The name is longer than the 15 characters Linux keeps for a thread.
  TPollingThread() : TThread("polling-thread-with-a-long-name") {}
  // The join has to happen here: Execute uses the members below, which are gone by the time the
  // base destructor runs.
  ~TPollingThread() override { TerminateAndWait(); }
  std::atomic<int> cycles{0};
  int seenOnMain = 0;  // main thread only
  // Auto-reset and not signaled at first, so one SetEvent ends one pause.
  TEvent wake{false, false};
  std::promise<void> aboutToSynchronize;

 protected:
  // The cycle is counted only after Synchronize has returned, so once the thread is joined, cycles
  // and seenOnMain must be equal.
  void Execute() override {
    // A promise can be fulfilled only once; a second set_value would throw.
    bool announced = false;
    while (!Terminated()) {
      if (!announced) {
        aboutToSynchronize.set_value();
        announced = true;
      }
      Synchronize([this] {
        EXPECT_TRUE(IsMainThread());
        ++seenOnMain;
      });
      ++cycles;
      wake.WaitFor(1);
    }
  }
  // Ends the pause in Execute early, so that the loop sees the termination without waiting it out.
  void TerminatedSet() override { wake.SetEvent(); }
};

TEST(MainThreadQueue, JoinOnMainThreadServesSynchronize) {
  ASSERT_TRUE(IsMainThread());
  TPollingThread t;
  t.Start();
  // Waiting on a future does not drain, so the thread is stuck in its first Synchronize.
  ASSERT_EQ(t.aboutToSynchronize.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(t.cycles.load(), 0);
  t.Terminate();
  t.WaitFor();  // must not deadlock against the pending Synchronize
  EXPECT_TRUE(t.Finished());
  // The call that was pending when WaitFor began was run by the join, so at least one cycle is
  // complete.
  EXPECT_GE(t.cycles.load(), 1);
  EXPECT_EQ(t.seenOnMain, t.cycles.load());
  EXPECT_EQ(t.FatalException(), nullptr);
}

TEST(MainThreadQueue, WaitUntilOnMainThreadKeepsThreadsCycling) {
  TPollingThread t;
  t.Start();
  // Each cycle needs the main thread, so five of them can complete only if WaitUntil runs the
  // queued calls between its checks.
  EXPECT_TRUE(WaitUntil([&] { return t.cycles.load() >= 5; }, 10s));
  t.TerminateAndWait();
  EXPECT_EQ(t.seenOnMain, t.cycles.load());
}

TEST(MainThreadQueue, SynchronizeOnMainThreadRunsAtOnce) {
  bool ran = false;
  // Queueing this call and waiting for it would deadlock, because the waiting thread is the one
  // that drains the queue.
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThreadQueue, QueueRunsLaterInOrder) {
  std::vector<int> order;
  Queue([&] { order.push_back(1); });
  // The thread starts after 1 is queued and is joined before the drain, which fixes the order. A
  // plain std::thread join does not drain the queue.
  std::thread other([&] {
    Queue([&] { order.push_back(2); });
    Queue([&] { order.push_back(3); });
  });
  other.join();
  EXPECT_TRUE(order.empty());  // nothing runs until the main thread drains
  EXPECT_EQ(CheckSynchronize(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(CheckSynchronize(), 0);
}

TEST(MainThreadQueue, ExceptionInSynchronizeReachesCaller) {
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      Synchronize([] { throw std::runtime_error("device gone"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  // This wait runs the throwing call; going straight to join would block for good, with the worker
  // waiting for the main thread. The exception must surface in the worker, not here.
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 10s));
  worker.join();
  EXPECT_EQ(caught, "device gone");
}

TEST(MainThreadQueue, QueuedExceptionLeavesTheRestQueued) {
  int ran = 0;
  Queue([] { throw std::runtime_error("bad"); });
  Queue([&] { ++ran; });
  // The throwing call leaves the queue and ends this drain; the call behind it stays for the next
  // one, which then reports 1.
  EXPECT_THROW(CheckSynchronize(), std::runtime_error);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(CheckSynchronize(), 1);
  EXPECT_EQ(ran, 1);
}

TEST(MainThreadQueue, WaitAndCheckSynchronizeWakesForWork) {
  std::atomic<bool> ran{false};
  std::thread worker([&] { Queue([&] { ran = true; }); });
  const auto start = std::chrono::steady_clock::now();
  // A return with nothing run is tolerated: the loop waits again until the call has run or 10 s
  // have passed.
  int n = 0;
  while (n == 0 && std::chrono::steady_clock::now() - start < 10s) n = WaitAndCheckSynchronize(10s);
  worker.join();
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(ran);
  // Nothing queued: returns after the time-out with nothing run.
  EXPECT_EQ(WaitAndCheckSynchronize(1ms), 0);
}

TEST(Thread, FatalExceptionAndOnTerminateOnMainThread) {
  bool terminatedOnMain = false;
  std::string nameSeen;
  TAnonymousThread t(
      [&](TAnonymousThread&) {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        nameSeen = buf;
        throw std::runtime_error("port closed");
      },
      "a-very-long-worker-name");
  // Set before Start, so the thread cannot end before the handler is there. The handler also
  // checks that the exception is already stored when it runs.
  t.OnTerminate = [&](TThread& th) {
    terminatedOnMain = IsMainThread() && th.FatalException() != nullptr;
  };
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(terminatedOnMain);
  EXPECT_EQ(t.FatalMessage(), "port closed");
  // The system name is cut to 15 characters, "a-very-long-wor".
  EXPECT_EQ(nameSeen, std::string("a-very-long-worker-name").substr(0, 15));
}

TEST(Thread, StartTwiceIsAnError) {
  TAnonymousThread t([](TAnonymousThread&) {});
  t.Start();
  // The second Start must throw whether or not the empty thread has already ended.
  EXPECT_THROW(t.Start(), std::logic_error);
  t.WaitFor();
  t.WaitFor();  // a second join is harmless
}

TEST(Event, ManualResetStaysSignaled) {
  TEvent e(true, false);
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
  e.SetEvent();
  // A time-out of 0 only looks at the state; neither this wait nor IsSet may clear a manual-reset
  // event.
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_TRUE(e.IsSet());
  e.ResetEvent();
  EXPECT_EQ(e.WaitFor(10), TWaitResult::wrTimeout);
}

TEST(Event, AutoResetReleasesOneWait) {
  TEvent e(false, true);
  // The event is created signaled, and this wait uses the signal up.
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_FALSE(e.IsSet());
  EXPECT_EQ(e.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(Event, WaitOffMainThreadTimesOutAndWakes) {
  TEvent e(false, false);
  TEvent started(true, false);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.WaitFor(20), TWaitResult::wrTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
    // Signaled only after the first wait has timed out, so the SetEvent below cannot end that one
    // by mistake. If the second wait has not begun yet, the auto-reset event holds the signal for
    // it.
    started.SetEvent();
    result = static_cast<int>(e.WaitFor(INFINITE_WAIT));
  });
  ASSERT_EQ(started.WaitFor(10000), TWaitResult::wrSignaled);
  e.SetEvent();
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(TWaitResult::wrSignaled));
}

TEST(Event, WaitOnMainThreadServesSynchronize) {
  TEvent e(false, false);
  std::thread worker([&] {
    int x = 0;
    Synchronize([&] { x = 1; });  // needs the main thread, which is inside WaitFor
    if (x == 1) e.SetEvent();
  });
  // If this wait did not run queued calls, the worker would never reach SetEvent and the result
  // would be a time-out.
  EXPECT_EQ(e.WaitFor(10000), TWaitResult::wrSignaled);
  worker.join();
}

}  // namespace
}  // namespace mrl
