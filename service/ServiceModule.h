#pragma once
// The service module: starts the station's process-wide objects, serves the
// main-thread queue while the service runs, and frees them at the stop.
#include <atomic>

namespace mrl {

class TTalvoMirelonService {
 public:
  TTalvoMirelonService() = default;
  TTalvoMirelonService(const TTalvoMirelonService&) = delete;
  TTalvoMirelonService& operator=(const TTalvoMirelonService&) = delete;

  // Main thread. An exception aborts the start.
  void ServiceStart();
  // Main thread: runs the queued main-thread work until Terminate is called.
  void ServiceExecute();
  // Main thread, after ServiceExecute has returned.
  void ServiceStop();

  // Any thread: makes ServiceExecute return.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

 private:
  void StartSubsystems();
  void StopSubsystems();

  std::atomic<bool> terminated_{false};
};

}  // namespace mrl
