#pragma once
// The state of the program's service (a systemd unit), and starting or
// stopping it. The helpers keep no state, so any thread may call them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Process.h"

namespace mrl {

inline constexpr const char* ProgramServiceName = "TalvoMirelonService";

// Service states as the service controller numbers them; 0 is "unknown".
inline constexpr uint32_t ServiceStateUnknown = 0;
inline constexpr uint32_t ServiceStateStopped = 1;
inline constexpr uint32_t ServiceStateStartPending = 2;
inline constexpr uint32_t ServiceStateStopPending = 3;
inline constexpr uint32_t ServiceStateRunning = 4;

// False when the service is missing, systemd is not running or cannot be asked.
bool ServiceExists(const std::string& name);
// The current state, or 0 on any failure.
uint32_t GetServiceState(const std::string& name);

bool IsServiceInstalled();
bool IsServiceRunning();  // installed and running
bool IsServiceStopped();  // installed and stopped

// Asks systemd to start or stop the program's service and returns true once
// the request is queued; the state changes later. Throws std::runtime_error
// with the reason when systemctl cannot be run or refuses.
bool StartProgramService();
bool StopProgramService();

// What "systemctl show" tells about a unit.
struct TSystemdUnitState {
  std::string LoadState, ActiveState, SubState;
};
// Reads the "Key=Value" lines of "systemctl show"; other lines are ignored.
TSystemdUnitState ParseSystemctlShow(std::string_view output);
// The service-controller state of a unit (0 for a unit that is not found).
uint32_t ServiceStateOfUnit(const TSystemdUnitState& unit);

// Runs systemctl; tests replace it to play systemd. The default answers
// "not started" at once when the machine was not booted with systemd.
using TServiceCommandRunner = std::function<TProcessResult(const std::vector<std::string>& argv)>;
void SetServiceCommandRunner(TServiceCommandRunner runner);  // empty restores the default

}  // namespace mrl
