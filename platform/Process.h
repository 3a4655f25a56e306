#pragma once
// Child processes, always from an argument vector (never a shell).
#include <chrono>
#include <string>
#include <vector>

namespace mrl {

struct TProcessResult {
  bool started = false;   // false when the program could not be run
  bool timedOut = false;  // killed after the time-out
  int exitCode = -1;
  std::string output;     // standard output and error, capped
};

// Runs argv[0] (searched in PATH) with the arguments; waits up to `timeout`.
TProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace mrl
