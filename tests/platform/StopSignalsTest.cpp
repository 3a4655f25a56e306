// Guards the stop signals: SIGTERM, SIGINT and SIGHUP run the stop once off the signal handler, the user signals are ignored, and an end without one never does.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/StopSignals.h"

namespace mrl {
namespace {

struct TStops {
  std::mutex Mutex;
  std::condition_variable Changed;
  int Count = 0;

  void Stop() {
    std::lock_guard<std::mutex> lock(Mutex);
    ++Count;
    Changed.notify_all();
  }
  bool WaitFor(int aCount) {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Count >= aCount; });
  }
};

class StopSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalsTest, TheSignalRunsTheStopOnceAndASecondOneNeitherKillsNorRepeats) {
  TStops stops;
  {
    TStopSignals signals([&stops] { stops.Stop(); });
    ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
    ASSERT_TRUE(stops.WaitFor(1));
    // Still blocked: a second one stays pending instead of ending the process.
    ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
  }
  EXPECT_EQ(stops.Count, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// By default they would end the process without its stop.
TEST(StopSignals, TheUserSignalsNeitherStopNorKill) {
  TStops stops;
  {
    TStopSignals signals([&stops] { stops.Stop(); });
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    ASSERT_EQ(::kill(::getpid(), SIGUSR2), 0);
    // A stop signal sent after them is taken; the process is still here.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(stops.WaitFor(1));
  }
  EXPECT_EQ(stops.Count, 1);
}

TEST(StopSignals, AnEndWithoutASignalJoinsTheThreadWithoutAStop) {
  std::atomic<int> stops{0};
  { TStopSignals signals([&stops] { ++stops; }); }
  EXPECT_EQ(stops.load(), 0);
}

}  // namespace
}  // namespace mrl
