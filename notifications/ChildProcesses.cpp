/*
 * Starts programs with posix_spawn and collects them on one background thread. Spawn refuses when
 * stopping or at the limit, prepares descriptors and signals for the child, starts it and adds its
 * id to FChildren. The first child also starts the reaper, which polls the listed ids and drops
 * those that have ended, so the list's size is the count held against the limit. FLock guards the
 * list and the stop flag, and FChanged wakes the reaper for a new child or for Stop.
 */
#include "notifications/ChildProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace mrl {

namespace {

// Frees the spawn attributes and file actions however the start ends.
struct TSpawnSetup {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  TSpawnSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
};

// While children run, they are looked at this often; with none the reaper
// sleeps until one starts.
constexpr std::chrono::milliseconds kReapTick{50};

}  // namespace

TChildProcesses::~TChildProcesses() { Stop(); }

pid_t TChildProcesses::Spawn(const std::vector<std::string>& aArgv, bool aHidden) {
  if (aArgv.empty() || aArgv[0].empty()) throw std::system_error(ENOENT, std::generic_category());
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping) throw std::runtime_error("the station is stopping");
    if (FChildren.size() >= FLimit) throw std::runtime_error("too many programs of notifications are running");
  }
  TSpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.Actions, 0, "/dev/null", O_RDONLY, 0);
  if (aHidden) {
    posix_spawn_file_actions_addopen(&setup.Actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added, so descriptor 1 must already point to
    // /dev/null when 2 is made a copy of it.
    posix_spawn_file_actions_adddup2(&setup.Actions, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask survive an exec, so the child gets an empty mask and
  // default actions for these, whatever the starting thread had set.
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&setup.Attributes, &none);
  posix_spawnattr_setsigdefault(&setup.Attributes, &defaults);
  posix_spawnattr_setflags(&setup.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(aArgv.size() + 1);
  for (const std::string& a : aArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, aArgv[0].c_str(), &setup.Actions, &setup.Attributes, argv.data(), environ);
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), aArgv[0]);

  std::lock_guard<std::mutex> lock(FLock);
  FChildren.push_back(pid);
  if (!FReaper.joinable() && !FStopping) FReaper = std::thread([this] { Reap(); });
  FChanged.notify_all();
  return pid;
}

std::size_t TChildProcesses::Running() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FChildren.size();
}

void TChildProcesses::Stop() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
    FChanged.notify_all();
  }
  // Joined outside FLock, which Reap needs to leave its wait; a second Stop, as from the
  // destructor, finds nothing left to join.
  if (FReaper.joinable()) FReaper.join();
}

void TChildProcesses::Reap() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStopping) {
    if (FChildren.empty()) {
      FChanged.wait(lock, [this] { return FStopping || !FChildren.empty(); });
      continue;
    }
    FChildren.erase(std::remove_if(FChildren.begin(), FChildren.end(),
                                   [](pid_t pid) {
                                     int status = 0;
                                     // Asks for this id alone, so the exit statuses of other
                                     // children of the process are left to whoever waits for them;
                                     // 0 means still running and keeps the id.
                                     const pid_t r = waitpid(pid, &status, WNOHANG);
                                     // Ended, or no longer ours to wait for.
                                     return r == pid || (r < 0 && errno == ECHILD);
                                   }),
                    FChildren.end());
    FChanged.notify_all();
    // Only a stop ends this wait early; a new child is first looked at in the next round.
    FChanged.wait_for(lock, kReapTick, [this] { return FStopping; });
  }
}

TChildProcesses& ChildProcesses() {
  static TChildProcesses children;
  return children;
}

}  // namespace mrl
