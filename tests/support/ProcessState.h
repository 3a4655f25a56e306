#pragma once
// What a test may change of the process, put back at its end: the clock, the
// language, the journal, the poll hooks (MQTT exporter, OPC server objects,
// the end-of-thread hook, the thread limit), the kind registries and the
// device list with its polling threads.
#include <algorithm>
#include <functional>
#include <vector>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/Kinds.h"
#include "core/LanguageManager.h"
#include "core/PollHooks.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"

namespace mrl::test {

// Puts aClock in place as the process's clock for the scope's life, and the
// clock before it back at its end.
class TClockScope {
 public:
  explicit TClockScope(IClock& aClock) : FBefore(ClockOverride()) { SetClock(&aClock); }
  ~TClockScope() { SetClock(FBefore); }
  TClockScope(const TClockScope&) = delete;
  TClockScope& operator=(const TClockScope&) = delete;

 private:
  IClock* FBefore;
};

// Notes the process-wide state when made and puts it back when destroyed.
// Make it first in a fixture (destroyed last), after the kinds the whole
// test program shares are registered: kinds registered later are taken out
// again. Devices the test added to Devices() leave their threads and are
// destroyed; the polling threads go when there were none before.
class TProcessStateGuard {
 public:
  TProcessStateGuard()
      : FClock(ClockOverride()),
        FLanguage(TLanguageManager::GetInstance().Language()),
        FJournal(Journal),
        FExporter(InstalledMQTTExporter()),
        FOPCServers(OPCServerObjects()),
        FOnThreadTerminate(OnDeviceCommunicationThreadTerminate),
        FMaxThreads(MaxDeviceCommunicationThreads),
        FRegistries(RegistryMarks()),
        FDevices(Devices().Snapshot()),
        FHadThreads(DeviceCommunicationThreads().Count() > 0) {}

  ~TProcessStateGuard() {
    // First off their threads, then freed: no poll outlives its device.
    std::vector<TDevice*> added;
    for (TDevice* device : Devices().Snapshot())
      if (std::find(FDevices.begin(), FDevices.end(), device) == FDevices.end()) added.push_back(device);
    for (TDevice* device : added) DetachFromDeviceCommunicationThread(device);
    for (TDevice* device : added) Devices().Extract(device).reset();
    if (!FHadThreads) DeviceCommunicationThreads().Clear();

    for (IOPCServerObject* server : std::vector<IOPCServerObject*>(OPCServerObjects()))
      if (std::find(FOPCServers.begin(), FOPCServers.end(), server) == FOPCServers.end())
        RemoveOPCServerObject(server);
    SetMQTTExporter(FExporter);
    OnDeviceCommunicationThreadTerminate = FOnThreadTerminate;
    MaxDeviceCommunicationThreads = FMaxThreads;
    CutRegistriesBackTo(FRegistries);
    Journal = FJournal;
    TLanguageManager::GetInstance().SetLanguage(FLanguage);
    SetClock(FClock);
  }
  TProcessStateGuard(const TProcessStateGuard&) = delete;
  TProcessStateGuard& operator=(const TProcessStateGuard&) = delete;

 private:
  IClock* FClock;
  TLanguage FLanguage;
  TJournal* FJournal;
  IMQTTExporter* FExporter;
  std::vector<IOPCServerObject*> FOPCServers;
  std::function<void(TThread&)> FOnThreadTerminate;
  int FMaxThreads;
  TRegistryMarks FRegistries;
  std::vector<TDevice*> FDevices;
  bool FHadThreads;
};

}  // namespace mrl::test
