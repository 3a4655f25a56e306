// Does the journal thread write every queued entry, in order, survive an unwritable database and stay bounded?
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "peers/PeerProcess.h"

using namespace mrl;
using namespace std::chrono_literals;

namespace {

struct TRow {
  int64_t DateTime;
  int Severity;
  std::string Source, User, Text;
};

// In time order, or in the order the rows were written (threads take their
// time stamps before they queue, so near a second's end the two can differ).
std::vector<TRow> ReadRows(const std::string& file, bool aWriteOrder = false) {
  TSQLiteConnection c(file);
  // Entries of one second share a DateTime, so rowid has to break the tie; without it their order
  // would be up to SQLite.
  TSQLiteStatement q = c.Prepare(aWriteOrder
                                     ? "SELECT DateTime, Severity, Source, User, Text FROM Events ORDER BY rowid"
                                     : "SELECT DateTime, Severity, Source, User, Text FROM Events ORDER BY DateTime, rowid");
  std::vector<TRow> rows;
  while (q.Step()) {
    rows.push_back({q.ColumnInt64(0), static_cast<int>(q.ColumnInt64(1)), q.ColumnText(2), q.ColumnText(3),
                    q.ColumnText(4)});
  }
  return rows;
}

// A query without a value gives -1, which cannot pass for an expected count. Each call opens a new
// connection, so a loop around it sees the rows committed since the last look.
int64_t CountRows(const std::string& file) {
  TSQLiteConnection c(file);
  return c.QueryInt64("SELECT COUNT(*) FROM Events").value_or(-1);
}

// What the owner's callback saw, in order (it runs on this, the main, thread).
struct TCallbackLog {
  std::vector<TJournalEntry> Entries;
  // The returned function holds a pointer to this log: the log must stay where it is and outlive
  // the journal that calls it.
  TJournalEventCallback Callback() {
    return [this](const TJournalEntry& e) {
      EXPECT_TRUE(IsMainThread());
      Entries.push_back(e);
    };
  }
  // In the tests that use it, the entries they queue are not errors, so this is the number of
  // failure reports the journal itself made.
  std::size_t Errors() const {
    std::size_t n = 0;
    for (const auto& e : Entries) n += e.Severity == TSeverity::Error ? 1 : 0;
    return n;
  }
};

// Gives each test a folder of its own, so no test sees another's database, and puts the
// process-wide language back to Russian on both sides, because several tests switch to English.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable buffer; the string holds the
    // real name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "journaltest-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    std::filesystem::remove_all(Dir);
  }
  // Short delays make the retry tests quick: a failed write is tried again after milliseconds, and
  // a stop with an unwritable database gives up after about 300 ms. Tests that need other limits
  // change their copy before they build the journal.
  TJournalSettings Settings() const {
    TJournalSettings s;
    s.DatabaseDirectory = Dir;
    s.RetryDelayMs = 2;
    s.MaxRetryDelayMs = 20;
    s.StopFlushMs = 300;
    return s;
  }
  // Has to agree with the name the journal chooses itself, which the first test compares with
  // DatabaseFile().
  std::string File() const { return Dir + "/journal.sqlite3"; }

  std::string Dir;
};

// Counts the INSERT attempts made on a connection, failed ones included.
struct TInsertCounter {
  std::atomic<int> Attempts{0};
  // For SQLITE_TRACE_STMT the third argument is the statement and SQLite calls this as it starts
  // to run, before its outcome is known. The count is atomic because that happens on the journal's
  // thread while the test reads it.
  static int Trace(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql != nullptr && std::string_view(sql).starts_with("INSERT")) ++static_cast<TInsertCounter*>(self)->Attempts;
    return 0;
  }
  void Install(TSQLiteConnection& c) {
    // The journal thread may be using the connection, so the hook is set under its monitor. SQLite
    // keeps the bare pointer to this counter, which must therefore outlive the connection.
    TMonitorLock lock(c.Monitor());
    sqlite3_trace_v2(c.Handle(), SQLITE_TRACE_STMT, &TInsertCounter::Trace, this);
  }
};

}  // namespace

TEST_F(JournalTest, CreatesTheEventsTableAndItsIndex) {
  {
    // The inner scope ends the journal before the file is inspected.
    TJournal j(Settings());
    EXPECT_EQ(j.DatabaseFile(), File());
    j.InitializeJournal();
  }
  TSQLiteConnection c(File());
  // sqlite_master keeps the text of the CREATE statement, brackets included, so this pins the
  // exact wording of the schema. A missing table gives the empty string and fails the comparison.
  EXPECT_EQ(c.QueryText("SELECT sql FROM sqlite_master WHERE type='table' AND name='Events'").value_or(""),
            "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT)");
  EXPECT_EQ(c.QueryText("SELECT tbl_name || ':' || sql FROM sqlite_master WHERE type='index' AND name='idDateTime'")
                .value_or(""),
            "Events:CREATE INDEX [idDateTime] ON [Events] ([DateTime] ASC)");
  // Of the columns table_info returns, 1 is the name, 2 the declared type and 5 the place in the
  // primary key. "pk0" everywhere means no declared key, so rows are numbered by the implicit
  // rowid that ReadRows sorts by.
  TSQLiteStatement info = c.Prepare("PRAGMA table_info(Events)");
  std::vector<std::string> columns;
  while (info.Step()) columns.push_back(info.ColumnText(1) + " " + info.ColumnText(2) + " pk" + info.ColumnText(5));
  EXPECT_EQ(columns, (std::vector<std::string>{"DateTime INT64 pk0", "Severity INTEGER pk0", "Source GUID pk0",
                                               "User GUID pk0", "Text TEXT pk0"}));
}

TEST_F(JournalTest, AnExistingTableWithoutTheIndexIsUsedAsItIs) {
  {
    TSQLiteConnection c(File());
    // The same table as the journal would create, but without idDateTime; the counts below show
    // that the index is not added later and that the entry is still written.
    c.ExecuteScript("CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, "
                    "[Text] TEXT)");
  }
  {
    TJournal j(Settings());
    j.InitializeJournal();
    j.JournalServiceStarted();
  }
  TSQLiteConnection c(File());
  EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM sqlite_master WHERE type='index'").value_or(-1), 0);
  EXPECT_EQ(c.QueryInt64("SELECT COUNT(*) FROM Events").value_or(-1), 1);
}

TEST_F(JournalTest, AnUnopenableDatabaseHoldsNothingUpAndItsEntriesReachStandardError) {
  // SQLite creates a plain file here, so a database path below it cannot be opened.
  const std::string notAFolder = Dir + "/file";
  { TSQLiteConnection touch(notAFolder); }
  TCallbackLog log;
  TJournalSettings s = Settings();
  s.DatabaseDirectory = notAFolder;  // a file, not a folder
  TJournal j(s);
  j.SetJournalEventCallback(log.Callback());
  j.InitializeJournal();
  EXPECT_TRUE(j.Started());
  TLanguageManager::GetInstance().SetEnglishLanguage();
  j.JournalBackupSuccess("kept");
  j.JournalServiceStopped();
  // Reported once however often the thread tries again.
  ASSERT_TRUE(WaitUntil([&] { return log.Errors() == 1; }, 10s));
  // The failure report is not an entry to be written: it reached the callback, yet the count stays
  // at the two entries queued above.
  EXPECT_EQ(j.QueuedEntries(), 2u);
  // The capture starts just before the stop, since that is when the unwritten entries are printed;
  // it must be ended by GetCapturedStderr before another capture can begin.
  testing::internal::CaptureStderr();
  j.TerminateAndWait();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Backup of configuration and databases finished (kept)"), std::string::npos) << err;
  EXPECT_NE(err.find("journal entry not written: "), std::string::npos) << err;
  // Printing an entry to standard error does not count as saving it: both are reported as dropped.
  EXPECT_EQ(j.DroppedEntries(), 2u);
  EXPECT_EQ(log.Errors(), 1u);
}

// Another program holding "journal.sqlite3" locked: "exclusive" so that
// nothing reads or writes it, "write" so that nothing else writes it.
class TJournalLocker {
 public:
  // Returns true only after the other process has printed LOCKED, so the caller can rely on the
  // lock being held. A process that does not start, or stays silent for 20 s, gives false.
  bool Lock(const std::string& aFile, const char* aMode) {
    if (!Locker.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/sqlite_locker.py", aFile, aMode, "60"}))
      return false;
    std::string rest;
    return Locker.WaitForPrefix("LOCKED", rest, 20s);
  }
  void Unlock() { Locker.Stop(); }
  test::TPeerProcess Locker;
};

TEST_F(JournalTest, AJournalLockedAtStartHoldsNothingUpAndIsWrittenOnceFree) {
  if (::access("/usr/bin/python3", X_OK) != 0) MRL_PEER_MISSING("no /usr/bin/python3");
  // The file exists (in WAL mode) before the other program locks it.
  {
    TJournal first(Settings());
    first.InitializeJournal();
  }
  TJournalLocker locker;
  ASSERT_TRUE(locker.Lock(File(), "exclusive")) << locker.Locker.Output();
  TCallbackLog log;
  TJournalSettings s = Settings();
  s.OpenWaitMs = 200;
  TJournal j(s);
  j.SetJournalEventCallback(log.Callback());
  const auto start = std::chrono::steady_clock::now();
  j.InitializeJournal();
  // Bounded by the opening's own wait, far from the 60 s of a lock wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(j.Started());
  for (int i = 0; i < 20; ++i) j.JournalBackupSuccess(std::to_string(i));
  ASSERT_TRUE(WaitUntil([&] { return log.Errors() == 1; }, 10s));
  // Nothing is lost or written while the lock lasts: all 20 are still waiting when the failure is
  // reported.
  EXPECT_EQ(j.QueuedEntries(), 20u);
  locker.Unlock();
  // 21 callbacks are the one failure report plus the 20 entries written after the lock went.
  ASSERT_TRUE(WaitUntil([&] { return log.Entries.size() == 21; }, 20s));
  EXPECT_EQ(CountRows(File()), 20);
  EXPECT_EQ(j.DroppedEntries(), 0u);
}

TEST_F(JournalTest, AJournalLockedAtStopGetsTwoSecondsThenItsEntriesGoToStandardError) {
  if (::access("/usr/bin/python3", X_OK) != 0) MRL_PEER_MISSING("no /usr/bin/python3");
  TJournalSettings s = Settings();
  // Raised from the fixture's 300 ms, so that waiting for the lock can be told apart from giving
  // up at once.
  s.StopFlushMs = 2000;
  TJournal j(s);
  j.InitializeJournal();
  j.JournalServiceStarted();
  // The first entry must be in the file before the lock is taken; otherwise it would be caught by
  // it too and the counts of 5 and 1 below would not hold.
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 1; }, 10s));
  TJournalLocker locker;
  ASSERT_TRUE(locker.Lock(File(), "write")) << locker.Locker.Output();
  TLanguageManager::GetInstance().SetEnglishLanguage();
  for (int i = 0; i < 5; ++i) j.JournalBackupSuccess("at stop " + std::to_string(i));
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  j.TerminateAndWait();
  const auto spent = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  // The bounds sit around the 2000 ms of StopFlushMs: below 1500 ms the journal would have given
  // up early, from 4 s on it would have held the stop up.
  EXPECT_GE(spent, 1500ms);  // it did wait for the lock to go
  EXPECT_LT(spent, 4s);
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(err.find("Backup of configuration and databases finished (at stop " + std::to_string(i) + ")"),
              std::string::npos)
        << err;
  EXPECT_EQ(j.DroppedEntries(), 5u);
  locker.Unlock();
  EXPECT_EQ(CountRows(File()), 1);
}

TEST_F(JournalTest, EntriesOfEightThreadsAllLandInOrderPerThread) {
  constexpr int kThreads = 8, kPerThread = 400;
  TCallbackLog log;
  // The queue limit is left at its default here: all 3200 entries, 8 times 400, have to arrive.
  TJournal j(Settings());
  j.SetJournalEventCallback(log.Callback());
  j.InitializeJournal();

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&j, t] {
      for (int i = 0; i < kPerThread; ++i) j.JournalBackupSuccess(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(WaitUntil([&] { return log.Entries.size() == kThreads * kPerThread; }, 30s));

  // Write order is needed here: sorted by time, entries stamped on both sides of a second's change
  // could look swapped.
  const std::vector<TRow> rows = ReadRows(File(), true);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // next[t] is the number expected from thread t. Threads may mix freely, but each one's own
  // numbers must come as 0, 1, 2 and so on, which also rules out gaps and duplicates.
  std::vector<int> next(kThreads, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const TRow& row = rows[r];
    const std::string prefix = "Резервная копия конфигурации и баз данных успешно создана (";
    ASSERT_TRUE(row.Text.starts_with(prefix)) << row.Text;
    // Cuts off the prefix and the closing bracket: a text ending in "(3:17)" leaves "3:17", so t
    // is 3 and i is 17.
    const std::string id = row.Text.substr(prefix.size(), row.Text.size() - prefix.size() - 1);
    const int t = std::stoi(id.substr(0, id.find(':')));
    const int i = std::stoi(id.substr(id.find(':') + 1));
    ASSERT_EQ(i, next[t]++) << "thread " << t << " out of order";
    EXPECT_EQ(row.Severity, 0);
    EXPECT_EQ(row.Source, "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(row.User, "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(row.DateTime % 1000, 0);
    // The callback sees the entries in the order they were written.
    EXPECT_EQ(log.Entries[r].Text, row.Text);
  }
}

TEST_F(JournalTest, TextsAreStoredAsTheyAreAndTimesInWholeSeconds) {
  TFakeClock clock(1700000123456);
  // Set before the first entry is queued, because entries take their time stamp then. It is
  // removed after the inner scope has ended the journal and before the clock itself goes.
  SetClock(&clock);
  {
    TJournal j(Settings());
    j.JournalWebServerException("Boiler 'A'");
    // The quote and bracket would end the statement early if the text were pasted into the SQL.
    j.JournalWebServerException("x'); DROP TABLE Events; --");
    // Queued before the thread runs: written on its first wake-up.
    j.InitializeJournal();
    j.JournalWebServerException("%s %d \"q\"");
  }
  SetClock(nullptr);
  // The end of the scope has written the queue, so no wait is needed. All three rows have the same
  // DateTime, and rowid alone keeps them in order.
  const std::vector<TRow> rows = ReadRows(File());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Text, "Критическая ошибка веб-сервера: \"Boiler 'A'\"!");
  EXPECT_EQ(rows[1].Text, "Критическая ошибка веб-сервера: \"x'); DROP TABLE Events; --\"!");
  EXPECT_EQ(rows[2].Text, "Критическая ошибка веб-сервера: \"%s %d \"q\"\"!");
  for (const TRow& r : rows) {
    // The milliseconds are cut, not rounded: 1700000123456 becomes 1700000123000.
    EXPECT_EQ(r.DateTime, 1700000123000);
    EXPECT_EQ(r.Severity, 2);
  }
  const TJournalEntry e = TJournalEntry::Create(TSeverity::Warning, "w");
  EXPECT_EQ(e.Timestamp % 1000, 0);
  EXPECT_TRUE(e.Source.IsEmpty());
  EXPECT_TRUE(e.User.IsEmpty());
}

TEST_F(JournalTest, TerminationWritesWhatIsQueuedWithoutCallbacks) {
  TCallbackLog log;
  TJournal j(Settings());
  j.SetJournalEventCallback(log.Callback());
  j.InitializeJournal();
  j.JournalServiceStarted();
  // Makes sure that one callback has run before the stop, which the lower bound on the log's size
  // below depends on.
  ASSERT_TRUE(WaitUntil([&] { return log.Entries.size() == 1; }, 10s));
  j.JournalServiceStopped();
  j.JournalOPCServerStopped();
  j.TerminateAndWait();  // serves the callbacks of what the thread wrote before
  // Runs whatever main-thread calls are still queued, so that a callback for an entry written at
  // termination would show up in the log.
  CheckSynchronize();
  const std::vector<TRow> rows = ReadRows(File());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Text, "Служба запущена");
  EXPECT_EQ(rows[1].Text, "Служба остановлена");
  EXPECT_EQ(rows[2].Text, "OPC-сервер программы остановлен");
  // Those written at termination reach no callback; the others did, once
  // each, in order.
  ASSERT_GE(log.Entries.size(), 1u);
  // How many of the last two entries were written before the stop depends on timing, so the log
  // may hold one to three entries, but they must be the first rows in the same order.
  ASSERT_LE(log.Entries.size(), rows.size());
  for (std::size_t i = 0; i < log.Entries.size(); ++i) EXPECT_EQ(log.Entries[i].Text, rows[i].Text);
}

// The callback runs on the main thread, and the journal thread does not wait
// for it: entries are written while the main thread is busy, and at most the
// queue's limit of them wait for the callback.
TEST_F(JournalTest, TheThreadWritesOnWhileTheMainThreadIsBusyAndItsCallbacksWaitBounded) {
  TCallbackLog log;
  TJournalSettings settings = Settings();
  // Each entry is written before the next is queued, so the write queue stays far below 4; the
  // limit shows in the waiting callbacks instead.
  settings.QueueLimit = 4;
  TJournal j(settings);
  j.SetJournalEventCallback(log.Callback());
  j.InitializeJournal();
  // This (main) thread runs no queued call until the entries are written.
  for (int i = 1; i <= 10; ++i) {
    j.JournalBackupSuccess(std::to_string(i));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls the file and sleeps instead of using WaitUntil, which would run the queued callbacks
    // and make the main thread look idle.
    while (CountRows(File()) < i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);  // another thread writes; nothing here to wait on
    ASSERT_EQ(CountRows(File()), i) << "the journal thread waits for the main thread";
  }
  EXPECT_TRUE(log.Entries.empty());
  // The last row is in the database a moment before its entry is handed to
  // the callback: a queue run in between gets 6 to 9 now and 10 after.
  const std::string text = "Резервная копия конфигурации и баз данных успешно создана (";
  ASSERT_TRUE(WaitUntil([&] { return !log.Entries.empty() && log.Entries.back().Text == text + "10)"; }, 10s));
  std::vector<std::string> seen;
  for (const TJournalEntry& e : log.Entries) seen.push_back(e.Text);
  // Ten callbacks against a limit of 4 leave the newest: 1 to 6 give way and 7 to 10 remain. If
  // the queue runs just before 10 is handed over, 6 to 9 are served first and 10 follows, which is
  // last5.
  const std::vector<std::string> last4{text + "7)", text + "8)", text + "9)", text + "10)"};
  std::vector<std::string> last5{text + "6)"};
  last5.insert(last5.end(), last4.begin(), last4.end());
  EXPECT_TRUE(seen == last4 || seen == last5) << testing::PrintToString(seen);
  EXPECT_EQ(j.DroppedEntries(), 0u) << "every entry is in the database";
}

TEST_F(JournalTest, WithoutCallbackEntriesAreOnlyWritten) {
  TJournal j(Settings());
  j.InitializeJournal();
  j.JournalOPCServerStarted();
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 1; }, 10s));
  EXPECT_EQ(j.DroppedEntries(), 0u);
}

// Ways to make the journal's INSERT really fail, and to undo it.
struct TOutage {
  const char* Name;
  // The pointer is a slot for a second connection that has to stay open from Begin to End; an
  // outage that needs none leaves it empty.
  void (*Begin)(TJournal&, std::unique_ptr<TSQLiteConnection>&);
  void (*End)(TJournal&, std::unique_ptr<TSQLiteConnection>&);
};

const TOutage kOutages[] = {
    {"read-only connection",
     [](TJournal& j, std::unique_ptr<TSQLiteConnection>&) {
       // The journal thread works on this same connection, so its monitor is held while the main
       // thread changes it.
       TMonitorLock lock(j.FDConnection()->Monitor());
       // With query_only set, an INSERT on this connection fails at once, while connections of the
       // tests can still read the file.
       j.FDConnection()->ExecuteScript("PRAGMA query_only = 1");
     },
     [](TJournal& j, std::unique_ptr<TSQLiteConnection>&) {
       TMonitorLock lock(j.FDConnection()->Monitor());
       j.FDConnection()->ExecuteScript("PRAGMA query_only = 0");
     }},
    {"write lock held by another connection beyond the busy timeout",
     [](TJournal& j, std::unique_ptr<TSQLiteConnection>& other) {
       {
         TMonitorLock lock(j.FDConnection()->Monitor());
         // Five milliseconds make an INSERT that meets the lock fail and go into the journal's
         // retry, instead of waiting inside SQLite.
         sqlite3_busy_timeout(j.FDConnection()->Handle(), 5);
       }
       other = std::make_unique<TSQLiteConnection>(j.DatabaseFile());
       // In WAL mode this keeps other writers out but not readers, so CountRows still works during
       // the outage.
       other->ExecuteScript("BEGIN EXCLUSIVE");
     },
     [](TJournal&, std::unique_ptr<TSQLiteConnection>& other) {
       other->ExecuteScript("COMMIT");
       other.reset();
     }},
};

class JournalOutageTest : public JournalTest, public ::testing::WithParamInterface<TOutage> {};

TEST_P(JournalOutageTest, AnUnwritableDatabaseIsReportedOnceAndLosesNothing) {
  TCallbackLog log;
  TInsertCounter inserts;
  TJournal j(Settings());
  j.SetJournalEventCallback(log.Callback());
  j.InitializeJournal();
  // Comes after InitializeJournal, since the trace needs an open connection.
  inserts.Install(*j.FDConnection());
  j.JournalServiceStarted();
  ASSERT_TRUE(WaitUntil([&] { return log.Entries.size() == 1; }, 10s));

  std::unique_ptr<TSQLiteConnection> other;
  GetParam().Begin(j, other);
  TLanguageManager::GetInstance().SetEnglishLanguage();
  for (int i = 0; i < 50; ++i) j.JournalBackupSuccess(std::to_string(i));
  // Several failed attempts, one report.
  const int before = inserts.Attempts;
  // Six more attempts prove that the journal goes on retrying; the wait also runs any callbacks
  // they queued, so a second report would be seen by the next check.
  ASSERT_TRUE(WaitUntil([&] { return inserts.Attempts >= before + 6; }, 20s));
  ASSERT_EQ(log.Entries.size(), 2u);
  // A reference into a vector that the callback appends to: it is good only until the main thread
  // runs queued calls again, as WaitUntil does further down.
  const TJournalEntry& failure = log.Entries[1];
  EXPECT_EQ(failure.Severity, TSeverity::Error);
  EXPECT_TRUE(failure.Text.starts_with("A critical error occurred in the event journal system: \"")) << failure.Text;
  EXPECT_TRUE(failure.Text.ends_with("\"! Restart the program to restore event journal functionality!"));
  // The fixed text takes 56 bytes before the message and 62 after it, 118 together, so more than
  // 120 means a message of at least three bytes.
  EXPECT_GT(failure.Text.size(), 120u);  // the failure's message is in it
  EXPECT_EQ(CountRows(File()), 1);
  EXPECT_FALSE(j.Finished());

  GetParam().End(j, other);
  // 52 is the start entry, one failure report and the 50 held back; the report is not stored,
  // hence 51 rows.
  ASSERT_TRUE(WaitUntil([&] { return log.Entries.size() == 52; }, 20s));
  const std::vector<TRow> rows = ReadRows(File());
  ASSERT_EQ(rows.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    // Row 0 is the start entry, so entry i is row i + 1; in the log the failure report comes
    // between, which makes it i + 2.
    EXPECT_EQ(rows[i + 1].Text, "Backup of configuration and databases finished (" + std::to_string(i) + ")");
    EXPECT_EQ(log.Entries[i + 2].Text, rows[i + 1].Text);
  }
  EXPECT_EQ(j.DroppedEntries(), 0u);
  EXPECT_EQ(log.Errors(), 1u);

  // A second outage is reported again.
  GetParam().Begin(j, other);
  j.JournalServiceStopped();
  ASSERT_TRUE(WaitUntil([&] { return log.Errors() == 2; }, 20s));
  GetParam().End(j, other);
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 52; }, 20s));
}

// Test names must differ and hold only letters, digits and underscores, so the descriptive Name
// cannot serve. A further outage in kOutages needs its own name here.
INSTANTIATE_TEST_SUITE_P(Outages, JournalOutageTest, ::testing::ValuesIn(kOutages),
                         [](const auto& info) { return info.index == 0 ? "ReadOnly" : "Locked"; });

TEST_F(JournalTest, WhileUnwritableTheOldestEntriesBeyondTheLimitAreDropped) {
  TCallbackLog log;
  TJournalSettings s = Settings();
  s.QueueLimit = 10;
  TJournal j(s);
  j.SetJournalEventCallback(log.Callback());
  j.InitializeJournal();
  std::unique_ptr<TSQLiteConnection> none;
  kOutages[0].Begin(j, none);

  j.JournalBackupSuccess("first");
  // The thread holds "first" and retries it; the rest waits in the queue.
  ASSERT_TRUE(WaitUntil([&] { return log.Errors() == 1; }, 10s));
  for (int i = 0; i < 25; ++i) j.JournalBackupSuccess(std::to_string(i));
  // Of the 25 entries the queue keeps the last 10, numbers 15 to 24, so 0 to 14 are dropped.
  // "first" is held by the thread, outside the limit, and makes the count of queued entries 11.
  EXPECT_EQ(j.DroppedEntries(), 15u);
  EXPECT_EQ(j.QueuedEntries(), 11u);

  kOutages[0].End(j, none);
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 11; }, 20s));
  const std::vector<TRow> rows = ReadRows(File());
  EXPECT_EQ(rows[0].Text, "Резервная копия конфигурации и баз данных успешно создана (first)");
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(rows[i + 1].Text, "Резервная копия конфигурации и баз данных успешно создана (" +
                                    std::to_string(15 + i) + ")");
  EXPECT_EQ(j.DroppedEntries(), 15u);
}

TEST_F(JournalTest, AtTerminationAnUnwritableDatabaseDoesNotHoldTheEndUp) {
  TJournal j(Settings());
  j.InitializeJournal();
  std::unique_ptr<TSQLiteConnection> none;
  kOutages[0].Begin(j, none);
  j.JournalServiceStopped();
  j.JournalOPCServerStopped();
  j.TerminateAndWait();
  EXPECT_TRUE(j.Finished());
  EXPECT_EQ(j.FatalException(), nullptr);
  // Both entries are given up when the 300 ms of StopFlushMs run out, and the thread still ends
  // normally, without an exception.
  EXPECT_EQ(j.DroppedEntries(), 2u);
  EXPECT_EQ(CountRows(File()), 0);
}

TEST_F(JournalTest, ABacklogIsWrittenInOneTransactionPerBatch) {
  TJournal j(Settings());
  j.InitializeJournal();
  std::unique_ptr<TSQLiteConnection> none;
  kOutages[0].Begin(j, none);
  j.JournalServiceStarted();
  for (int i = 0; i < 300; ++i) j.JournalBackupSuccess(std::to_string(i));
  // Commits counted from here: a backlog of 301 entries costs one.
  std::atomic<int> commits{0};
  {
    TMonitorLock lock(j.FDConnection()->Monitor());
    // The hook runs on the thread that commits, hence the atomic counter. Returning 0 lets the
    // commit go ahead; any other value would turn it into a rollback.
    sqlite3_commit_hook(
        j.FDConnection()->Handle(),
        [](void* n) {
          ++*static_cast<std::atomic<int>*>(n);
          return 0;
        },
        &commits);
  }
  kOutages[0].End(j, none);
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 301; }, 20s));
  // Two are allowed because the thread may already hold a batch taken before the loop finished;
  // the rest then needs a second commit. One commit per entry would give 301.
  EXPECT_LE(commits.load(), 2);
}

TEST_F(JournalTest, TextsWithBrokenUTF8AreStoredAsValidText) {
  TJournal j(Settings());
  j.InitializeJournal();
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // The length is given because the text holds a zero byte, at which a plain C string would end: 4
  // letters, 2 broken bytes, a space, the zero and 3 letters make 11.
  j.JournalBackupSuccess(std::string("disk\xFF\xC0 \0end", 11));
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 1; }, 10s));
  // Read as raw bytes, not through a text conversion.
  TSQLiteConnection c(File());
  TSQLiteStatement q = c.Prepare("SELECT CAST(Text AS BLOB) FROM Events");
  ASSERT_TRUE(q.Step());
  const std::string stored = q.ColumnText(0);
  // The two bytes that are not valid UTF-8 and the zero byte each become one U+FFFD; the text
  // after the zero is kept.
  EXPECT_EQ(stored, "Backup of configuration and databases finished (disk\uFFFD\uFFFD \uFFFDend)");
}

TEST_F(JournalTest, TheBackupCopiesTheOpenDatabase) {
  TJournal j(Settings());
  j.InitializeJournal();
  j.JournalOPCServerStarted();
  ASSERT_TRUE(WaitUntil([&] { return CountRows(File()) == 1; }, 10s));
  // The journal is still running and its connection open, so the copy is made from a database in
  // use.
  auto backup = j.CreateFDSQLiteBackup();
  backup->DestinationFile = Dir + "/copy.sqlite3";
  backup->Backup();
  // at(0) throws if the copy has no rows, which fails the test instead of reading past the end.
  EXPECT_EQ(ReadRows(Dir + "/copy.sqlite3").at(0).Text, "OPC-сервер программы запущен");
}
