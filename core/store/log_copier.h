// A thread that copies a connection's write-ahead log back into the database while a long run of
// commits goes on (a checkpoint beside the writer instead of on it).
//
// SQLite's automatic checkpoint runs on the writing thread right after the commit that finds the
// log long: it waits for the disk twice (the log, then the database) and copies every page of the
// log, while the next write waits. While a LogCopier is alive, the connection's commits only note
// the log's length: each time it has grown by an eighth of `pages`, a second connection on a thread
// of its own copies what is committed (PASSIVE: it takes no lock a writer needs, and the writer goes
// on meanwhile). The writing connection still copies itself once the log reaches `pages`, as
// SQLite's own would, but by then only what was committed since the helper's last copy is left to
// copy and to wait for; that copy, ending with nothing left in the log, is what lets the next write
// start the log again from its beginning, so the log never grows past about the same length as with
// SQLite's own checkpoint. When no second connection can be opened (a database in memory), the
// writing connection copies alone at `pages`. Dropped, it stops the helper (a copy under way stops
// at its next page) and gives the connection its automatic checkpoint back as it was.
// Requires: the connection outlives the copier; the caller's thread is the one that writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/store/db.h"

namespace cairn::store {

class LogCopier {
 public:
  // Copies beside `conn` while alive. A connection set to no checkpoints is left so (and nothing is
  // copied); one set to a longer log keeps its length.
  static Result<std::unique_ptr<LogCopier>> begin(DbConnection& conn, int64_t pages);
  LogCopier(const LogCopier&) = delete;
  LogCopier& operator=(const LogCopier&) = delete;
  ~LogCopier();

  // How many copies the helper has made so far (those SQLite answered without an error).
  uint64_t helper_copies() const;

 private:
  LogCopier(DbConnection& conn, int64_t previous, int64_t due);
  static int after_commit(void* self, sqlite3* db, const char* name, int pages);
  void note_log(sqlite3* db, const char* name, int64_t pages);
  void copy_when_asked();

  DbConnection& conn_;
  const int64_t previous_;  // the connection's automatic checkpoint, put back when dropped
  const int64_t due_;       // the log's length at which the writing connection copies itself
  const int64_t step_;      // how much the log grows between two asks to the helper
  int64_t next_ask_;        // the log's length at which the helper is next asked to copy
  std::optional<DbConnection> helper_conn_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool stopping_ = false;
  uint64_t copies_ = 0;
  std::thread helper_;  // last: started once everything it reads is set
};

}  // namespace cairn::store
