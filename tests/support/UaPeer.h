#pragma once
// node-opcua as the generic OPC UA peer of the endpoint and client tests:
// the pinned package (tests/opcserver/ua_peer) installed with `npm ci` into
// the build folder whenever its lock file changed, one test program at a
// time (a lock file keeps two programs from installing at once), and the
// folder's node scripts run from there, each with a deadline: to its end
// (RunUaPeer) or in the background until it prints a line the test waits
// for (TUaPeerProcess, a server script).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"

extern char** environ;

namespace mrl::test {

inline std::filesystem::path UaPeerFolder() { return std::filesystem::path(MRL_BINARY_DIR) / "ua_peer"; }

inline std::string UaPeerFileText(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// node-opcua ready in UaPeerFolder() with the current scripts; false (with
// npm's words in aLog) when it could not be installed.
inline bool PrepareUaPeer(std::string& aLog) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(MRL_SOURCE_DIR) / "tests/opcserver/ua_peer";
  const fs::path folder = UaPeerFolder();
  fs::create_directories(folder);
  const int lock = ::open((folder / ".mrl-install-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) {
    aLog = "cannot open the peer's lock file";
    return false;
  }
  struct TUnlock {
    int Fd;
    ~TUnlock() { ::close(Fd); }
  } unlock{lock};
  // The other program's npm ci ends within its own time-out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(330);
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= until) {
      aLog = "another test program kept the peer's install lock";
      return false;
    }
    ::usleep(100000);
  }
  for (const auto& entry : fs::directory_iterator(source)) {
    const fs::path name = entry.path().filename();
    if (entry.is_regular_file() && (name.extension() == ".js" || name == "package.json" || name == "package-lock.json"))
      fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing);
  }
  const fs::path stamp = folder / "node_modules/.mrl-installed-lock";
  if (fs::exists(folder / "node_modules/node-opcua/package.json") &&
      UaPeerFileText(stamp) == UaPeerFileText(source / "package-lock.json"))
    return true;
  const TProcessResult npm = RunProcess(
      {"sh", "-c", "cd '" + folder.string() + "' && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error"},
      std::chrono::seconds(320));
  aLog = npm.output;
  if (!npm.started || npm.timedOut || npm.exitCode != 0) return false;
  fs::copy_file(source / "package-lock.json", stamp, fs::copy_options::overwrite_existing);
  return true;
}

// Runs a script of the peer folder to its end, killed at the deadline.
inline TProcessResult RunUaPeer(const std::string& aScript, const std::vector<std::string>& aArguments,
                                std::chrono::milliseconds aDeadline) {
  std::vector<std::string> argv{"node", (UaPeerFolder() / aScript).string()};
  argv.insert(argv.end(), aArguments.begin(), aArguments.end());
  return RunProcess(argv, aDeadline);
}

// A script of the peer folder running beside the test (a node-opcua server):
// its output is collected while the test waits for a line; the destructor
// ends it (SIGTERM, then SIGKILL after a second) and reaps it.
class TUaPeerProcess {
 public:
  TUaPeerProcess(const std::string& aScript, const std::vector<std::string>& aArguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    std::vector<std::string> argv{"node", (UaPeerFolder() / aScript).string()};
    argv.insert(argv.end(), aArguments.begin(), aArguments.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    fd_ = fds[0];
  }
  ~TUaPeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::poll(nullptr, 0, 10);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  TUaPeerProcess(const TUaPeerProcess&) = delete;
  TUaPeerProcess& operator=(const TUaPeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits until a line of the output starts with aPrefix; the rest of that
  // line, or nullopt when the script ended or the deadline passed.
  std::optional<std::string> WaitForLine(const std::string& aPrefix, std::chrono::milliseconds aDeadline) {
    const auto until = std::chrono::steady_clock::now() + aDeadline;
    for (;;) {
      std::size_t start = 0;
      for (std::size_t end; (end = output_.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output_.substr(start, end - start);
        if (line.rfind(aPrefix, 0) == 0 && start >= scanned_) {
          scanned_ = end + 1;
          return line.substr(aPrefix.size());
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (fd_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200))) > 0 && !ReadSome()) {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  // Everything it printed so far (for failure messages).
  const std::string& Output() {
    if (fd_ >= 0) ReadSome();
    return output_;
  }

 private:
  bool ReadSome() {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        if (output_.size() < (1u << 20)) output_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::size_t scanned_ = 0;
};

}  // namespace mrl::test
