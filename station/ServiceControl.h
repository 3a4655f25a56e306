#pragma once
// The desktop's control of the program's service: its state as the panel
// shows it (asked of systemd at most about once a second), and the four
// commands (start, stop, install, uninstall) as tasks for a worker thread.
// Starting hands the instruments and ports over to the service: autostart
// devices stop polling and the TCP and web servers close first; stopping takes
// them back. Every wait has a 30 s deadline on the task's clock.
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace mrl {

inline constexpr std::chrono::milliseconds kServiceStateDeadline{30000};
inline constexpr std::chrono::milliseconds kServicePollSlice{100};

inline constexpr const char* kServiceStartFailedText = "Не удалось запустить службу Talvo Mirelon!";
inline constexpr const char* kServiceStopFailedText = "Не удалось остановить службу Talvo Mirelon!";

// A cancelled install or uninstall ends quietly.
class EServiceTaskCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TServiceView {
  bool Installed = false, Running = false, Stopped = false;
};

// What the tasks ask of the service manager; the defaults are systemd's.
struct TServiceManager {
  std::function<TServiceView()> State;
  // Queue the change; false or an exception when refused.
  std::function<bool()> Start, Stop;
};
TServiceManager SystemdServiceManager();

// The panel's view, refreshed when older than aMaxAge.
class TServiceStateCache {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  explicit TServiceStateCache(std::function<TServiceView()> aQuery, TClock aClock = nullptr,
                              std::chrono::milliseconds aMaxAge = std::chrono::milliseconds(1000));
  TServiceView Get();
  // The next Get asks again (after a command).
  void Invalidate();

 private:
  std::function<TServiceView()> FQuery;
  TClock FClock;
  std::chrono::milliseconds FMaxAge;
  std::mutex FLock;
  bool FValid = false;
  std::chrono::steady_clock::time_point FAt{};
  TServiceView FView;
};

// A running child: polled in slices, abandoned (still reaped) on cancel.
struct TElevatedRun {
  // Starts argv; false when it could not be started (errno kept in Error).
  std::function<bool(const std::vector<std::string>&, std::string& aError)> Spawn;
  // After a successful Spawn: true once the child has ended, with its code
  // (-1 when it cannot be read).
  std::function<bool(int& aExitCode)> Poll;
  // Forget the child (the program goes on by itself).
  std::function<void()> Abandon;
};
TElevatedRun ProcessElevatedRun();

struct TServiceTaskContext {
  TServiceManager Manager;
  // The hand-over, in this order around a start and after a stop.
  std::function<void()> StopAutostartDevices, DeactivateServers, StartDevices, ActivateServers;
  std::function<void(const std::string&)> Progress;
  std::function<bool()> Cancelled;
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(std::chrono::milliseconds)> Sleep;
  // Install and uninstall.
  std::string ServiceExecutable;  // MRLService beside the desktop program
  bool Portable = false;
  TElevatedRun Elevated;
};
// The context over systemd, the steady clock, real sleeps and pkexec.
TServiceTaskContext DefaultServiceTaskContext();
// The service executable beside the running desktop program.
std::string ServiceExecutableBeside(const std::string& aDesktopExecutable);

// Each throws std::runtime_error with the message the user sees.
void RunServiceStartTask(TServiceTaskContext& aContext);
void RunServiceStopTask(TServiceTaskContext& aContext);
// Throws EServiceTaskCancelled when the user cancelled while waiting, and the
// failure message when the child has not ended by the 30 s deadline.
void RunServiceInstallTask(TServiceTaskContext& aContext, bool aInstall);
// pkexec's argument vector of an install or uninstall.
std::vector<std::string> ServiceInstallArgv(const std::string& aExecutable, bool aInstall, bool aPortable);

// The submenu's enabled items.
struct TServiceMenuState {
  bool Start = false, Stop = false, Install = false, Uninstall = false;
};
TServiceMenuState ServiceMenuState(const TServiceView& aView);

// The panel: visible, the label's text, the buttons' enabled state.
struct TServicePanelState {
  bool Visible = false;
  std::string Label;
  bool StartEnabled = false, StopEnabled = false;
};
TServicePanelState ServicePanelState(const TServiceView& aView);

}  // namespace mrl
