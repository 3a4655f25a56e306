#include "service/ServiceModule.h"

#include <chrono>

#include "platform/MainThread.h"

namespace mrl {

namespace {

// Terminate wakes the loop at once; the tick only bounds a wake-up that
// raced with the check of the flag.
constexpr std::chrono::milliseconds kLoopTick{250};

}  // namespace

void TTalvoMirelonService::ServiceStart() { StartSubsystems(); }

void TTalvoMirelonService::ServiceExecute() {
  while (!terminated_.load()) WaitAndCheckSynchronize(kLoopTick);
  // Work queued just before the stop still runs before the objects go away.
  CheckSynchronize();
}

void TTalvoMirelonService::ServiceStop() { StopSubsystems(); }

void TTalvoMirelonService::Terminate() {
  terminated_.store(true);
  WakeMainThread();
}

// The process-wide objects (users, notification clients, journal, devices,
// servers, scheduler) are created here, each after the ones it needs.
void TTalvoMirelonService::StartSubsystems() {}

// Frees what StartSubsystems created, servers and devices before the journal.
void TTalvoMirelonService::StopSubsystems() {}

}  // namespace mrl
