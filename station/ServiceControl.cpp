/*
 * Runs the four service commands as blocking tasks and turns the service's state into what the
 * menu and panel show. A task reaches the outside through the functions in its
 * TServiceTaskContext: the service manager, the clock, the sleep, the child process and the
 * hand-over callbacks. Start and stop queue a change and then poll the state until it is reached,
 * cancelled or past the deadline; install and uninstall poll a pkexec child in the same way.
 * Failures leave a task as exceptions carrying the text for the user, in the current language.
 */
#include "station/ServiceControl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "core/Config.h"
#include "core/LanguageManager.h"
#include "core/ServiceState.h"
#include "platform/Files.h"

extern char** environ;

namespace mrl {

MRL_RESOURCESTRING(rsServiceStateChanging, "Состояние службы Talvo Mirelon изменяется...");
MRL_RESOURCESTRING(rsServiceRunning,
                   "Служба Talvo Mirelon запущена. Некоторые возможности программы могут быть ограничены: не "
                   "рекомендуется запускать опрос приборов в реальном времени, если эти приборы уже опрашиваются "
                   "службой. Вы можете без ограничений загружать и просматривать статистику, а также производить "
                   "настройку приборов и изменение конфигурации программы. Для применения изменений в конфигурации "
                   "необходимо перезапустить службу.");
MRL_RESOURCESTRING(rsServiceStopped, "Служба Talvo Mirelon остановлена. Вы можете работать с программой в обычном режиме.");
MRL_RESOURCESTRING(rsStoppingAutostartDevices, "Остановка автозапускаемых приборов...");
MRL_RESOURCESTRING(rsClosingPorts, "Закрытие сетевых портов...");
MRL_RESOURCESTRING(rsStartingService, "Запуск службы...");
MRL_RESOURCESTRING(rsStartingServiceSeconds, "Запуск службы (%d)...");
MRL_RESOURCESTRING(rsServiceStartFailed, "Не удалось запустить службу Talvo Mirelon!");
MRL_RESOURCESTRING(rsStoppingService, "Остановка службы...");
MRL_RESOURCESTRING(rsStoppingServiceSeconds, "Остановка службы (%d)...");
MRL_RESOURCESTRING(rsServiceStopFailed, "Не удалось остановить службу Talvo Mirelon!");
MRL_RESOURCESTRING(rsStartingAutostartDevices, "Запуск автозапускаемых приборов...");
MRL_RESOURCESTRING(rsOpeningPorts, "Открытие сетевых портов...");
MRL_RESOURCESTRING(rsServiceExecutableMissing, "Исполняемый файл службы MRLService.exe не найден в папке с программой!");
MRL_RESOURCESTRING(rsInstallProcessFailed, "Не удалось создать процесс установки службы!");
MRL_RESOURCESTRING(rsUninstallProcessFailed, "Не удалось создать процесс удаления службы!");
MRL_RESOURCESTRING(rsInstallFailed, "Ошибка установки службы!");
MRL_RESOURCESTRING(rsUninstallFailed, "Ошибка удаления службы!");

// English texts, tied to the strings above by address. The two with seconds must keep their %d,
// because WithSeconds looks for it in whichever language is loaded.
static const TEnglishTwins serviceTwins{
    {&rsServiceStateChanging, "The Talvo Mirelon service state is changing..."},
    {&rsServiceRunning,
     "The Talvo Mirelon service has started. Some program features may be limited: it is not recommended to run "
     "real-time instrument polling if these instruments are already being polled by the service. You can download "
     "and view statistics without restrictions, as well as configure instruments and change the program "
     "configuration. To apply configuration changes, you must restart the service."},
    {&rsServiceStopped, "The Talvo Mirelon service has stopped. You can use the program normally."},
    {&rsStoppingAutostartDevices, "Stopping auto-start devices..."},
    {&rsClosingPorts, "Closing network ports..."},
    {&rsStartingService, "Starting service..."},
    {&rsStartingServiceSeconds, "Starting service (%d)..."},
    {&rsServiceStartFailed, "Could not start Talvo Mirelon service!"},
    {&rsStoppingService, "Stopping service..."},
    {&rsStoppingServiceSeconds, "Stopping the service (%d)..."},
    {&rsServiceStopFailed, "Could not stop Talvo Mirelon service!"},
    {&rsStartingAutostartDevices, "Starting auto-start devices..."},
    {&rsOpeningPorts, "Opening network ports..."},
    {&rsServiceExecutableMissing, "The executable file MRLService.exe was not found in the program folder!"},
    {&rsInstallProcessFailed, "Failed to create service installation process!"},
    {&rsUninstallProcessFailed, "Failed to create service uninstall process!"},
    {&rsInstallFailed, "Service installation error!"},
    {&rsUninstallFailed, "Uninstall service error!"},
};

namespace {

// Replaces only the first %d and returns a text without one unchanged. With 12 seconds, "Starting
// service (%d)..." becomes "Starting service (12)...".
std::string WithSeconds(const TResourceString& aText, long long aSeconds) {
  std::string format = LoadResString(aText);
  std::size_t at = format.find("%d");
  if (at != std::string::npos) format.replace(at, 2, std::to_string(aSeconds));
  return format;
}

void Say(TServiceTaskContext& aContext, const TResourceString& aText) {
  if (aContext.Progress) aContext.Progress(LoadResString(aText));
}

// Waits in slices until aDone, the deadline or Cancel; true when aDone.
bool WaitForState(TServiceTaskContext& aContext, const std::function<bool()>& aDone, const TResourceString& aText) {
  // The state is asked before the cancel and the deadline are looked at, so it is queried at least
  // once, and a state reached during the last sleep still counts as success.
  const auto deadline = aContext.Now() + kServiceStateDeadline;
  while (true) {
    bool done = aDone();
    // The cast drops the fraction, so 29.9 s left shows as 29. A query that ran past the deadline
    // gives a negative rest, shown as 0.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - aContext.Now()).count();
    if (aContext.Progress) aContext.Progress(WithSeconds(aText, left < 0 ? 0 : left));
    if (done) return true;
    if (aContext.Cancelled && aContext.Cancelled()) return false;
    if (aContext.Now() >= deadline) return false;
    aContext.Sleep(kServicePollSlice);
  }
}

}  // namespace

TServiceManager SystemdServiceManager() {
  TServiceManager m;
  // A service between states, such as one still starting, is Installed but neither Running nor
  // Stopped. The waits, the menu and the panel all rely on both flags being false then.
  m.State = [] {
    TServiceView v;
    uint32_t state = GetServiceState(ProgramServiceName);
    v.Installed = state != ServiceStateUnknown;
    v.Running = state == ServiceStateRunning;
    v.Stopped = state == ServiceStateStopped;
    return v;
  };
  m.Start = [] { return StartProgramService(); };
  m.Stop = [] { return StopProgramService(); };
  return m;
}

TServiceStateCache::TServiceStateCache(std::function<TServiceView()> aQuery, TClock aClock,
                                       std::chrono::milliseconds aMaxAge)
    : FQuery(std::move(aQuery)), FClock(aClock ? std::move(aClock) : [] { return std::chrono::steady_clock::now(); }),
      FMaxAge(aMaxAge) {}

// The query runs under the lock, so callers arriving together wait and share one answer. Age
// counts from before the query: with the default 1000 ms, an answer taken at 0 is served at 999
// and asked for anew at 1000. If the query throws, the time and the flag stay as they were and the
// next call asks again.
TServiceView TServiceStateCache::Get() {
  std::lock_guard<std::mutex> lock(FLock);
  auto now = FClock();
  if (!FValid || now - FAt >= FMaxAge) {
    FView = FQuery();
    FAt = now;
    FValid = true;
  }
  return FView;
}

// Waits for a query in progress, then marks its answer stale too, as it may predate the command.
void TServiceStateCache::Invalidate() {
  std::lock_guard<std::mutex> lock(FLock);
  FValid = false;
}

TElevatedRun ProcessElevatedRun() {
  struct TChild {
    pid_t Pid = -1;
  };
  // The three functions share this one pid, and so do copies of the returned object. It tracks a
  // single child at a time; -1 means there is none.
  auto child = std::make_shared<TChild>();
  TElevatedRun run;
  run.Spawn = [child](const std::vector<std::string>& aArgv, std::string& aError) {
    std::vector<char*> argv;
    // The pointers borrow the strings of aArgv, which outlive the spawn call. The closing null is
    // what ends the list for posix_spawnp.
    for (const auto& a : aArgv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads an empty standard input instead of sharing the desktop's.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is what gets translated, not errno.
    if (rc != 0) {
      aError = std::strerror(rc);
      return false;
    }
    child->Pid = pid;
    return true;
  };
  run.Poll = [child](int& aExitCode) {
    int status = 0;
    pid_t r = ::waitpid(child->Pid, &status, WNOHANG);
    // Zero means the child is still running. A child killed by a signal, or a failed waitpid,
    // counts as ended with code -1, which the install task treats as a failure.
    if (r == 0) return false;
    aExitCode = r == child->Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    child->Pid = -1;
    return true;
  };
  run.Abandon = [child] {
    if (child->Pid <= 0) return;
    // The child goes on; someone still has to reap it.
    pid_t pid = child->Pid;
    child->Pid = -1;
    // The thread holds its own copy of the pid, so it needs nothing from this object, and it
    // blocks until the child ends. A wait interrupted by a signal is repeated.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  };
  return run;
}

std::string ServiceExecutableBeside(const std::string& aDesktopExecutable) {
  return ExtractFilePath(aDesktopExecutable) + "MRLService";
}

// The hand-over callbacks, Progress and Cancelled stay empty here for the caller to fill in. The
// tasks test each of them before calling, so an empty one is skipped.
TServiceTaskContext DefaultServiceTaskContext() {
  TServiceTaskContext c;
  c.Manager = SystemdServiceManager();
  c.Now = [] { return std::chrono::steady_clock::now(); };
  c.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  c.ServiceExecutable = ServiceExecutableBeside(ExecutablePath());
  c.Portable = IsPortable();
  c.Elevated = ProcessElevatedRun();
  return c;
}

// Devices and servers let go before the service is asked to start, because the service opens the
// same instruments and ports.
void RunServiceStartTask(TServiceTaskContext& aContext) {
  Say(aContext, rsStoppingAutostartDevices);
  if (aContext.StopAutostartDevices) aContext.StopAutostartDevices();
  Say(aContext, rsClosingPorts);
  if (aContext.DeactivateServers) aContext.DeactivateServers();
  Say(aContext, rsStartingService);
  if (!aContext.Manager.Start()) throw std::runtime_error(LoadResString(rsServiceStartFailed));
  bool running = WaitForState(aContext, [&] { return aContext.Manager.State().Running; }, rsStartingServiceSeconds);
  // The devices and servers stay stopped after a failed start.
  if (!running || (aContext.Cancelled && aContext.Cancelled())) throw std::runtime_error(LoadResString(rsServiceStartFailed));
}

// Mirrors the start: devices and servers come back only once the service is seen stopped. A
// refused, late or cancelled stop throws first and leaves them off.
void RunServiceStopTask(TServiceTaskContext& aContext) {
  Say(aContext, rsStoppingService);
  if (!aContext.Manager.Stop()) throw std::runtime_error(LoadResString(rsServiceStopFailed));
  // Waits for Stopped rather than for not Running, since a service still shutting down is neither
  // and may hold its ports.
  bool stopped = WaitForState(aContext, [&] { return aContext.Manager.State().Stopped; }, rsStoppingServiceSeconds);
  if (!stopped || (aContext.Cancelled && aContext.Cancelled())) throw std::runtime_error(LoadResString(rsServiceStopFailed));
  Say(aContext, rsStartingAutostartDevices);
  if (aContext.StartDevices) aContext.StartDevices();
  Say(aContext, rsOpeningPorts);
  if (aContext.ActivateServers) aContext.ActivateServers();
}

// A portable install gives pkexec, the executable, /install, /silent, /portable. An uninstall
// never carries /portable.
std::vector<std::string> ServiceInstallArgv(const std::string& aExecutable, bool aInstall, bool aPortable) {
  std::vector<std::string> argv = {"pkexec", aExecutable, aInstall ? "/install" : "/uninstall", "/silent"};
  if (aInstall && aPortable) argv.push_back("/portable");
  return argv;
}

void RunServiceInstallTask(TServiceTaskContext& aContext, bool aInstall) {
  if (aContext.ServiceExecutable.empty() || !FileExists(aContext.ServiceExecutable) ||
      ::access(aContext.ServiceExecutable.c_str(), X_OK) != 0)
    throw std::runtime_error(LoadResString(rsServiceExecutableMissing));
  std::string error;
  // Spawn covers only the launch of pkexec. A prompt the user refuses shows up later, as a nonzero
  // exit code.
  if (!aContext.Elevated.Spawn(ServiceInstallArgv(aContext.ServiceExecutable, aInstall, aContext.Portable), error))
    throw std::runtime_error(error.empty() ? LoadResString(aInstall ? rsInstallProcessFailed : rsUninstallProcessFailed)
                                           : error);
  // The child (the elevation prompt, then the service's own switch) gets the
  // same deadline as a state change; past it, it goes on by itself and the
  // panel shows whatever it reached.
  const auto deadline = aContext.Now() + kServiceStateDeadline;
  int exitCode = -1;
  // Poll comes first in each round, so a child that has already ended is judged by its exit code
  // even if the user cancelled or the deadline passed meanwhile.
  while (!aContext.Elevated.Poll(exitCode)) {
    if (aContext.Cancelled && aContext.Cancelled()) {
      // Abandon must come before the throw: it hands the child to a thread that reaps it, and
      // without it an ended child would stay a zombie.
      aContext.Elevated.Abandon();
      throw EServiceTaskCancelled("cancelled");
    }
    if (aContext.Now() >= deadline) {
      aContext.Elevated.Abandon();
      throw std::runtime_error(LoadResString(aInstall ? rsInstallFailed : rsUninstallFailed));
    }
    aContext.Sleep(kServicePollSlice);
  }
  if (exitCode != 0) throw std::runtime_error(LoadResString(aInstall ? rsInstallFailed : rsUninstallFailed));
}

// While an installed service is changing state all four items are off. Uninstall needs a stopped
// service, just as Start does.
TServiceMenuState ServiceMenuState(const TServiceView& aView) {
  TServiceMenuState s;
  s.Start = aView.Installed && aView.Stopped;
  s.Stop = aView.Installed && aView.Running;
  s.Install = !aView.Installed;
  s.Uninstall = aView.Installed && aView.Stopped;
  return s;
}

TServicePanelState ServicePanelState(const TServiceView& aView) {
  TServicePanelState s;
  s.Visible = aView.Installed;
  if (!aView.Installed) return s;
  // This label stands, with both buttons disabled, unless one of the settled states below replaces
  // it.
  s.Label = LoadResString(rsServiceStateChanging);
  if (aView.Running) {
    s.StopEnabled = true;
    s.Label = LoadResString(rsServiceRunning);
  } else if (aView.Stopped) {
    s.StartEnabled = true;
    s.Label = LoadResString(rsServiceStopped);
  }
  return s;
}

}  // namespace mrl
