#include "service/ServiceModule.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "core/Users.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "remote/DevicesTrees.h"
#include "remote/RemoteClasses.h"
#include "remote/TCPServer.h"

namespace mrl {

namespace {

// Terminate wakes the loop at once; the tick only bounds a wake-up that
// raced with the check of the flag.
constexpr std::chrono::milliseconds kLoopTick{250};

void PrintError(const std::string& aText) {
  std::fprintf(stderr, "MRLService: %s\n", aText.c_str());
  std::fflush(stderr);
}

// The pattern with its first "%s" replaced by the value.
std::string FormatOne(const std::string& aPattern, const std::string& aValue) {
  std::string text = aPattern;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aValue);
  return text;
}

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

// The process-wide objects are created here, each after the ones it needs.
void TTalvoMirelonService::StartSubsystems() {
  RegisterRemoteClasses();

  Users = std::make_unique<TUserList>();
  const std::string usersDamage = LoadUsers();
  if (!usersDamage.empty()) EventLogError(usersDamage);

  // Polling threads report a fatal end here; the list itself is process-wide.
  OnDeviceCommunicationThreadTerminate = [this](TThread& aThread) { DeviceCommunicationThreadTerminated(aThread); };

  CreateJournal();
  Journal->JournalServiceStarted();

  for (const TSkippedDeviceFile& skipped : LoadDevices())
    EventLogError("the device file \"" + skipped.FileName + "\" was skipped: " + skipped.Message);
  StartDevices();

  // Last: peers reach the devices only once they are all loaded and polled.
  LoadDevicesTreeFrames();
  FTCPServer = std::make_unique<TTCPServer>();
  FTCPServer->LoadTCPServer();
}

// Frees what StartSubsystems created, the devices and their threads before the
// journal.
void TTalvoMirelonService::StopSubsystems() {
  // First: no peer reads a device while the devices go.
  if (FTCPServer) {
    FTCPServer->Deactivate();
    FTCPServer.reset();
  }
  // Each device leaves its thread as it goes; a thread left without devices
  // ends with it.
  Devices().Clear();
  DeviceCommunicationThreads().Clear();
  OnDeviceCommunicationThreadTerminate = nullptr;

  if (FJournal) {
    FJournal->JournalServiceStopped();
    // Entries still queued are written before the journal's thread ends.
    Journal = nullptr;
    FJournal.reset();
  }
  Users.reset();
}

void TTalvoMirelonService::CreateJournal() {
  FJournal = std::make_unique<TJournal>();
  Journal = FJournal.get();
  FJournal->SetJournalEventCallback([this](const TJournalEntry& aEntry) { JournalEventToEventLog(aEntry); });
  FJournal->OnTerminate = [this](TThread& aThread) { JournalThreadTerminated(aThread); };
  try {
    FJournal->InitializeJournal();
  } catch (const std::exception& e) {
    EventLogError(e.what());
  }
}

void TTalvoMirelonService::JournalEventToEventLog(const TJournalEntry& aJournalEntry) {
  if (aJournalEntry.Severity == TSeverity::Error) PrintError(aJournalEntry.Text);
}

void TTalvoMirelonService::JournalThreadTerminated(TThread& aThread) {
  if (!aThread.FatalException()) return;
  JournalEventToEventLog(
      TJournalEntry::Create(TSeverity::Error, FormatOne(LoadResString(rsJournalFailure), aThread.FatalMessage())));
}

void TTalvoMirelonService::DeviceCommunicationThreadTerminated(TThread& aThread) {
  if (!aThread.FatalException()) return;
  const std::string message = aThread.FatalMessage();
  auto* thread = dynamic_cast<TDeviceCommunicationThread*>(&aThread);
  if (thread != nullptr && Journal != nullptr)
    for (TDevice* device : thread->DevicesSnapshot()) Journal->JournalDevicePollException(*device, message);
  EventLogError("the polling thread " + aThread.Name() + " ended: " + message);
}

void TTalvoMirelonService::EventLogError(const std::string& aText) { PrintError(aText); }

}  // namespace mrl
