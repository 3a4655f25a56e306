#pragma once
// Installation of MRLService as the systemd service "TalvoMirelonService":
// the unit file, a dedicated user, the udev rule that gives that user the
// maker's USB instruments, and systemctl runs. A user-level run elevates a
// copy of the program through pkexec; every program runs from an argument
// vector, never a shell. A portable service keeps its configuration in the
// folder "talvomirelon" next to the executable: the install gives the service
// group write access to it (set-group-ID folders, group-writable files) and
// tries it as the service user, or refuses. A failed install undoes what it
// had done.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace mrl {

inline constexpr const char* kServiceName = "TalvoMirelonService";
inline constexpr const char* kServiceUser = "talvomirelon";

struct TServiceAccount {
  uid_t Uid = 0;
  gid_t Gid = 0;
};

struct TServiceInstallContext {
  std::string Executable;  // absolute path of MRLService
  std::string UnitFile = "/etc/systemd/system/TalvoMirelonService.service";
  std::string UdevRuleFile = "/etc/udev/rules.d/60-talvomirelon-hidraw.rules";
  bool IsRoot = false;
  // Runs a program; tests record the argument vectors instead.
  std::function<TProcessResult(const std::vector<std::string>&, std::chrono::milliseconds)> Run = RunProcess;
  // Whether the dedicated user exists already.
  std::function<bool(const std::string&)> UserExists;
  // Whether a program can be found (udevadm is optional).
  std::function<bool(const std::string&)> HasProgram;
  // The dedicated user's ids (none when there is no such user).
  std::function<std::optional<TServiceAccount>(const std::string&)> LookupAccount;
  // Whether the account can run the executable and create files in the
  // folder, tried as that account; aWhy says what it met otherwise.
  std::function<bool(const TServiceAccount&, const std::string& aExecutable, const std::string& aFolder,
                     std::string& aWhy)>
      CheckAccess;
  // Messages for the user (not called with silent).
  std::function<void(const std::string&)> Message;
};

// The context of this process: /proc/self/exe, the real user, RunProcess.
TServiceInstallContext DefaultServiceInstallContext();

// The portable configuration folder of an executable (no trailing '/').
std::string PortableConfigFolder(const std::string& aExecutable);
// CheckAccess of the default context: a child process that takes the
// account's user and group (and no other group) tries to enter the folders,
// run the executable and create and remove a file in the folder.
bool CheckAccessAsAccount(const TServiceAccount& aAccount, const std::string& aExecutable, const std::string& aFolder,
                          std::string& aWhy);

// The unit file's text; the path is quoted for systemd when it needs it.
std::string ServiceUnitText(const std::string& aExecutable, bool aPortable);
// The udev rule for the maker's HID instruments (vendor 3412), as in
// tools/udev/60-talvomirelon-hidraw.rules.
std::string ServiceUdevRuleText();

// `installservice` / `uninstallservice`: as root the work is done here,
// otherwise an elevated copy runs with "/install" ("/uninstall") and the
// given switches. Returns the exit code.
int InstallService(bool aSilent, bool aPortable, TServiceInstallContext& aContext);
int UninstallService(bool aSilent, TServiceInstallContext& aContext);

// The elevated runs ("/install", "/uninstall").
int PerformInstall(bool aSilent, bool aPortable, TServiceInstallContext& aContext);
int PerformUninstall(bool aSilent, TServiceInstallContext& aContext);

}  // namespace mrl
