#pragma once
// The service module: starts the station's process-wide objects, serves the
// main-thread queue while the service runs, and frees them at the stop.
#include <atomic>
#include <memory>
#include <string>

namespace mrl {

class TAutobackup;
class TAutobackupDueRule;
class TProcessSteps;
class TStation;
struct TJournalEntry;

class TTalvoMirelonService {
 public:
  TTalvoMirelonService();
  ~TTalvoMirelonService();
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

  // Main thread: Error entries go to the event log (journald under systemd,
  // standard error otherwise); Info and Warning entries do not.
  void JournalEventToEventLog(const TJournalEntry& aJournalEntry);
  // The running steps (none before the start and after the stop).
  const TProcessSteps* Steps() const;
  // The running station (none before the start and after the stop).
  const TStation* Station() const { return FStation.get(); }

 private:
  void StartSubsystems();
  void StopSubsystems();
  void EventLogError(const std::string& aText);

  std::atomic<bool> terminated_{false};
  std::unique_ptr<TStation> FStation;
  std::unique_ptr<TAutobackup> FAutobackup;
  std::unique_ptr<TAutobackupDueRule> FAutobackupRule;
  std::unique_ptr<TProcessSteps> FSteps;
};

}  // namespace mrl
