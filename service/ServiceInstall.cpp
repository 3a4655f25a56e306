/*
 * Installs and removes the program as a systemd service with its own user, unit file and udev
 * rule. A caller without root rights is sent through pkexec, while a root caller does the work
 * directly. Every outside command goes through the context's Run, and a failed step throws. During
 * an install, TInstallUndo gathers what has been changed and rolls it back in reverse before the
 * error is reported. A portable install also hands a folder tree to the service group and tests,
 * in a child process, that the service user can use it.
 */
#include "service/ServiceInstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Carries a finished message for the user; the install and uninstall routines catch it as
// std::exception and turn it into exit code 1.
struct TInstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An argument of ExecStart= as systemd reads it: quoted when it holds
// blanks or quotes, "%" doubled since systemd expands specifiers.
std::string SystemdArgument(const std::string& aText) {
  // For example, /opt/my app/50% becomes "/opt/my app/50%%" with the quotes included. Empty text
  // becomes a pair of quotes, so it still counts as an argument.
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

// Throws unless the command started, finished in time and returned 0. Messages name only the first
// two words of the command, as in "systemctl enable", followed by the exit code and the output
// without its trailing line breaks.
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
  // The switches are passed on so that the elevated run is as quiet, and as portable, as the one
  // that started it.
  std::vector<std::string> argv = {"pkexec", aContext.Executable, aSwitch};
  if (aSilent) argv.push_back("/silent");
  if (aPortable) argv.push_back("/portable");
  return argv;
}

// Waits for the whole elevated run, so the time limit covers its work as well as the password
// dialogue. Any failure is reduced to 1, and the reason is told only when the run is not silent.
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

// A file that is already missing is no error, since filesystem::remove then just returns false; a
// rollback or an uninstall can therefore meet absent files.
void RemoveFile(const std::string& aPath) {
  std::error_code ec;
  std::filesystem::remove(aPath, ec);
  if (ec) throw TInstallError("\"" + aPath + "\" could not be removed: " + ec.message());
}

std::string ErrnoText(int aError) { return std::strerror(aError); }

// --- the portable folder shared with the service group

// One entry whose group and mode the install changed, to be put back.
struct TSharedEntry {
  std::string Path;
  gid_t Gid;
  mode_t Mode;
};

// The folder tree belongs to whoever owns the program's folder; the walk
// opens every entry without following symbolic links, so nothing outside
// the tree (a link planted in it) is ever changed. Links, other kinds of
// entries and files with more than one name are left as they are.
constexpr int kMaxDepth = 32;

// Gives one open entry to the group and notes its former state. A folder of mode 0755 becomes
// 02775, and its set-group-ID bit makes new entries inherit the group; a file of mode 04644
// becomes 0664.
void ShareEntry(int aFd, const std::string& aPath, const struct stat& aStat, gid_t aGid, bool aFolder,
                std::vector<TSharedEntry>& aShared) {
  // A file keeps no set-user-ID or set-group-ID bit once the service group
  // may write it (nor one of the service group at all).
  const mode_t wanted = aFolder ? (aStat.st_mode & 07777) | S_IRWXG | S_ISGID
                                : ((aStat.st_mode & 07777) & ~(S_ISUID | S_ISGID)) | S_IRGRP | S_IWGRP;
  // An entry that is already as wanted is not recorded, so a rollback leaves it alone.
  if (aStat.st_gid == aGid && (aStat.st_mode & 07777) == wanted) return;
  // Recorded before the change, so a failure between fchown and fchmod is put back too.
  aShared.push_back({aPath, aStat.st_gid, static_cast<mode_t>(aStat.st_mode & 07777)});
  // The group is changed first because a change of owner or group can clear the set-ID bits;
  // fchmod then sets the final mode. The uid of -1 leaves the owner as it is.
  if (::fchown(aFd, static_cast<uid_t>(-1), aGid) != 0 || ::fchmod(aFd, wanted) != 0)
    throw TInstallError("\"" + aPath + "\" could not be given to the service group: " + ErrnoText(errno));
}

// Shares the folder itself, then its entries, going down recursively. Parents are thus recorded
// before their content, which lets the restore work deepest first by reading the list backwards.
// The starting folder has depth 0, and one at depth 32 ends the install with an error.
void ShareFolder(int aFd, const std::string& aPath, gid_t aGid, int aDepth, std::vector<TSharedEntry>& aShared) {
  struct stat st {};
  if (::fstat(aFd, &st) != 0) throw TInstallError("\"" + aPath + "\": " + ErrnoText(errno));
  ShareEntry(aFd, aPath, st, aGid, true, aShared);
  if (aDepth >= kMaxDepth) throw TInstallError("\"" + aPath + "\" lies too deep");
  // closedir also closes the descriptor it was given, so the stream gets a duplicate; aFd stays
  // open for fstatat and openat and still belongs to the caller.
  const int listFd = ::dup(aFd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    throw TInstallError("\"" + aPath + "\" could not be listed: " + ErrnoText(errno));
  }
  struct TCloseDir {
    DIR* D;
    ~TCloseDir() { ::closedir(D); }
  } closeDir{dir};
  // The names are collected before anything is opened or changed, so the recursion does not run in
  // the middle of reading the listing.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::string path = aPath + "/" + name;
    struct stat entry {};
    if (::fstatat(aFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const bool folder = S_ISDIR(entry.st_mode);
    if (!folder && !(S_ISREG(entry.st_mode) && entry.st_nlink == 1)) continue;
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the entry's place since it was
    // looked at, and O_DIRECTORY makes it fail if a folder is no longer one.
    const int fd = ::openat(aFd, name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) throw TInstallError("\"" + path + "\" could not be opened: " + ErrnoText(errno));
    struct TClose {
      // Closes the entry on every way out of the loop body, including continue and an exception
      // from deeper down.
      int Fd;
      ~TClose() { ::close(Fd); }
    } close{fd};
    // What was opened is what was looked at (not swapped for a link since).
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != entry.st_ino || opened.st_dev != entry.st_dev) continue;
    if (folder)
      ShareFolder(fd, path, aGid, aDepth + 1, aShared);
    else if (opened.st_nlink == 1)
      ShareEntry(fd, path, opened, aGid, false, aShared);
  }
}

// What a portable install did to the folder.
struct TPortableFolder {
  // Filled in step by step through a reference, so it tells the rollback how far the sharing got
  // even when it ended in an exception. Left at its defaults, as in an install that is not
  // portable, it gives the restore nothing to do.
  std::string Path;
  bool Created = false;
  std::vector<TSharedEntry> Shared;
};

// Creates the folder when missing (owned by the owner of the program's
// folder) and gives the whole tree to the service group.
void SharePortableFolder(const std::string& aExecutable, gid_t aGid, TPortableFolder& aFolder) {
  aFolder.Path = PortableConfigFolder(aExecutable);
  int fd = ::open(aFolder.Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    struct stat parent {};
    const std::string parentPath = ExtractFilePath(aExecutable);
    if (::stat(parentPath.c_str(), &parent) != 0)
      throw TInstallError("\"" + parentPath + "\": " + ErrnoText(errno));
    // The folder starts closed to everyone but root and is opened to the service group only once
    // its owner and group are set.
    if (::mkdir(aFolder.Path.c_str(), 0700) != 0)
      throw TInstallError("\"" + aFolder.Path + "\" could not be created: " + ErrnoText(errno));
    // Set as soon as the folder exists, so that it is removed again if giving it away fails.
    aFolder.Created = true;
    fd = ::open(aFolder.Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (::fchown(fd, parent.st_uid, aGid) != 0 || ::fchmod(fd, 02770) != 0)) {
      ::close(fd);
      throw TInstallError("\"" + aFolder.Path + "\" could not be given to the service group: " + ErrnoText(errno));
    }
  }
  if (fd < 0) {
    // Saved before the message is built, since that may change errno. O_NOFOLLOW and O_DIRECTORY
    // make a link or a plain file fail with one of the two codes tested here.
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR)
      throw TInstallError("\"" + aFolder.Path + "\" is not a folder (a symbolic link or a file)");
    throw TInstallError("\"" + aFolder.Path + "\" could not be opened: " + ErrnoText(error));
  }
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } close{fd};
  // A folder just created already has the wanted group and mode, so this records nothing for it.
  ShareFolder(fd, aFolder.Path, aGid, 0, aFolder.Shared);
}

// Puts groups and modes back, deepest first; a folder the install created
// goes again. Returns what could not be put back.
std::string RestorePortableFolder(const TPortableFolder& aFolder) {
  // One failure does not stop the rest. Each adds a text starting with "; ", and the caller cuts
  // the first separator off.
  std::string left;
  for (auto it = aFolder.Shared.rbegin(); it != aFolder.Shared.rend(); ++it) {
    const int fd = ::open(it->Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fchown(fd, static_cast<uid_t>(-1), it->Gid) == 0 && ::fchmod(fd, it->Mode) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) left += "; \"" + it->Path + "\" keeps the service group";
  }
  // rmdir removes only an empty folder, so a created folder that has gained content stays and is
  // reported. One that is already gone counts as removed.
  if (aFolder.Created && ::rmdir(aFolder.Path.c_str()) != 0 && errno != ENOENT)
    left += "; \"" + aFolder.Path + "\" could not be removed";
  return left;
}

// What an install has done so far, undone in reverse when a later step fails.
class TInstallUndo {
 public:
  explicit TInstallUndo(TServiceInstallContext& aContext) : FContext(aContext) {}

  // A file about to be written: its content before, if any.
  void Keep(const std::string& aPath) {
    // Must run before the file is written, or the new content would be kept as the old. No value
    // means the file did not exist and is to be deleted; an existing empty file is kept as an
    // empty string and written back.
    TKeptFile kept{aPath, std::nullopt};
    if (FileExists(aPath)) kept.Before = ReadFileBytes(aPath);
    FFiles.push_back(std::move(kept));
  }
  // Set only after useradd has succeeded, so a rollback does not delete an account that was there
  // before.
  bool CreatedUser = false;
  // This flag and the two below are set before their command runs, so a command that fails halfway
  // is still undone.
  bool ReloadedUdev = false;
  bool ReloadedSystemd = false;
  bool Enabling = false;
  TPortableFolder Folder;

  // Returns what could not be undone ("" when everything was).
  std::string RollBack() {
    // The unit is disabled while its file is still there. The files are then put back before
    // systemd and udev reload, so both read the restored state. The user goes last, after the
    // folder has its former groups back.
    std::string left;
    const std::string unit = std::string(kServiceName) + ".service";
    if (Enabling) Try({"systemctl", "disable", unit}, left);
    for (auto it = FFiles.rbegin(); it != FFiles.rend(); ++it) {
      try {
        if (it->Before)
          AtomicWriteFile(it->Path, *it->Before);
        else
          RemoveFile(it->Path);
      } catch (const std::exception& e) {
        left += std::string("; ") + e.what();
      }
    }
    if (ReloadedSystemd) Try({"systemctl", "daemon-reload"}, left);
    if (ReloadedUdev) Try({"udevadm", "control", "--reload-rules"}, left);
    left += RestorePortableFolder(Folder);
    if (CreatedUser) Try({"userdel", kServiceUser}, left);
    return left;
  }

 private:
  struct TKeptFile {
    std::string Path;
    std::optional<std::string> Before;
  };
  // Turns a failure into text, so one failed command does not keep the later undo steps from
  // running.
  void Try(const std::vector<std::string>& aArgv, std::string& aLeft) {
    try {
      RunChecked(FContext, aArgv, kToolTimeout);
    } catch (const std::exception& e) {
      aLeft += std::string("; ") + e.what();
    }
  }
  TServiceInstallContext& FContext;
  std::vector<TKeptFile> FFiles;
};

}  // namespace

std::string PortableConfigFolder(const std::string& aExecutable) { return ExtractFilePath(aExecutable) + "talvomirelon"; }

// Tests access by becoming the account in a child process, which leaves the caller's own rights
// unchanged. The child sends back two ints through a pipe: the number of the failed step, 0 for
// none, and its errno. A folder the account may not enter gives 3 and EACCES, which becomes the
// text in aWhy. On success aWhy is left as it was.
bool CheckAccessAsAccount(const TServiceAccount& aAccount, const std::string& aExecutable, const std::string& aFolder,
                          std::string& aWhy) {
  // Everything the child needs is made before the fork.
  const std::string probe = aFolder + "/.install-check-" + std::to_string(::getpid());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    aWhy = "no pipe: " + ErrnoText(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    aWhy = "no child process: " + ErrnoText(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  if (child == 0) {
    // Only calls that are safe after a fork from here on.
    int result[2] = {0, 0};
    // The order matters: once setuid has given up root, the groups could no longer be changed.
    // setgroups drops the supplementary groups inherited from the caller.
    const gid_t groups[1] = {aAccount.Gid};
    if (::setgroups(1, groups) != 0 || ::setgid(aAccount.Gid) != 0 || ::setuid(aAccount.Uid) != 0) {
      result[0] = 1;
    } else if (::access(aExecutable.c_str(), X_OK) != 0) {
      // access() judges by the real user and group, which setgid and setuid also change when
      // called as root.
      result[0] = 2;
    } else if (::access(aFolder.c_str(), W_OK | X_OK) != 0) {
      result[0] = 3;
    } else {
      // Creating a file also finds failures that the access() test does not show, such as a file
      // system with no free inodes. O_EXCL refuses a name already in use, so no existing file is
      // opened or then deleted.
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        result[0] = 4;
      } else {
        ::close(fd);
        if (::unlink(probe.c_str()) != 0) result[0] = 5;
      }
    }
    // errno still belongs to the step that failed, as no other call has come between.
    result[1] = result[0] != 0 ? errno : 0;
    (void)!::write(pipeFds[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int result[2] = {-1, 0};
  pollfd p{pipeFds[0], POLLIN, 0};
  bool answered = false;
  // Waits at most ten seconds. If the child dies without writing, the pipe reports its end and
  // read returns 0, which does not count as an answer; this works because the parent has closed
  // its own write end.
  if (::poll(&p, 1, 10000) == 1) answered = ::read(pipeFds[0], result, sizeof result) == sizeof result;
  ::close(pipeFds[0]);
  // Without this, the wait below could hang on a stuck child. The process number cannot have
  // passed to another process, since the child has not been waited for yet.
  if (!answered) ::kill(child, SIGKILL);
  int status = 0;
  // Collects the child so that it does not stay as a zombie; a signal that interrupts the wait
  // only repeats it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string error = ErrnoText(result[1]);
  switch (answered ? result[0] : -1) {
    case 0:
      return true;
    case 1:
      aWhy = "its user and group could not be taken: " + error;
      break;
    case 2:
      aWhy = "\"" + aExecutable + "\" cannot be run by it: " + error;
      break;
    case 3:
      aWhy = "\"" + aFolder + "\" cannot be entered and written by it: " + error;
      break;
    case 4:
    case 5:
      aWhy = "no file can be created and removed in \"" + aFolder + "\" by it: " + error;
      break;
    default:
      aWhy = "the check as that user gave no answer";
      break;
  }
  return false;
}

TServiceInstallContext DefaultServiceInstallContext() {
  TServiceInstallContext c;
  c.Executable = ExecutablePath();
  c.IsRoot = ::geteuid() == 0;
  c.UserExists = [](const std::string& aName) { return ::getpwnam(aName.c_str()) != nullptr; };
  // getpwnam returns storage that later calls may overwrite, so the two ids are copied out at
  // once. A failed lookup and an unknown name both give nullopt.
  c.LookupAccount = [](const std::string& aName) -> std::optional<TServiceAccount> {
    const passwd* p = ::getpwnam(aName.c_str());
    if (p == nullptr) return std::nullopt;
    return TServiceAccount{p->pw_uid, p->pw_gid};
  };
  c.CheckAccess = CheckAccessAsAccount;
  // Looks in fixed system folders instead of PATH, so the answer does not depend on the caller's
  // environment.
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

// Type=notify means systemd regards the service as started only once it reports that it is ready.
// TimeoutStopSec=30 must stay below kStopTimeout, 45 s, or an uninstall could give up while
// systemd is still stopping the unit. The group has the user's name because useradd is run with
// --user-group, and StateDirectory is the /var/lib folder that useradd names as home but does not
// create.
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
  // The length is passed explicitly, so the bytes need no terminating zero.
  return std::string(reinterpret_cast<const char*>(MRLUdevRuleResource), MRLUdevRuleResourceSize);
}

int InstallService(bool aSilent, bool aPortable, TServiceInstallContext& aContext) {
  if (!aContext.IsRoot) return Elevate(aContext, "/install", aSilent, aPortable);
  return PerformInstall(aSilent, aPortable, aContext);
}

int UninstallService(bool aSilent, TServiceInstallContext& aContext) {
  // Portable is always false here, because removal does not depend on it: the portable folder is
  // left in place.
  if (!aContext.IsRoot) return Elevate(aContext, "/uninstall", aSilent, false);
  return PerformUninstall(aSilent, aContext);
}

// Goes from the least to the most visible change: user, portable folder, files, reloads, enabling.
// Any exception rolls back what was recorded and gives 1. The undo object lives outside the try
// block so that the handler can still reach it.
int PerformInstall(bool aSilent, bool aPortable, TServiceInstallContext& aContext) {
  TInstallUndo undo(aContext);
  try {
    if (!aContext.IsRoot) throw TInstallError("installing the service needs root rights");
    // An existing user is used as it is. With no UserExists callback the user is taken as missing
    // and useradd is tried.
    if (!aContext.UserExists || !aContext.UserExists(kServiceUser)) {
      RunChecked(aContext,
                 {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/var/lib/talvomirelon",
                  "--shell", "/usr/sbin/nologin", kServiceUser},
                 kToolTimeout);
      undo.CreatedUser = true;
    }
    if (aPortable) {
      // The service runs as its own user and keeps its configuration next to
      // the executable: that user must be able to write there.
      const std::optional<TServiceAccount> account =
          aContext.LookupAccount ? aContext.LookupAccount(kServiceUser) : std::nullopt;
      if (!account) throw TInstallError(std::string("the user ") + kServiceUser + " cannot be found");
      // Writes straight into the undo record, so a walk that fails partway can be restored.
      SharePortableFolder(aContext.Executable, account->Gid, undo.Folder);
      std::string why;
      // Tested before any system file is written, so a folder the service could not use ends the
      // install early.
      if (!aContext.CheckAccess || !aContext.CheckAccess(*account, aContext.Executable, undo.Folder.Path, why))
        throw TInstallError(std::string("the service user ") + kServiceUser + " cannot use the portable folder \"" +
                            undo.Folder.Path + "\": " + why +
                            "; put the program where that user may enter every folder above it (under /opt, "
                            "for example) or install the service without the portable switch");
    }
    undo.Keep(aContext.UnitFile);
    AtomicWriteFile(aContext.UnitFile, ServiceUnitText(aContext.Executable, aPortable));
    undo.Keep(aContext.UdevRuleFile);
    AtomicWriteFile(aContext.UdevRuleFile, ServiceUdevRuleText());
    if (aContext.HasProgram && aContext.HasProgram("udevadm")) {
      undo.ReloadedUdev = true;
      RunChecked(aContext, {"udevadm", "control", "--reload-rules"}, kToolTimeout);
      // Reloading alone affects only later events; the trigger replays them for hidraw devices
      // already plugged in, so the new rule reaches those too.
      RunChecked(aContext, {"udevadm", "trigger", "--subsystem-match=hidraw"}, kToolTimeout);
    }
    undo.ReloadedSystemd = true;
    RunChecked(aContext, {"systemctl", "daemon-reload"}, kToolTimeout);
    undo.Enabling = true;
    // Enabling makes the unit start at boot but does not start it now.
    RunChecked(aContext, {"systemctl", "enable", std::string(kServiceName) + ".service"}, kToolTimeout);
  } catch (const std::exception& e) {
    // The texts arrive as "; a; b", and substr(2) makes that "a; b".
    const std::string left = undo.RollBack();
    Say(aContext, aSilent,
        std::string("the service could not be installed: ") + e.what() +
            (left.empty() ? std::string() : " (not undone: " + left.substr(2) + ")"));
    return 1;
  }
  Say(aContext, aSilent, std::string("the service ") + kServiceName + " was installed");
  return 0;
}

// Works without a rollback: the first failing step ends it with 1, and the steps already done stay
// done. The service user is not deleted.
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
    // Comes after the unit file is deleted, so that systemd forgets the unit; the udev reload
    // below does the same for the rule.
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
