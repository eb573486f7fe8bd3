/*
 * Measures the floors that benchmarks compare against: raw preads of byte ranges over a pool of
 * threads, folder listings with stat calls, and SQL rows stepped and read column by column.
 * prefix_of_lines works out how much of a file a reader of its first lines takes. Each function
 * makes only the system or SQLite calls the measured work cannot skip, and returns a count so the
 * caller can check the floor covered the same work.
 */
#include "bench/support/floors.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace cairn::bench {

// Threads share one atomic cursor: each fetch_add claims the next unread range, so every range is
// read once. Each thread sums its bytes locally and adds them to the atomic total once at the end.
uint64_t read_ranges(const std::vector<ByteRange>& ranges, unsigned threads, size_t piece) {
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> total{0};
  auto reader = [&] {
    std::unique_ptr<char[]> buffer(new char[piece]);
    uint64_t bytes = 0;
    for (size_t i; (i = next.fetch_add(1)) < ranges.size();) {
      const ByteRange& r = ranges[i];
      const int fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
      // A file that cannot be opened is skipped and adds nothing to the total.
      if (fd < 0) continue;
      uint64_t at = r.offset;
      uint64_t left = r.length;
      while (left > 0) {
        // With kToEnd, `left` stays huge, so full pieces are read until pread returns 0 at the end
        // of the file.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece));
        const ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(at));
        // An interrupted read is retried; 0 (end of file, which clips the range) or another error
        // ends this range.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<uint64_t>(n);
        bytes += static_cast<uint64_t>(n);
        if (left != ByteRange::kToEnd) left -= static_cast<uint64_t>(n);
      }
      ::close(fd);
    }
    total += bytes;
  };
  std::vector<std::thread> pool;
  // The calling thread is one of the readers, so only threads - 1 are started; 0 threads is
  // treated as 1.
  for (unsigned t = 1; t < std::max(1u, threads); ++t) pool.emplace_back(reader);
  reader();
  for (std::thread& t : pool) t.join();
  return total;
}

// Counts '\n' in 256 KiB chunks: for "a\nbb\nccc\n" with lines = 2, the second newline is at index
// 4, so it returns 5. lines = 0 returns 0, and so does a file that cannot be opened.
uint64_t prefix_of_lines(const std::filesystem::path& path, size_t lines) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> buffer(size_t{256} << 10);
  uint64_t at = 0;
  size_t seen = 0;
  while (seen < lines) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[static_cast<size_t>(i)] == '\n' && ++seen == lines) {
        ::close(fd);
        return at + static_cast<uint64_t>(i) + 1;
      }
    }
    at += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return at;
}

// Reads each listing to its end without using the entries, to pay the listing cost. Stats go
// through fstatat relative to the folder's descriptor: flag 0 follows links like stat, and
// AT_SYMLINK_NOFOLLOW acts like lstat. Only successful calls are counted.
uint64_t stat_folders(const std::vector<FolderStats>& folders) {
  uint64_t answered = 0;
  for (const FolderStats& f : folders) {
    const int fd = ::open(f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    // On success the DIR owns fd, and closedir closes it; otherwise fd is closed directly.
    if (DIR* dir = ::fdopendir(fd)) {
      while (::readdir(dir)) {
      }
      for (const std::string& name : f.stat_entries) {
        struct stat st;
        answered += ::fstatat(dirfd(dir), name.c_str(), &st, 0) == 0;
      }
      for (const std::string& name : f.lstat_entries) {
        struct stat st;
        answered += ::fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      }
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  return answered;
}

// Forces SQLite to produce each value by folding it into `touched`: integers as they are, floats
// truncated, and the last byte of text and blobs. NULLs add nothing.
int64_t read_rows(store::DbConnection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) {
    fmt::print("rows floor: {}\n", stmt.error().text());
    return -1;
  }
  sqlite3_stmt* s = stmt->handle();
  int64_t rows = 0;
  uint64_t touched = 0;
  while (true) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      fmt::print("rows floor: {}\n", sqlite3_errmsg(db.handle()));
      return -1;
    }
    ++rows;
    const int columns = sqlite3_column_count(s);
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER:
          touched += static_cast<uint64_t>(sqlite3_column_int64(s, c));
          break;
        case SQLITE_FLOAT:
          touched += static_cast<uint64_t>(sqlite3_column_double(s, c));
          break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* bytes = sqlite3_column_blob(s, c);
          const int n = sqlite3_column_bytes(s, c);
          if (n > 0) touched += static_cast<const unsigned char*>(bytes)[n - 1];
          break;
        }
        default:
          break;
      }
    }
  }
  // Keeps the reads from being dropped as unused.
  static volatile uint64_t sink;
  sink = touched;
  return rows;
}

}  // namespace cairn::bench
