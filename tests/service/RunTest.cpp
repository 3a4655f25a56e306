// Guards the MRLService run: it reports its portable configuration folder, runs, and stops cleanly on a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/Files.h"

extern char** environ;

namespace mrl {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kBinary = MRL_BINARY_DIR "/service/MRLService";

// MRLService as a child process with its standard output and error on pipes.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> argvStore{kBinary};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kBinary.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  bool Started() const { return pid_ > 0; }
  void Signal(int sig) { ::kill(pid_, sig); }

  // Reads standard output until a whole line containing `what` has arrived.
  bool WaitForLine(const std::string& what, std::chrono::milliseconds timeout, std::string& line) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      for (std::size_t eol; (eol = stdout_.find('\n')) != std::string::npos;) {
        line = stdout_.substr(0, eol);
        stdout_.erase(0, eol + 1);
        if (line.find(what) != std::string::npos) return true;
      }
      if (!ReadSome(out_, stdout_, deadline)) return false;
    }
  }

  // Waits for the exit; false when the process is still running at the deadline.
  bool WaitForExit(std::chrono::milliseconds timeout, int& status) {
    const auto deadline = Clock::now() + timeout;
    // The end of its output is the sign that it is ending; then reap it.
    while (ReadSome(out_, stdout_, deadline)) {
    }
    while (ReadSome(err_, stderr_, deadline)) {
    }
    // A pidfd becomes readable when the process has ended.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) == 1;
    ::close(pidfd);
    if (!ended || ::waitpid(pid_, &status, 0) != pid_) return false;
    exited_ = true;
    return true;
  }

  const std::string& Output() const { return stdout_; }
  const std::string& Errors() const { return stderr_; }

 private:
  // Appends what the pipe has; false at its end or at the deadline.
  static bool ReadSome(int fd, std::string& into, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string stdout_, stderr_;
};

TEST(RunTest, PortableServiceReportsItsFolderAndStopsOnSignals) {
  const std::string expectedFolder = ExtractFilePath(kBinary) + "talvomirelon/";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    ServiceProcess service({"-portable", "-bogus"});
    ASSERT_TRUE(service.Started()) << kBinary;

    std::string line;
    ASSERT_TRUE(service.WaitForLine("configuration folder", 20s, line)) << service.Output();
    const std::string prefix = "MRLService: configuration folder ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string folder = line.substr(prefix.size());
    EXPECT_EQ(folder, expectedFolder);
    EXPECT_TRUE(DirectoryExists(folder)) << folder;

    service.Signal(sig);
    int status = 0;
    ASSERT_TRUE(service.WaitForExit(2s, status)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.Errors();
    EXPECT_NE(service.Output().find("MRLService: stopped"), std::string::npos) << service.Output();
    EXPECT_NE(service.Errors().find("\"-bogus\""), std::string::npos) << service.Errors();
  }
}

}  // namespace
}  // namespace mrl
