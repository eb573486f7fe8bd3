#include "core/store/log_writes.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace cairn::store {
namespace {

// Gathered bytes are written once they would pass this much. SQLite's unix layer writes less than
// 128 KiB a call (it masks a larger size to its low 17 bits and then fails with "database or disk
// is full"), so a piece stays under that: 30 frames of 4 KiB a call took the same bytes into the
// page cache 5 to 7 times faster than two calls a frame (120 KiB pieces 40 ms, frame by frame 190
// to 300 ms for 24,000 frames, at load 30).
constexpr size_t kGatherBytes = size_t{124} << 10;
// A log frame's header (format of the write-ahead log file, sqlite.org/fileformat2.html).
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* g_inner = nullptr;  // the layer underneath, SQLite's default
sqlite3_vfs g_vfs;               // this layer: the default's with its own xOpen
const char* g_name = nullptr;

// A log file of this layer: the file underneath lies in the same memory, right after it.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* inner;
  char* gathered;             // kGatherBytes when gathering, else nullptr
  size_t gathered_size;       // bytes waiting in `gathered`
  sqlite3_int64 gathered_at;  // the file offset of gathered[0]
  // Set by a frame header's write: where that frame's page must be written, and whether the frame
  // ends a commit (its "database size after commit" field is not zero).
  sqlite3_int64 page_at;
  bool commit_frame;
  const char* path;  // the log's own name, valid until it is closed
  int writeback_fd;  // opened by the first start_log_writeback, else -1
};
static_assert(sizeof(LogFile) % 8 == 0);

int flush(LogFile* f) {
  if (f->gathered_size == 0) return SQLITE_OK;
  const size_t size = std::exchange(f->gathered_size, 0);
  return f->inner->pMethods->xWrite(f->inner, f->gathered, static_cast<int>(size), f->gathered_at);
}

LogFile* as_log(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

int log_close(sqlite3_file* file) {
  LogFile* f = as_log(file);
  int rc = flush(f);
  std::free(std::exchange(f->gathered, nullptr));
  if (f->writeback_fd >= 0) ::close(std::exchange(f->writeback_fd, -1));
  int closed = f->inner->pMethods->xClose(f->inner);
  return rc != SQLITE_OK ? rc : closed;
}

int log_read(sqlite3_file* file, void* out, int size, sqlite3_int64 offset) {
  LogFile* f = as_log(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xRead(f->inner, out, size, offset);
}

// Gathers a frame's header and then its page; anything else (the log's own header, a page split
// at a sync point) goes straight to the file after what is gathered.
int log_write(sqlite3_file* file, const void* data, int size, sqlite3_int64 offset) {
  LogFile* f = as_log(file);
  const bool header = f->gathered && size == kFrameHeaderBytes;
  const bool page = f->gathered && f->page_at >= 0 && offset == f->page_at &&
                    size <= static_cast<int>(kGatherBytes) - kFrameHeaderBytes;
  if (!header && !page) {
    f->page_at = -1;
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return f->inner->pMethods->xWrite(f->inner, data, size, offset);
  }
  const auto bytes = static_cast<size_t>(size);
  if (f->gathered_size > 0 &&
      (offset != f->gathered_at + static_cast<sqlite3_int64>(f->gathered_size) ||
       f->gathered_size + bytes > kGatherBytes)) {
    if (int rc = flush(f); rc != SQLITE_OK) {
      f->page_at = -1;
      return rc;
    }
  }
  if (f->gathered_size == 0) f->gathered_at = offset;
  std::memcpy(f->gathered + f->gathered_size, data, bytes);
  f->gathered_size += bytes;
  if (header) {
    const auto* h = static_cast<const unsigned char*>(data);
    f->commit_frame = (h[4] | h[5] | h[6] | h[7]) != 0;
    f->page_at = offset + kFrameHeaderBytes;
    return SQLITE_OK;
  }
  f->page_at = -1;
  // A commit's last frame is in the file before SQLite publishes the commit.
  return f->commit_frame ? flush(f) : SQLITE_OK;
}

int log_truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* f = as_log(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xTruncate(f->inner, size);
}

int log_sync(sqlite3_file* file, int flags) {
  LogFile* f = as_log(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xSync(f->inner, flags);
}

int log_file_size(sqlite3_file* file, sqlite3_int64* size) {
  LogFile* f = as_log(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xFileSize(f->inner, size);
}

int log_lock(sqlite3_file* file, int level) {
  return as_log(file)->inner->pMethods->xLock(as_log(file)->inner, level);
}
int log_unlock(sqlite3_file* file, int level) {
  return as_log(file)->inner->pMethods->xUnlock(as_log(file)->inner, level);
}
int log_check_reserved(sqlite3_file* file, int* out) {
  return as_log(file)->inner->pMethods->xCheckReservedLock(as_log(file)->inner, out);
}

int log_file_control(sqlite3_file* file, int op, void* arg) {
  LogFile* f = as_log(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xFileControl(f->inner, op, arg);
}

int log_sector_size(sqlite3_file* file) {
  return as_log(file)->inner->pMethods->xSectorSize(as_log(file)->inner);
}
int log_device(sqlite3_file* file) {
  return as_log(file)->inner->pMethods->xDeviceCharacteristics(as_log(file)->inner);
}

// A log has no shared memory or mapping of its own (SQLite asks the database file for those); the
// calls are passed on all the same.
int log_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  sqlite3_file* in = as_log(file)->inner;
  return in->pMethods->xShmMap(in, page, size, extend, out);
}
int log_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  sqlite3_file* in = as_log(file)->inner;
  return in->pMethods->xShmLock(in, offset, n, flags);
}
void log_shm_barrier(sqlite3_file* file) {
  sqlite3_file* in = as_log(file)->inner;
  in->pMethods->xShmBarrier(in);
}
int log_shm_unmap(sqlite3_file* file, int delete_flag) {
  sqlite3_file* in = as_log(file)->inner;
  return in->pMethods->xShmUnmap(in, delete_flag);
}
int log_fetch(sqlite3_file* file, sqlite3_int64 offset, int size, void** out) {
  LogFile* f = as_log(file);
  *out = nullptr;
  if (f->inner->pMethods->iVersion < 3) return SQLITE_OK;
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->inner->pMethods->xFetch(f->inner, offset, size, out);
}
int log_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  sqlite3_file* in = as_log(file)->inner;
  if (in->pMethods->iVersion < 3) return SQLITE_OK;
  return in->pMethods->xUnfetch(in, offset, p);
}

const sqlite3_io_methods kLogMethods = {3,
                                        log_close,
                                        log_read,
                                        log_write,
                                        log_truncate,
                                        log_sync,
                                        log_file_size,
                                        log_lock,
                                        log_unlock,
                                        log_check_reserved,
                                        log_file_control,
                                        log_sector_size,
                                        log_device,
                                        log_shm_map,
                                        log_shm_lock,
                                        log_shm_barrier,
                                        log_shm_unmap,
                                        log_fetch,
                                        log_unfetch};

// Logs open as LogFile over the file underneath; every other file is the layer underneath's own,
// in the same memory, untouched.
int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if (!(flags & SQLITE_OPEN_WAL)) return g_inner->xOpen(g_inner, name, file, flags, out_flags);
  LogFile* f = as_log(file);
  std::memset(f, 0, sizeof(LogFile));
  f->page_at = -1;
  f->path = name;
  f->writeback_fd = -1;
  f->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(LogFile));
  int rc = g_inner->xOpen(g_inner, name, f->inner, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->inner->pMethods) f->inner->pMethods->xClose(f->inner);
    f->base.pMethods = nullptr;
    return rc;
  }
  f->base.pMethods = &kLogMethods;
  return SQLITE_OK;
}

}  // namespace

const char* log_writes_vfs_name() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_inner = sqlite3_vfs_find(nullptr);
    if (!g_inner || g_inner->iVersion < 2) return;
    g_vfs = *g_inner;  // its other methods use only the copied fields (mxPathname, pAppData)
    g_vfs.szOsFile = static_cast<int>(sizeof(LogFile)) + g_inner->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.zName = "cairn-log-writes";
    g_vfs.xOpen = open_file;
    if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) g_name = g_vfs.zName;
  });
  return g_name;
}

namespace {

// The connection's log, if it is a file of this layer.
LogFile* log_of(sql::Connection& conn) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
          SQLITE_OK ||
      !log || log->pMethods != &kLogMethods) {
    return nullptr;
  }
  return as_log(log);
}

}  // namespace

bool start_log_writeback(sql::Connection& conn) {
  LogFile* f = log_of(conn);
  if (!f || !f->path) return false;
  // The page cache is the file's, whichever descriptor asks: one of our own, read-only, since
  // SQLite's unix layer does not hand out its own. Kept until the log closes.
  if (f->writeback_fd < 0) f->writeback_fd = ::open(f->path, O_RDONLY | O_CLOEXEC);
  if (f->writeback_fd < 0) return false;
  return ::sync_file_range(f->writeback_fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

LogWriteBatch LogWriteBatch::begin(sql::Connection& conn) {
  LogFile* f = log_of(conn);
  if (!f) return LogWriteBatch(nullptr);
  sqlite3_file* log = &f->base;
  if (f->gathered) return LogWriteBatch(nullptr);  // an outer batch already gathers
  f->gathered = static_cast<char*>(std::malloc(kGatherBytes));
  if (!f->gathered) return LogWriteBatch(nullptr);
  f->gathered_size = 0;
  f->page_at = -1;
  return LogWriteBatch(log);
}

LogWriteBatch::LogWriteBatch(LogWriteBatch&& o) noexcept : log_(std::exchange(o.log_, nullptr)) {}

LogWriteBatch::~LogWriteBatch() {
  if (!log_) return;
  LogFile* f = as_log(log_);
  // Nothing of a commit is left here (its last frame wrote it all); what is left belongs to an
  // open transaction, which writes it on its next read or commit. Written now all the same, so
  // that the file matches SQLite's own writing once the batch ends.
  (void)flush(f);
  f->page_at = -1;
  std::free(std::exchange(f->gathered, nullptr));
}

}  // namespace cairn::store
