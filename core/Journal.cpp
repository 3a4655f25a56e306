#include "core/Journal.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/Config.h"
#include "core/DeviceJournal.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"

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

// The journal that the device model's reports go to.
std::atomic<TJournal*> gModelReportsJournal{nullptr};

}  // namespace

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

TJournal::TJournal(TJournalSettings aSettings) : TThread("JournalThread"), FSettings(std::move(aSettings)) {}

TJournal::~TJournal() {
  TJournal* self = this;
  if (gModelReportsJournal.compare_exchange_strong(self, nullptr)) DeviceModelJournal() = {};
  TerminateAndWait();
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
  const std::string file = DatabaseFile();
  ForceDirectories(ExtractFilePath(file));
  auto connection = std::make_unique<TSQLiteConnection>(file);
  std::unique_ptr<TSQLiteStatement> insert;
  {
    TMonitorLock lock(connection->Monitor());
    bool exists;
    {
      TSQLiteStatement test = connection->Prepare(kTableTest);
      test.Bind(1, kTableName);
      exists = test.Step();
    }
    // The index comes only with a new table: an existing table is used as it is.
    if (!exists) {
      connection->ExecuteScript(kTableCreation);
      connection->ExecuteScript(kIndexCreation);
    }
    insert = std::make_unique<TSQLiteStatement>(*connection, kInsert);
  }
  FFDConnection = std::move(connection);
  FInsertStatement = std::move(insert);
  Start();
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
  return FJournalEntries.size() + (FHoldsCurrent ? 1 : 0);
}

void TJournal::Enqueue(const TGUID& aSource, const TGUID& aUser, TSeverity aSeverity, std::string aText) {
  TJournalEntry e;
  e.Timestamp = NowUnixMs();
  e.Source = aSource;
  e.User = aUser;
  e.Severity = aSeverity;
  e.Text = std::move(aText);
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

void TJournal::TerminatedSet() { FNewEntryEvent.SetEvent(); }

void TJournal::RunStatement(const TJournalEntry& aEntry) {
  if (!FFDConnection || !FInsertStatement) return;
  TMonitorLock lock(FFDConnection->Monitor());
  TSQLiteStatement& st = *FInsertStatement;
  st.Reset();
  st.Bind(1, aEntry.Timestamp);
  st.Bind(2, static_cast<int>(aEntry.Severity));
  st.Bind(3, GUIDToString(aEntry.Source));
  st.Bind(4, GUIDToString(aEntry.User));
  st.Bind(5, aEntry.Text);
  try {
    st.Execute();
  } catch (...) {
    st.Reset();
    throw;
  }
}

void TJournal::WriteEntry(const TJournalEntry& aEntry) { RunStatement(aEntry); }

bool TJournal::TakeNext() {
  std::lock_guard<std::mutex> lock(FQueueLock);
  if (FJournalEntries.empty()) return false;
  FCurrent = std::move(FJournalEntries.front());
  FJournalEntries.pop_front();
  FHoldsCurrent = true;
  return true;
}

bool TJournal::WriteCurrent(std::vector<TJournalEntry>& aWritten) {
  uint32_t delay = std::max<uint32_t>(1, FSettings.RetryDelayMs);
  for (;;) {
    std::string failure;
    try {
      WriteEntry(FCurrent);
      {
        std::lock_guard<std::mutex> lock(FQueueLock);
        FHoldsCurrent = false;
      }
      aWritten.push_back(std::move(FCurrent));
      FFailureReported = false;
      return true;
    } catch (const std::exception& e) {
      failure = e.what();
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

void TJournal::DeliverCallbacks(std::vector<TJournalEntry>& aWritten) {
  const TJournalEventCallback callback = JournalEventCallback();
  if (callback) {
    for (const TJournalEntry& e : aWritten) Synchronize([&] { callback(e); });
  }
  aWritten.clear();
}

void TJournal::ReportFailure(const std::string& aMessage) {
  const TJournalEventCallback callback = JournalEventCallback();
  if (!callback) return;
  std::string text = LoadResString(rsJournalFailure);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aMessage);
  const TJournalEntry entry = TJournalEntry::Create(TSeverity::Error, std::move(text));
  Synchronize([&] { callback(entry); });
}

void TJournal::FlushAtTermination() {
  // Written without callbacks. One attempt each: a database that still fails
  // must not hold up the end of the program; what cannot be written is counted.
  std::deque<TJournalEntry> rest;
  bool holds;
  {
    std::lock_guard<std::mutex> lock(FQueueLock);
    rest.swap(FJournalEntries);
    holds = FHoldsCurrent;
  }
  if (holds) rest.push_front(std::move(FCurrent));
  std::size_t written = 0;
  try {
    for (const TJournalEntry& e : rest) {
      WriteEntry(e);
      ++written;
    }
  } catch (const std::exception&) {
  }
  std::lock_guard<std::mutex> lock(FQueueLock);
  FHoldsCurrent = false;
  FDropped += rest.size() - written;
}

void TJournal::Execute() {
  std::vector<TJournalEntry> written;
  while (!Terminated()) {
    std::size_t batch;
    {
      std::lock_guard<std::mutex> lock(FQueueLock);
      batch = FJournalEntries.size();
    }
    if (batch == 0) {
      FNewEntryEvent.WaitFor(INFINITE_WAIT);
      continue;
    }
    // The entries queued now form the batch: all of them are written before
    // any of them is handed to the callback.
    bool stopped = false;
    for (std::size_t i = 0; i < batch && !stopped; ++i) {
      if (!TakeNext()) break;
      stopped = !WriteCurrent(written);
    }
    DeliverCallbacks(written);
  }
  FlushAtTermination();
}

}  // namespace mrl
