/*
 * Takes one of three courses from the parsed command line: installing or removing the service, an
 * OPC registration switch, or running the station. The first two return from inside the switch,
 * before a main thread, a rendering scope or a service object is set up. The running course
 * prepares the process, starts the service, tells systemd it is ready and stays in ServiceExecute
 * until a stop signal calls Terminate. ServiceStop then follows on the same thread. The exit code
 * of a run is 0 after an orderly stop and 1 when the start or the stop throws.
 */
#include "service/ServiceMain.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>

#include "core/Config.h"
#include "opcserver/OPCRegistration.h"
#include "opcserver/client/OPCClientDevice.h"
#include "platform/Thread.h"
#include "platform/MainThread.h"
#include "platform/StopSignals.h"
#include "render/RenderSetup.h"
#include "service/ServiceCommandLine.h"
#include "service/ServiceInstall.h"
#include "service/ServiceModule.h"
#include "service/ServiceSystemd.h"
#include "station/Station.h"

namespace mrl {

namespace {

void PrintLine(std::FILE* f, const std::string& line) {
  // The line is an argument of a fixed format, so a percent sign in it prints as it stands. The
  // flush matters when the output is a pipe or a file, where the text would otherwise wait in the
  // buffer.
  std::fprintf(f, "MRLService: %s\n", line.c_str());
  std::fflush(f);
}

#ifdef MRL_TEST_ENDPOINTS
// Tests ask for one OPC history download once the service has started
// ("MRL_TEST_OPC_HISTORY={device GUID} <start ms> <end ms>"), as the
// desktop's menu would; its outcome is a line of the output. The thread is
// joined before the devices go.
std::unique_ptr<TAnonymousThread> StartRequestedHistoryDownload() {
  const char* request = std::getenv("MRL_TEST_OPC_HISTORY");
  if (request == nullptr) return nullptr;
  std::istringstream in(request);
  std::string text;
  // Both times begin at 0, so a request that gives only the GUID reads as start 0 and end 0.
  int64_t start = 0, end = 0;
  in >> text >> start >> end;
  TGUID guid;
  // A text that is not a GUID and a device that is not a TDeviceOPC both end as null here, and so
  // share one message.
  auto* device = TryStringToGUID(text, guid) ? dynamic_cast<opc::TDeviceOPC*>(FindDevice(guid)) : nullptr;
  if (device == nullptr) {
    PrintLine(stdout, "OPC history download: no OPC device " + text);
    return nullptr;
  }
  // The captures are copies because the thread runs on after this function has returned. The
  // device is a raw pointer, which is why RunServiceProgram resets the thread ahead of
  // ServiceStop.
  auto thread = std::make_unique<TAnonymousThread>(
      [device, start, end](TAnonymousThread&) {
        std::string outcome;
        // A failed download gives its exception text as the outcome, so a line is printed for it
        // too.
        try {
          outcome = opc::HistorianDownloadMessage(device->DownloadHistorianData(start, end, nullptr));
        } catch (const std::exception& e) {
          outcome = e.what();
        }
        PrintLine(stdout, "OPC history download of " + device->Name() + ": " + outcome);
      },
      "OPCHistory");
  thread->Start();
  return thread;
}
#endif

}  // namespace

int RunServiceProgram(const std::vector<std::string>& args) {
  const TServiceCommandLine cl = ParseServiceCommandLine(args);
  // An unknown argument is only reported; the action that was parsed still runs.
  for (const auto& a : cl.Unrecognised) PrintLine(stderr, "unrecognised argument \"" + a + "\" ignored");
  switch (cl.Action) {
    case TServiceAction::RunService:
      break;
    case TServiceAction::InstallService:
    case TServiceAction::UninstallService:
    case TServiceAction::Install:
    case TServiceAction::Uninstall: {
      SetPortable(cl.Portable);
      TServiceInstallContext context = DefaultServiceInstallContext();
      if (cl.Action == TServiceAction::InstallService) return InstallService(cl.Silent, cl.Portable, context);
      if (cl.Action == TServiceAction::UninstallService) return UninstallService(cl.Silent, context);
      if (cl.Action == TServiceAction::Install) return PerformInstall(cl.Silent, cl.Portable, context);
      return PerformUninstall(cl.Silent, context);
    }
    case TServiceAction::RegisterServer:
    case TServiceAction::UnregisterServer:
    case TServiceAction::RegServer:
    case TServiceAction::UnregServer: {
      // The desktop's codes and texts; a message is a line on the error stream.
      using S = opc::TOPCRegistrationSwitch;
      // The last branch can only mean UnregServer, since the case labels let no other action in.
      const S which = cl.Action == TServiceAction::RegisterServer     ? S::RunasRegister
                      : cl.Action == TServiceAction::UnregisterServer ? S::RunasUnregister
                      : cl.Action == TServiceAction::RegServer        ? S::Register
                                                                      : S::Unregister;
      return opc::ProcessExitStatus(opc::RunOPCRegistrationSwitch(
          which, cl.Silent, cl.Portable, [](const std::string& aText) { PrintLine(stderr, aText); }));
    }
  }

  // The calling thread becomes the main thread first, because the service's start, loop and stop
  // all belong to it.
  SetMainThread();
  SetPortable(cl.Portable);
  DropRuntimeFolderNotice();
  // The order of these locals counts, as they are destroyed in reverse: stopSignals, whose
  // callback refers to service, goes before service, and service goes before rendering.
  TRenderingScope rendering;
  TTalvoMirelonService service;
  // SIGTERM (systemd's stop) and SIGINT (Ctrl-C) end the execute loop.
  TStopSignals stopSignals([&service] {
    // A signal that arrives during the start only sets the flag; ServiceExecute then finds it set,
    // runs the queued work once and returns.
    NotifyServiceManager("STOPPING=1");
    service.Terminate();
  });

  try {
    PrintLine(stdout, "configuration folder " + ConfigDirectory());
    service.ServiceStart();
    // Station() is null until ServiceStart has made the station, so the report can be read only
    // after it.
    for (const std::string& line : service.Station()->StartReport()) PrintLine(stdout, line);
  } catch (const std::exception& e) {
    // No READY=1: systemd marks the unit failed.
    EventLogError(std::string("the service could not start: ") + e.what());
    // ServiceStop is not called here: when ServiceStart throws, it has already stopped what it had
    // started.
    return 1;
  }
  NotifyServiceManager("READY=1");
#ifdef MRL_TEST_ENDPOINTS
  std::unique_ptr<TAnonymousThread> download = StartRequestedHistoryDownload();
#endif

  service.ServiceExecute();
#ifdef MRL_TEST_ENDPOINTS
  download.reset();
#endif

  try {
    // An exception here costs the "stopped" line and turns the exit code into 1.
    service.ServiceStop();
  } catch (const std::exception& e) {
    PrintLine(stderr, std::string("the service did not stop cleanly: ") + e.what());
    return 1;
  }
  PrintLine(stdout, "stopped");
  return 0;
}

}  // namespace mrl
