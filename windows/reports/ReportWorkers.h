#pragma once
// A small pool of threads for the windows' heavy work (automatic reports and
// their mail): a bounded queue, a fixed number of threads, and one cancel
// flag that the work sees through WorkCancelled (platform/WorkCancel.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mrl {

class TReportWorkers {
 public:
  TReportWorkers(std::size_t aThreads, std::size_t aQueueLimit);
  // Stop with the default deadline.
  ~TReportWorkers();
  TReportWorkers(const TReportWorkers&) = delete;
  TReportWorkers& operator=(const TReportWorkers&) = delete;

  // Queues aWork; false (and nothing runs) when the queue is full or the
  // pool stops. aWork owns what it uses.
  bool Post(std::function<void()> aWork);
  // Cancels the work that runs and what still waits (each still runs, sees
  // the flag at once and ends), then waits for the threads until the
  // deadline; true when all ended. A thread past it is left to end alone.
  bool Stop(std::chrono::milliseconds aTimeout = std::chrono::milliseconds(3000));
  // Waits until nothing runs or waits, or the time-out passed (tests).
  bool WaitIdle(std::chrono::milliseconds aTimeout) const;

 private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Queue;
    std::size_t Busy = 0;
    std::size_t Alive = 0;
    bool Stopping = false;
    std::atomic<bool> Cancel{false};
  };
  static void Work(const std::shared_ptr<TState>& aState);

  const std::size_t FQueueLimit;
  std::shared_ptr<TState> FState;
  std::vector<std::thread> FThreads;
};

}  // namespace mrl
