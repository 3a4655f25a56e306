// A bounded main-thread call: it runs when the main thread takes it in time, never runs once its caller gave up (deadline or cancel), waits for a call already running, and hands back the call's exception.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// Runs aWork on another thread while this (main) thread does what aMain says.
template <class TWork, class TMain>
void Beside(TWork aWork, TMain aMain) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    aWork();
    done.store(true);
  });
  aMain(done);
  worker.join();
}

TEST(SynchronizeWithinTest, RunsWhenTakenInTimeAndRethrows) {
  bool ran = false, result = false;
  Beside([&] { result = SynchronizeWithin([&] { ran = IsMainThread(); }, TDeadline::In(10s), nullptr); },
         [](std::atomic<bool>& aDone) { WaitUntil([&] { return aDone.load(); }, 20s); });
  EXPECT_TRUE(result);
  EXPECT_TRUE(ran);

  std::string message;
  Beside(
      [&] {
        try {
          SynchronizeWithin([] { throw std::runtime_error("refused"); }, TDeadline::In(10s), nullptr);
        } catch (const std::runtime_error& e) {
          message = e.what();
        }
      },
      [](std::atomic<bool>& aDone) { WaitUntil([&] { return aDone.load(); }, 20s); });
  EXPECT_EQ(message, "refused");
  // On the main thread it runs at once.
  ran = false;
  EXPECT_TRUE(SynchronizeWithin([&] { ran = true; }, TDeadline(), nullptr));
  EXPECT_TRUE(ran);
}

TEST(SynchronizeWithinTest, AGivenUpCallNeverRuns) {
  // The main thread is busy past the deadline: the caller gives up, and the
  // queued call does nothing when the main thread comes to it.
  std::atomic<int> runs{0};
  bool result = true;
  Beside([&] { result = SynchronizeWithin([&] { ++runs; }, TDeadline::In(100ms), nullptr); },
         [](std::atomic<bool>& aDone) {
           while (!aDone.load()) std::this_thread::yield();  // not draining
         });
  EXPECT_FALSE(result);
  CheckSynchronize();
  EXPECT_EQ(runs.load(), 0);

  // Cancelled while waiting: it gives up at once, long before its deadline,
  // and later calls give up before they queue until the cancel is reset.
  TSynchronizeCancel cancel;
  const auto t0 = std::chrono::steady_clock::now();
  Beside([&] { result = SynchronizeWithin([&] { ++runs; }, TDeadline::In(60s), &cancel); },
         [&](std::atomic<bool>& aDone) {
           while (cancel.Waiting() == 0 && !aDone.load()) std::this_thread::yield();
           cancel.Cancel();
           while (!aDone.load()) std::this_thread::yield();
         });
  EXPECT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(cancel.Waiting(), 0);
  Beside([&] { result = SynchronizeWithin([&] { ++runs; }, TDeadline::In(60s), &cancel); },
         [](std::atomic<bool>& aDone) { WaitUntil([&] { return aDone.load(); }, 20s); });
  EXPECT_FALSE(result);
  CheckSynchronize();
  EXPECT_EQ(runs.load(), 0);
  cancel.Reset();
  Beside([&] { result = SynchronizeWithin([&] { ++runs; }, TDeadline::In(60s), &cancel); },
         [](std::atomic<bool>& aDone) { WaitUntil([&] { return aDone.load(); }, 20s); });
  EXPECT_TRUE(result);
  EXPECT_EQ(runs.load(), 1);
}

TEST(SynchronizeWithinTest, ACallRunningIsWaitedForPastItsDeadline) {
  // The call starts before the deadline and ends after it: the caller waits
  // for its end (it may be reading what the caller hands back).
  std::atomic<bool> started{false};
  bool finished = false, result = false;
  const TDeadline deadline = TDeadline::In(2s);
  Beside(
      [&] {
        result = SynchronizeWithin(
            [&] {
              started.store(true);
              while (!deadline.Expired()) std::this_thread::yield();
              finished = true;
            },
            deadline, nullptr);
      },
      [](std::atomic<bool>& aDone) { WaitUntil([&] { return aDone.load(); }, 20s); });
  EXPECT_TRUE(started.load());
  EXPECT_TRUE(result);
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace mrl
