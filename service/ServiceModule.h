#pragma once
// The service module: starts the station's process-wide objects, serves the
// main-thread queue while the service runs, and frees them at the stop.
#include <atomic>
#include <memory>
#include <string>

namespace mrl {

class TJournal;
class TProcessObjects;
class TProcessSteps;
class TTCPServer;
class TWebServer;
class TThread;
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

 private:
  void StartSubsystems();
  void StopSubsystems();
  void EventLogError(const std::string& aText);

  std::atomic<bool> terminated_{false};
  std::unique_ptr<TProcessObjects> FObjects;
  std::unique_ptr<TProcessSteps> FSteps;
  std::unique_ptr<TWebServer> FWebServer;
  std::unique_ptr<TTCPServer> FTCPServer;
};

}  // namespace mrl
