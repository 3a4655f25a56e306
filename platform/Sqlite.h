#pragma once
// The sqlite3 C API behind a small RAII layer. Every database of the station is
// opened with the same settings: journal_mode WAL, synchronous NORMAL,
// locking_mode NORMAL, temp_store MEMORY, page_size 32768, busy_timeout 60000
// (unless the options ask for another), no shared cache. Each connection has
// its own monitor; every statement runs inside it.
//
// Memory: a station keeps a connection open per device, so each connection's
// page cache is kept small (kSQLiteCachePages) and SQLite as a whole works under
// a process-wide soft heap limit (kSQLiteSoftHeapLimit), past which caches
// reuse their own pages instead of growing. A WAL that grew past
// kSQLiteJournalSizeLimit is cut back to it when it is next reused.
//
// Checkpoints: a connection opened with backgroundCheckpoint never
// checkpoints at its own commits; once its WAL holds more than
// kSQLiteCheckpointFrames frames, the process's checkpoint thread runs a
// PASSIVE checkpoint on a short-lived connection of its own (so the writer
// never waits for it), one database after the other. Each database asks for
// its first checkpoint at a point of its own below that bound, so databases
// that started together do not all ask in the same second. Such a
// connection keeps its cached pages between commits (the few pages a row
// touches, at most kSQLiteCachePages), and does not checkpoint when it closes (its WAL, a few dozen frames, stays beside the
// database, which SQLite reads together with it).
//
// Locking: every call that touches the sqlite handle (Prepare, Bind*, Step,
// Execute, Reset, the column getters, the finaliser, ExecuteScript, the Query*
// helpers, the transaction calls and BackupTo) takes the connection's monitor
// for its own duration. A caller that needs several calls to stay together
// (a read loop, a download) holds Monitor() around them; the monitor is
// recursive. TSQLiteTransaction holds it for its whole life, so statements of
// other threads never land inside someone else's transaction.
// A statement must be destroyed before its connection.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mrl {

class ESQLiteError : public std::runtime_error {
 public:
  ESQLiteError(int code, const std::string& msg) : std::runtime_error(msg), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

class TSQLiteConnection;

class TSQLiteStatement {
 public:
  TSQLiteStatement(TSQLiteConnection& conn, std::string_view sql);  // throws ESQLiteError
  ~TSQLiteStatement();
  TSQLiteStatement(TSQLiteStatement&&) noexcept;
  TSQLiteStatement& operator=(TSQLiteStatement&&) = delete;
  TSQLiteStatement(const TSQLiteStatement&) = delete;

  // Bind by 1-based index.
  TSQLiteStatement& BindNull(int index);
  TSQLiteStatement& Bind(int index, int64_t v);
  TSQLiteStatement& Bind(int index, int v) { return Bind(index, static_cast<int64_t>(v)); }
  TSQLiteStatement& Bind(int index, double v);
  TSQLiteStatement& Bind(int index, std::string_view text);
  TSQLiteStatement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  TSQLiteStatement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  TSQLiteStatement& BindBlob(int index, const void* data, std::size_t size);
  int ParameterCount() const;

  // Steps once: true when a row is available, false when done. Throws on error.
  bool Step();
  // Steps to the end (rows are skipped), then resets the statement keeping
  // its bindings, so it can be bound and executed again at once.
  void Execute();
  void Reset();  // also clears bindings; never throws for an earlier failed step

  int ColumnCount() const;
  std::string ColumnName(int col) const;
  bool IsNull(int col) const;
  int ColumnType(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  int64_t ColumnInt64(int col) const;
  double ColumnDouble(int col) const;
  std::string ColumnText(int col) const;
  // The same without a copy: valid until the statement steps or resets.
  std::string_view ColumnTextView(int col) const;

  sqlite3_stmt* Handle() const { return stmt_; }

 private:
  TSQLiteConnection* conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

struct TSQLiteOpenOptions {
  bool readOnly = false;
  bool create = true;
  // How long a statement waits for a lock another connection holds (the
  // opening pragmas included); the owner may install its own handler later.
  int busyTimeoutMs = 60000;
  // Checkpoints by the process's checkpoint thread instead of at commits
  // (see the top of this file); for databases written one row at a time.
  bool backgroundCheckpoint = false;
  // A connection of one reader that a single thread uses at a time and whose
  // handle it hands nobody: SQLite takes no mutex on each of its calls.
  bool oneThread = false;
};

constexpr int kSQLiteCachePages = 8;
// Above what a thousand device connections hold with the pages of their
// inserts kept (about 260 KiB each, the two page-sized work buffers counted
// whole): under it, no cache has to give up a page its next insert needs.
constexpr int64_t kSQLiteSoftHeapLimit = int64_t{384} << 20;
constexpr int64_t kSQLiteJournalSizeLimit = int64_t{4} << 20;
// Checkpoints in steps as large as the WAL bound allows (4 MiB is 127
// frames), leaving room for the rows written while one waits its turn.
constexpr int kSQLiteCheckpointFrames = 112;

// What the checkpoint thread did since the process started (tests, benchmarks).
struct TSQLiteCheckpointStatistics {
  uint64_t Requested = 0;
  uint64_t Run = 0;
  uint64_t Failed = 0;
};
TSQLiteCheckpointStatistics SQLiteCheckpointStatistics();
// Waits until the checkpoint thread has nothing queued or running; false
// when the deadline passed first.
bool WaitForSQLiteCheckpoints(int64_t aTimeoutMs);

class TSQLiteCheckpointTicket;

class TSQLiteConnection {
 public:
  // Opens (creating when allowed) and applies the shared settings.
  explicit TSQLiteConnection(const std::string& path, TSQLiteOpenOptions options = {});
  ~TSQLiteConnection();
  TSQLiteConnection(const TSQLiteConnection&) = delete;
  TSQLiteConnection& operator=(const TSQLiteConnection&) = delete;

  const std::string& Path() const { return path_; }
  TMonitor& Monitor() { return monitor_; }
  sqlite3* Handle() const { return db_; }

  // Runs one or more statements without parameters (schema text of our own).
  void ExecuteScript(std::string_view sql);
  // Exactly one statement; a text with a second statement is refused.
  TSQLiteStatement Prepare(std::string_view sql) { return TSQLiteStatement(*this, sql); }
  // The first column of the first row, or nullopt when there is no row or
  // the value is NULL.
  std::optional<std::string> QueryText(std::string_view sql);
  std::optional<int64_t> QueryInt64(std::string_view sql);

  void BeginTransaction();  // BEGIN IMMEDIATE: waits (busy_timeout) for other writers
  void Commit();
  void Rollback();  // does nothing when no transaction is open
  bool InTransaction() const;
  int64_t LastInsertRowId() const;
  int Changes() const;

  // Online backup of the whole database into another file, under the
  // monitor. A destination file that did not exist is removed on failure.
  void BackupTo(const std::string& destinationPath);

  std::string ErrorMessage() const;

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  mutable TMonitor monitor_;
  // The checkpoint thread's hold on this database (backgroundCheckpoint);
  // shared, as a checkpoint may still be queued when the connection closes.
  std::shared_ptr<TSQLiteCheckpointTicket> checkpoint_;
};

// Rolls back unless committed. Holds the connection's monitor from Begin to
// the end of its life, so the transaction holds only this thread's statements.
class TSQLiteTransaction {
 public:
  explicit TSQLiteTransaction(TSQLiteConnection& c) : c_(c), lock_(c.Monitor()) {
    c_.BeginTransaction();
  }
  ~TSQLiteTransaction() {
    if (!done_) {
      try { c_.Rollback(); } catch (...) {}
    }
  }
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;
  void Commit() { c_.Commit(); done_ = true; }
  void Rollback() { c_.Rollback(); done_ = true; }

 private:
  TSQLiteConnection& c_;
  TMonitorLock lock_;
  bool done_ = false;
};

// Quotes an identifier we built ourselves (e.g. a GUID column name) for SQL.
std::string QuoteIdentifier(std::string_view name);

}  // namespace mrl
