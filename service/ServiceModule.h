#pragma once
// The service module: starts the station's process-wide objects, serves the
// main-thread queue while the service runs, and frees them at the stop.
#include <atomic>
#include <memory>
#include <string>

namespace mrl {

class TJournal;
class TTCPServer;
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

 private:
  void StartSubsystems();
  void StopSubsystems();
  // The global journal with the two handlers below; a journal that cannot be
  // opened is reported to the event log and start-up goes on.
  void CreateJournal();
  // Main thread: Error entries go to the event log (standard error, which
  // the service manager keeps).
  void JournalEventToEventLog(const TJournalEntry& aJournalEntry);
  void JournalThreadTerminated(TThread& aThread);
  // Main thread: a polling thread ended by an exception; its devices are not
  // polled any more, the other threads go on.
  void DeviceCommunicationThreadTerminated(TThread& aThread);
  void EventLogError(const std::string& aText);

  std::atomic<bool> terminated_{false};
  std::unique_ptr<TJournal> FJournal;
  std::unique_ptr<TTCPServer> FTCPServer;
};

}  // namespace mrl
