#pragma once
// An X server of the test's own on a free display (no window manager, so
// Alt and Ctrl with the mouse reach the program as they are), told on a
// pipe and ended with the test. It never resets when its last client
// leaves: after such a reset between two programs of one test (with other
// tests' servers coming and going beside it) the next program's connection
// went unanswered and it hung before its first window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace mrl::test {

class TXvfbDisplay {
 public:
  // Xvfb picks a free display itself; one that ends before it names one
  // (another test's server was starting or going on the same number at that
  // moment) is tried again, a few times.
  TXvfbDisplay() {
    for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
      Stop();
      Start();
    }
  }
  ~TXvfbDisplay() { Stop(); }
  TXvfbDisplay(const TXvfbDisplay&) = delete;
  TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;
  // Empty when it did not start.
  const std::string& Display() const { return display_; }

 private:
  void Start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              "-noreset", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char buffer[32];
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 20000) == 1) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace mrl::test
