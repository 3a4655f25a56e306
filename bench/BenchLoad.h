#pragma once
// --load: processes that only spin, on the CPUs the benchmark keeps to, so
// that what it measures shares its cores as on a busy machine. Started after
// PinToCPUs, they inherit its CPUs; they end with the benchmark (killed at
// its end, or by the kernel when it dies first).
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace mrl::bench {

class TCPUHogs {
 public:
  TCPUHogs() = default;
  TCPUHogs(const TCPUHogs&) = delete;
  TCPUHogs& operator=(const TCPUHogs&) = delete;
  ~TCPUHogs() { Stop(); }

  // aCount hogs; 0 or less: one per CPU this process may use.
  void Start(int aCount) {
    if (aCount <= 0) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      aCount = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    }
    for (int i = 0; i < aCount; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) FPids.push_back(pid);
    }
  }
  void Stop() {
    for (pid_t pid : FPids) ::kill(pid, SIGKILL);
    for (pid_t pid : FPids) ::waitpid(pid, nullptr, 0);
    FPids.clear();
  }
  int Count() const { return static_cast<int>(FPids.size()); }

 private:
  std::vector<pid_t> FPids;
};

// "--load" (one hog per CPU) or "--load=N"; -1 when absent.
inline int LoadOption(const std::string& aArgument) {
  if (aArgument == "--load") return 0;
  if (aArgument.rfind("--load=", 0) == 0) return std::max(0, std::atoi(aArgument.c_str() + 7));
  return -1;
}

}  // namespace mrl::bench
