// Guards the SQLite layer: shared settings, bound values, transactions, lock waits, errors, backup, background checkpoints and the bounded WAL.
#include "platform/Sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace mrl {
namespace {

namespace fs = std::filesystem;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mrl-sqlite-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  static int64_t Count(TSQLiteConnection& c, const std::string& table = "T") {
    return c.QueryInt64("SELECT count(*) FROM " + QuoteIdentifier(table)).value_or(-1);
  }

  fs::path dir_;
};

TEST_F(SqliteTest, NewDatabaseGetsTheSharedSettings) {
  TSQLiteConnection c(File("new.sqlite3"));
  EXPECT_EQ(c.QueryText("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(c.QueryInt64("PRAGMA synchronous"), 1);
  EXPECT_EQ(c.QueryText("PRAGMA locking_mode"), "normal");
  EXPECT_EQ(c.QueryInt64("PRAGMA temp_store"), 2);
  EXPECT_EQ(c.QueryInt64("PRAGMA page_size"), 32768);
  EXPECT_EQ(c.QueryInt64("PRAGMA busy_timeout"), 60000);
  EXPECT_EQ(c.QueryInt64("PRAGMA cache_size"), kSQLiteCachePages);
  EXPECT_EQ(c.QueryInt64("PRAGMA journal_size_limit"), kSQLiteJournalSizeLimit);
  EXPECT_EQ(sqlite3_soft_heap_limit64(-1), kSQLiteSoftHeapLimit);

  // The page size is in the file, not only in the connection.
  c.ExecuteScript("CREATE TABLE T (a INTEGER)");
  TSQLiteConnection again(File("new.sqlite3"));
  EXPECT_EQ(again.QueryInt64("PRAGMA page_size"), 32768);
  EXPECT_EQ(again.QueryText("PRAGMA journal_mode"), "wal");
}

TEST_F(SqliteTest, BoundValuesRoundTrip) {
  TSQLiteConnection c(File("binds.sqlite3"));
  c.ExecuteScript("CREATE TABLE T (id INTEGER PRIMARY KEY, v)");
  const std::string blob("\x00\x01\xFF\x00z", 5);
  const std::string text = "Котёл 'A' \"B\"; DROP TABLE T; --";
  struct Case {
    const char* name;
    std::function<void(TSQLiteStatement&)> bind;
    int type;
    std::function<void(TSQLiteStatement&)> check;
  };
  const Case cases[] = {
      {"null", [](TSQLiteStatement& s) { s.BindNull(2); }, SQLITE_NULL,
       [](TSQLiteStatement& s) { EXPECT_TRUE(s.IsNull(0)); }},
      {"int64 min", [](TSQLiteStatement& s) { s.Bind(2, std::numeric_limits<int64_t>::min()); },
       SQLITE_INTEGER,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnInt64(0), std::numeric_limits<int64_t>::min()); }},
      {"int64 max", [](TSQLiteStatement& s) { s.Bind(2, std::numeric_limits<int64_t>::max()); },
       SQLITE_INTEGER,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnInt64(0), std::numeric_limits<int64_t>::max()); }},
      {"int", [](TSQLiteStatement& s) { s.Bind(2, -7); }, SQLITE_INTEGER,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnInt64(0), -7); }},
      {"double", [](TSQLiteStatement& s) { s.Bind(2, 0.1); }, SQLITE_FLOAT,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnDouble(0), 0.1); }},
      {"double tiny", [](TSQLiteStatement& s) { s.Bind(2, -4.9e-324); }, SQLITE_FLOAT,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnDouble(0), -4.9e-324); }},
      {"text", [&](TSQLiteStatement& s) { s.Bind(2, text); }, SQLITE_TEXT,
       [&](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnText(0), text); }},
      {"empty text is not NULL", [](TSQLiteStatement& s) { s.Bind(2, std::string_view()); },
       SQLITE_TEXT, [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnText(0), ""); }},
      {"text with NUL", [](TSQLiteStatement& s) { s.Bind(2, std::string("a\0b", 3)); }, SQLITE_TEXT,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnText(0), std::string("a\0b", 3)); }},
      {"blob", [&](TSQLiteStatement& s) { s.BindBlob(2, blob.data(), blob.size()); }, SQLITE_BLOB,
       [&](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnText(0), blob); }},
      {"empty blob", [](TSQLiteStatement& s) { s.BindBlob(2, nullptr, 0); }, SQLITE_BLOB,
       [](TSQLiteStatement& s) { EXPECT_EQ(s.ColumnText(0), ""); }},
  };
  TSQLiteStatement insert = c.Prepare("INSERT INTO T (id, v) VALUES (?, ?)");
  EXPECT_EQ(insert.ParameterCount(), 2);
  int id = 0;
  for (const Case& k : cases) {
    insert.Reset();
    insert.Bind(1, ++id);
    k.bind(insert);
    insert.Execute();
  }
  TSQLiteStatement select = c.Prepare("SELECT v FROM T WHERE id = ?");
  id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    select.Reset();
    select.Bind(1, ++id);
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnType(0), k.type);
    k.check(select);
    EXPECT_FALSE(select.Step());
  }
  EXPECT_EQ(select.ColumnName(0), "v");
}

TEST_F(SqliteTest, PreparedStatementIsReusedAndResetClearsBindings) {
  TSQLiteConnection c(File("reuse.sqlite3"));
  c.ExecuteScript("CREATE TABLE T (a INTEGER, b TEXT)");
  TSQLiteStatement insert = c.Prepare("INSERT INTO T (a, b) VALUES (?1, ?2)");
  for (int i = 0; i < 100; ++i) insert.Bind(1, i).Bind(2, "x").Execute();  // Execute keeps bindings
  EXPECT_EQ(Count(c), 100);
  EXPECT_EQ(c.LastInsertRowId(), 100);
  EXPECT_EQ(c.Changes(), 1);
  insert.Reset();
  insert.Execute();
  EXPECT_EQ(c.QueryInt64("SELECT count(*) FROM T WHERE a IS NULL AND b IS NULL"), 1);
}

TEST_F(SqliteTest, QuotedTextIsStoredVerbatim) {
  TSQLiteConnection c(File("quote.sqlite3"));
  const std::string column = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}__measure \"x\"";
  c.ExecuteScript("CREATE TABLE T (" + QuoteIdentifier(column) + " TEXT)");
  const std::string boiler = "Boiler 'A'";
  c.Prepare("INSERT INTO T VALUES (?)").Bind(1, boiler).Execute();
  EXPECT_EQ(c.QueryText("SELECT " + QuoteIdentifier(column) + " FROM T"), boiler);
  EXPECT_EQ(c.Prepare("SELECT * FROM T").ColumnName(0), column);

  struct { const char* in; const char* out; } quotes[] = {
      {"", "\"\""}, {"a", "\"a\""}, {"a\"b", "\"a\"\"b\""}, {"\"\"", "\"\"\"\"\"\""}};
  for (auto& q : quotes) EXPECT_EQ(QuoteIdentifier(q.in), q.out) << q.in;
}

TEST_F(SqliteTest, TransactionsCommitOrLeaveNothing) {
  TSQLiteConnection c(File("tx.sqlite3"));
  c.ExecuteScript("CREATE TABLE T (a INTEGER)");

  c.BeginTransaction();
  EXPECT_TRUE(c.InTransaction());
  c.ExecuteScript("INSERT INTO T VALUES (1)");
  c.Rollback();
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(Count(c), 0);
  c.Rollback();  // nothing open: no error

  EXPECT_THROW(
      {
        TSQLiteTransaction tx(c);
        c.ExecuteScript("INSERT INTO T VALUES (2)");
        throw std::runtime_error("fails half way");
      },
      std::runtime_error);
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(Count(c), 0);

  {
    TSQLiteTransaction tx(c);
    c.Prepare("INSERT INTO T VALUES (?)").Bind(1, 3).Execute();
    tx.Commit();
  }
  EXPECT_EQ(Count(c), 1);
}

TEST_F(SqliteTest, TransactionHoldsTheConnectionMonitor) {
  // Another thread's statement on the same connection must wait instead of
  // joining (and being rolled back with) a transaction it does not own.
  TSQLiteConnection c(File("own.sqlite3"));
  c.ExecuteScript("CREATE TABLE T (a INTEGER)");
  auto otherThreadCanEnter = [&] {
    bool entered = false;
    std::thread t([&] {
      entered = c.Monitor().TryEnter();
      if (entered) c.Monitor().Leave();
    });
    t.join();
    return entered;
  };
  {
    TSQLiteTransaction tx(c);
    c.ExecuteScript("INSERT INTO T VALUES (1)");  // the owner itself may go on
    EXPECT_FALSE(otherThreadCanEnter());
    tx.Rollback();
    EXPECT_FALSE(otherThreadCanEnter());  // until the object is gone
  }
  EXPECT_TRUE(otherThreadCanEnter());
}

// Wraps the default VFS so that a test can see a connection going to sleep in
// its busy handler: sqlite sleeps through the VFS between lock attempts.
class SleepWatch {
 public:
  SleepWatch() {
    base_ = sqlite3_vfs_find(nullptr);
    std::memcpy(&vfs_, base_, sizeof vfs_);
    vfs_.zName = "mrl-sleep-watch";
    vfs_.xSleep = &SleepWatch::Sleep;
    self_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SleepWatch() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
    self_ = nullptr;
  }
  // True once a connection slept; false when `Gone` came first or time ran out.
  bool WaitForSleep(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, timeout, [&] { return sleeps_ > 0 || gone_; });
    return sleeps_ > 0;
  }
  void Gone() {
    {
      std::lock_guard<std::mutex> l(m_);
      gone_ = true;
    }
    cv_.notify_all();
  }

 private:
  static int Sleep(sqlite3_vfs*, int us) {
    {
      std::lock_guard<std::mutex> l(self_->m_);
      ++self_->sleeps_;
    }
    self_->cv_.notify_all();
    return self_->base_->xSleep(self_->base_, us);
  }
  static inline SleepWatch* self_ = nullptr;
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  std::mutex m_;
  std::condition_variable cv_;
  int sleeps_ = 0;
  bool gone_ = false;
};

TEST_F(SqliteTest, SecondWriterWaitsForTheFirst) {
  SleepWatch watch;
  TSQLiteConnection first(File("busy.sqlite3"));
  first.ExecuteScript("CREATE TABLE T (a INTEGER)");
  first.BeginTransaction();
  first.ExecuteScript("INSERT INTO T VALUES (1)");

  std::string error;
  bool wrote = false;
  std::thread second([&] {
    try {
      TSQLiteConnection c(File("busy.sqlite3"));
      TSQLiteTransaction tx(c);
      c.ExecuteScript("INSERT INTO T VALUES (2)");
      tx.Commit();
      wrote = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    watch.Gone();
  });
  // The second writer is now in its busy wait; only then does the first commit.
  bool slept = watch.WaitForSleep(std::chrono::seconds(30));
  first.Commit();
  second.join();
  EXPECT_TRUE(slept);
  EXPECT_TRUE(wrote) << error;
  EXPECT_EQ(Count(first), 2);
}

TEST_F(SqliteTest, ErrorsNameTheDatabaseAndTheStatement) {
  TSQLiteConnection c(File("errors.sqlite3"));
  try {
    c.Prepare("SELEC 1");
    FAIL() << "no exception";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.Code(), SQLITE_ERROR);
    std::string m = e.what();
    EXPECT_NE(m.find("syntax error"), std::string::npos) << m;
    EXPECT_NE(m.find(File("errors.sqlite3")), std::string::npos) << m;
    EXPECT_NE(m.find("SELEC 1"), std::string::npos) << m;
  }

  // A failure at step time; a long statement is cut on a character boundary.
  c.ExecuteScript("CREATE TABLE T (a INTEGER UNIQUE)");
  std::string longInsert = "INSERT INTO T VALUES (1) /* " + std::string(200, 'x') + "Ж */";
  longInsert.replace(99, 1, "Ж");  // a two-byte character across the cut
  TSQLiteStatement ins = c.Prepare(longInsert);
  ins.Execute();
  try {
    ins.Execute();
    FAIL() << "no exception";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.Code(), SQLITE_CONSTRAINT);
    std::string m = e.what();
    EXPECT_NE(m.find("UNIQUE"), std::string::npos) << m;
    EXPECT_NE(m.find("INSERT INTO T VALUES (1)"), std::string::npos) << m;
    EXPECT_EQ(m.find(std::string(150, 'x')), std::string::npos) << m;
    EXPECT_EQ(m.find("\xD0..."), std::string::npos) << "cut inside a character: " << m;
  }
  ins.Reset();  // usable again after a failed step
  EXPECT_FALSE(c.InTransaction());

  EXPECT_THROW(c.ExecuteScript("CREATE TABLE T (a)"), ESQLiteError);
  EXPECT_THROW(c.Prepare("INSERT INTO T VALUES (5); DELETE FROM T"), ESQLiteError);
  EXPECT_THROW(c.Prepare("  -- nothing "), ESQLiteError);
  EXPECT_NO_THROW(c.Prepare("SELECT 1; -- trailing comment"));
  EXPECT_THROW(c.Prepare("SELECT ?").Bind(2, 1), ESQLiteError);
  EXPECT_EQ(Count(c), 1);
}

TEST_F(SqliteTest, ReadOnlyConnectionCannotWrite) {
  {
    TSQLiteConnection c(File("ro.sqlite3"));
    c.ExecuteScript("CREATE TABLE T (a INTEGER); INSERT INTO T VALUES (1)");
  }
  TSQLiteConnection ro(File("ro.sqlite3"), {.readOnly = true});
  EXPECT_EQ(Count(ro), 1);
  try {
    ro.ExecuteScript("INSERT INTO T VALUES (2)");
    FAIL() << "no exception";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.Code(), SQLITE_READONLY) << e.what();
  }
  EXPECT_EQ(Count(ro), 1);

  EXPECT_THROW(TSQLiteConnection(File("missing.sqlite3"), {.readOnly = true}), ESQLiteError);
  EXPECT_THROW(TSQLiteConnection(File("missing.sqlite3"), {.readOnly = false, .create = false}),
               ESQLiteError);
  EXPECT_FALSE(fs::exists(File("missing.sqlite3")));
}

// A FIFO put where a database belongs would hold a read-only open for good,
// waiting for a writer: every path that is no regular file is refused at
// once, in words that name it.
TEST_F(SqliteTest, APathThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = File("fifo.sqlite3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(File("folder.sqlite3"));
  for (const std::string& path : {fifo, File("folder.sqlite3")})
    for (const bool readOnly : {true, false}) {
      SCOPED_TRACE(path + (readOnly ? " read-only" : " read-write"));
      auto open = std::async(std::launch::async, [&] {
        try {
          TSQLiteConnection c(path, {.readOnly = readOnly});
          return std::string("opened");
        } catch (const ESQLiteError& e) {
          return std::string(e.what());
        }
      });
      if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the open go on, so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "the open waited";
        open.wait();
        if (writer >= 0) ::close(writer);
        continue;
      }
      const std::string result = open.get();
      EXPECT_NE(result.find("not a regular file"), std::string::npos) << result;
      EXPECT_NE(result.find(path), std::string::npos) << result;
    }
}

TEST_F(SqliteTest, BackupCopiesEveryRow) {
  TSQLiteConnection c(File("source.sqlite3"));
  c.ExecuteScript("CREATE TABLE T (a INTEGER, b TEXT)");
  {
    TSQLiteTransaction tx(c);
    TSQLiteStatement ins = c.Prepare("INSERT INTO T VALUES (?, ?)");
    for (int i = 0; i < 500; ++i) ins.Bind(1, i).Bind(2, "row " + std::to_string(i)).Execute();
    tx.Commit();
  }
  c.BackupTo(File("copy.sqlite3"));

  TSQLiteConnection copy(File("copy.sqlite3"));
  EXPECT_EQ(Count(copy), 500);
  const char* digest = "SELECT sum(a), group_concat(b, ',') FROM (SELECT * FROM T ORDER BY a)";
  EXPECT_EQ(copy.QueryText(digest), c.QueryText(digest));
  EXPECT_EQ(copy.QueryInt64("PRAGMA page_size"), 32768);

  EXPECT_THROW(c.BackupTo(File("no-such-dir/copy.sqlite3")), ESQLiteError);
}

}  // namespace
}  // namespace mrl

namespace mrl {
namespace {

// A table whose rows fill most of a 32 KiB page each, so that every
// single-row commit appends a few frames to the WAL.
void WriteRows(TSQLiteConnection& c, int aFrom, int aCount, bool aWaitForCheckpoints) {
  TSQLiteStatement insert = c.Prepare("INSERT INTO T (id, v) VALUES (?1, zeroblob(20000))");
  for (int i = aFrom; i < aFrom + aCount; ++i) {
    insert.Bind(1, i);
    insert.Execute();
    if (aWaitForCheckpoints) ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  }
}

std::uintmax_t WalSize(const std::string& aDatabase) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(aDatabase + "-wal", ec);
  return ec ? 0 : size;
}

constexpr std::uintmax_t kFrame = 32768 + 24;

TEST_F(SqliteTest, BackgroundCheckpointsKeepTheWALSmallAndReused) {
  const std::string file = File("rows.sqlite3");
  TSQLiteConnection c(file, TSQLiteOpenOptions{.backgroundCheckpoint = true});
  c.ExecuteScript("CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB)");
  const TSQLiteCheckpointStatistics before = SQLiteCheckpointStatistics();

  // Without checkpoints 400 rows would leave a WAL of more than 800 frames.
  ASSERT_NO_FATAL_FAILURE(WriteRows(c, 0, 400, true));
  const TSQLiteCheckpointStatistics after = SQLiteCheckpointStatistics();
  EXPECT_GE(after.Run - before.Run, 5u);
  EXPECT_EQ(after.Failed, before.Failed);
  EXPECT_LE(WalSize(file), (kSQLiteCheckpointFrames + 8) * kFrame);

  // Nothing lost: another connection sees every row.
  TSQLiteConnection reader(file, TSQLiteOpenOptions{.readOnly = true, .create = false});
  EXPECT_EQ(Count(reader), 400);
}

// The checkpoint sequence number of a WAL's header (bytes 12..15, big
// endian): it grows each time the WAL is started over.
uint32_t WalCheckpointSequence(const std::string& aDatabase) {
  std::ifstream wal(aDatabase + "-wal", std::ios::binary);
  unsigned char header[16] = {};
  wal.read(reinterpret_cast<char*>(header), sizeof header);
  return (uint32_t{header[12]} << 24) | (uint32_t{header[13]} << 16) | (uint32_t{header[14]} << 8) | header[15];
}

TEST_F(SqliteTest, TheCheckpointThreadStartsTheWALOverItself) {
  // After a checkpoint that copied every frame, the WAL is started over
  // (its new header synced) by the checkpoint thread, not at the writer's
  // next commit; the field it writes back keeps its value.
  const std::string file = File("restart.sqlite3");
  TSQLiteConnection c(file, TSQLiteOpenOptions{.backgroundCheckpoint = true});
  c.ExecuteScript("CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB); PRAGMA user_version=-7");
  const uint32_t first = WalCheckpointSequence(file);
  const TSQLiteCheckpointStatistics before = SQLiteCheckpointStatistics();
  int written = 0;
  while (SQLiteCheckpointStatistics().Run == before.Run && written < 400) {
    ASSERT_NO_FATAL_FAILURE(WriteRows(c, written, 1, true));
    ++written;
  }
  ASSERT_GT(SQLiteCheckpointStatistics().Run, before.Run);
  // No write since the checkpoint, and yet the WAL has a new header.
  EXPECT_GT(WalCheckpointSequence(file), first);
  EXPECT_EQ(c.QueryInt64("PRAGMA user_version"), -7);
  ASSERT_NO_FATAL_FAILURE(WriteRows(c, written, 3, false));
  TSQLiteConnection reader(file, TSQLiteOpenOptions{.readOnly = true, .create = false});
  EXPECT_EQ(Count(reader), written + 3);
}

TEST_F(SqliteTest, ACommitCheckpointsNothingItself) {
  // Checkpoints are the checkpoint thread's: held in a transaction by a
  // reader, the WAL grows past the automatic bound of 1000 frames, and
  // once the reader is gone it is reused and cut back to the size limit.
  const std::string file = File("held.sqlite3");
  TSQLiteConnection c(file, TSQLiteOpenOptions{.backgroundCheckpoint = true});
  c.ExecuteScript("CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB)");
  {
    TSQLiteConnection reader(file, TSQLiteOpenOptions{.readOnly = true, .create = false});
    reader.ExecuteScript("BEGIN");
    EXPECT_EQ(Count(reader), 0);  // holds its snapshot from here on
    ASSERT_NO_FATAL_FAILURE(WriteRows(c, 0, 600, false));
    ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
    EXPECT_GT(WalSize(file), 1000 * kFrame);
    EXPECT_EQ(Count(reader), 0);
    reader.ExecuteScript("COMMIT");
  }
  ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  // The first row asks for a checkpoint that now backfills every frame; the
  // next starts the WAL over, and its commit cuts the file back.
  ASSERT_NO_FATAL_FAILURE(WriteRows(c, 600, 3, true));
  EXPECT_LE(WalSize(file), static_cast<std::uintmax_t>(kSQLiteJournalSizeLimit) + 8 * kFrame);
  TSQLiteConnection reader(file, TSQLiteOpenOptions{.readOnly = true, .create = false});
  EXPECT_EQ(Count(reader), 603);
}

TEST_F(SqliteTest, KeptPagesNeverHideWhatAnotherConnectionWrote) {
  // A device's connection keeps its pages between commits; whatever another
  // connection did to the file in between (rows that split the table's
  // pages, a checkpoint that empties the WAL into the file) must be seen by
  // the next commit, which would otherwise write stale pages over it.
  struct TCase {
    const char* Name;
    std::function<void(TSQLiteConnection&, int)> Meanwhile;
  };
  const TCase cases[] = {
      {"rows that split the pages", [](TSQLiteConnection& o, int aFrom) { WriteRows(o, aFrom, 40, false); }},
      {"a truncating checkpoint",
       [](TSQLiteConnection& o, int aFrom) {
         WriteRows(o, aFrom, 40, false);
         o.ExecuteScript("PRAGMA wal_checkpoint(TRUNCATE)");
       }},
  };
  int n = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string file = File("kept" + std::to_string(n++) + ".sqlite3");
    TSQLiteConnection c(file, TSQLiteOpenOptions{.backgroundCheckpoint = true});
    c.ExecuteScript("CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB)");
    ASSERT_NO_FATAL_FAILURE(WriteRows(c, 0, 3, true));
    {
      TSQLiteConnection other(file);
      ASSERT_NO_FATAL_FAILURE(k.Meanwhile(other, 3));
    }
    ASSERT_NO_FATAL_FAILURE(WriteRows(c, 43, 3, true));
    TSQLiteConnection reader(file, TSQLiteOpenOptions{.readOnly = true, .create = false});
    EXPECT_EQ(Count(reader), 46);
    EXPECT_EQ(reader.QueryText("PRAGMA integrity_check"), "ok");
  }
}

TEST_F(SqliteTest, ACommitPastTheBoundQueuesExactlyOneCheckpoint) {
  // The table comes from a connection of its own, so the writer's first
  // commit is the one that crosses its bound.
  const std::string file = File("count.sqlite3");
  {
    TSQLiteConnection setup(file);
    setup.ExecuteScript("CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB)");
  }
  TSQLiteConnection c(file, TSQLiteOpenOptions{.backgroundCheckpoint = true});
  const TSQLiteCheckpointStatistics before = SQLiteCheckpointStatistics();
  // One transaction of more page-sized rows than the bound has frames ends
  // above every first bound: one commit, one request.
  const int past = kSQLiteCheckpointFrames + 6;
  const auto commitRows = [&c](int aFrom, int aCount) {
    TSQLiteTransaction tx(c);
    WriteRows(c, aFrom, aCount, false);
    tx.Commit();
  };
  ASSERT_NO_FATAL_FAILURE(commitRows(0, past));
  EXPECT_EQ(SQLiteCheckpointStatistics().Requested - before.Requested, 1u);
  ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  EXPECT_EQ(SQLiteCheckpointStatistics().Run - before.Run, 1u);
  // The WAL starts over: single rows stay below the bound of a whole WAL.
  for (int i = past; i < past + 5; ++i) ASSERT_NO_FATAL_FAILURE(commitRows(i, 1));
  EXPECT_EQ(SQLiteCheckpointStatistics().Requested - before.Requested, 1u);
  // Past it again: exactly one more.
  ASSERT_NO_FATAL_FAILURE(commitRows(past + 5, past));
  EXPECT_EQ(SQLiteCheckpointStatistics().Requested - before.Requested, 2u);
  ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  EXPECT_EQ(SQLiteCheckpointStatistics().Failed, before.Failed);
}

}  // namespace
}  // namespace mrl
