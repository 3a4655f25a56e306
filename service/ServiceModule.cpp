#include "service/ServiceModule.h"

#include <chrono>

#include "core/Journal.h"
#include "platform/MainThread.h"
#include "service/ServiceSystemd.h"
#include "station/Autobackup.h"
#include "station/Station.h"
#include "windows/reports/Scheduler.h"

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

// The station's process-wide objects in the service's order, with the
// automatic backup after the windows and the scheduler.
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
  FStation->AddSteps(*FSteps, [this](const std::string& aBefore, TProcessSteps& aSteps) {
    if (aBefore != "web server") return;
    aSteps.Add(
        "autobackup",
        [this] {
          FAutobackup = std::make_unique<TAutobackup>();
          LoadAutobackupAtStart(*FAutobackup);
          // The service is the one that runs the scheduled work.
          FAutobackupRule = std::make_unique<TAutobackupDueRule>(*FAutobackup, nullptr);
          // The first job of the scheduler, which stops before this step:
          // its failures are journalled there.
          if (TScheduler* scheduler = FStation->Scheduler())
            scheduler->AddJob([rule = FAutobackupRule.get()](TDateTime aNow, TScheduler&) { return rule->tick(aNow); });
        },
        [this] {
          if (FAutobackupRule) FAutobackupRule->Release();
          FAutobackupRule.reset();
          FAutobackup.reset();
        },
        15);  // after the servers, before the devices and the journal it copies
  });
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
