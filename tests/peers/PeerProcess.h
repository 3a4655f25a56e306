#pragma once
// Starts a test peer (a server program, socat, the service itself) with its
// output on a pipe, waits for the lines that say it is ready, and stops it
// again. Every wait has a deadline; nothing sleeps to synchronise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mrl::test {

// On a CI machine every peer is installed (tools/deps.sh), so a missing one
// is a broken set-up, not a reason to skip.
inline bool RunningInCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Skips the test for a peer that is not there; fails it under CI=true.
#define MRL_PEER_MISSING(reason)                                           \
  do {                                                                     \
    if (::mrl::test::RunningInCI()) {                                      \
      GTEST_FAIL() << "a test peer is missing under CI=true: " << reason; \
    } else {                                                               \
      GTEST_SKIP() << reason;                                              \
    }                                                                      \
  } while (0)

// How long a test waits for a reply that a peer does send: far beyond the
// protocols' own time-outs, so that a peer slowed down by a loaded machine is
// never taken for a silent one. Cases where nothing (or nothing whole) comes
// back keep the protocol's time-out.
constexpr int kAnswerWaitMs = 10000;

class TPeerProcess {
 public:
  TPeerProcess() = default;
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  // Runs argv with standard output and error on one pipe.
  bool Start(const std::vector<std::string>& aArgv) {
    Stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
      std::vector<char*> argv;
      for (const auto& a : aArgv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    out_ = fds[0];
    eof_ = false;
    buffer_.clear();
    return true;
  }

  // Reads output lines until aDone has seen what it wants (it returns true)
  // or the deadline passes. Returns whether aDone said so.
  bool WaitForLines(const std::function<bool(const std::string&)>& aDone,
                    std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        if (aDone(line)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;  // the peer ended
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The rest of the first line that starts with aPrefix.
  bool WaitForPrefix(const std::string& aPrefix, std::string& aRest,
                     std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    return WaitForLines(
        [&](const std::string& line) {
          if (line.compare(0, aPrefix.size(), aPrefix) != 0) return false;
          aRest = line.substr(aPrefix.size());
          return true;
        },
        aTimeout);
  }

  // Everything the peer printed so far (for failure messages).
  std::string Output() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all + buffer_;
  }

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // False once the peer has ended by itself (it is reaped then).
  bool Alive() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

  // SIGTERM, then SIGKILL when it has not ended within aGrace. Returns the
  // wait status; -1 when nothing was running.
  int Stop(std::chrono::milliseconds aGrace = std::chrono::seconds(2)) {
    int result = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + aGrace;
      bool reaped = false;
      while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_ || r < 0) {
          reaped = true;
          break;
        }
        // Whatever the peer still prints is kept, and a full pipe cannot
        // hold up its exit.
        Drain(10);
      }
      if (!reaped) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
      }
      pid_ = -1;
      result = status_;
    }
    Drain(0);
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return result;
  }

  // Takes in what the peer prints, waiting at most aTimeoutMs for it: the
  // pause between two looks at a condition, which also keeps a chatty peer
  // from filling its pipe.
  void Drain(int aTimeoutMs) {
    if (out_ >= 0 && !eof_) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, aTimeoutMs) <= 0) return;
      char chunk[1024];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return;
      }
      eof_ = true;
    }
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, aTimeoutMs);  // nothing left to wait on
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  int out_ = -1;
  bool eof_ = false;
  std::string buffer_;
  std::vector<std::string> lines_;
};

// A socat pty pair: two linked serial lines.
class TPtyPair {
 public:
  bool Start() {
    if (!socat_.Start({"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"})) return false;
    const std::string marker = "PTY is ";
    return socat_.WaitForLines(
        [&](const std::string& line) {
          size_t at = line.find(marker);
          if (at != std::string::npos) paths_.push_back(line.substr(at + marker.size()));
          return paths_.size() == 2;
        },
        std::chrono::seconds(10));
  }
  const std::string& A() const { return paths_.at(0); }
  const std::string& B() const { return paths_.at(1); }
  void Stop() { socat_.Stop(); }

 private:
  TPeerProcess socat_;
  std::vector<std::string> paths_;
};

}  // namespace mrl::test
