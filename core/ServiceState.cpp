/*
 * Asks systemd about service units by running systemctl, and queues start and stop jobs for the
 * program's own service. A state question goes through QueryUnit, which checks the name, runs
 * "systemctl show" and has the text parsed; ServiceStateOfUnit then maps the result to a
 * service-controller number. Queries turn failures into false or 0, while start and stop throw
 * with a reason. Both paths launch through RunSystemctl, whose replaceable runner, guarded by
 * gRunnerLock, is the one piece of shared mutable state.
 */
#include "core/ServiceState.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace mrl {

namespace {

using namespace std::chrono_literals;

// Queries must not hold up the main form's idle handler or a server's start.
constexpr auto kQueryTimeout = 3s;
// Start and stop only queue a job, but may wait for an authentication agent.
constexpr auto kControlTimeout = 30s;

bool BootedWithSystemd() {
  struct stat st {};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

TProcessResult DefaultRunner(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // The reason goes into output because ControlProgramService uses that text as its exception
  // message when nothing was started.
  if (!BootedWithSystemd()) {
    TProcessResult r;
    r.output = "systemd is not running on this computer";
    return r;
  }
  return RunProcess(argv, timeout);
}

std::mutex gRunnerLock;
TServiceCommandRunner gRunner;

// Copies the runner under the lock and calls the copy after releasing it, so a slow command does
// not block SetServiceCommandRunner and a runner may replace itself without deadlock. The timeout
// reaches the default runner alone.
TProcessResult RunSystemctl(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TServiceCommandRunner runner;
  {
    std::lock_guard<std::mutex> lock(gRunnerLock);
    runner = gRunner;
  }
  return runner ? runner(argv) : DefaultRunner(argv, timeout);
}

// Unit names reach systemctl as one argument; refusing anything else keeps a
// name from being taken as an option or a pattern.
bool IsUnitName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '@' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool QueryUnit(const std::string& name, TSystemdUnitState& unit) {
  // The suffix is added after this check, so callers pass the bare name: "foo" asks about
  // foo.service. On false, unit is left untouched.
  if (!IsUnitName(name)) return false;
  const TProcessResult r = RunSystemctl(
      {"systemctl", "show", name + ".service", "--property=LoadState,ActiveState,SubState"},
      kQueryTimeout);
  if (!r.started || r.timedOut || r.exitCode != 0) return false;
  unit = ParseSystemctlShow(r.output);
  return true;
}

bool ControlProgramService(const char* verb) {
  const TProcessResult r = RunSystemctl(
      {"systemctl", "--no-block", verb, std::string(ProgramServiceName) + ".service"},
      kControlTimeout);
  // The tests go from the earliest failure to the latest, since an exit code means something only
  // for a command that started and finished. Line ends are trimmed from the message: "denied\r\n"
  // becomes "denied".
  std::string reason;
  if (!r.started)
    reason = r.output.empty() ? "systemctl could not be run" : r.output;
  else if (r.timedOut)
    reason = "systemctl did not answer in time";
  else if (r.exitCode != 0)
    reason = r.output.empty() ? "systemctl ended with code " + std::to_string(r.exitCode) : r.output;
  else
    return true;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  throw std::runtime_error(reason);
}

}  // namespace

TSystemdUnitState ParseSystemctlShow(std::string_view output) {
  TSystemdUnitState unit;
  while (!output.empty()) {
    const auto eol = output.find('\n');
    // Without a newline eol is npos and substr takes the whole rest, so an unterminated last line
    // still counts.
    std::string_view line = output.substr(0, eol);
    output = eol == std::string_view::npos ? std::string_view{} : output.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    // The split is at the first '=', so later ones stay in the value.
    const std::string value(line.substr(eq + 1));
    if (key == "LoadState")
      unit.LoadState = value;
    else if (key == "ActiveState")
      unit.ActiveState = value;
    else if (key == "SubState")
      unit.SubState = value;
  }
  return unit;
}

uint32_t ServiceStateOfUnit(const TSystemdUnitState& unit) {
  // "systemctl show" can succeed for a unit that does not exist, so LoadState must be tested
  // before ActiveState.
  if (unit.LoadState.empty() || unit.LoadState == "not-found") return ServiceStateUnknown;
  const std::string& a = unit.ActiveState;
  if (a == "active" || a == "reloading") return ServiceStateRunning;
  if (a == "inactive" || a == "failed") return ServiceStateStopped;
  if (a == "activating") return ServiceStateStartPending;
  if (a == "deactivating") return ServiceStateStopPending;
  return ServiceStateUnknown;
}

bool ServiceExists(const std::string& name) {
  TSystemdUnitState unit;
  return QueryUnit(name, unit) && !unit.LoadState.empty() && unit.LoadState != "not-found";
}

uint32_t GetServiceState(const std::string& name) {
  TSystemdUnitState unit;
  return QueryUnit(name, unit) ? ServiceStateOfUnit(unit) : ServiceStateUnknown;
}

bool IsServiceInstalled() { return ServiceExists(ProgramServiceName); }

// One query answers both questions, so the answer cannot change in between.
bool IsServiceRunning() { return GetServiceState(ProgramServiceName) == ServiceStateRunning; }
// Not the opposite of IsServiceRunning: both are false while the service is starting, stopping or
// unknown.
bool IsServiceStopped() { return GetServiceState(ProgramServiceName) == ServiceStateStopped; }

bool StartProgramService() { return ControlProgramService("start"); }
bool StopProgramService() { return ControlProgramService("stop"); }

void SetServiceCommandRunner(TServiceCommandRunner runner) {
  std::lock_guard<std::mutex> lock(gRunnerLock);
  gRunner = std::move(runner);
}

}  // namespace mrl
