#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace mrl {

namespace {

constexpr std::size_t kOutputCap = 1024 * 1024;

// Reads what the pipe has; false once it is at end of file or broken.
bool ReadSome(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Beyond the cap the output is read and dropped so the child never blocks on a full pipe.
      std::size_t room = kOutputCap - std::min(kOutputCap, out.size());
      out.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TProcessResult result;
  if (argv.empty() || argv[0].empty()) return result;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return result;
  // The child's end must block as usual.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  // Default signal handling in the child: a service may ignore SIGPIPE, and
  // ignored signals would otherwise be inherited.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // glibc's posix_spawnp reports a failed exec (missing program, no right to
  // run it) as its result, so a child that never ran is told apart from one
  // that exited with 127.
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return result;
  }
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  int readFd = fds[0];
  int status = 0;
  bool exited = false;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno == ECHILD)) {
      exited = w == pid;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timedOut = true;
      break;
    }
    if (readFd >= 0) {
      // Output or end of file wakes us; the slice bounds the wait when the pipe
      // stays open (a grandchild still holding it) after the child is gone.
      pollfd p{readFd, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
      if (n > 0 && !ReadSome(readFd, result.output)) {
        ::close(readFd);
        readFd = -1;
      }
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left.count(), 5)));
    }
  }
  if (readFd >= 0) {
    ReadSome(readFd, result.output);  // what is left, without waiting for grandchildren
    ::close(readFd);
  }
  if (exited) result.exitCode = ExitCodeOf(status);
  return result;
}

}  // namespace mrl
