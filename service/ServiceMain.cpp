#include "service/ServiceMain.h"

#include <cstdio>
#include <exception>

#include "configui/windows/DevicesTreeNodeLookup.h"
#include "core/Config.h"
#include "platform/MainThread.h"
#include "platform/StopSignals.h"
#include "render/RenderSetup.h"
#include "service/ServiceCommandLine.h"
#include "service/ServiceInstall.h"
#include "service/ServiceModule.h"
#include "service/ServiceSystemd.h"
#include "windows/WindowServices.h"

namespace mrl {

namespace {

void PrintLine(std::FILE* f, const std::string& line) {
  std::fprintf(f, "MRLService: %s\n", line.c_str());
  std::fflush(f);
}

}  // namespace

int RunServiceProgram(const std::vector<std::string>& args) {
  const TServiceCommandLine cl = ParseServiceCommandLine(args);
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
    default:
      PrintLine(stderr, "the switch \"" + std::string(ServiceActionSwitch(cl.Action)) + "\" is not built yet");
      return 2;
  }

  SetMainThread();
  SetPortable(cl.Portable);
  TRenderingScope rendering;
  // No pickers without a desktop; the screens' hints still find their
  // objects in the devices trees.
  TWindowServices windowServices;
  windowServices.FindDevicesTreeNode = [](IGUIDAble* aObject) { return configui::LookUpDevicesTreeNode(aObject); };
  SetWindowServices(std::move(windowServices));
  TTalvoMirelonService service;
  // SIGTERM (systemd's stop) and SIGINT (Ctrl-C) end the execute loop.
  TStopSignals signals([&service] {
    NotifyServiceManager("STOPPING=1");
    service.Terminate();
  });

  try {
    PrintLine(stdout, "configuration folder " + ConfigDirectory());
    service.ServiceStart();
  } catch (const std::exception& e) {
    // No READY=1: systemd marks the unit failed.
    EventLogError(std::string("the service could not start: ") + e.what());
    return 1;
  }
  NotifyServiceManager("READY=1");

  service.ServiceExecute();

  try {
    service.ServiceStop();
  } catch (const std::exception& e) {
    PrintLine(stderr, std::string("the service did not stop cleanly: ") + e.what());
    return 1;
  }
  PrintLine(stdout, "stopped");
  return 0;
}

}  // namespace mrl
