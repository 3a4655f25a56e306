#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace mrl {

namespace {

// A Synchronize call waiting for its turn; lives on the caller's stack.
struct TSyncCall {
  const std::function<void()>* fn = nullptr;
  bool done = false;
  std::exception_ptr error;
  // Only this caller waits here: finishing one call wakes no other caller.
  std::condition_variable finished;
};

struct TQueueItem {
  std::function<void()> fn;     // Queue
  TSyncCall* sync = nullptr;    // Synchronize
};

// One wake per batch: a caller wakes the main thread only when it queues
// into an empty queue while the main thread sleeps. A main thread that is
// awake drains everything before it sleeps again (its wait looks at the
// queue first), so the calls queued meanwhile cost no wake-up at all.
struct TMainQueue {
  std::mutex m;
  std::condition_variable mainWork;  // the main thread waits here
  std::condition_variable work;      // other threads in WaitUntil wait here
  std::deque<TQueueItem> items;
  uint64_t wakes = 0;
  bool mainSleeping = false;
};

TMainQueue& Q() {
  static TMainQueue* q = new TMainQueue;  // never destroyed: threads may outlive main()
  return *q;
}

std::atomic<bool> g_hasMain{false};
std::atomic<int> g_wakeFd{-1};

// Tells an event loop watching the wake-up fd that there is work.
void SignalWakeFd() {
  const int fd = g_wakeFd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) already means "readable".
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}
std::atomic<std::thread::id> g_mainId{};

// Runs one item; a Synchronize caller gets its exception back, a queued call's
// exception is returned to the loop that drains.
std::exception_ptr RunItem(TQueueItem& item) {
  if (item.sync) {
    std::exception_ptr error;
    try {
      (*item.sync->fn)();
    } catch (...) {
      error = std::current_exception();
    }
    TMainQueue& q = Q();
    // Notified under the lock: the caller may return and destroy the call as
    // soon as it sees done.
    std::lock_guard<std::mutex> lock(q.m);
    item.sync->error = error;
    item.sync->done = true;
    item.sync->finished.notify_one();
    return nullptr;
  }
  try {
    item.fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Runs the items queued when called. Stops at the first queued call that
// throws and hands its exception back (the rest stays queued).
int Drain(std::exception_ptr& error) {
  TMainQueue& q = Q();
  std::size_t budget;
  {
    std::lock_guard<std::mutex> lock(q.m);
    budget = q.items.size();
  }
  int ran = 0;
  while (budget-- > 0) {
    TQueueItem item;
    {
      std::lock_guard<std::mutex> lock(q.m);
      if (q.items.empty()) break;
      item = std::move(q.items.front());
      q.items.pop_front();
    }
    ++ran;
    error = RunItem(item);
    if (error) break;
  }
  // Calls queued behind a non-empty queue sent no wake-up of their own; a
  // loop that waits on the descriptor would otherwise never see them.
  bool left;
  {
    std::lock_guard<std::mutex> lock(q.m);
    left = !q.items.empty();
  }
  if (left) SignalWakeFd();
  return ran;
}

#ifdef MRL_TEST_ENDPOINTS
int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Tests hold the program's main thread as a long download or drawing would
// ("MRL_TEST_HOLD_MAIN_THREAD=<after ms> <for ms>"), to see that nothing
// that polls or records waits for it. The times go to the output as Unix
// milliseconds.
void StartRequestedMainThreadHold() {
  const char* request = std::getenv("MRL_TEST_HOLD_MAIN_THREAD");
  if (request == nullptr) return;
  char* end = nullptr;
  const long after = std::strtol(request, &end, 10);
  const long hold = std::strtol(end, nullptr, 10);
  if (after < 0 || hold <= 0) return;
  std::thread([after, hold] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    Queue([hold] {
      std::printf("main thread held from %lld\n", static_cast<long long>(WallClockMs()));
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(hold));
      std::printf("main thread released at %lld\n", static_cast<long long>(WallClockMs()));
      std::fflush(stdout);
    });
  }).detach();
}
#endif

}  // namespace

void SetMainThread() {
  g_mainId.store(std::this_thread::get_id());
  g_hasMain.store(true);
#ifdef MRL_TEST_ENDPOINTS
  StartRequestedMainThreadHold();
#endif
}

bool IsMainThread() { return g_hasMain.load() && g_mainId.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& fn) {
  // Without a registered main thread nobody would ever run the call, so it
  // runs in the caller (a tool or test that never set one up).
  if (!g_hasMain.load() || IsMainThread()) {
    fn();
    return;
  }
  TSyncCall call;
  call.fn = &fn;
  TMainQueue& q = Q();
  std::unique_lock<std::mutex> lock(q.m);
  const bool first = q.items.empty();
  const bool wake = first && q.mainSleeping;
  q.items.push_back(TQueueItem{{}, &call});
  // One wake-up per batch: the first item of an empty queue wakes the main
  // thread (its own wait, or the event loop's eventfd); the rest ride along.
  if (first) SignalWakeFd();
  if (wake) {
    // Woken with the lock released, the main thread does not wake only to
    // wait for it.
    lock.unlock();
    q.mainWork.notify_one();
    lock.lock();
  }
  call.finished.wait(lock, [&] { return call.done; });
  lock.unlock();
  if (call.error) std::rethrow_exception(call.error);
}

void Queue(std::function<void()> fn) {
  if (!fn) return;
  if (!g_hasMain.load()) {  // same reasoning as Synchronize
    fn();
    return;
  }
  TMainQueue& q = Q();
  bool wake, first;
  {
    std::lock_guard<std::mutex> lock(q.m);
    first = q.items.empty();
    wake = first && q.mainSleeping;
    q.items.push_back(TQueueItem{std::move(fn), nullptr});
  }
  if (first) SignalWakeFd();
  if (wake) q.mainWork.notify_one();
}

int CheckSynchronize() {
  if (!IsMainThread()) return 0;
  std::exception_ptr error;
  int ran = Drain(error);
  if (error) std::rethrow_exception(error);
  return ran;
}

int WaitAndCheckSynchronize(std::chrono::milliseconds timeout) {
  if (!IsMainThread()) return 0;
  TMainQueue& q = Q();
  {
    std::unique_lock<std::mutex> lock(q.m);
    const uint64_t wakes = q.wakes;
    if (timeout.count() > 0 && q.items.empty()) {
      q.mainSleeping = true;
      q.mainWork.wait_for(lock, timeout, [&] { return !q.items.empty() || q.wakes != wakes; });
      q.mainSleeping = false;
    }
  }
  return CheckSynchronize();
}

void WakeMainThread() {
  TMainQueue& q = Q();
  {
    std::lock_guard<std::mutex> lock(q.m);
    ++q.wakes;
  }
  q.mainWork.notify_all();
  q.work.notify_all();
  SignalWakeFd();
}

int MainThreadWakeFd() {
  int fd = g_wakeFd.load();
  if (fd >= 0) return fd;
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  fd = g_wakeFd.load();
  if (fd >= 0) return fd;
  fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return -1;
  g_wakeFd.store(fd);
  // Work queued before the loop started watching is not left waiting.
  SignalWakeFd();
  return fd;
}

void ClearMainThreadWakeFd() {
  const int fd = g_wakeFd.load();
  if (fd < 0) return;
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

struct TSynchronizeWithinCall {
  std::mutex Lock;
  std::condition_variable Done;
  bool Started = false;
  bool Finished = false;
  bool GaveUp = false;
  std::exception_ptr Failure;
};

void TSynchronizeCancel::Cancel() {
  std::lock_guard<std::mutex> lock(FLock);
  FCancelled.store(true);
  // Each waiter looks at the flag under its call's lock: taking that lock
  // here before notifying means none misses the wake-up.
  for (const auto& call : FCalls) {
    std::lock_guard<std::mutex> callLock(call->Lock);
    call->Done.notify_all();
  }
}

void TSynchronizeCancel::Reset() { FCancelled.store(false); }

int TSynchronizeCancel::Waiting() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FCalls.size());
}

bool SynchronizeWithin(const std::function<void()>& fn, const TDeadline& aDeadline, TSynchronizeCancel* aCancel) {
  if (!g_hasMain.load() || IsMainThread()) {
    fn();
    return true;
  }
  auto call = std::make_shared<TSynchronizeWithinCall>();
  if (aCancel != nullptr) {
    std::lock_guard<std::mutex> lock(aCancel->FLock);
    if (aCancel->Cancelled()) return false;
    aCancel->FCalls.push_back(call);
  }
  // The queued call holds the function by value: a caller that gave up has
  // returned, and its function with it.
  Queue([call, fn] {
    {
      std::lock_guard<std::mutex> lock(call->Lock);
      if (call->GaveUp) return;
      call->Started = true;
    }
    std::exception_ptr failure;
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(call->Lock);
    call->Failure = failure;
    call->Finished = true;
    call->Done.notify_all();
  });
  bool ran;
  {
    std::unique_lock<std::mutex> lock(call->Lock);
    call->Done.wait_until(lock, aDeadline.At(), [&] {
      return call->Finished || (!call->Started && aCancel != nullptr && aCancel->Cancelled());
    });
    if (!call->Started) call->GaveUp = true;  // too late now: it must not run any more
    // A call the main thread has started is waited for to its end.
    call->Done.wait(lock, [&] { return call->Finished || call->GaveUp; });
    ran = call->Finished;
  }
  if (aCancel != nullptr) {
    std::lock_guard<std::mutex> lock(aCancel->FLock);
    auto& calls = aCancel->FCalls;
    for (auto it = calls.begin(); it != calls.end(); ++it)
      if (*it == call) {
        calls.erase(it);
        break;
      }
  }
  if (ran && call->Failure) std::rethrow_exception(call->Failure);
  return ran;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Anything past a day is taken as "no limit" (and avoids overflowing the deadline).
  const bool forever = timeout >= std::chrono::hours(24);
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  const bool onMain = IsMainThread();
  constexpr auto kSlice = std::chrono::milliseconds(5);
  TMainQueue& q = Q();
  for (;;) {
    if (onMain) {
      std::exception_ptr error;
      Drain(error);
      if (error) {
        // A wait (often a join in a destructor) is no place to unwind from;
        // the failed queued call is reported and the wait goes on.
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "queued call failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "queued call failed\n");
        }
        continue;
      }
    }
    if (pred()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const auto slice = forever ? kSlice : std::min<Clock::duration>(kSlice, deadline - now);
    std::unique_lock<std::mutex> lock(q.m);
    const uint64_t wakes = q.wakes;
    if (onMain) {
      if (!q.items.empty()) continue;
      q.mainSleeping = true;
      q.mainWork.wait_for(lock, slice, [&] { return !q.items.empty() || q.wakes != wakes; });
      q.mainSleeping = false;
    } else {
      q.work.wait_for(lock, slice, [&] { return q.wakes != wakes; });
    }
  }
}

}  // namespace mrl
