#include "service/ServiceModule.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>

#include "communication/CommunicationClasses.h"
#include "notifications/NotificationClasses.h"
#include "notifications/NotificationClients.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "core/ProcessObjects.h"
#include "core/Users.h"
#include "instruments/InstrumentClasses.h"
#include "platform/MainThread.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/mqtt/MqttPool.h"
#include "remote/devices/RemoteClasses.h"
#include "service/ServiceSubsystems.h"
#include "service/ServiceSystemd.h"
#include "platform/Thread.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/devices/RemoteClasses.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebServer.h"

namespace mrl {

namespace {

std::unique_ptr<TMQTTExporter> gMQTTExporter;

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

// The process-wide objects are created here, each after the ones it needs,
// and stopped in the service's order.
void TTalvoMirelonService::StartSubsystems() {
  RegisterCommunicationClasses();
  RegisterInstrumentClasses();
  RegisterRemoteClasses();
  RegisterNotificationsClasses();

  FObjects = std::make_unique<TProcessObjects>([this](const std::string& aText) { EventLogError(aText); },
                                               [this](const TJournalEntry& aEntry) { JournalEventToEventLog(aEntry); });
  FSteps = std::make_unique<TProcessSteps>();
  FSteps->SetErrorReport([this](const std::string& aStep, const std::string& aMessage) {
    EventLogError("the stop of " + aStep + " failed: " + aMessage);
  });
  TProcessObjects& objects = *FObjects;
  std::map<std::string, TServiceSubsystem> subsystems;
  subsystems["users"] = {[&objects] { objects.StartUsers(); }, [&objects] { objects.StopUsers(); }};
  subsystems["sound client"] = {[] { StartSoundClient(); }, [] { StopSoundClient(); }};
  subsystems["e-mail client"] = {[this] {
                                   for (const std::string& problem : StartSMTPClient()) EventLogError(problem);
                                 },
                                 [this] {
                                   if (!StopSMTPClient()) EventLogError("e-mail deliveries did not end in time");
                                 }};
  subsystems["GSM client"] = {[] { StartGSMClient(); }, [this] {
                                 if (!StopGSMClient()) EventLogError("SMS deliveries did not end in time");
                               }};
  subsystems["Telegram client"] = {[this] {
                                     for (const std::string& problem : StartTelegramClient()) EventLogError(problem);
                                   },
                                   [this] {
                                     if (!StopTelegramClient()) EventLogError("Telegram deliveries did not end in time");
                                   }};
  subsystems["threads"] = {[&objects] { objects.StartThreads(); }, [&objects] { objects.StopThreads(); }};
  subsystems["journal"] = {
      [&objects] { objects.StartJournal([](TJournal& aJournal) { aJournal.JournalServiceStarted(); }); },
      [&objects] { objects.StopJournal([](TJournal& aJournal) { aJournal.JournalServiceStopped(); }); }};
  subsystems["devices"] = {[&objects] { objects.StartDevices(); }, [&objects] { objects.StopDevices(); }};
  // The exporter is the poll cycle's hook from before the devices start until
  // after they stopped; its pooled clients flush and end with it.
  subsystems["MQTT exporter"] = {[this] {
                                   gMQTTExporter = std::make_unique<TMQTTExporter>();
                                   try {
                                     gMQTTExporter->LoadMQTTExporter();
                                   } catch (const std::exception& e) {
                                     EventLogError(e.what());
                                   }
                                   SetMQTTExporter(gMQTTExporter.get());
                                 },
                                 [] {
                                   SetMQTTExporter(nullptr);
                                   ShutdownMQTTClientPool(2000);
                                   gMQTTExporter.reset();
                                 }};
  // Peers reach the devices only once they are all loaded and polled, and
  // no peer reads a device while the devices go.
  subsystems["TCP server"] = {[this] {
                                LoadDevicesTreeFrames();
                                FTCPServer = std::make_unique<TTCPServer>();
                                FTCPServer->LoadTCPServer();
                                if (FWebServer) FWebServer->SetTCPServer(FTCPServer.get());
                              },
                              [this] {
                                if (FTCPServer) FTCPServer->Deactivate();
                                if (FWebServer) FWebServer->SetTCPServer(nullptr);
                                FTCPServer.reset();
                              }};
  subsystems["web server"] = {[this] {
                                LoadDevicesTreeFrames();
                                FWebServer = std::make_unique<TWebServer>();
                                FWebServer->LoadWebServer();
                              },
                              [this] {
                                if (FWebServer) FWebServer->Deactivate();
                                FWebServer.reset();
                              }};
  AddServiceSubsystems(*FSteps, subsystems);
  FSteps->StartAll();
}

// Frees what StartSubsystems created in the service's stop order.
void TTalvoMirelonService::StopSubsystems() {
  if (FSteps) FSteps->StopAll();
  FSteps.reset();
  FObjects.reset();
}

void TTalvoMirelonService::JournalEventToEventLog(const TJournalEntry& aJournalEntry) {
  if (aJournalEntry.Severity == TSeverity::Error) EventLogError(aJournalEntry.Text);
}

void TTalvoMirelonService::EventLogError(const std::string& aText) { mrl::EventLogError(aText); }

}  // namespace mrl
