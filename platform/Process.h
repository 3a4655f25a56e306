#pragma once
// Child processes, always from an argument vector (never a shell).
#include <chrono>
#include <string>
#include <vector>

namespace mrl {

struct TProcessResult {
  bool started = false;   // false when the program could not be run
  bool timedOut = false;  // killed after the time-out
  int exitCode = -1;      // 128 + signal when killed by a signal; -1 when not started or timed out
  std::string output;     // standard output and error together, capped at 1 MiB
};

// Runs argv[0] (searched in PATH) with the arguments, standard input from
// /dev/null; waits up to `timeout`, then kills the child (SIGKILL) and reaps it.
TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace mrl
