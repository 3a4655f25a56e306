#pragma once
// The stop signals of a program: SIGTERM (the service manager's or the
// session's stop), SIGINT (Ctrl-C) and SIGHUP (the terminal went away, or a
// reload asked for: the station offers none, so it stops) are taken by
// sigwait on a thread of their own, so the stop runs as ordinary code, never
// in a signal handler. SIGUSR1 and SIGUSR2 are ignored.
//
// Make it on the main thread before any other thread exists: the signals are
// blocked then, every later thread inherits the mask, and only the waiting
// thread ever takes them. The first of them runs aOnStop once, on the waiting
// thread (a program whose stop must run on the main thread queues it there).
// When the program ends for another reason, the destructor wakes and joins
// the thread without calling aOnStop. The signals stay blocked afterwards:
// the process is about to end, and a second Ctrl-C must not kill it during
// the last steps.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace mrl {

class TStopSignals {
 public:
  explicit TStopSignals(std::function<void()> aOnStop);
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  sigset_t FSet{};
  std::atomic<bool> FReceived{false};
  // Set when the program ends for another reason: the wake-up is no stop.
  std::atomic<bool> FClosing{false};
  std::thread FThread;
};

}  // namespace mrl
