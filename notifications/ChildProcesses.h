#pragma once
// Programs started by notifications: always from an argument vector, never
// through a shell. The caller does not wait for them; a reaper thread collects
// each one when it ends, so none is left as a zombie.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace mrl {

class TChildProcesses {
 public:
  explicit TChildProcesses(std::size_t aLimit = 256) : FLimit(aLimit) {}
  ~TChildProcesses();
  TChildProcesses(const TChildProcesses&) = delete;
  TChildProcesses& operator=(const TChildProcesses&) = delete;

  // Starts aArgv[0] (a path: no PATH search here) with standard input from
  // /dev/null, standard output and error to /dev/null when aHidden (else the
  // station's own), no other descriptor, default signal handling. Returns the
  // child's id; throws std::system_error with the system's text when it
  // cannot start, std::runtime_error while aLimit children still run.
  pid_t Spawn(const std::vector<std::string>& aArgv, bool aHidden);
  // Children started and not yet reaped.
  std::size_t Running() const;
  // Stops the reaper (children still running are left to the system).
  void Stop();

 private:
  void Reap();
  const std::size_t FLimit;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<pid_t> FChildren;
  bool FStopping = false;
  std::thread FReaper;
};

// The process-wide launcher of the notification kinds.
TChildProcesses& ChildProcesses();

}  // namespace mrl
