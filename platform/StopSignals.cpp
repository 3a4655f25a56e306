#include "platform/StopSignals.h"

#include <utility>

namespace mrl {

TStopSignals::TStopSignals(std::function<void()> aOnStop) {
  sigemptyset(&FSet);
  sigaddset(&FSet, SIGTERM);
  sigaddset(&FSet, SIGINT);
  sigaddset(&FSet, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &FSet, nullptr);
  // The user signals mean nothing to the station; by default they would end
  // it without its stop. (Children get the default handling back.)
  ::signal(SIGUSR1, SIG_IGN);
  ::signal(SIGUSR2, SIG_IGN);
  FThread = std::thread([this, stop = std::move(aOnStop)] {
    int sig = 0;
    while (sigwait(&FSet, &sig) != 0) {
    }
    // Set before the closing test: the destructor then never wakes a thread
    // that a real signal has woken already.
    FReceived.store(true);
    if (FClosing.load()) return;
    if (stop) stop();
  });
}

TStopSignals::~TStopSignals() {
  FClosing.store(true);
  if (!FReceived.load()) pthread_kill(FThread.native_handle(), SIGTERM);
  FThread.join();
}

}  // namespace mrl
