// Gathered writes to a connection's write-ahead log, for long runs of large commits.
//
// SQLite writes each log frame as two calls, its 24-byte header and then its page, so a commit of
// 750 pages is 1,500 system calls: a cold usage scan of the large tree of bench/usage_scan_bench
// made 63,000 writes on its one writing thread (strace), and on this machine 48,000 such calls into
// the page cache took 5 to 7 times as long as the same bytes written 120 KiB at a time. While a
// LogWriteBatch is alive, the connection's log gathers the frames it is given in memory and writes
// them some 120 KiB at a time, and always, whole, before the write of a commit's last frame
// returns: what the commit publishes afterwards (the log's index in shared memory, which tells
// other connections and processes how far to read) never points past what is in the file, and a
// failed write fails the commit as before. A read, sync, truncation, size query or file control of
// the log first writes what is gathered. Writes that do not follow the frame-by-frame pattern go
// straight to the file, after what is gathered. A kill loses only frames of a commit that had not
// ended, which SQLite would not have read back anyway.
//
// Every connection opened through sql::Connection::open has its log opened this way (no gathering
// unless asked: calls pass straight through). Requires: only the connection's own thread holds a
// batch, and the connection (and its log: no change of journal mode meanwhile) outlives it.
// Nothing here changes what is stored, only how many calls store it.
#pragma once

#include "core/store/sqlite.h"

namespace cairn::store {

// The name of the file layer under which sql::Connection::open opens every database, or nullptr
// when it could not be set up (SQLite's default layer is then used and batches do nothing).
const char* log_writes_vfs_name();

// Starts writing to the disk what the connection's log holds in the page cache, without waiting
// for it (sync_file_range's SYNC_FILE_RANGE_WRITE): the sync that SQLite makes before it copies
// the log back into the database then finds most of it written. A hint only: nothing stored, no
// sync and no ordering of writes changes, and where it cannot be given (no log of this layer, a
// failed call) the later sync simply does all the writing, as before. Returns whether the hint
// was given.
bool start_log_writeback(sql::Connection& conn);

class LogWriteBatch {
 public:
  // Gathers the log writes of `conn` while alive. A connection without a log of this layer (a
  // database in memory, one not in WAL mode) is left as it is.
  static LogWriteBatch begin(sql::Connection& conn);
  LogWriteBatch(LogWriteBatch&& o) noexcept;
  LogWriteBatch& operator=(LogWriteBatch&&) = delete;
  // Writes what is still gathered and stops gathering.
  ~LogWriteBatch();

  // Whether the connection's log gathers its writes.
  bool active() const { return log_ != nullptr; }

 private:
  explicit LogWriteBatch(sqlite3_file* log) : log_(log) {}
  sqlite3_file* log_;
};

}  // namespace cairn::store
