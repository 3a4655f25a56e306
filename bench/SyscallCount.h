#pragma once
// The system calls a running process makes over a window, every thread of
// it, counted by perf trace (kernel tracepoints: the process runs on as it
// would) or, where perf cannot, by strace (which stops the process at every
// call, so a peer has more time to answer between two calls than it would
// have). Either slows what it watches: no CPU figure may be taken over the
// same window.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mrl::bench {

struct TSyscallCall {
  std::string Name;
  int64_t Calls = 0;
  int64_t Errors = 0;  // EAGAIN and the like
};

struct TSyscallCount {
  bool Counted = false;
  std::string Tool;  // "perf trace" or "strace"
  std::string Why;   // when not counted
  int64_t Calls = 0;
  std::vector<TSyscallCall> ByCall;  // most calls first

  int64_t CallsOf(const std::string& aName) const {
    for (const TSyscallCall& c : ByCall)
      if (c.Name == aName) return c.Calls;
    return 0;
  }
};

namespace detail {

// In the tracer's child: off the CPUs the benchmark keeps to, where there
// are others, so the tracer's own work does not change what it counts.
inline void LeaveBenchCPUs() {
  cpu_set_t ours, others;
  CPU_ZERO(&others);
  if (sched_getaffinity(0, sizeof ours, &ours) != 0) return;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  for (int cpu = 0; cpu < CPU_SETSIZE && cpu < online; ++cpu)
    if (!CPU_ISSET(cpu, &ours)) CPU_SET(cpu, &others);
  if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof others, &others);
}

// Every thread of aPid has aTracer as its tracer.
inline bool AllThreadsTraced(pid_t aPid, pid_t aTracer) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(aPid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    pid_t tracer = 0;
    while (std::getline(status, line))
      if (line.rfind("TracerPid:", 0) == 0) tracer = static_cast<pid_t>(std::atol(line.c_str() + 10));
    if (tracer != aTracer) return false;
    any = true;
  }
  return any;
}

// Waits for the child until the deadline; kills it when it outstays.
inline bool Reap(pid_t aChild, std::chrono::steady_clock::time_point aDeadline) {
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(aChild, &status, WNOHANG);
    if (r == aChild) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= aDeadline) {
      kill(aChild, SIGKILL);
      waitpid(aChild, nullptr, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The table of strace -c: "% time seconds usecs/call calls [errors] name",
// closed by a "total" row.
inline void ParseTable(const std::string& aText, TSyscallCount& aCount) {
  std::istringstream lines(aText);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 5 || f.size() > 6 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    const int64_t calls = std::atoll(f[3].c_str());
    const int64_t errors = f.size() == 6 ? std::atoll(f[4].c_str()) : 0;
    if (f.back() == "total") {
      aCount.Calls = calls;
      aCount.Counted = true;
    } else {
      aCount.ByCall.push_back({f.back(), calls, errors});
    }
  }
  std::sort(aCount.ByCall.begin(), aCount.ByCall.end(),
            [](const TSyscallCall& a, const TSyscallCall& b) { return a.Calls > b.Calls; });
}

// The summary of perf trace -s: one table per thread, under a line
// "command (tid), N events, ...", rows "name calls errors msec...". The
// threads of aSkip (the timer perf runs) are left out.
inline void ParsePerfSummary(const std::string& aText, const std::string& aSkip, TSyscallCount& aCount) {
  std::istringstream lines(aText);
  std::string line;
  bool skipping = false;
  auto integer = [](const std::string& w) { return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos; };
  while (std::getline(lines, line)) {
    if (line.find(" events") != std::string::npos && line.find(" (") != std::string::npos) {
      std::istringstream head(line);
      std::string command;
      head >> command;
      skipping = command == aSkip;
      continue;
    }
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (skipping || f.size() < 4 || !integer(f[1]) || !integer(f[2]) || integer(f[0])) continue;
    const int64_t calls = std::atoll(f[1].c_str()), errors = std::atoll(f[2].c_str());
    aCount.Calls += calls;
    aCount.Counted = true;
    auto it = std::find_if(aCount.ByCall.begin(), aCount.ByCall.end(),
                           [&](const TSyscallCall& c) { return c.Name == f[0]; });
    if (it == aCount.ByCall.end()) {
      aCount.ByCall.push_back({f[0], calls, errors});
    } else {
      it->Calls += calls;
      it->Errors += errors;
    }
  }
  std::sort(aCount.ByCall.begin(), aCount.ByCall.end(),
            [](const TSyscallCall& a, const TSyscallCall& b) { return a.Calls > b.Calls; });
}

inline std::string ReadAndRemove(const std::string& aFile) {
  std::ifstream in(aFile);
  std::stringstream text;
  text << in.rdbuf();
  std::error_code ec;
  std::filesystem::remove(aFile, ec);
  return text.str();
}

}  // namespace detail

// Counts the calls of every thread of aPid for about aSeconds with perf
// trace, while aWindow (which spends those seconds) runs here; an empty
// count when perf cannot trace.
template <class TWindow>
TSyscallCount CountSyscallsWithPerf(pid_t aPid, int aSeconds, TWindow&& aWindow) {
  TSyscallCount count;
  count.Tool = "perf trace";
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("mrl_bench_perf_" + std::to_string(getpid()) + ".txt"))
                               .string();
  const std::string target = std::to_string(aPid), seconds = std::to_string(aSeconds);
  const pid_t tracer = fork();
  if (tracer < 0) return count;
  if (tracer == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    detail::LeaveBenchCPUs();
    execlp("perf", "perf", "trace", "-s", "-o", file.c_str(), "-p", target.c_str(), "--", "sleep",
           seconds.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  aWindow();
  const bool ran = detail::Reap(tracer, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  const std::string text = detail::ReadAndRemove(file);
  if (ran) detail::ParsePerfSummary(text, "sleep", count);
  return count;
}

// Attaches strace to every thread of aPid, runs aWindow (which spends the
// time to be counted) once all threads are traced, then detaches.
template <class TWindow>
TSyscallCount CountSyscallsWithStrace(pid_t aPid, TWindow&& aWindow) {
  TSyscallCount count;
  count.Tool = "strace";
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("mrl_bench_strace_" + std::to_string(getpid()) + ".txt"))
                               .string();
  const std::string target = std::to_string(aPid);
  const pid_t tracer = fork();
  if (tracer < 0) {
    count.Why = "no fork for strace";
    return count;
  }
  if (tracer == 0) {
    detail::LeaveBenchCPUs();
    execlp("strace", "strace", "-f", "-c", "-q", "-o", file.c_str(), "-p", target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  using TSteady = std::chrono::steady_clock;
  const auto attachBy = TSteady::now() + std::chrono::seconds(10);
  bool attached = false;
  while (!(attached = detail::AllThreadsTraced(aPid, tracer)) && TSteady::now() < attachBy) {
    int status = 0;
    if (waitpid(tracer, &status, WNOHANG) == tracer) {
      count.Why = "strace did not run (is it installed, and may it trace?)";
      return count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!attached) {
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, 0);
    count.Why = "strace did not attach to every thread within 10 s";
    return count;
  }
  aWindow();
  kill(tracer, SIGINT);
  detail::Reap(tracer, TSteady::now() + std::chrono::seconds(30));
  detail::ParseTable(detail::ReadAndRemove(file), count);
  if (!count.Counted) count.Why = "strace wrote no table";
  return count;
}

// perf trace where it may trace, else strace. aWindow runs once per try.
template <class TWindow>
TSyscallCount CountSyscalls(pid_t aPid, int aSeconds, TWindow&& aWindow) {
  TSyscallCount count = CountSyscallsWithPerf(aPid, aSeconds, aWindow);
  if (count.Counted) return count;
  return CountSyscallsWithStrace(aPid, aWindow);
}

}  // namespace mrl::bench
