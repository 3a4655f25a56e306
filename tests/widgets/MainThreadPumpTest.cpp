// Does the Qt event loop serve the main-thread queue, also inside nested loops and while the main thread joins a worker that synchronises with it?
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "widgets/QtTestEnvironment.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "widgets/MainThreadPump.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadPump, QueuedAndSynchronizedCallsRunOnTheLoop) {
  int errors = 0;
  TMainThreadPump pump([&](std::exception_ptr) { ++errors; });
  std::atomic<int> ran{0};
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> onMain{true};
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i)
      Synchronize([&] {
        onMain = onMain && std::this_thread::get_id() == mainId;
        ++ran;
      });
    Queue([] { throw std::runtime_error("queued failure"); });
    Queue([&] { ++ran; });
  });
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return ran.load() == 11; }, 10s));
  worker.join();
  EXPECT_TRUE(onMain.load());
  // The failing call is reported and the one after it still runs.
  EXPECT_EQ(errors, 1);
}

TEST(MainThreadPump, NestedLoopOfAModalWaitKeepsServing) {
  TMainThreadPump pump(nullptr);
  QEventLoop nested;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Synchronize([&] { done = true; });
    Queue([&] { nested.quit(); });
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &nested, &QEventLoop::quit);
  guard.start(10000);
  nested.exec();
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(guard.isActive());  // ended by the queued call, not the guard
}

// Calls queued from several threads while the loop drains: none is left
// waiting for a wake-up that nobody sends.
TEST(MainThreadPump, CallsQueuedWhileTheLoopDrainsAllRun) {
  TMainThreadPump pump(nullptr);
  constexpr int kThreads = 4, kCalls = 3000;
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        Queue([&] { ++ran; });
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return ran.load() == kThreads * kCalls; }, 20s)) << ran.load();
  for (std::thread& p : producers) p.join();
}

// A worker that synchronises with the main thread while the main thread,
// inside a loop handler, frees it: the join serves the queue.
TEST(MainThreadPump, JoinOnTheMainThreadNeverDeadlocksAgainstSynchronize) {
  TMainThreadPump pump(nullptr);
  std::atomic<bool> release{false};
  std::atomic<int> synced{0};
  auto worker = std::make_unique<TAnonymousThread>([&](TAnonymousThread& self) {
    while (!release.load()) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) Synchronize([&] { ++synced; });
  });
  worker->Start();
  bool joined = false;
  QTimer::singleShot(0, [&] {
    release = true;
    const auto start = std::chrono::steady_clock::now();
    worker.reset();  // joins
    joined = std::chrono::steady_clock::now() - start < 5s;
  });
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return !worker; }, 10s));
  EXPECT_TRUE(joined);
  EXPECT_EQ(synced.load(), 5);
}

}  // namespace
}  // namespace mrl
