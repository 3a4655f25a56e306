#include "service/ServiceModule.h"

#include <chrono>

#include "core/Journal.h"
#include "platform/MainThread.h"
#include "service/ServiceSystemd.h"
#include "station/Station.h"

namespace mrl {

namespace {

// Terminate wakes the loop at once; the tick only bounds a wake-up that
// raced with the check of the flag.
constexpr std::chrono::milliseconds kLoopTick{250};

}  // namespace

TTalvoMirelonService::TTalvoMirelonService() = default;

TTalvoMirelonService::~TTalvoMirelonService() = default;

void TTalvoMirelonService::ServiceStart() {
  try {
    StartSubsystems();
  } catch (...) {
    // What was started (polling threads, the journal) is stopped before the
    // failure is reported, so no thread outlives the module.
    StopSubsystems();
    throw;
  }
}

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

// The station's process-wide objects in the service's order; the service
// adds nothing of its own.
void TTalvoMirelonService::StartSubsystems() {
  RegisterStationClasses();
  FStation = std::make_unique<TStation>(
      TStationProgram::Service,
      TStationSinks{[this](const std::string& aText) { EventLogError(aText); }, nullptr,
                    [this](const TJournalEntry& aEntry) { JournalEventToEventLog(aEntry); }});
  FSteps = std::make_unique<TProcessSteps>();
  FSteps->SetErrorReport([this](const std::string& aStep, const std::string& aMessage) {
    EventLogError("the stop of " + aStep + " failed: " + aMessage);
  });
  FStation->AddSteps(*FSteps);
  FSteps->StartAll();
}

// Frees what StartSubsystems created in the service's stop order.
void TTalvoMirelonService::StopSubsystems() {
  if (FSteps) FSteps->StopAll();
  FSteps.reset();
  FStation.reset();
}

const TProcessSteps* TTalvoMirelonService::Steps() const { return FSteps.get(); }

void TTalvoMirelonService::JournalEventToEventLog(const TJournalEntry& aJournalEntry) {
  if (aJournalEntry.Severity == TSeverity::Error) EventLogError(aJournalEntry.Text);
}

void TTalvoMirelonService::EventLogError(const std::string& aText) { mrl::EventLogError(aText); }

}  // namespace mrl
