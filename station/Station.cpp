#include "station/Station.h"

#include "communication/CommunicationClasses.h"
#include "communication/PassiveJSON.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "instruments/InstrumentClasses.h"
#include "notifications/NotificationClasses.h"
#include "opcserver/client/OPCClientDevice.h"
#include "opcserver/uaserver/UaStation.h"
#include "remote/devices/RemoteClasses.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebServer.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "windows/reports/Scheduler.h"
#include "windows/views/StatisticView.h"

namespace mrl {

namespace {

// Stop ranks of the core objects: the devices go after the servers and
// before the clients and the exporter they use, the journal after all of
// them, the users last.
constexpr int kStopDevices = 20;
constexpr int kStopThreads = 30;
constexpr int kStopJournal = 60;
constexpr int kStopUsers = 70;

}  // namespace

void RegisterStationClasses() {
  RegisterCommunicationClasses();
  RegisterInstrumentClasses();
  RegisterRemoteClasses();
  RegisterNotificationsClasses();
  opc::RegisterOPCClientClasses();
  // The grid, chart and summary files name their views by class.
  RegisterStatisticViewClasses();
}

TStation::TStation(TStationProgram aProgram, TStationSinks aSinks)
    : program_(aProgram), sinks_(std::move(aSinks)) {
  objects_ = std::make_unique<TProcessObjects>([this](const std::string& aText) { Error(aText); },
                                               sinks_.JournalObserver);
}

TStation::~TStation() { ReleaseWindows(); }

void TStation::Error(const std::string& aText) const {
  if (sinks_.Error) sinks_.Error(aText);
}

void TStation::StopError(const std::string& aText) const {
  if (sinks_.StopError)
    sinks_.StopError(aText);
  else
    Error(aText);
}

void TStation::SetServiceRunning(bool aValue) {
  serviceRunning_ = aValue;
  objects_->SetSkipAutostart(objects_->SkipAutostart() || aValue);
}

void TStation::AddSteps(TProcessSteps& aSteps, const TProgramSteps& aProgramSteps) {
  const auto hook = [&](const std::string& aBefore) {
    if (aProgramSteps) aProgramSteps(aBefore, aSteps);
  };
  if (program_ == TStationProgram::Desktop)
    // The listener is opened when a device needs it; the desktop leaves it
    // to a running service, asked each time.
    TTalvoPassiveJSONUDPServer::Instance().SetYieldToService(true);
  hook("users");
  objects_->AddUsersStep(aSteps, kStopUsers);
  AddNotificationSteps(aSteps, aProgramSteps);
  hook("MQTT exporter");
  AddExporterStep(aSteps);
  hook("threads");
  objects_->AddThreadsStep(aSteps, kStopThreads);
  hook("journal");
  if (program_ == TStationProgram::Service)
    objects_->AddJournalStep(
        aSteps, [](TJournal& aJournal) { aJournal.JournalServiceStarted(); },
        [](TJournal& aJournal) { aJournal.JournalServiceStopped(); }, kStopJournal);
  else
    objects_->AddJournalStep(
        aSteps, [](TJournal& aJournal) { aJournal.JournalApplicationStarted(TUser::GetCurrent().get()); },
        [](TJournal& aJournal) { aJournal.JournalApplicationStopped(TUser::GetCurrent().get()); }, kStopJournal);
  hook("devices");
  // The server's switches and class are in force before any device starts:
  // an OPC client device may read this very station's server.
  hook("OPC server");
  AddOPCServerStep(aSteps);
  objects_->AddDevicesStep(aSteps, kStopDevices);
  AddDevicesTreeSteps(aSteps);
  AddServerSteps(aSteps, aProgramSteps);
  hook("");
}

}  // namespace mrl
