#include "core/Journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/Config.h"
#include "core/DeviceJournal.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"

namespace mrl {

TJournal* Journal = nullptr;

namespace {

constexpr const char* kDatabaseFileName = "journal.sqlite3";

constexpr const char* kTableTest = "SELECT name FROM sqlite_master WHERE (type='table') AND (name=?)";
constexpr const char* kTableName = "Events";
constexpr const char* kTableCreation =
    "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT)";
constexpr const char* kIndexCreation = "CREATE INDEX IF NOT EXISTS [idDateTime] ON [Events] ([DateTime] ASC)";
// Every value is bound: no text of an entry ever becomes part of the statement.
constexpr const char* kInsert =
    "INSERT OR IGNORE INTO [Events] ( [DateTime],  [Severity],  [Source],  [User],  [Text] ) "
    "VALUES ( ?,  ?,  ?,  ?,  ?)";

// One later attempt to open a locked database waits this long at most, so a
// termination request is seen soon; the attempts repeat with the retry delay.
constexpr uint32_t kReopenWaitMs = 250;

// The journal that the device model's reports go to.
std::atomic<TJournal*> gModelReportsJournal{nullptr};

constexpr std::size_t kEarlyReportsLimit = 64;

std::mutex& EarlyReportsLock() {
  static std::mutex lock;
  return lock;
}
std::vector<std::function<void(TJournal&)>>& EarlyReports() {
  static std::vector<std::function<void(TJournal&)>> reports;
  return reports;
}

}  // namespace

void JournalWhenStarted(std::function<void(TJournal&)> aReport) {
  std::unique_lock<std::mutex> lock(EarlyReportsLock());
  if (TJournal* running = gModelReportsJournal.load()) {
    lock.unlock();
    aReport(*running);
    return;
  }
  if (EarlyReports().size() < kEarlyReportsLimit) EarlyReports().push_back(std::move(aReport));
}

TJournalEntry TJournalEntry::Create(TSeverity aSeverity, std::string aText) {
  TJournalEntry e;
  e.Timestamp = NowUnixMs();
  e.Severity = aSeverity;
  e.Text = std::move(aText);
  return e;
}

void TFDSQLiteBackup::Backup() {
  TMonitorLock lock(FConnection.Monitor());
  FConnection.BackupTo(DestinationFile);
}

// The journal thread never waits for the main thread: the written entries
// are queued for the callback, at most QueueLimit of them (the oldest go
// first; they are in the database all the same), and one call on the main
// thread hands over what has gathered.
struct TJournal::TCallbackHandOver {
  std::mutex Lock;
  std::deque<TJournalEntry> Entries;
  bool Queued = false;  // a hand-over is in the main thread's queue
  TJournalEventCallback Callback;  // emptied when the journal goes
  std::size_t Limit = 0;

  static void Run(const std::shared_ptr<TCallbackHandOver>& aSelf) {
    std::deque<TJournalEntry> entries;
    TJournalEventCallback callback;
    {
      std::lock_guard<std::mutex> lock(aSelf->Lock);
      aSelf->Queued = false;
      entries.swap(aSelf->Entries);
      callback = aSelf->Callback;
    }
    if (callback)
      for (const TJournalEntry& e : entries) callback(e);
  }
};

TJournal::TJournal(TJournalSettings aSettings)
    : TThread("JournalThread"), FSettings(std::move(aSettings)), FHandOver(std::make_shared<TCallbackHandOver>()) {
  FHandOver->Limit = std::max<std::size_t>(1, FSettings.QueueLimit);
}

TJournal::~TJournal() {
  TJournal* self = this;
  if (gModelReportsJournal.compare_exchange_strong(self, nullptr)) DeviceModelJournal() = {};
  TerminateAndWait();
  {
    // What its owner set up for the callback may go with it.
    std::lock_guard<std::mutex> lock(FHandOver->Lock);
    FHandOver->Callback = nullptr;
    FHandOver->Entries.clear();
  }
  FInsertStatement.reset();
  FFDConnection.reset();
}

std::string TJournal::DatabaseFile() const {
  std::string dir = FSettings.DatabaseDirectory.empty() ? ConfigSubdirectory("databases") : FSettings.DatabaseDirectory;
  return IncludeTrailingPathDelimiter(dir) + kDatabaseFileName;
}

void TJournal::InitializeJournal() {
  if (Started()) throw std::logic_error("The journal is already initialised");
  // From now on the device model reports here; it starts polling later.
  gModelReportsJournal.store(this);
  TDeviceModelJournal& model = DeviceModelJournal();
  model.ParameterThresholdViolated = [](const TParameter& aParameter, const TThreshold& aThreshold) {
    if (TJournal* j = gModelReportsJournal.load()) j->JournalParameterThresholdViolated(aParameter, aThreshold);
  };
  model.ParameterThresholdNormalized = [](const TParameter& aParameter, const TThreshold& aThreshold) {
    if (TJournal* j = gModelReportsJournal.load()) j->JournalParameterThresholdNormalized(aParameter, aThreshold);
  };
  model.DeviceDatabaseInitializationException = [](const TDevice& aDevice, const std::string& aMessage) {
    if (TJournal* j = gModelReportsJournal.load()) j->JournalDeviceDatabaseInitializationException(aDevice, aMessage);
  };
  // A database that does not open now is the thread's to open: it reports
  // the failure and retries as it does for failed writes.
  std::string failure;
  if (!EnsureOpen(FSettings.OpenWaitMs, failure)) FWriteFailing.store(true);
  Start();
  std::vector<std::function<void(TJournal&)>> early;
  {
    std::lock_guard<std::mutex> lock(EarlyReportsLock());
    early.swap(EarlyReports());
  }
  for (const auto& report : early) report(*this);
}

void TJournal::OpenDatabase(uint32_t aBusyMs) {
  const std::string file = DatabaseFile();
  ForceDirectories(ExtractFilePath(file));
  auto connection = std::make_unique<TSQLiteConnection>(
      file, TSQLiteOpenOptions{.readOnly = false, .create = true, .busyTimeoutMs = static_cast<int>(aBusyMs)});
  std::unique_ptr<TSQLiteStatement> insert;
  {
    TMonitorLock lock(connection->Monitor());
    // From here on a lock wait ends at the journal's own deadline, which
    // termination brings forward.
    sqlite3_busy_handler(connection->Handle(), &TJournal::BusyHandler, this);
    FBusyDeadline.store(Clock().MonotonicMs() + aBusyMs);
    bool exists;
    {
      TSQLiteStatement test = connection->Prepare(kTableTest);
      test.Bind(1, kTableName);
      exists = test.Step();
    }
    // The index comes only with a new table: an existing table is used as it is.
    if (!exists) {
      TSQLiteTransaction transaction(*connection);
      connection->ExecuteScript(kTableCreation);
      connection->ExecuteScript(kIndexCreation);
      transaction.Commit();
    }
    insert = std::make_unique<TSQLiteStatement>(*connection, kInsert);
  }
  FFDConnection = std::move(connection);
  FInsertStatement = std::move(insert);
  FConnectionView.store(FFDConnection.get());
}

bool TJournal::EnsureOpen(uint32_t aBusyMs, std::string& aFailure) {
  if (FFDConnection) return true;
  try {
    OpenDatabase(aBusyMs);
    return true;
  } catch (const std::exception& e) {
    aFailure = e.what();
    return false;
  }
}

int TJournal::BusyHandler(void* aJournal, int) {
  auto* self = static_cast<TJournal*>(aJournal);
  const int64_t left = std::min(self->FBusyDeadline.load(), self->FStopDeadline.load() > 0
                                                                ? self->FStopDeadline.load()
                                                                : std::numeric_limits<int64_t>::max()) -
                       Clock().MonotonicMs();
  if (left <= 0) return 0;
  // The lock's holder gives no signal when it lets go: look again shortly.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
  return 1;
}

std::unique_ptr<TFDSQLiteBackup> TJournal::CreateFDSQLiteBackup() {
  if (!FFDConnection) throw std::logic_error("The journal database is not open");
  return std::make_unique<TFDSQLiteBackup>(*FFDConnection);
}

TJournalEventCallback TJournal::JournalEventCallback() const {
  std::lock_guard<std::mutex> lock(FCallbackLock);
  return FJournalEventCallback;
}

void TJournal::SetJournalEventCallback(TJournalEventCallback aCallback) {
  std::lock_guard<std::mutex> lock(FCallbackLock);
  FJournalEventCallback = std::move(aCallback);
}

uint64_t TJournal::DroppedEntries() const {
  std::lock_guard<std::mutex> lock(FQueueLock);
  return FDropped;
}

std::size_t TJournal::QueuedEntries() const {
  std::lock_guard<std::mutex> lock(FQueueLock);
  return FJournalEntries.size() + FBatchSize;
}

void TJournal::Enqueue(const TGUID& aSource, const TGUID& aUser, TSeverity aSeverity, std::string aText) {
  TJournalEntry e;
  e.Timestamp = NowUnixMs();
  e.Source = aSource;
  e.User = aUser;
  e.Severity = aSeverity;
  // Texts from files and peers reach here: what is stored is valid UTF-8.
  e.Text = IsStorableUTF8(aText) ? std::move(aText) : ToStorableUTF8(aText);
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    // While the database stays unwritable the oldest entries give way, so
    // memory stays bounded however long the outage lasts.
    if (FSettings.QueueLimit > 0) {
      while (FJournalEntries.size() >= FSettings.QueueLimit) {
        FJournalEntries.pop_front();
        ++FDropped;
      }
    }
    FJournalEntries.push_back(std::move(e));
  }
  FNewEntryEvent.SetEvent();
}

void TJournal::TerminatedSet() {
  // A write waiting for a lock gives up when the flush's time is over.
  int64_t expected = 0;
  FStopDeadline.compare_exchange_strong(expected, Clock().MonotonicMs() + FSettings.StopFlushMs);
  FNewEntryEvent.SetEvent();
}

void TJournal::WriteBatch(const std::vector<TJournalEntry>& aEntries) {
  if (!FFDConnection || !FInsertStatement) throw std::runtime_error("The journal database is not open");
  TSQLiteConnection& connection = *FFDConnection;
  TMonitorLock lock(connection.Monitor());
  FBusyDeadline.store(Clock().MonotonicMs() + FSettings.BusyWaitMs);
  TSQLiteStatement& st = *FInsertStatement;
  // Deferred: the first insert takes the write lock, waiting as the busy
  // handler allows. One transaction for the batch, so a backlog costs one
  // commit rather than one per entry.
  connection.ExecuteScript("BEGIN");
  try {
    for (const TJournalEntry& entry : aEntries) {
      st.Reset();
      st.Bind(1, entry.Timestamp);
      st.Bind(2, static_cast<int>(entry.Severity));
      st.Bind(3, GUIDToString(entry.Source));
      st.Bind(4, GUIDToString(entry.User));
      st.Bind(5, entry.Text);
      st.Execute();
    }
    connection.Commit();
  } catch (...) {
    st.Reset();
    try {
      connection.Rollback();
    } catch (...) {
    }
    throw;
  }
}

bool TJournal::TakeBatch() {
  std::lock_guard<std::mutex> lock(FQueueLock);
  if (FJournalEntries.empty()) return false;
  const std::size_t n = std::min(FJournalEntries.size(), std::max<std::size_t>(1, FSettings.BatchLimit));
  FBatch.clear();
  FBatch.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    FBatch.push_back(std::move(FJournalEntries.front()));
    FJournalEntries.pop_front();
  }
  FBatchSize = n;
  return true;
}

bool TJournal::WriteCurrentBatch(std::vector<TJournalEntry>& aWritten) {
  uint32_t delay = std::max<uint32_t>(1, FSettings.RetryDelayMs);
  for (;;) {
    std::string failure;
    if (EnsureOpen(std::min(FSettings.OpenWaitMs, kReopenWaitMs), failure)) {
      try {
        WriteBatch(FBatch);
        {
          std::lock_guard<std::mutex> lock(FQueueLock);
          FBatchSize = 0;
        }
        for (TJournalEntry& e : FBatch) aWritten.push_back(std::move(e));
        FBatch.clear();
        FFailureReported = false;
        FWriteFailing.store(false);
        return true;
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (Terminated()) return false;
    if (!FFailureReported) {
      FFailureReported = true;
      // What is already in the database is shown first, in order.
      DeliverCallbacks(aWritten);
      ReportFailure(failure);
    }
    WaitBeforeRetry(delay);
    if (Terminated()) return false;
    delay = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{delay} * 2, std::max(delay, FSettings.MaxRetryDelayMs)));
  }
}

void TJournal::WaitBeforeRetry(uint32_t aDelayMs) {
  // New entries set the event too; they must not shorten the wait, only a
  // termination request does. The queue is looked at again after the wait,
  // so no entry's wake-up is lost.
  const int64_t deadline = Clock().MonotonicMs() + aDelayMs;
  uint32_t remaining = aDelayMs;
  while (!Terminated()) {
    if (FNewEntryEvent.WaitFor(remaining) == TWaitResult::wrTimeout) return;
    const int64_t left = deadline - Clock().MonotonicMs();
    if (left <= 0) return;
    remaining = static_cast<uint32_t>(std::min<int64_t>(left, aDelayMs));
  }
}

void TJournal::HandOver(std::vector<TJournalEntry> aEntries) {
  const TJournalEventCallback callback = JournalEventCallback();
  if (!callback || aEntries.empty()) return;
  bool queue = false;
  {
    std::lock_guard<std::mutex> lock(FHandOver->Lock);
    FHandOver->Callback = callback;
    for (TJournalEntry& e : aEntries) FHandOver->Entries.push_back(std::move(e));
    while (FHandOver->Entries.size() > FHandOver->Limit) FHandOver->Entries.pop_front();
    queue = !FHandOver->Queued;
    FHandOver->Queued = true;
  }
  if (queue) Queue([handOver = FHandOver] { TCallbackHandOver::Run(handOver); });
}

void TJournal::DeliverCallbacks(std::vector<TJournalEntry>& aWritten) {
  HandOver(std::move(aWritten));
  aWritten.clear();
}

void TJournal::ReportFailure(const std::string& aMessage) {
  FWriteFailing.store(true);
  const TJournalEventCallback callback = JournalEventCallback();
  if (!callback) return;
  HandOver({TJournalEntry::Create(TSeverity::Error, LoadResString(rsJournalFailure, {aMessage}))});
}

namespace {

// One entry as a line of standard error: local time, severity, source, text.
void PrintUnwrittenEntry(const TJournalEntry& aEntry) {
  const std::tm tm = UnixMsToLocalTm(aEntry.Timestamp);
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  static constexpr const char* kSeverity[] = {"info", "warning", "error"};
  const int severity = std::clamp(static_cast<int>(aEntry.Severity), 0, 2);
  std::fprintf(stderr, "journal entry not written: %s %s %s %s\n", when, kSeverity[severity],
               GUIDToString(aEntry.Source).c_str(), aEntry.Text.c_str());
}

}  // namespace

void TJournal::FlushAtTermination() {
  // Written without callbacks, within StopFlushMs of the termination request
  // (the lock waits end then too); what is still unwritten goes to standard
  // error, so no entry is lost without a trace.
  std::vector<TJournalEntry> rest = std::move(FBatch);
  FBatch.clear();
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    for (TJournalEntry& e : FJournalEntries) rest.push_back(std::move(e));
    FJournalEntries.clear();
    FBatchSize = rest.size();
  }
  int64_t deadline = FStopDeadline.load();
  if (deadline == 0) deadline = Clock().MonotonicMs() + FSettings.StopFlushMs;
  bool written = rest.empty();
  uint32_t delay = std::max<uint32_t>(1, FSettings.RetryDelayMs);
  while (!written) {
    const int64_t left = deadline - Clock().MonotonicMs();
    if (left <= 0) break;
    std::string failure;
    if (EnsureOpen(static_cast<uint32_t>(std::min<int64_t>(left, kReopenWaitMs)), failure)) {
      try {
        WriteBatch(rest);
        written = true;
        break;
      } catch (const std::exception&) {
      }
    }
    const int64_t wait = std::min<int64_t>(delay, deadline - Clock().MonotonicMs());
    if (wait <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    delay = std::min<uint32_t>(delay * 2, std::max<uint32_t>(delay, FSettings.MaxRetryDelayMs));
  }
  if (!written) {
    for (const TJournalEntry& e : rest) PrintUnwrittenEntry(e);
    std::fflush(stderr);
  }
  std::lock_guard<std::mutex> lock(FQueueLock);
  FBatchSize = 0;
  if (!written) FDropped += rest.size();
}

void TJournal::Execute() {
  std::vector<TJournalEntry> written;
  std::string failure;
  while (!Terminated()) {
    if (!TakeBatch()) {
      // An unopened database is retried even with nothing to write, so its
      // failure is reported while the station runs.
      if (!FFDConnection && !EnsureOpen(std::min(FSettings.OpenWaitMs, kReopenWaitMs), failure) && !Terminated()) {
        if (!FFailureReported) {
          FFailureReported = true;
          ReportFailure(failure);
        }
        WaitBeforeRetry(FSettings.MaxRetryDelayMs);
        continue;
      }
      FNewEntryEvent.WaitFor(INFINITE_WAIT);
      continue;
    }
    // The entries of the batch are written before any of them is handed to
    // the callback.
    const bool stopped = !WriteCurrentBatch(written);
    DeliverCallbacks(written);
    if (stopped) break;
  }
  FlushAtTermination();
}

}  // namespace mrl
