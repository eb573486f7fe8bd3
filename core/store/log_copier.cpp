#include "core/store/log_copier.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace cairn::store {
namespace {

// The helper is asked to copy each time the log has grown by this share of the writing
// connection's own length: the more often, the less the writing connection has left to copy at
// its length, at the cost of a disk wait on the helper for each copy. On a cold import of the large
// tree of bench/import_bench (4,096 pages, one copy of the writing connection's own in the run) that
// copy took 15-17 ms with an eighth, 23-27 ms with a quarter, and 60-100 ms with no helper.
constexpr int64_t kAsksPerLog = 8;

}  // namespace

Result<std::unique_ptr<LogCopier>> LogCopier::begin(DbConnection& conn, int64_t pages) {
  CAIRN_TRY(int64_t previous, conn.query_row("PRAGMA wal_autocheckpoint",
                                             [](const sql::Row& r) { return r.get_int(0); }));
  return std::unique_ptr<LogCopier>(new LogCopier(conn, previous, std::max(previous, pages)));
}

LogCopier::LogCopier(DbConnection& conn, int64_t previous, int64_t due)
    : conn_(conn),
      previous_(previous),
      due_(due),
      step_(std::max<int64_t>(due / kAsksPerLog, 1)),
      next_ask_(step_) {
  if (previous_ <= 0) return;
  if (const std::string file = conn.filename(); !file.empty()) {
    Result<DbConnection> opened =
        DbConnection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (opened.ok()) helper_conn_.emplace(std::move(opened).value());
  }
  sqlite3_wal_hook(conn_.handle(), &LogCopier::after_commit, this);
  if (!helper_conn_) return;
  try {
    helper_ = std::thread([this] { copy_when_asked(); });
  } catch (const std::system_error&) {
    helper_conn_.reset();  // no thread to be had: the writing connection copies alone
  }
}

LogCopier::~LogCopier() {
  if (previous_ <= 0) return;
  if (helper_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // A copy under way stops at its next page (SQLite undoes nothing it needs: the pages copied so
    // far are simply copied again later). The last commits of a run ask for a copy that nobody
    // waits for otherwise; the run's end would wait for it.
    sqlite3_interrupt(helper_conn_->handle());
    helper_.join();
  }
  // Puts SQLite's own hook back, with the length the connection had.
  sqlite3_wal_autocheckpoint(conn_.handle(), static_cast<int>(previous_));
}

uint64_t LogCopier::helper_copies() const {
  std::lock_guard lock(mutex_);
  return copies_;
}

int LogCopier::after_commit(void* self, sqlite3* db, const char* name, int pages) {
  static_cast<LogCopier*>(self)->note_log(db, name, pages);
  return SQLITE_OK;
}

void LogCopier::note_log(sqlite3* db, const char* name, int64_t pages) {
  if (pages >= due_) {
    // As SQLite's own hook; a copy that finds the helper copying simply comes again at the next
    // commit.
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return;
  }
  if (!helper_conn_ || std::strcmp(name, "main") != 0) return;
  // A log started again from its beginning.
  if (pages + step_ < next_ask_) next_ask_ = step_;
  if (pages < next_ask_) return;
  next_ask_ = pages + step_;
  {
    std::lock_guard lock(mutex_);
    asked_ = true;
  }
  wake_.notify_one();
}

void LogCopier::copy_when_asked() {
  // A connection copies only once it has opened the log, which its first read does: until then
  // SQLite answers a checkpoint with nothing copied.
  (void)helper_conn_->exec("SELECT 1 FROM sqlite_master LIMIT 1");
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return asked_ || stopping_; });
    if (stopping_) return;
    asked_ = false;
    lock.unlock();
    // PASSIVE: copies what no reader still needs and waits for nobody; a failure (another
    // connection copying) is left for the next ask.
    const int copied = sqlite3_wal_checkpoint_v2(helper_conn_->handle(), nullptr,
                                                 SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    if (copied == SQLITE_OK) ++copies_;
  }
}

}  // namespace cairn::store
