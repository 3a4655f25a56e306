#include "platform/Sync.h"

#include "platform/MainThread.h"

namespace mrl {

void TEvent::SetEvent() {
  bool mainWaits = false;
  {
    // Notified under the lock: a waiter that wakes may destroy the event at once.
    std::lock_guard<std::mutex> lock(m_);
    signaled_ = true;
    mainWaits = mainWaiters_ > 0;
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  // A main thread waiting on this event sleeps on the main-thread queue;
  // only then is it woken (every poll sets an event nobody may wait for).
  if (mainWaits) WakeMainThread();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(m_);
  signaled_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_);
  return signaled_;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  auto take = [this] {  // under m_
    if (!signaled_) return false;
    if (!manual_) signaled_ = false;
    return true;
  };
  if (IsMainThread()) {
    struct TMainWaiter {
      TEvent& Event;
      explicit TMainWaiter(TEvent& aEvent) : Event(aEvent) {
        std::lock_guard<std::mutex> lock(Event.m_);
        ++Event.mainWaiters_;
      }
      ~TMainWaiter() {
        std::lock_guard<std::mutex> lock(Event.m_);
        --Event.mainWaiters_;
      }
    } waiter(*this);
    const auto timeout = timeoutMs == INFINITE_WAIT ? std::chrono::milliseconds(std::chrono::hours(24 * 365))
                                                    : std::chrono::milliseconds(timeoutMs);
    bool got = WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(m_);
          return take();
        },
        timeout);
    return got ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
  }
  std::unique_lock<std::mutex> lock(m_);
  if (timeoutMs == INFINITE_WAIT) {
    cv_.wait(lock, take);
    return TWaitResult::wrSignaled;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), take) ? TWaitResult::wrSignaled
                                                                        : TWaitResult::wrTimeout;
}

}  // namespace mrl
