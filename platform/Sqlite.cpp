#include "platform/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mrl {

namespace {

// Statement texts in messages are cut so that a long insert does not flood a
// journal line; the cut never splits a UTF-8 sequence.
constexpr std::size_t kStatementExcerpt = 100;

std::string Excerpt(std::string_view sql) {
  if (sql.size() <= kStatementExcerpt) return std::string(sql);
  std::size_t n = kStatementExcerpt;
  while (n > 0 && (static_cast<unsigned char>(sql[n]) & 0xC0) == 0x80) --n;
  std::string s(sql.substr(0, n));
  s += "...";
  return s;
}

std::string Describe(int code, std::string_view detail, const std::string& path,
                     std::string_view sql) {
  std::string m = "SQLite error ";
  m += std::to_string(code);
  m += " (";
  m += sqlite3_errstr(code);
  m += ")";
  if (!detail.empty()) {
    m += ": ";
    m += detail;
  }
  m += "; database \"";
  m += path;
  m += "\"";
  if (!sql.empty()) {
    m += "; statement \"";
    m += Excerpt(sql);
    m += "\"";
  }
  return m;
}

[[noreturn]] void Fail(sqlite3* db, int rc, const std::string& path, std::string_view sql) {
  int code = rc & 0xFF;
  const char* detail = db ? sqlite3_errmsg(db) : "";
  throw ESQLiteError(code, Describe(code, detail ? detail : "", path, sql));
}

std::string_view StatementText(sqlite3_stmt* stmt) {
  const char* s = stmt ? sqlite3_sql(stmt) : nullptr;
  return s ? std::string_view(s) : std::string_view();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Background checkpoints

// One database's place with the checkpoint thread: at most one checkpoint of
// it is queued or running at a time, so the queue never holds more entries
// than there are such connections.
class TSQLiteCheckpointTicket : public std::enable_shared_from_this<TSQLiteCheckpointTicket> {
 public:
  explicit TSQLiteCheckpointTicket(std::string aPath)
      : path(std::move(aPath)),
        // A first request at a point of the database's own below the bound,
        // so that databases that started in the same second spread their
        // checkpoints over the whole period of a WAL.
        threshold(1 + static_cast<int>(std::hash<std::string>{}(path) % kSQLiteCheckpointFrames)) {}
  const std::string path;
  int threshold;             // writer's thread (the WAL hook runs inside a commit)
  std::atomic<bool> pending{false};
  // Set once a checkpoint of this WAL has synced its folder (checkpoint
  // thread only): the folder entry of a WAL that stays open needs it once.
  bool walFolderSynced = false;
};

namespace {

// The checkpoint thread's nice value (CPU weight about a tenth of a polling
// thread's).
constexpr int kCheckpointNice = 10;

// The file system SQLite uses, but a WAL that exists already is opened
// without asking to create it. SQLite syncs the folder of a WAL it opened
// that way at its first sync, which for the checkpoint thread's short-lived
// connections would be one extra sync per checkpoint of a WAL whose folder
// entry was synced long ago.
sqlite3_vfs* gBaseFileSystem = nullptr;

int OpenExistingWAL(sqlite3_vfs* aVfs, const char* aName, sqlite3_file* aFile, int aFlags, int* aOutFlags) {
  if ((aFlags & SQLITE_OPEN_WAL) != 0 && (aFlags & SQLITE_OPEN_CREATE) != 0) {
    if (gBaseFileSystem->xOpen(aVfs, aName, aFile, aFlags & ~SQLITE_OPEN_CREATE, aOutFlags) == SQLITE_OK)
      return SQLITE_OK;
  }
  return gBaseFileSystem->xOpen(aVfs, aName, aFile, aFlags, aOutFlags);
}

constexpr const char* kExistingWALFileSystem = "mrl-existing-wal";

// The name to open with; null (the default) when it could not be made.
const char* ExistingWALFileSystem() {
  static const char* name = [] () -> const char* {
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr) return nullptr;
    gBaseFileSystem = base;
    // A copy: the base's own methods keep their data (pAppData) and its file
    // size; never freed, as SQLite keeps the pointer.
    auto* shim = new sqlite3_vfs(*base);
    shim->zName = kExistingWALFileSystem;
    shim->pNext = nullptr;
    shim->xOpen = OpenExistingWAL;
    return sqlite3_vfs_register(shim, 0) == SQLITE_OK ? kExistingWALFileSystem : nullptr;
  }();
  return name;
}

class TCheckpointer {
 public:
  void Post(std::shared_ptr<TSQLiteCheckpointTicket> ticket) {
    std::lock_guard<std::mutex> lock(m_);
    ++stats_.Requested;
    queue_.push_back(std::move(ticket));
    if (!running_) {
      // Started on demand; it ends by itself once idle for a while.
      running_ = true;
      std::thread([this] { Run(); }).detach();
    } else if (waiting_) {
      // A busy thread takes the whole queue before it waits again: the
      // writers wake it only when it sleeps.
      work_.notify_one();
    }
  }

  TSQLiteCheckpointStatistics Statistics() {
    std::lock_guard<std::mutex> lock(m_);
    return stats_;
  }

  bool WaitIdle(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return queue_.empty() && !busy_; });
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "SQLiteCheckpt");
    // Below the polling threads: every device is due at the same whole
    // second, so checkpoints run in the rest of the second instead of
    // delaying that moment's polls; it still gets a share of a busy CPU.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kCheckpointNice);
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      waiting_ = true;
      const bool work = work_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
      waiting_ = false;
      if (!work) {
        running_ = false;
        return;
      }
      std::shared_ptr<TSQLiteCheckpointTicket> ticket = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      const bool ok = Checkpoint(*ticket);
      ticket->pending.store(false, std::memory_order_release);
      ticket.reset();
      lock.lock();
      busy_ = false;
      ++(ok ? stats_.Run : stats_.Failed);
      if (queue_.empty()) idle_.notify_all();
    }
  }

  // A connection of its own for the length of one checkpoint: the writer
  // keeps writing meanwhile (PASSIVE takes no writer lock), and no second
  // connection per database stays open between checkpoints.
  static bool Checkpoint(TSQLiteCheckpointTicket& ticket) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(ticket.path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE,
                             ticket.walFolderSynced ? ExistingWALFileSystem() : nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      // The WAL opens with the first read; a checkpoint before it would do
      // nothing. A header field is the cheapest read: it parses no schema
      // and caches page 1 alone (the checkpoint copies pages through a
      // buffer of its own).
      // The station's settings for the write RestartWAL may make. Built on
      // each call: this thread may still run while exit() destroys statics.
      const std::string opening = "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=" +
                                  std::to_string(kSQLiteJournalSizeLimit) + "; PRAGMA schema_version";
      rc = sqlite3_exec(db, opening.c_str(), nullptr, nullptr, nullptr);
      int logFrames = -1, copied = -1;
      if (rc == SQLITE_OK)
        rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
      // The first sync of a WAL opened to be created also syncs its folder.
      if (rc == SQLITE_OK && copied > 0) ticket.walFolderSynced = true;
      if (rc == SQLITE_OK && logFrames > 0 && copied == logFrames) RestartWAL(db);
    }
    sqlite3_close_v2(db);
    return rc == SQLITE_OK;
  }

  // Once every frame is back in the database, the next write starts the WAL
  // over and SQLite syncs its new header first. Left to the writer, that
  // sync would stall a polling thread once per checkpoint (a few ms, tens on
  // a busy disk), and with it every device behind it in that second's pass.
  // So this connection makes that first write: the header field
  // user_version written back unchanged (one frame of page 1; the station
  // keeps nothing in that field). A writer holding the lock keeps its turn:
  // nothing waits, and the writer then restarts the WAL itself as before.
  static void RestartWAL(sqlite3* db) {
    sqlite3_busy_timeout(db, 0);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const std::string write = "PRAGMA user_version=" + std::to_string(sqlite3_column_int64(st, 0));
      sqlite3_finalize(st);
      st = nullptr;
      ok = sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  std::mutex m_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<TSQLiteCheckpointTicket>> queue_;
  bool running_ = false;
  bool waiting_ = false;
  bool busy_ = false;
  TSQLiteCheckpointStatistics stats_;
};

TCheckpointer& Checkpointer() {
  static TCheckpointer* c = new TCheckpointer;  // never destroyed: its thread may outlive main()
  return *c;
}

// Runs after each commit of a backgroundCheckpoint connection, on the
// writer's thread: queues the checkpoint request. The cache keeps its pages
// between commits: the next row touches the same ones (page 1, the table's
// and the index's root and last leaf), and reading them again from the file
// cost three reads a row. In WAL mode they stay valid until another
// connection writes, which SQLite sees from the WAL's header.
int WalHook(void* context, sqlite3*, const char*, int frames) {
  auto* ticket = static_cast<TSQLiteCheckpointTicket*>(context);
  if (frames >= ticket->threshold && !ticket->pending.exchange(true, std::memory_order_acq_rel)) {
    ticket->threshold = kSQLiteCheckpointFrames;
    Checkpointer().Post(ticket->shared_from_this());
  }
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// SQLite's heap
//
// Each connection keeps two work buffers of one page (the pager's and the
// b-tree's) for its whole life, and touches only their first and last few
// bytes in a station's use. Taken from the C heap they would often land on
// memory an earlier connection's cache pages had already touched, so a
// thousand connections would keep up to 64 MiB resident for nothing. Those
// buffers come from anonymous mappings of their own instead, where a page
// never touched costs nothing; everything else (cache pages included, whose
// size is a page plus their headers) comes from malloc as before.
// Every block carries its size in front of it.
constexpr std::size_t kSQLiteBlockHeader = 16;  // keeps malloc's 16-byte alignment
constexpr int kSQLiteWorkBufferMin = 32768;     // the page size of every database
constexpr int kSQLiteWorkBufferMax = 32768 + 64;

struct TSQLiteBlockHeader {
  int64_t size;
  int64_t mapped;
};

TSQLiteBlockHeader* BlockHeader(void* p) {
  return reinterpret_cast<TSQLiteBlockHeader*>(static_cast<char*>(p) - kSQLiteBlockHeader);
}

bool IsWorkBufferSize(int n) { return n >= kSQLiteWorkBufferMin && n <= kSQLiteWorkBufferMax; }

// Mappings are whole pages: every work buffer takes the same length.
std::size_t MappedLength(int n) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = static_cast<std::size_t>(n) + kSQLiteBlockHeader;
  return (length + page - 1) / page * page;
}

// Work buffers given back are kept for the next connection instead of
// unmapped: the checkpoint thread opens a connection (two of them) for every
// checkpoint, and an munmap in a process of many threads costs a TLB flush
// on every CPU it runs on. A kept buffer holds only the pages SQLite touched
// in it, and only this many are kept.
constexpr int kKeptWorkBuffers = 8;

class TWorkBufferPool {
 public:
  void* Take() {
    std::lock_guard<std::mutex> lock(m_);
    return count_ > 0 ? kept_[--count_] : nullptr;
  }
  bool Give(void* aBlock) {
    std::lock_guard<std::mutex> lock(m_);
    if (count_ == kKeptWorkBuffers) return false;
    kept_[count_++] = aBlock;
    return true;
  }

 private:
  std::mutex m_;
  void* kept_[kKeptWorkBuffers] = {};
  int count_ = 0;
};

TWorkBufferPool& WorkBufferPool() {
  static TWorkBufferPool* pool = new TWorkBufferPool;  // never destroyed: SQLite may free after exit() began
  return *pool;
}

void* SQLiteMalloc(int n) {
  if (n <= 0) return nullptr;
  void* block = nullptr;
  const bool mapped = IsWorkBufferSize(n);
  if (mapped) {
    block = WorkBufferPool().Take();
    if (block == nullptr) {
      block = ::mmap(nullptr, MappedLength(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) return nullptr;
    }
  } else {
    block = std::malloc(static_cast<std::size_t>(n) + kSQLiteBlockHeader);
    if (block == nullptr) return nullptr;
  }
  auto* header = static_cast<TSQLiteBlockHeader*>(block);
  header->size = n;
  header->mapped = mapped ? 1 : 0;
  return static_cast<char*>(block) + kSQLiteBlockHeader;
}

void SQLiteFree(void* p) {
  if (p == nullptr) return;
  TSQLiteBlockHeader* header = BlockHeader(p);
  if (header->mapped != 0) {
    if (!WorkBufferPool().Give(header)) ::munmap(header, MappedLength(static_cast<int>(header->size)));
  } else {
    std::free(header);
  }
}

int SQLiteSize(void* p) { return p ? static_cast<int>(BlockHeader(p)->size) : 0; }

void* SQLiteRealloc(void* p, int n) {
  if (p == nullptr) return SQLiteMalloc(n);
  TSQLiteBlockHeader* header = BlockHeader(p);
  if (header->mapped == 0 && !IsWorkBufferSize(n)) {
    void* block = std::realloc(header, static_cast<std::size_t>(n) + kSQLiteBlockHeader);
    if (block == nullptr) return nullptr;
    static_cast<TSQLiteBlockHeader*>(block)->size = n;
    return static_cast<char*>(block) + kSQLiteBlockHeader;
  }
  void* moved = SQLiteMalloc(n);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, p, static_cast<std::size_t>(std::min<int64_t>(header->size, n)));
  SQLiteFree(p);
  return moved;
}

int SQLiteRoundup(int n) { return (n + 7) & ~7; }
int SQLiteInit(void*) { return SQLITE_OK; }
void SQLiteShutdown(void*) {}

const sqlite3_mem_methods kSQLiteMemMethods = {SQLiteMalloc,  SQLiteFree, SQLiteRealloc, SQLiteSize,
                                               SQLiteRoundup, SQLiteInit, SQLiteShutdown, nullptr};

void SetProcessLimitsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before SQLite's first use in the process, which this normally is; later
    // (SQLITE_MISUSE) SQLite keeps the plain C heap, which only costs memory.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &kSQLiteMemMethods);
    // No first block of cache pages per connection: a cache takes a page
    // when it needs one. The block would be made whole, its free list
    // writing into every page of it, so a connection whose inserts keep
    // three or four pages would still hold parts of all eight.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_soft_heap_limit64(kSQLiteSoftHeapLimit);
  });
}

}  // namespace

TSQLiteCheckpointStatistics SQLiteCheckpointStatistics() { return Checkpointer().Statistics(); }

bool WaitForSQLiteCheckpoints(int64_t aTimeoutMs) { return Checkpointer().WaitIdle(aTimeoutMs); }

// ---------------------------------------------------------------------------
// TSQLiteStatement

TSQLiteStatement::TSQLiteStatement(TSQLiteConnection& conn, std::string_view sql) : conn_(&conn) {
  TMonitorLock lock(conn.Monitor());
  if (sql.size() > static_cast<std::size_t>(INT_MAX))
    throw ESQLiteError(SQLITE_TOOBIG, Describe(SQLITE_TOOBIG, "", conn.Path(), sql));
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(conn.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_,
                              &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    Fail(conn.Handle(), rc, conn.Path(), sql);
  }
  if (!stmt_)
    throw ESQLiteError(SQLITE_MISUSE,
                       Describe(SQLITE_MISUSE, "no statement in the text", conn.Path(), sql));
  // Anything after the first statement would be dropped without a word; a
  // tail of blanks and comments compiles to nothing and is accepted.
  std::size_t used = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  if (used < sql.size()) {
    std::string_view rest = sql.substr(used);
    sqlite3_stmt* extra = nullptr;
    int rc2 = sqlite3_prepare_v2(conn.Handle(), rest.data(), static_cast<int>(rest.size()), &extra,
                                 nullptr);
    bool more = rc2 != SQLITE_OK || extra != nullptr;
    sqlite3_finalize(extra);
    if (more) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw ESQLiteError(SQLITE_MISUSE, Describe(SQLITE_MISUSE, "more than one statement in the text",
                                                 conn.Path(), sql));
    }
  }
}

TSQLiteStatement::~TSQLiteStatement() {
  if (stmt_) {
    TMonitorLock lock(conn_->Monitor());
    sqlite3_finalize(stmt_);
  }
}

TSQLiteStatement::TSQLiteStatement(TSQLiteStatement&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_) {
  o.stmt_ = nullptr;
}

namespace {
// Throws for a failed bind; keeps the hot path to a compare.
inline void CheckBind(TSQLiteConnection& c, sqlite3_stmt* stmt, int rc) {
  if (rc != SQLITE_OK) Fail(c.Handle(), rc, c.Path(), StatementText(stmt));
}
}  // namespace

TSQLiteStatement& TSQLiteStatement::BindNull(int index) {
  TMonitorLock lock(conn_->Monitor());
  CheckBind(*conn_, stmt_, sqlite3_bind_null(stmt_, index));
  return *this;
}

TSQLiteStatement& TSQLiteStatement::Bind(int index, int64_t v) {
  TMonitorLock lock(conn_->Monitor());
  CheckBind(*conn_, stmt_, sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(v)));
  return *this;
}

TSQLiteStatement& TSQLiteStatement::Bind(int index, double v) {
  TMonitorLock lock(conn_->Monitor());
  CheckBind(*conn_, stmt_, sqlite3_bind_double(stmt_, index, v));
  return *this;
}

TSQLiteStatement& TSQLiteStatement::Bind(int index, std::string_view text) {
  TMonitorLock lock(conn_->Monitor());
  // A null pointer would bind NULL; an empty text stays an empty text.
  const char* p = text.data() ? text.data() : "";
  CheckBind(*conn_, stmt_,
            sqlite3_bind_text64(stmt_, index, p, static_cast<sqlite3_uint64>(text.size()),
                                SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

TSQLiteStatement& TSQLiteStatement::BindBlob(int index, const void* data, std::size_t size) {
  TMonitorLock lock(conn_->Monitor());
  int rc = (size == 0 || data == nullptr)
               ? sqlite3_bind_zeroblob(stmt_, index, 0)
               : sqlite3_bind_blob64(stmt_, index, data, static_cast<sqlite3_uint64>(size),
                                     SQLITE_TRANSIENT);
  CheckBind(*conn_, stmt_, rc);
  return *this;
}

int TSQLiteStatement::ParameterCount() const {
  TMonitorLock lock(conn_->Monitor());
  return sqlite3_bind_parameter_count(stmt_);
}

bool TSQLiteStatement::Step() {
  TMonitorLock lock(conn_->Monitor());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Take the message before the reset, then release what the statement holds
  // so that a failed statement does not keep a read snapshot open.
  std::string msg = Describe(rc & 0xFF, sqlite3_errmsg(conn_->Handle()), conn_->Path(),
                             StatementText(stmt_));
  sqlite3_reset(stmt_);
  throw ESQLiteError(rc & 0xFF, msg);
}

void TSQLiteStatement::Execute() {
  TMonitorLock lock(conn_->Monitor());
  while (Step()) {
  }
  sqlite3_reset(stmt_);
}

void TSQLiteStatement::Reset() {
  TMonitorLock lock(conn_->Monitor());
  // The code returned repeats a failure of the last step, already thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int TSQLiteStatement::ColumnCount() const {
  TMonitorLock lock(conn_->Monitor());
  return sqlite3_column_count(stmt_);
}

std::string TSQLiteStatement::ColumnName(int col) const {
  TMonitorLock lock(conn_->Monitor());
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? std::string(n) : std::string();
}

bool TSQLiteStatement::IsNull(int col) const {
  TMonitorLock lock(conn_->Monitor());
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

int TSQLiteStatement::ColumnType(int col) const {
  TMonitorLock lock(conn_->Monitor());
  return sqlite3_column_type(stmt_, col);
}

int64_t TSQLiteStatement::ColumnInt64(int col) const {
  TMonitorLock lock(conn_->Monitor());
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

double TSQLiteStatement::ColumnDouble(int col) const {
  TMonitorLock lock(conn_->Monitor());
  return sqlite3_column_double(stmt_, col);
}

std::string TSQLiteStatement::ColumnText(int col) const { return std::string(ColumnTextView(col)); }

std::string_view TSQLiteStatement::ColumnTextView(int col) const {
  TMonitorLock lock(conn_->Monitor());
  // Text first, then its length: the order sqlite documents for conversions.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------
// TSQLiteConnection

TSQLiteConnection::TSQLiteConnection(const std::string& path, TSQLiteOpenOptions options)
    : path_(path) {
  SetProcessLimitsOnce();
  // The connection's own monitor serialises our use; FULLMUTEX also guards
  // the handle itself, since Handle() is handed out to callers.
  int flags = (options.oneThread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX) | SQLITE_OPEN_PRIVATECACHE;
  if (options.readOnly)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
  // A FIFO or a device where a database belongs would hold the open (a
  // read-only open of a FIFO waits for a writer that never comes): only a
  // regular file, or none yet, is opened.
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw ESQLiteError(SQLITE_CANTOPEN, Describe(SQLITE_CANTOPEN, "not a regular file", path_, ""));
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = Describe(rc & 0xFF, db_ ? sqlite3_errmsg(db_) : "", path_, "");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw ESQLiteError(rc & 0xFF, msg);
  }
  try {
    // The busy handler first: switching to WAL takes a lock that another
    // process may hold right now.
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    // Before the first page is read: the page cache sizes its first block
    // of pages by the cache size in force when it is made.
    ExecuteScript("PRAGMA cache_size=" + std::to_string(kSQLiteCachePages));
    if (!options.readOnly) {
      // A new database takes its page size only before its first write, and
      // a WAL database never changes it afterwards.
      ExecuteScript("PRAGMA page_size=32768");
      std::optional<std::string> mode = QueryText("PRAGMA journal_mode=WAL");
      const char* file = sqlite3_db_filename(db_, "main");
      bool onDisk = file && *file;
      if (onDisk && (!mode || *mode != "wal"))
        throw ESQLiteError(SQLITE_ERROR,
                           Describe(SQLITE_ERROR, "journal mode WAL refused, got " + mode.value_or(""),
                                    path_, "PRAGMA journal_mode=WAL"));
    }
    ExecuteScript("PRAGMA synchronous=NORMAL; PRAGMA locking_mode=NORMAL; PRAGMA temp_store=MEMORY");
    if (!options.readOnly) {
      ExecuteScript("PRAGMA journal_size_limit=" + std::to_string(kSQLiteJournalSizeLimit));
      if (options.backgroundCheckpoint) {
        // Replaces the automatic checkpoint, which is a WAL hook itself.
        checkpoint_ = std::make_shared<TSQLiteCheckpointTicket>(path_);
        // Nor at its close: the station closes a thousand databases at its
        // stop, and their small WALs are a valid part of them until the
        // next open checkpoints again.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_wal_hook(db_, &WalHook, checkpoint_.get());
      }
    }
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

TSQLiteConnection::~TSQLiteConnection() {
  TMonitorLock lock(monitor_);
  // close_v2 defers the close until a statement still alive is finalised.
  if (db_) sqlite3_close_v2(db_);
}

void TSQLiteConnection::ExecuteScript(std::string_view sql) {
  TMonitorLock lock(monitor_);
  std::string text(sql);  // sqlite3_exec wants a terminated text
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string detail = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw ESQLiteError(rc & 0xFF, Describe(rc & 0xFF, detail, path_, sql));
  }
}

std::optional<std::string> TSQLiteConnection::QueryText(std::string_view sql) {
  TMonitorLock lock(monitor_);
  TSQLiteStatement st(*this, sql);
  if (!st.Step() || st.IsNull(0)) return std::nullopt;
  return st.ColumnText(0);
}

std::optional<int64_t> TSQLiteConnection::QueryInt64(std::string_view sql) {
  TMonitorLock lock(monitor_);
  TSQLiteStatement st(*this, sql);
  if (!st.Step() || st.IsNull(0)) return std::nullopt;
  return st.ColumnInt64(0);
}

void TSQLiteConnection::BeginTransaction() { ExecuteScript("BEGIN IMMEDIATE"); }

void TSQLiteConnection::Commit() { ExecuteScript("COMMIT"); }

void TSQLiteConnection::Rollback() {
  TMonitorLock lock(monitor_);
  // sqlite may already have rolled back on its own (a full disk, an I/O
  // error); a second rollback would only raise "no transaction is active".
  if (sqlite3_get_autocommit(db_)) return;
  ExecuteScript("ROLLBACK");
}

bool TSQLiteConnection::InTransaction() const {
  TMonitorLock lock(monitor_);
  return sqlite3_get_autocommit(db_) == 0;
}

int64_t TSQLiteConnection::LastInsertRowId() const {
  TMonitorLock lock(monitor_);
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

int TSQLiteConnection::Changes() const {
  TMonitorLock lock(monitor_);
  return sqlite3_changes(db_);
}

void TSQLiteConnection::BackupTo(const std::string& destinationPath) {
  TMonitorLock lock(monitor_);
  bool existed = FileExists(destinationPath);
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(destinationPath.c_str(), &dest,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                               SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  std::string msg;
  int code = SQLITE_OK;
  if (rc != SQLITE_OK) {
    code = rc & 0xFF;
    msg = Describe(code, dest ? sqlite3_errmsg(dest) : "", destinationPath, "backup");
  } else {
    sqlite3_busy_timeout(dest, 60000);
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", db_, "main");
    if (!b) {
      code = sqlite3_errcode(dest) & 0xFF;
      msg = Describe(code, sqlite3_errmsg(dest), destinationPath, "backup from \"" + path_ + "\"");
    } else {
      int step = sqlite3_backup_step(b, -1);
      int fin = sqlite3_backup_finish(b);
      if (step != SQLITE_DONE || fin != SQLITE_OK) {
        code = (step != SQLITE_DONE && step != SQLITE_OK ? step : fin) & 0xFF;
        if (code == SQLITE_OK) code = SQLITE_ERROR;
        msg = Describe(code, sqlite3_errmsg(dest), destinationPath, "backup from \"" + path_ + "\"");
      }
    }
  }
  int closeRc = sqlite3_close_v2(dest);
  if (code == SQLITE_OK && closeRc != SQLITE_OK) {
    code = closeRc & 0xFF;
    msg = Describe(code, "", destinationPath, "backup close");
  }
  if (code != SQLITE_OK) {
    if (!existed) {
      ::unlink(destinationPath.c_str());
      ::unlink((destinationPath + "-wal").c_str());
      ::unlink((destinationPath + "-shm").c_str());
      ::unlink((destinationPath + "-journal").c_str());
    }
    throw ESQLiteError(code, msg);
  }
}

std::string TSQLiteConnection::ErrorMessage() const {
  TMonitorLock lock(monitor_);
  return db_ ? std::string(sqlite3_errmsg(db_)) : std::string();
}

std::string QuoteIdentifier(std::string_view name) {
  std::string s;
  s.reserve(name.size() + 2);
  s += '"';
  for (char c : name) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

}  // namespace mrl
