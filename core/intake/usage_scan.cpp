// scan_usage: the walk over Claude Code's projects folder, the change marks, and the per-file
// rewrite.
#include "core/intake/usage_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/intake/claude_files.h"
#include "core/intake/claude_paths.h"
#include "core/intake/transcripts.h"
#include "core/intake/write_units.h"
#include "core/store/log_copier.h"
#include "core/store/log_writes.h"
#include "core/store/settings.h"
#include "core/store/sqlite_memory.h"
#include "core/util/clock.h"
#include "core/util/ordered_readers.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;

// Bytes asked of read() at a time; the accumulator keeps a piece's unfinished last line for the
// next one. Pieces from 256 KiB to 4 MiB read 1 GiB equally fast in bench/usage_scan_bench; 64 KiB
// was slower.
constexpr size_t kReadPiece = size_t{256} << 10;

// Folders named after temporary or scratch working directories (Claude Code's encoding of /tmp/...,
// macOS's /var/folders/..., Claude's scratch workspaces, Windows' Temp) hold no real work.
bool has_scratch_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {
      "-private-tmp-", "-tmp-", "-var-folders-", "-private-var-folders-"};
  static constexpr std::array<std::string_view, 3> kInfixes = {
      "-Library-Application-Support-Claude-scratch-workspaces-", "-AppData-Local-Temp-",
      "-AppData-Roaming-Claude-scratch-workspaces-"};
  for (auto p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  for (auto p : kInfixes) {
    if (name.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// A file name's stem and extension: the extension follows the last "." unless that "." starts the
// name (".jsonl" has none and is all stem).
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

NameParts split_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// `base` joined with an entry's name as std::filesystem::path's "/" joins them (a separator unless
// `base` is empty or ends with one). The walk builds its paths as plain text: joining and taking
// apart std::filesystem::path values, once per transcript, was a fifth of a rescan with nothing
// changed (callgrind of bench/usage_scan_bench --child-scan on the large tree).
std::string join_name(std::string_view base, std::string_view name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out += base;
  if (!base.empty() && base.back() != '/') out += '/';
  out += name;
  return out;
}

// Hashes texts and the views of texts alike, so a path built in a buffer is looked up without
// making a string of it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using MarkTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Whether an entry is a directory, following links; the listing's own type spares a stat.
bool is_directory(int at, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return fstatat(at, e.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

constexpr const char* kSelectMark = "SELECT mark FROM usage_files WHERE path = ?1";
constexpr const char* kDeleteDays = "DELETE FROM usage_daily WHERE path = ?1";
constexpr const char* kUpsertFile =
    "INSERT INTO usage_files (path, dir, session_id, is_sub, mark, scanned_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(path) DO UPDATE SET dir = excluded.dir, session_id = excluded.session_id, "
    "is_sub = excluded.is_sub, mark = excluded.mark, scanned_at = excluded.scanned_at";
// OR FAIL: a row that fails ends the statement without undoing the rows before it, which the
// unit's rollback undoes anyway; without it SQLite keeps a statement journal for every statement of
// several rows (a copy of each page before the statement first changes it) to undo them alone.
constexpr std::string_view kInsertDaysHead =
    "INSERT OR FAIL INTO usage_daily "
    "(path, day, model, input, output, cache_write, cache_read, calls) VALUES ";
constexpr std::string_view kInsertDaysRow = "(?,?,?,?,?,?,?,?)";
// The rows of files that had no row when the walk read the marks. OR IGNORE: a row that another
// process wrote since then is left for the upsert above to take over (see write_waiting_files),
// and, like OR FAIL above, needs no statement journal for a statement of several rows.
constexpr std::string_view kInsertFilesHead =
    "INSERT OR IGNORE INTO usage_files (path, dir, session_id, is_sub, mark, scanned_at) VALUES ";
constexpr std::string_view kInsertFilesRow = "(?,?,?,?,?,?)";
// Day rows and new files' rows go in up to 64 a statement, in pieces of 64, 32, ..., 1 rows, so
// seven statements serve any count. One statement a row spent a third of each row's work in the
// statement's own start, binding and end (callgrind of bench/usage_scan_bench --child-scan
// --units-by-count, medium tree).
constexpr size_t kInsertSizes = 7;
constexpr size_t kMaxRowsAnInsert = size_t{1} << (kInsertSizes - 1);
using InsertStatements = std::array<sql::Statement, kInsertSizes>;

// Binds ?1, ?2, ... of a statement of several rows in the order of the calls, texts in place
// (SQLITE_STATIC: the caller keeps them alive through the run). Every value is bound again before
// each run, so the bindings are never cleared: copying each text into the statement and freeing
// the copies at the reset was a seventh of the day rows' instructions (callgrind, as above).
class InPlaceBinder {
 public:
  explicit InPlaceBinder(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void text(std::string_view value) {
    if (rc_ == SQLITE_OK) {
      rc_ = sqlite3_bind_text64(stmt_, ++index_, value.data(), value.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
    }
  }
  void number(int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, ++index_, value);
  }
  int rc() const { return rc_; }

 private:
  sqlite3_stmt* stmt_;
  int index_ = 0;
  int rc_ = SQLITE_OK;
};

// The texts of the changed files, kept in large blocks that are given back whole when the scan
// ends. Four strings a file (and a node a file in a set of their keys) left some 75,000 small
// blocks of the walk's thread for the writing thread to free once the last unit had committed, and
// the allocator then merged them on that thread: 12 to 19 ms after the last commit of a cold scan
// of the large tree of bench/usage_scan_bench, most of it in glibc's malloc_consolidate (perf).
// Only the walk adds texts; a text once kept never moves, so other threads read it while the walk
// adds more.
class TextBlocks {
 public:
  // A copy of `text` followed by a NUL, so that it can be passed to open().
  std::string_view keep(std::string_view text) {
    const size_t need = text.size() + 1;
    if (blocks_.empty() || kBlock - used_ < need) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, need)));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    at[text.size()] = '\0';
    used_ += need;
    return {at, text.size()};
  }

 private:
  static constexpr size_t kBlock = size_t{256} << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
};

// A transcript whose mark changed: to be read and rewritten. Its texts live in the scan's
// TextBlocks.
struct Changed {
  std::string_view open_path;  // the path to open, as the file system has it; NUL follows it
  std::string_view path;       // the full path as text, the key of usage_files
  std::shared_ptr<const std::string> dir;
  std::string_view session_id;
  bool is_sub;
  std::string_view mark;
  // No row of its key was stored when the walk read the marks (nor day rows, which refer to their
  // file's row), and no file before it in this scan has its key: nothing of its key is there to
  // delete or update, unless another process wrote it after the walk (see write_waiting_files).
  bool fresh = false;
  // A file before it in this scan has its key (names that differ only in bytes that are not UTF-8).
  bool repeated = false;
};

// Reads a whole file into the accumulator: Claude Code appends to a transcript, so its tail is
// never final and a changed file is summed again from its first line. Only regular files are read:
// a FIFO or a device under a transcript's name would block or never end (O_NONBLOCK keeps a file
// swapped for a FIFO since the walk's stat from blocking the open). A read error ends the reading;
// the lines read whole before it count.
std::optional<std::vector<UsageRow>> read_transcript_usage(const char* path,
                                                           UsageAccumulator& acc) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  acc.clear();
  while (true) {
    char* room = acc.reserve_bytes(kReadPiece);
    const ssize_t n = read(fd, room, kReadPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      acc.finish_bytes(n == 0);
      break;
    }
    acc.commit_bytes(static_cast<size_t>(n));
  }
  close(fd);
  return acc.rows();
}

// Reading and summing are spread over threads, each file handed back in walk order. Transcripts
// are independent, and reading them is most of a cold scan (bench/usage_scan_bench), while the
// database work stays on the caller's thread, in walk order, as if done one file at a time. Four
// readers keep the writing thread busy: on 1 GiB of large transcripts where reading weighs most, a
// cold scan took 0.20 s with two, 0.16 s with four and 0.19 s with eight, and four leave the other
// cores free.
constexpr size_t kMaxUsageReaders = 4;

// How many files the readers may read past the one being written. A file's rows are a few hundred
// bytes, so a wide window holds little. At the default 256 the readers, faster than the writing,
// stopped at the window's edge and the writing thread woke all four every 64 files; on a busy
// machine it then lost its processor to them right after each wake-up and, with them behind, waited
// for files: one cold scan of the large tree of bench/usage_scan_bench traced at load 5 (perf,
// sched_switch) had the writing thread off its processor 520 ms (waiting for files 170 ms,
// preempted after those wake-ups 130 ms), and 25 ms with this window in a run at load 8.
constexpr size_t kUsageReadAhead = 4096;

class Scan {
 public:
  // `before_writing` runs once, before the first changed file is written.
  Scan(store::DbConnection& conn, WriteUnits::Limits units, std::function<void()> before_writing)
      : conn_(conn), units_(units), before_writing_(std::move(before_writing)) {}

  // The walk lists the transcripts whose mark changed; helper threads read them as they are
  // listed, and this thread rewrites them in walk order. When the stored marks and the folders'
  // working directories can be read at once, the walk needs nothing of the connection and runs on a
  // thread of its own, so the reading and the writing start with its first files: on the large tree
  // of bench/usage_scan_bench the walk (some 18,000 listings and stats) took 140 of a cold scan's
  // 600 ms before anything was read or written. Otherwise the walk runs first, its lookups made on
  // the connection as one read. A failing lookup during the walk still lets the files found before
  // it be written, as they would have been before the lookup ran, and is returned after.
  Status run(const fs::path& projects_dir) {
    util::OrderedReaders<std::optional<std::vector<UsageRow>>> readers(
        kMaxUsageReaders,
        [this] {
          return [this, acc = std::make_shared<UsageAccumulator>()](size_t i) {
            return read_transcript_usage(found(i).open_path.data(), *acc);
          };
        },
        kUsageReadAhead);
    Status walked;
    // Declared after the readers: an early return stops and joins the walk before them.
    Walker walker(*this);
    if (read_lookups_at_once()) {
      listing_ = &readers;
      walker.start([this, &walked, &readers, projects_dir] {
        walked = walk(projects_dir);
        readers.end();
      });
    } else {
      walked = walk_in_one_read(projects_dir);
      readers.add(found_.size());
      readers.end();
    }
    WriteUnits units(conn_, units_);
    for (size_t i = 0; readers.has(i); ++i) {
      auto rows = readers.take(i);
      if (!rows)
        continue;  // not readable now: its old rows and mark stay, so the next scan retries
      if (before_writing_) std::exchange(before_writing_, nullptr)();
      CAIRN_CHECK(write(units, found(i), std::move(*rows)));
      ++counts_.changed;
      CAIRN_CHECK(units.boundary([this] { return write_all_waiting(); }));
    }
    Status last = write_all_waiting();
    if (!last.ok()) {
      units.roll_back();
      return last;
    }
    CAIRN_CHECK(units.commit());
    walker.join();
    return walked;
  }

  // Read once run() has returned.
  const UsageScanCounts& counts() const { return counts_; }

 private:
  // The walk's own thread, joined when dropped; asked to stop first when the writing ended early.
  class Walker {
   public:
    explicit Walker(Scan& scan) : scan_(scan) {}
    ~Walker() {
      scan_.stop_walk_ = true;
      join();
    }
    // Runs `walk` on a thread, or here when no thread can be had.
    template <class F>
    void start(F&& walk) {
      try {
        thread_ = std::thread(walk);
      } catch (const std::system_error&) {
        walk();
      }
    }
    void join() {
      if (thread_.joinable()) thread_.join();
    }

   private:
    Scan& scan_;
    std::thread thread_;
  };

  // The stored marks and the folders' working directories, read in one pass each under one
  // snapshot, which is what the walk's lookups would have seen had it run first as one read.
  // False when either could not be read: the walk then makes its lookups on the connection.
  bool read_lookups_at_once() {
    Status read = sql::in_one_read(conn_, [&] {
      load_marks();
      if (marks_) load_dirs();
      return Status{};
    });
    if (read.ok() && marks_ && dirs_) return true;
    marks_.reset();
    dirs_.reset();
    return false;
  }

  // The walk's lookups (a folder's working directory, a transcript's stored mark) share one read
  // transaction: on its own each lookup took and dropped the read locks (two fcntl calls and the
  // WAL header check), which cost a rescan with nothing changed more than the lookups themselves.
  // The transaction ends before the first write, so no snapshot is held while writing.
  Status walk_in_one_read(const fs::path& projects_dir) {
    bool walked = false;
    Status read = sql::in_one_read(conn_, [&] {
      load_marks();
      Status status = walk(projects_dir);
      walked = status.ok();
      return status;
    });
    // The marks were read in a transaction that did not end cleanly: write nothing from them.
    if (!read.ok() && walked) found_.clear();
    return read;
  }

  // The changed file listed `i`-th; its place stays put while the walk lists more.
  const Changed& found(size_t i) {
    std::lock_guard lock(found_mutex_);
    return found_[i];
  }

  Status walk(const fs::path& projects_dir) {
    auto top = DirList::open(AT_FDCWD, projects_dir.c_str());
    if (!top) return {};
    while (const dirent* e = top->next()) {
      if (stop_walk_) return {};
      const std::string_view name = e->d_name;
      if (!util::is_valid_utf8(name) || !is_directory(top->fd(), *e) || has_scratch_name(name)) {
        continue;
      }
      std::string folder_path = join_name(projects_dir.native(), name);
      auto dir = std::make_shared<const std::string>(util::to_valid_utf8(folder_path));
      CAIRN_TRY(bool scratch, has_scratch_cwd(*dir));
      if (scratch) continue;
      CAIRN_CHECK(walk_folder(top->fd(), e->d_name, folder_path, dir));
    }
    return {};
  }

  Result<bool> has_scratch_cwd(const std::string& dir) {
    if (dirs_) {
      auto it = dirs_->find(dir);
      return it != dirs_->end() && it->second && is_scratch_path(*it->second);
    }
    CAIRN_TRY(auto cwd, conn_.query_optional(
                            "SELECT cwd FROM native_dirs WHERE dir = ?1",
                            [](const sql::Row& r) { return r.get_opt_text(0); }, dir));
    return cwd && *cwd && is_scratch_path(**cwd);
  }

  Status walk_folder(int projects_fd, const char* folder_name, const std::string& folder_path,
                     const std::shared_ptr<const std::string>& dir) {
    auto folder = DirList::open(projects_fd, folder_name);
    if (!folder) return {};
    while (const dirent* e = folder->next()) {
      const std::string_view name = e->d_name;
      const NameParts parts = split_name(name);
      if (!util::is_valid_utf8(parts.stem) || !is_uuid_text(parts.stem)) continue;
      if (is_directory(folder->fd(), *e)) {
        // A session folder: its subagents' transcripts count with the session.
        const std::string sub = std::string(name) + "/subagents";
        auto subagents = DirList::open(folder->fd(), sub.c_str());
        if (!subagents) continue;
        const std::string sub_path = join_name(folder_path, sub);
        while (const dirent* f = subagents->next()) {
          if (split_name(f->d_name).extension != "jsonl") continue;
          CAIRN_CHECK(take(subagents->fd(), f->d_name, join_name(sub_path, f->d_name), dir,
                           parts.stem, true));
        }
      } else if (parts.extension == "jsonl") {
        CAIRN_CHECK(
            take(folder->fd(), e->d_name, join_name(folder_path, name), dir, parts.stem, false));
      }
    }
    return {};
  }

  // Counts one transcript and keeps it for reading when its mark changed.
  Status take(int folder_fd, const char* name, std::string path,
              const std::shared_ptr<const std::string>& dir, std::string_view session_id,
              bool is_sub) {
    ++counts_.examined;
    struct stat st;
    if (fstatat(folder_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
    const TranscriptMark mark(static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec);
    // The key is the path as valid UTF-8; a path that already is one is looked up as it stands.
    const bool valid = util::is_valid_utf8(path);
    std::string replaced;
    if (!valid) replaced = util::to_valid_utf8(path);
    const std::string_view key = valid ? std::string_view(path) : std::string_view(replaced);
    if (marks_) {
      auto it = marks_->find(key);
      if (it != marks_->end() && it->second == mark.text()) return {};
    } else {
      CAIRN_TRY(auto stored, stored_mark(std::string(key)));
      if (stored == mark.text()) return {};
    }
    Changed c{};
    c.open_path = texts_.keep(path);
    c.path = valid ? c.open_path : texts_.keep(replaced);
    c.dir = dir;
    c.session_id = texts_.keep(session_id);
    c.is_sub = is_sub;
    c.mark = texts_.keep(mark.text());
    note_key(c, !valid);
    {
      std::lock_guard lock(found_mutex_);
      found_.push_back(c);
    }
    if (listing_) listing_->add(1);
    return {};
  }

  // Marks a changed file fresh or repeated (see Changed). Without the stored marks read at once,
  // no file is taken for fresh. Two files share a key only when a name that is not UTF-8 had its
  // bytes replaced (two paths that are text as they stand differ): the keys seen are only gathered
  // from the first such name on, the earlier files' keys with them.
  void note_key(Changed& c, bool replaced) {
    if (replaced && !keys_gathered_) {
      keys_gathered_ = true;
      for (const Changed& earlier : found_) seen_.insert(earlier.path);
    }
    c.repeated = keys_gathered_ && !seen_.insert(c.path).second;
    c.fresh = !c.repeated && marks_ && !marks_->contains(c.path);
  }

  // Every stored mark, read in one pass before the scan writes anything, so each transcript is then
  // looked up in memory: 15,098 indexed lookups were half of a rescan with nothing changed beyond
  // its stat floor (callgrind of bench/usage_scan_bench --child-scan on the large tree: 127 of
  // 245 M instructions). Any trouble reading them leaves the lookups to the index, one transcript
  // at a time, as before.
  void load_marks() {
    marks_.reset();
    auto loaded = [&]() -> Result<MarkTable> {
      MarkTable marks;
      CAIRN_TRY(sql::Statement all, conn_.prepare("SELECT path, mark FROM usage_files"));
      // Read straight from the row's bytes: each text made through Row was a fifth of the scan.
      sqlite3_stmt* row = all.handle();
      auto text = [row](int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        return std::string_view(bytes ? bytes : "",
                                static_cast<size_t>(sqlite3_column_bytes(row, column)));
      };
      while (true) {
        CAIRN_TRY(bool has_row, all.step());
        if (!has_row) break;
        marks.emplace(text(0), text(1));
      }
      return marks;
    }();
    if (loaded.ok()) marks_ = std::move(loaded).value();
  }

  // Every folder's working directory as stored, read at once like the marks. Left unread when a
  // stored one is neither text nor null: the lookup of its folder then fails as it always did.
  void load_dirs() {
    dirs_.reset();
    auto loaded = [&]() -> Result<DirTable> {
      DirTable dirs;
      CAIRN_TRY(sql::Statement all, conn_.prepare("SELECT dir, cwd FROM native_dirs"));
      sqlite3_stmt* row = all.handle();
      while (true) {
        CAIRN_TRY(bool has_row, all.step());
        if (!has_row) break;
        // A folder is looked up by its text: a key stored otherwise is never equal to it.
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT) continue;
        CAIRN_TRY(std::optional<std::string> cwd, all.row().get_opt_text(1));
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        dirs.emplace(
            std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(row, 0))),
            std::move(cwd));
      }
      return dirs;
    }();
    if (loaded.ok()) dirs_ = std::move(loaded).value();
  }

  // The stored mark of one transcript, by the index: only when the marks could not be read at once.
  Result<std::optional<std::string>> stored_mark(const std::string& path) {
    if (!select_mark_.handle()) {
      CAIRN_TRY(select_mark_, conn_.prepare(kSelectMark));
    }
    CAIRN_CHECK(select_mark_.bind(1, path));
    auto read = [&]() -> Result<std::optional<std::string>> {
      CAIRN_TRY(bool has_row, select_mark_.step());
      if (!has_row) return std::optional<std::string>();
      CAIRN_TRY(std::string mark, select_mark_.row().get_text(0));
      return std::optional<std::string>(std::move(mark));
    };
    Result<std::optional<std::string>> mark = read();
    // Reset as soon as the row is read: a statement left on its row would keep the walk's read
    // snapshot alive past its COMMIT, and the writes could not start from it once another process
    // had committed.
    CAIRN_CHECK(select_mark_.reset());
    return mark;
  }

  // A file's rows change together: its statements run inside the open write unit, and when one
  // fails the whole unit is rolled back (its files are read again by the next scan, as after a
  // kill). Its day rows (and a fresh file's own row) wait to go in with those of the next files,
  // all before the unit commits. A
  // savepoint around each file kept the files before a failing one, but every page a file touched
  // that the unit had already changed went into the savepoint's journal, which SQLite moved to a
  // temporary file past 64 KiB (journals stay in memory now: sql::Connection::open) and then kept
  // there for the rest of the unit: 430,000 of the 527,000 writes of a cold scan of the large tree,
  // and a third of its processor time (4.6 -> 2.9 s, bench/usage_scan_bench --child-scan). For the
  // same reason the day rows go in one a statement: two or more a statement already filled a
  // statement's own journal past 64 KiB, the rows of one file lying on scattered days of the day
  // index; with the foreign-key checks off and OR FAIL, a statement of several rows needs no
  // journal of its own (see kInsertDaysHead).
  Status write(WriteUnits& units, const Changed& t, std::vector<UsageRow> rows) {
    CAIRN_CHECK(units.enter());
    Status written = write_file(t, std::move(rows));
    if (!written.ok()) {
      units.roll_back();
      drop_waiting();
    }
    return written;
  }

  // A fresh file's row waits to go in with those of the next fresh files: a cold scan then spends
  // neither a delete that finds nothing nor an upsert a file. Any other file's earlier rows go
  // first, and its row is updated in place or written.
  Status write_file(const Changed& t, std::vector<UsageRow> rows) {
    if (t.fresh) {
      waiting_files_.push_back({&t, scanned_at()});
    } else {
      CAIRN_CHECK(replace_file(t));
    }
    for (UsageRow& r : rows) waiting_.push_back({&t, std::move(r)});
    if (waiting_.size() >= kMaxRowsAnInsert)
      return write_waiting(waiting_.size() / kMaxRowsAnInsert * kMaxRowsAnInsert);
    return {};
  }

  // The waiting file rows go in first, so that rows keep the order of the walk; when a file before
  // it had the same key, that file's waiting day rows go in too, for the delete to take them.
  Status replace_file(const Changed& t) {
    CAIRN_CHECK(write_waiting_files());
    if (t.repeated) CAIRN_CHECK(write_days(waiting_.size()));
    return store_file_row(t, *scanned_at());
  }

  // Deletes the day rows of the file's key and writes or updates its row.
  Status store_file_row(const Changed& t, const std::string& scanned_at) {
    if (!delete_days_.handle()) {
      CAIRN_TRY(delete_days_, conn_.prepare(kDeleteDays));
      CAIRN_TRY(upsert_file_, conn_.prepare(kUpsertFile));
    }
    CAIRN_CHECK(delete_days_.reset());
    CAIRN_CHECK(delete_days_.bind_all(t.path));
    CAIRN_CHECK(delete_days_.run());
    CAIRN_CHECK(upsert_file_.reset());
    CAIRN_CHECK(upsert_file_.bind_all(t.path, *t.dir, t.session_id, t.is_sub, t.mark, scanned_at));
    return upsert_file_.run();
  }

  // Writes every waiting row; on failure the caller rolls the unit back.
  Status write_all_waiting() {
    Status written = write_waiting(waiting_.size());
    if (!written.ok()) drop_waiting();
    return written;
  }

  void drop_waiting() {
    waiting_.clear();
    waiting_files_.clear();
  }

  // Writes the waiting file rows, then the first `n` waiting day rows: a file's row always goes in
  // before its day rows, so a file row found written by another process since the walk has its
  // day rows deleted before the scan's own go in.
  Status write_waiting(size_t n) {
    CAIRN_CHECK(write_waiting_files());
    return write_days(n);
  }

  // Writes the waiting file rows in their order. A statement that left a row out met a row that
  // another process wrote after the walk: each of its files then gets the delete and the upsert,
  // which replace what that process wrote (the scan's own day rows of them still wait).
  Status write_waiting_files() {
    const size_t n = waiting_files_.size();
    CAIRN_CHECK(write_in_pieces(
        insert_files_, kInsertFilesHead, kInsertFilesRow, n,
        [this](InPlaceBinder& bind, size_t i) {
          const WaitingFile& w = waiting_files_[i];
          bind.text(w.file->path);
          bind.text(*w.file->dir);
          bind.text(w.file->session_id);
          bind.number(w.file->is_sub ? 1 : 0);
          bind.text(w.file->mark);
          bind.text(*w.scanned_at);
        },
        [this](size_t first, size_t count) -> Status {
          if (static_cast<size_t>(sqlite3_changes(conn_.handle())) == count) return {};
          for (size_t i = first; i < first + count; ++i) {
            CAIRN_CHECK(store_file_row(*waiting_files_[i].file, *waiting_files_[i].scanned_at));
          }
          return {};
        }));
    waiting_files_.clear();
    return {};
  }

  // Writes the first `n` waiting day rows, in their order.
  Status write_days(size_t n) {
    CAIRN_CHECK(write_in_pieces(
        insert_days_, kInsertDaysHead, kInsertDaysRow, n,
        [this](InPlaceBinder& bind, size_t i) {
          const WaitingDay& w = waiting_[i];
          bind.text(w.file->path);
          bind.text(w.row.day);
          bind.text(w.row.model);
          bind.number(w.row.input);
          bind.number(w.row.output);
          bind.number(w.row.cache_write);
          bind.number(w.row.cache_read);
          bind.number(w.row.calls);
        },
        [](size_t, size_t) { return Status{}; }));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<ptrdiff_t>(n));
    return {};
  }

  // Runs rows 0..n-1 in statements of up to 64 rows (pieces of 64, 32, ..., 1), each size's
  // statement prepared once into `kept`: `bind(binder, i)` binds row i, and `after(first, count)`
  // follows each statement's run.
  template <class Bind, class After>
  Status write_in_pieces(InsertStatements& kept, std::string_view head, std::string_view row,
                         size_t n, Bind&& bind, After&& after) {
    size_t done = 0;
    while (done < n) {
      size_t size_index = kInsertSizes - 1;
      while ((size_t{1} << size_index) > n - done) --size_index;
      const size_t count = size_t{1} << size_index;
      sql::Statement& insert = kept[size_index];
      if (!insert.handle()) {
        CAIRN_TRY(insert, conn_.prepare(sql::rows_statement(head, row, count)));
      }
      sqlite3_reset(insert.handle());
      InPlaceBinder binder(insert.handle());
      for (size_t i = done; i < done + count; ++i) bind(binder, i);
      if (binder.rc() != SQLITE_OK) return conn_.last_error(binder.rc());
      CAIRN_CHECK(insert.run());
      CAIRN_CHECK(after(done, count));
      done += count;
    }
    return {};
  }

  // The time a file's row records, formatted again only when the clock's second changes: one
  // format a file was about 3,300 instructions (callgrind, as above).
  const std::shared_ptr<const std::string>& scanned_at() {
    const auto now = std::chrono::floor<std::chrono::seconds>(current_clock().now());
    if (!scanned_at_text_ || now != scanned_at_second_) {
      scanned_at_second_ = now;
      scanned_at_text_ = std::make_shared<const std::string>(format_utc(now));
    }
    return scanned_at_text_;
  }

  store::DbConnection& conn_;
  // The changed files in walk order: the walk adds them (under the mutex) while the readers and the
  // writing read those already listed; a deque keeps each in its place as it grows.
  std::mutex found_mutex_;
  std::deque<Changed> found_;
  // The walk's own: the changed files' texts, the keys seen so far once a name was not UTF-8, and
  // the readers it lists each file with when it runs beside them.
  TextBlocks texts_;
  bool keys_gathered_ = false;
  std::unordered_set<std::string_view> seen_;
  util::OrderedReaders<std::optional<std::vector<UsageRow>>>* listing_ = nullptr;
  std::atomic<bool> stop_walk_{false};
  WriteUnits::Limits units_;
  std::function<void()> before_writing_;
  sql::Statement select_mark_, delete_days_, upsert_file_;
  // The day rows of files already written whose inserts wait, in walk order.
  struct WaitingDay {
    const Changed* file;
    UsageRow row;
  };
  std::vector<WaitingDay> waiting_;
  InsertStatements insert_days_;
  // The rows of fresh files already written whose inserts wait, in walk order, each with its time.
  struct WaitingFile {
    const Changed* file;
    std::shared_ptr<const std::string> scanned_at;
  };
  std::vector<WaitingFile> waiting_files_;
  InsertStatements insert_files_;
  std::chrono::sys_seconds scanned_at_second_;
  std::shared_ptr<const std::string> scanned_at_text_;
  std::optional<MarkTable> marks_;
  using DirTable = std::unordered_map<std::string, std::optional<std::string>>;
  std::optional<DirTable> dirs_;
  UsageScanCounts counts_;
};

// How far the scan spaces the connection's WAL checkpoints while it runs. Each changed transcript
// was once its own commit of about 14 WAL pages (its rows touch that many table and index pages);
// at the default of one checkpoint per 1,000 pages a cold scan of 15,000 transcripts checkpointed
// some 300 times, each copying the same hot pages again and syncing twice, and waited on those
// syncs for about half its time (bench/usage_scan_bench). Most of each copy is made on a helper
// thread beside the writing (store::LogCopier), but the copy at the full length stays on the
// writing thread, and it waits for the disk twice: for the log, then for every database page the
// helper copied since the last full copy (the helper's own copies never sync the database). At
// 10,000 pages (about 40 MiB of WAL) a cold scan of the large tree, some 24,000 log pages, made two
// such copies of 50-60 ms each on its writing thread; at 32,768 pages (128 MiB) it makes none, the
// scan's wall falling from a median of 850 to 680 ms in alternating pairs at load 10. The log file
// keeps its largest size (about 100 MiB after that scan) until the last connection closes, as it
// does whenever a reader holds a copy back; the other connections keep their own setting and
// checkpoint the rest at their next commit.
constexpr int64_t kScanCheckpointPages = 32768;

// How wide the connection's page cache is while the scan writes. A unit of 500 files dirties about
// 750 pages of usage rows, spread over the day rows' key and the day index, more than the default 2
// MiB cache holds: SQLite spilled dirty pages into the log before the commit wrote them again, and
// read evicted ones back from the log. On the large tree of bench/usage_scan_bench (--child-scan
// --units-by-count, counted by strace) 8 MiB took the scan's log writes from 89,600 to 59,700 and
// its reads of the log from 47,100 to 12,100, each a system call on the writing thread. Larger
// caches measured slower there (16 to 128 MiB: more processor time in both user and system), so the
// cache is only as wide as a unit needs.
constexpr int64_t kScanCacheKiB = int64_t{8} << 10;

// How much of the writing thread's SQLite memory comes from pages filled a mebibyte at a time
// while the scan runs (see sql::PopulatedBlocks): the widened cache's pages and the b-tree's
// scratch blocks, some 9.4 MB on the large tree of bench/usage_scan_bench, whose cold scan made
// 2,300 fewer page faults with it (6,860 -> 4,540 in the process, perf stat).
constexpr size_t kScanPopulatedBytes = size_t{kScanCacheKiB} * 1024 * 3 / 2;

// Turns the connection's foreign-key checks off for the scan and puts them back when dropped. The
// only key is a day row's file (usage_daily.path): the scan writes a file's row before its day
// rows in the same unit and never deletes or renames a file row, so no check could fail, while
// each cost a lookup of the file row for every day row and made SQLite keep a statement journal
// for every statement of several rows. Off: the writing thread's instructions for the medium tree
// 547 M -> 472 M (callgrind, bench/usage_scan_bench --child-scan --units-by-count). The setting
// is a no-op inside a transaction, hence the scan's precondition that none is open.
Result<store::PragmaWhileAlive> foreign_keys_off(store::DbConnection& conn) {
  return store::PragmaWhileAlive::begin(conn, "foreign_keys", 0,
                                        [](int64_t on) { return on == 0; });
}

// Turns off the zeroing of freed space for the scan and puts the connection's setting back when
// dropped. This build of SQLite zeroes by default every page a b-tree allocates and every span a
// cell leaves, so that deleted content does not stay in the file; what the scan frees is only its
// own usage rows (token counts and paths that usage_files keeps anyway) and the copies a page split
// leaves of them. The zeroing was 58 M of the writing thread's 2,061 M instructions in a cold scan
// of the large tree of bench/usage_scan_bench (callgrind, --units-by-count). The setting reads 2
// for FAST, which only its name sets again.
class ZeroingOff {
 public:
  static Result<ZeroingOff> begin(store::DbConnection& conn) {
    CAIRN_TRY(int64_t previous, conn.query_row("PRAGMA secure_delete",
                                               [](const sql::Row& r) { return r.get_int(0); }));
    if (previous == 0) return ZeroingOff(nullptr, previous);
    CAIRN_CHECK(conn.exec("PRAGMA secure_delete=0"));
    return ZeroingOff(&conn, previous);
  }
  ZeroingOff(ZeroingOff&& o) noexcept
      : conn_(std::exchange(o.conn_, nullptr)), previous_(o.previous_) {}
  ZeroingOff& operator=(ZeroingOff&&) = delete;
  ~ZeroingOff() {
    if (conn_) {
      (void)conn_->exec(previous_ == 2 ? "PRAGMA secure_delete=FAST" : "PRAGMA secure_delete=1");
    }
  }

 private:
  ZeroingOff(store::DbConnection* conn, int64_t previous) : conn_(conn), previous_(previous) {}
  store::DbConnection* conn_;
  int64_t previous_;
};

// Frees the pages the connection's cache keeps when dropped, once the scan wrote from populated
// pages: a scan that changed nothing keeps its cache as it was.
struct CacheEmptiedAtEnd {
  store::DbConnection& conn;
  const std::optional<sql::PopulatedBlocks>& populated;
  ~CacheEmptiedAtEnd() {
    if (populated) (void)sqlite3_db_release_memory(conn.handle());
  }
};

}  // namespace

Result<UsageScanCounts> scan_usage(store::DbConnection& conn, const fs::path& projects_dir) {
  return scan_usage_in_units(conn, projects_dir, {});
}

Result<UsageScanCounts> scan_usage_in_units(store::DbConnection& conn, const fs::path& projects_dir,
                                            WriteUnits::Limits units) {
  // Once one commit per transcript, thousands on a first scan: with the default FULL each waited
  // for the disk (2.1 to 4.9 s instead of about 0.9 s for the 7,500 transcripts of
  // bench/usage_scan_bench). A power cut loses at most the last commits, whose files the next scan
  // simply reads again.
  CAIRN_TRY(store::RelaxedSync relaxed, store::RelaxedSync::begin(conn));
  CAIRN_TRY(std::unique_ptr<store::LogCopier> copier,
            store::LogCopier::begin(conn, kScanCheckpointPages));
  CAIRN_TRY(store::PragmaWhileAlive unchecked, foreign_keys_off(conn));
  CAIRN_TRY(ZeroingOff unzeroed, ZeroingOff::begin(conn));
  // Taken once the scan has a file to write (a scan that changed nothing maps and fills nothing),
  // and declared before the cache's setting: the cache shrinks back and then lets go of the pages
  // it kept (read again from the file when next needed), so no block holds the mapping after the
  // scan.
  std::optional<sql::PopulatedBlocks> populated;
  CacheEmptiedAtEnd emptied{conn, populated};
  CAIRN_TRY(store::PragmaWhileAlive cache, store::wider_page_cache(conn, kScanCacheKiB));
  // The log's frames written some 120 KiB at a time instead of two system calls a frame: a cold
  // scan of the large tree made about 48,000 of those calls on its writing thread (see
  // core/store/log_writes.h).
  store::LogWriteBatch gathered = store::LogWriteBatch::begin(conn);

  Scan scan(conn, units, [&populated] { populated.emplace(kScanPopulatedBytes); });
  CAIRN_CHECK(scan.run(projects_dir));
  CAIRN_CHECK(store::set_setting(conn, "usage_updated_at", now_text()));
  return scan.counts();
}

}  // namespace cairn::intake
