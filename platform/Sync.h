#pragma once
// Monitors and events shared by the polling, journal and worker threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mrl {

// A recursive lock owned by one object (a device, a database connection...).
class TMonitor {
 public:
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

using TMonitorLock = std::lock_guard<TMonitor>;

enum class TWaitResult { wrSignaled, wrTimeout };

inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

// Manual- or auto-reset event. A wait on the main thread keeps draining the
// main-thread queue so that a thread blocked in Synchronize can finish.
class TEvent {
 public:
  explicit TEvent(bool manualReset = false, bool initialState = false)
      : manual_(manualReset), signaled_(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Waits up to timeoutMs (INFINITE_WAIT: no limit).
  TWaitResult WaitFor(uint32_t timeoutMs = INFINITE_WAIT);
  bool IsSet() const;

 private:
  bool manual_;
  bool signaled_;
  int mainWaiters_ = 0;  // main thread inside WaitFor (under m_)
  mutable std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace mrl
