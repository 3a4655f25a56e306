#pragma once
// The station's process-wide objects (users, polling threads, journal,
// devices) and the ordered list of start/stop steps that both programs run:
// MRLService in its own order, the desktop program in its order with its UI
// steps among them. Later subsystems (clients, exporter, servers) are steps of
// the same list.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mrl {

class TJournal;
class TThread;
struct TJournalEntry;

// Steps start in the order they were added. A step that throws stops every
// step started before it (in stop order) and the exception goes on. The stop
// runs the started steps by their stop rank (lower first; a step without one
// stops in reverse start order after the ranked ones); a failing stop is
// reported and the rest still stop.
class TProcessSteps {
 public:
  using TAction = std::function<void()>;
  using TErrorReport = std::function<void(const std::string& aStep, const std::string& aMessage)>;

  void Add(std::string aName, TAction aStart, TAction aStop, std::optional<int> aStopRank = std::nullopt);
  void StartAll();
  void StopAll();
  // Where failed stops are reported (the service's event log).
  void SetErrorReport(TErrorReport aReport) { report_ = std::move(aReport); }

  std::vector<std::string> Names() const;
  std::size_t StartedCount() const { return started_; }
  // The same list, names and stop ranks, with every start and stop replaced
  // by a call of aRecord ("start <name>", "stop <name>" for a step that has
  // a stop); a record that
  // throws fails that step. What a composition would run, without running it.
  TProcessSteps Recorder(std::function<void(const std::string&)> aRecord) const;

 private:
  struct TStep {
    std::string Name;
    TAction Start;
    TAction Stop;
    std::optional<int> StopRank;
  };
  std::vector<TStep> steps_;
  std::size_t started_ = 0;
  TErrorReport report_;
};

// The core process objects. The owner passes where errors go (the service's
// event log, the desktop's message) and sees every journal entry.
class TProcessObjects {
 public:
  using TTextSink = std::function<void(const std::string&)>;
  using TJournalObserver = std::function<void(const TJournalEntry&)>;

  explicit TProcessObjects(TTextSink aErrorSink, TJournalObserver aJournalObserver = nullptr);
  ~TProcessObjects();
  TProcessObjects(const TProcessObjects&) = delete;
  TProcessObjects& operator=(const TProcessObjects&) = delete;

  // Loads users.ini; a damaged file's text goes to the error sink, an
  // unreadable one throws.
  void StartUsers();
  void StopUsers();
  // Installs the polling threads' termination handler (the list itself is
  // process-wide and fills as devices start).
  void StartThreads();
  void StopThreads();
  // Opens the journal (a journal that cannot be opened is reported and the
  // start goes on) and journals the start with the given entry.
  void StartJournal(const std::function<void(TJournal&)>& aStartEntry);
  void StopJournal(const std::function<void(TJournal&)>& aStopEntry);
  // Loads the device files (skipped ones reported) and starts polling, unless
  // autostart is skipped (the desktop while the service runs).
  void StartDevices();
  void SetSkipAutostart(bool aValue) { skipAutostart_ = aValue; }
  bool SkipAutostart() const { return skipAutostart_; }
  void StopDevices();

  // Adds the core steps to a list in the service's order: users, threads,
  // journal, devices (callers add theirs in between).
  void AddUsersStep(TProcessSteps& aSteps, std::optional<int> aStopRank = std::nullopt);
  void AddThreadsStep(TProcessSteps& aSteps, std::optional<int> aStopRank = std::nullopt);
  void AddJournalStep(TProcessSteps& aSteps, std::function<void(TJournal&)> aStartEntry,
                      std::function<void(TJournal&)> aStopEntry, std::optional<int> aStopRank = std::nullopt);
  void AddDevicesStep(TProcessSteps& aSteps, std::optional<int> aStopRank = std::nullopt);

 private:
  void JournalEvent(const TJournalEntry& aEntry);
  void JournalThreadTerminated(TThread& aThread);
  void DeviceCommunicationThreadTerminated(TThread& aThread);

  TTextSink error_;
  TJournalObserver observer_;
  std::unique_ptr<TJournal> journal_;
  bool skipAutostart_ = false;
};

}  // namespace mrl
