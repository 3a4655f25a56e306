/*
 * Runs the start and stop of a process as a list of named steps, and supplies the steps for users,
 * polling threads, journal and devices. Starting goes through the list in order and undoes the
 * started steps when one throws; stopping goes backwards unless ranks say otherwise. The thread
 * handler has to be installed before devices start polling, because a polling thread receives it
 * when it is started. Failures that do not stop the process go to the error sink, and journal
 * events go to the observer.
 */
#include "core/ProcessObjects.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "core/Users.h"
#include "platform/Thread.h"

namespace mrl {

namespace {

// Rethrows the exception being handled to read its text, so it may be called only from inside a
// catch block; elsewhere the bare throw ends the process.
std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void TProcessSteps::Add(std::string aName, TAction aStart, TAction aStop, std::optional<int> aStopRank) {
  steps_.push_back({std::move(aName), std::move(aStart), std::move(aStop), aStopRank});
}

void TProcessSteps::StartAll() {
  // The counter advances only after a step's Start has returned, so a step that throws is not
  // among those StopAll stops. After a complete start, a second call finds nothing left to do.
  for (; started_ < steps_.size(); ++started_) {
    try {
      if (steps_[started_].Start) steps_[started_].Start();
    } catch (...) {
      // The failing step cleans up after itself; the ones before it stop.
      StopAll();
      // StopAll swallows what the stop actions throw, so the caller receives the original start
      // failure.
      throw;
    }
  }
}

void TProcessSteps::StopAll() {
  std::vector<std::size_t> order;
  for (std::size_t i = started_; i-- > 0;) order.push_back(i);
  // Ranked steps first by rank; unranked ones keep the reverse start order.
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const auto& ra = steps_[a].StopRank;
    const auto& rb = steps_[b].StopRank;
    // With A, B, C started and only B ranked, the order is B, C, A. With A ranked 2 and C ranked 1
    // it is C, A, B. Equal ranks compare as equivalent, and the stable sort leaves them in reverse
    // start order.
    if (ra && rb) return *ra < *rb;
    return ra.has_value() && !rb.has_value();
  });
  // Reset before any action runs, so a repeated StopAll does nothing and a later StartAll begins
  // at the first step.
  started_ = 0;
  for (std::size_t i : order) {
    try {
      if (steps_[i].Stop) steps_[i].Stop();
    } catch (...) {
      // A failing stop is reported by step name and the loop goes on, so the remaining steps still
      // get their stop.
      if (report_) report_(steps_[i].Name, CurrentMessage());
    }
  }
}

std::vector<std::string> TProcessSteps::Names() const {
  std::vector<std::string> names;
  for (const TStep& s : steps_) names.push_back(s.Name);
  return names;
}

// Builds a list with the same names and ranks whose actions only record text, so the order can be
// observed without running the real steps. A start is recorded for every step, a stop only for
// steps that have a stop action.
TProcessSteps TProcessSteps::Recorder(std::function<void(const std::string&)> aRecord) const {
  TProcessSteps copy;
  for (const TStep& s : steps_)
    copy.Add(
        s.Name, [aRecord, name = s.Name] { aRecord("start " + name); },
        s.Stop ? TAction([aRecord, name = s.Name] { aRecord("stop " + name); }) : TAction(), s.StopRank);
  return copy;
}

TProcessObjects::TProcessObjects(TTextSink aErrorSink, TJournalObserver aJournalObserver)
    : error_(std::move(aErrorSink)), observer_(std::move(aJournalObserver)) {}

TProcessObjects::~TProcessObjects() {
  // The installed handler captures this object, so it must not stay reachable after destruction.
  if (OnDeviceCommunicationThreadTerminate) OnDeviceCommunicationThreadTerminate = nullptr;
}

void TProcessObjects::StartUsers() {
  Users = std::make_unique<TUserList>();
  const std::string damage = LoadUsers();
  // Damage is passed on as text and does not fail the step, so the steps after it still start.
  if (!damage.empty() && error_) error_(damage);
}

void TProcessObjects::StopUsers() { Users.reset(); }

void TProcessObjects::StartThreads() {
  OnDeviceCommunicationThreadTerminate = [this](TThread& aThread) { DeviceCommunicationThreadTerminated(aThread); };
}

void TProcessObjects::StopThreads() {
  // The threads are destroyed, each waiting for its loop, while this object and the handler still
  // exist.
  DeviceCommunicationThreads().Clear();
  OnDeviceCommunicationThreadTerminate = nullptr;
}

void TProcessObjects::StartJournal(const std::function<void(TJournal&)>& aStartEntry) {
  journal_ = std::make_unique<TJournal>();
  // The global only points at the journal; journal_ owns it.
  Journal = journal_.get();
  journal_->SetJournalEventCallback([this](const TJournalEntry& aEntry) { JournalEvent(aEntry); });
  journal_->OnTerminate = [this](TThread& aThread) { JournalThreadTerminated(aThread); };
  try {
    journal_->InitializeJournal();
  } catch (const std::exception& e) {
    // A standard exception here does not fail the step: the journal object stays in place and the
    // start entry is still made.
    if (error_) error_(e.what());
  }
  if (aStartEntry) aStartEntry(*journal_);
}

void TProcessObjects::StopJournal(const std::function<void(TJournal&)>& aStopEntry) {
  if (!journal_) return;
  if (aStopEntry) aStopEntry(*journal_);
  // Entries still queued are written before the journal's thread ends.
  Journal = nullptr;
  // Destroyed after the global is cleared, so code that tests Journal first, such as
  // DeviceCommunicationThreadTerminated, does not pick up a journal that is going away.
  journal_.reset();
}

void TProcessObjects::StartDevices() {
  for (const TSkippedDeviceFile& skipped : LoadDevices())
    if (error_) error_("the device file \"" + skipped.FileName + "\" was skipped: " + skipped.Message);
  // The qualifier is needed: without it the name would find this method and recurse. With
  // autostart skipped, the devices are loaded but not set polling.
  if (!skipAutostart_) mrl::StartDevices();
}

void TProcessObjects::StopDevices() {
  // Every thread is told first, so the polls in progress (a hung peer holds
  // one for its time-out) end together; then each device leaves its thread,
  // waiting at most for that poll, and a thread left without devices ends.
  RequestDeviceCommunicationThreadsStop();
  Devices().Clear();
}

void TProcessObjects::AddUsersStep(TProcessSteps& aSteps, std::optional<int> aStopRank) {
  // The step keeps a pointer to this object, as do those of the other Add methods, so the object
  // must outlive every run of the list.
  aSteps.Add("users", [this] { StartUsers(); }, [this] { StopUsers(); }, aStopRank);
}

void TProcessObjects::AddThreadsStep(TProcessSteps& aSteps, std::optional<int> aStopRank) {
  aSteps.Add("threads", [this] { StartThreads(); }, [this] { StopThreads(); }, aStopRank);
}

void TProcessObjects::AddJournalStep(TProcessSteps& aSteps, std::function<void(TJournal&)> aStartEntry,
                                     std::function<void(TJournal&)> aStopEntry, std::optional<int> aStopRank) {
  aSteps.Add(
      "journal", [this, start = std::move(aStartEntry)] { StartJournal(start); },
      [this, stop = std::move(aStopEntry)] { StopJournal(stop); }, aStopRank);
}

void TProcessObjects::AddDevicesStep(TProcessSteps& aSteps, std::optional<int> aStopRank) {
  aSteps.Add("devices", [this] { StartDevices(); }, [this] { StopDevices(); }, aStopRank);
}

void TProcessObjects::JournalEvent(const TJournalEntry& aEntry) {
  if (observer_) observer_(aEntry);
}

void TProcessObjects::JournalThreadTerminated(TThread& aThread) {
  if (!aThread.FatalException()) return;
  // Goes straight to the observer instead of through the journal, whose own thread has just
  // failed.
  JournalEvent(TJournalEntry::Create(TSeverity::Error, LoadResString(rsJournalFailure, {aThread.FatalMessage()})));
}

void TProcessObjects::DeviceCommunicationThreadTerminated(TThread& aThread) {
  // A thread that ended without an exception needs no report.
  if (!aThread.FatalException()) return;
  const std::string message = aThread.FatalMessage();
  auto* thread = dynamic_cast<TDeviceCommunicationThread*>(&aThread);
  // Each device still on the failed thread gets its own journal entry, since none of them is
  // polled by it any longer. Without a journal, only the error sink hears of the failure.
  if (thread != nullptr && Journal != nullptr)
    for (TDevice* device : thread->DevicesSnapshot()) Journal->JournalDevicePollException(*device, message);
  if (error_) error_("the polling thread " + aThread.Name() + " ended: " + message);
}

}  // namespace mrl
