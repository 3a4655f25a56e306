/*
 * Closures go from Post into a queue that the threads of the pool drain in order, all coordinated
 * by one lock and one condition variable in a shared state block. Stop raises the flags, waits for
 * the live-thread count to reach zero and then joins or abandons the threads. Post refuses work
 * from then on.
 */
#include "windows/reports/ReportWorkers.h"

#include <memory>

#include "platform/WorkCancel.h"

namespace mrl {

TReportWorkers::TReportWorkers(std::size_t aThreads, std::size_t aQueueLimit)
    : FQueueLimit(aQueueLimit), FState(std::make_shared<TState>()) {
  FState->Alive = aThreads;
  // Each thread holds its own reference to the state, so one detached by Stop can still use the
  // lock and queue after the pool is destroyed.
  for (std::size_t i = 0; i < aThreads; ++i) FThreads.emplace_back([state = FState] { Work(state); });
}

TReportWorkers::~TReportWorkers() { Stop(); }

void TReportWorkers::Work(const std::shared_ptr<TState>& aState) {
  const TWorkCancelScope cancel(aState->Cancel);
  std::unique_lock<std::mutex> lock(aState->Lock);
  for (;;) {
    aState->Changed.wait(lock, [&] { return aState->Stopping || !aState->Queue.empty(); });
    // Stopping alone does not end the loop: what is queued is still taken, and the thread leaves
    // once the queue is empty.
    if (aState->Queue.empty()) break;
    std::function<void()> work = std::move(aState->Queue.front());
    aState->Queue.pop_front();
    // Counted under the same lock as the pop, so WaitIdle never sees an empty queue and zero Busy
    // while a closure is in hand.
    ++aState->Busy;
    lock.unlock();
    try {
      work();
    } catch (...) {
      // The work journals its own failures; the thread serves the next.
    }
    // What the work owned goes here, off the lock.
    work = nullptr;
    lock.lock();
    --aState->Busy;
    aState->Changed.notify_all();
  }
  --aState->Alive;
  aState->Changed.notify_all();
}

bool TReportWorkers::Post(std::function<void()> aWork) {
  {
    const std::lock_guard<std::mutex> lock(FState->Lock);
    if (FState->Stopping || FState->Queue.size() >= FQueueLimit) return false;
    FState->Queue.push_back(std::move(aWork));
  }
  FState->Changed.notify_all();
  return true;
}

bool TReportWorkers::Stop(std::chrono::milliseconds aTimeout) {
  bool ended;
  {
    std::unique_lock<std::mutex> lock(FState->Lock);
    FState->Stopping = true;
    FState->Cancel = true;
    FState->Changed.notify_all();
    ended = FState->Changed.wait_for(lock, aTimeout, [&] { return FState->Alive == 0; });
  }
  for (std::thread& t : FThreads) {
    if (!t.joinable()) continue;
    if (ended) t.join();
    else t.detach();
  }
  FThreads.clear();
  return ended;
}

bool TReportWorkers::WaitIdle(std::chrono::milliseconds aTimeout) const {
  std::unique_lock<std::mutex> lock(FState->Lock);
  return FState->Changed.wait_for(lock, aTimeout, [&] { return FState->Queue.empty() && FState->Busy == 0; });
}

}  // namespace mrl
