#include "service/ServiceInstall.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/Files.h"

namespace mrl {

extern const unsigned char MRLUdevRuleResource[];
extern const std::size_t MRLUdevRuleResourceSize;

namespace {

using namespace std::chrono_literals;

// systemctl stop waits for the unit to stop, which TimeoutStopSec bounds.
constexpr std::chrono::milliseconds kStopTimeout = 45s;
constexpr std::chrono::milliseconds kToolTimeout = 30s;
// The user answers pkexec's password dialogue within this time.
constexpr std::chrono::milliseconds kElevationTimeout = 10min;
// pkexec's exit codes when the authorisation was refused or dismissed.
constexpr int kPkexecNotAuthorised = 127;
constexpr int kPkexecDismissed = 126;

struct TInstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An argument of ExecStart= as systemd reads it: quoted when it holds
// blanks or quotes, "%" doubled since systemd expands specifiers.
std::string SystemdArgument(const std::string& aText) {
  std::string escaped;
  bool quote = aText.empty();
  for (char c : aText) {
    if (c == '%') {
      escaped += "%%";
      continue;
    }
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == ';') quote = true;
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

void Say(const TServiceInstallContext& aContext, bool aSilent, const std::string& aText) {
  if (!aSilent && aContext.Message) aContext.Message(aText);
}

void RunChecked(TServiceInstallContext& aContext, const std::vector<std::string>& aArgv,
                std::chrono::milliseconds aTimeout) {
  const TProcessResult r = aContext.Run(aArgv, aTimeout);
  std::string what = aArgv.front();
  if (aArgv.size() > 1) what += " " + aArgv[1];
  if (!r.started) throw TInstallError("\"" + what + "\" could not be started");
  if (r.timedOut) throw TInstallError("\"" + what + "\" did not finish in time");
  if (r.exitCode != 0) {
    std::string output = r.output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    throw TInstallError("\"" + what + "\" failed (exit code " + std::to_string(r.exitCode) + ")" +
                        (output.empty() ? "" : ": " + output));
  }
}

std::vector<std::string> ElevatedArgv(const TServiceInstallContext& aContext, const char* aSwitch, bool aSilent,
                                      bool aPortable) {
  std::vector<std::string> argv = {"pkexec", aContext.Executable, aSwitch};
  if (aSilent) argv.push_back("/silent");
  if (aPortable) argv.push_back("/portable");
  return argv;
}

int Elevate(TServiceInstallContext& aContext, const char* aSwitch, bool aSilent, bool aPortable) {
  const TProcessResult r = aContext.Run(ElevatedArgv(aContext, aSwitch, aSilent, aPortable), kElevationTimeout);
  if (r.started && !r.timedOut && r.exitCode == 0) return 0;
  std::string reason;
  if (!r.started)
    reason = "pkexec could not be started";
  else if (r.timedOut)
    reason = "the elevation was not answered in time";
  else if (r.exitCode == kPkexecNotAuthorised || r.exitCode == kPkexecDismissed)
    reason = "the elevation was refused";
  else
    reason = "the elevated run failed (exit code " + std::to_string(r.exitCode) + ")";
  Say(aContext, aSilent, reason);
  return 1;
}

void RemoveFile(const std::string& aPath) {
  std::error_code ec;
  std::filesystem::remove(aPath, ec);
  if (ec) throw TInstallError("\"" + aPath + "\" could not be removed: " + ec.message());
}

}  // namespace

TServiceInstallContext DefaultServiceInstallContext() {
  TServiceInstallContext c;
  c.Executable = ExecutablePath();
  c.IsRoot = ::geteuid() == 0;
  c.UserExists = [](const std::string& aName) { return ::getpwnam(aName.c_str()) != nullptr; };
  c.HasProgram = [](const std::string& aName) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"})
      if (::access((std::string(dir) + aName).c_str(), X_OK) == 0) return true;
    return false;
  };
  c.Message = [](const std::string& aText) {
    std::fprintf(stderr, "MRLService: %s\n", aText.c_str());
    std::fflush(stderr);
  };
  return c;
}

std::string ServiceUnitText(const std::string& aExecutable, bool aPortable) {
  std::string exec = SystemdArgument(aExecutable);
  if (aPortable) exec += " -portable";
  return "[Unit]\n"
         "Description=Служба Talvo Mirelon\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + exec + "\n"
         "User=" + kServiceUser + "\n"
         "Group=" + kServiceUser + "\n"
         "SupplementaryGroups=dialout\n"
         "StateDirectory=talvomirelon\n"
         "Restart=on-failure\n"
         "TimeoutStopSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceUdevRuleText() {
  return std::string(reinterpret_cast<const char*>(MRLUdevRuleResource), MRLUdevRuleResourceSize);
}

int InstallService(bool aSilent, bool aPortable, TServiceInstallContext& aContext) {
  if (!aContext.IsRoot) return Elevate(aContext, "/install", aSilent, aPortable);
  return PerformInstall(aSilent, aPortable, aContext);
}

int UninstallService(bool aSilent, TServiceInstallContext& aContext) {
  if (!aContext.IsRoot) return Elevate(aContext, "/uninstall", aSilent, false);
  return PerformUninstall(aSilent, aContext);
}

int PerformInstall(bool aSilent, bool aPortable, TServiceInstallContext& aContext) {
  try {
    if (!aContext.IsRoot) throw TInstallError("installing the service needs root rights");
    if (!aContext.UserExists || !aContext.UserExists(kServiceUser))
      RunChecked(aContext,
                 {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/var/lib/talvomirelon",
                  "--shell", "/usr/sbin/nologin", kServiceUser},
                 kToolTimeout);
    AtomicWriteFile(aContext.UnitFile, ServiceUnitText(aContext.Executable, aPortable));
    AtomicWriteFile(aContext.UdevRuleFile, ServiceUdevRuleText());
    if (aContext.HasProgram && aContext.HasProgram("udevadm")) {
      RunChecked(aContext, {"udevadm", "control", "--reload-rules"}, kToolTimeout);
      RunChecked(aContext, {"udevadm", "trigger", "--subsystem-match=hidraw"}, kToolTimeout);
    }
    RunChecked(aContext, {"systemctl", "daemon-reload"}, kToolTimeout);
    RunChecked(aContext, {"systemctl", "enable", std::string(kServiceName) + ".service"}, kToolTimeout);
  } catch (const std::exception& e) {
    Say(aContext, aSilent, std::string("the service could not be installed: ") + e.what());
    return 1;
  }
  Say(aContext, aSilent, std::string("the service ") + kServiceName + " was installed");
  return 0;
}

int PerformUninstall(bool aSilent, TServiceInstallContext& aContext) {
  const std::string unit = std::string(kServiceName) + ".service";
  try {
    if (!aContext.IsRoot) throw TInstallError("removing the service needs root rights");
    // The service stops (systemctl waits for it, bounded by the unit's stop
    // time-out) before its unit goes away.
    RunChecked(aContext, {"systemctl", "stop", unit}, kStopTimeout);
    RunChecked(aContext, {"systemctl", "disable", unit}, kToolTimeout);
    RemoveFile(aContext.UnitFile);
    RemoveFile(aContext.UdevRuleFile);
    RunChecked(aContext, {"systemctl", "daemon-reload"}, kToolTimeout);
    if (aContext.HasProgram && aContext.HasProgram("udevadm"))
      RunChecked(aContext, {"udevadm", "control", "--reload-rules"}, kToolTimeout);
  } catch (const std::exception& e) {
    Say(aContext, aSilent, std::string("the service could not be removed: ") + e.what());
    return 1;
  }
  Say(aContext, aSilent, std::string("the service ") + kServiceName + " was removed");
  return 0;
}

}  // namespace mrl
