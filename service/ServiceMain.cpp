#include "service/ServiceMain.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/Config.h"
#include "platform/MainThread.h"
#include "service/ServiceCommandLine.h"
#include "service/ServiceInstall.h"
#include "service/ServiceModule.h"
#include "service/ServiceSystemd.h"

namespace mrl {

namespace {

// SIGTERM (systemd's stop) and SIGINT (Ctrl-C) are taken by sigwait on a
// thread of their own, so the stop runs as ordinary code, not in a handler.
class TStopSignals {
 public:
  explicit TStopSignals(TTalvoMirelonService& service) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    // Blocked before any other thread exists, so every thread inherits it and
    // only the waiting thread ever takes these signals.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this, &service] {
      int sig = 0;
      while (sigwait(&set_, &sig) != 0) {
      }
      received_.store(true);
      if (closing_.load()) return;
      NotifyServiceManager("STOPPING=1");
      service.Terminate();
    });
  }
  ~TStopSignals() {
    // Ends the waiting thread when the program stops for another reason. The
    // signals stay blocked: the process is about to end, and a second Ctrl-C
    // must not kill it during the last steps.
    closing_.store(true);
    if (!received_.load()) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  sigset_t set_{};
  std::atomic<bool> received_{false};
  // Set when the program ends for another reason: the wake-up is no stop.
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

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
  TTalvoMirelonService service;
  TStopSignals signals(service);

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
