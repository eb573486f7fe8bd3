#include "core/intake/memory_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/intake/claude_files.h"
#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/store/removed.h"
#include "core/util/clock.h"
#include "core/util/paths.h"
#include "core/util/rfc3339.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Rows are matched to their folder by an exact prefix. LIKE would ignore ASCII case and read "_"
// and "%" as wildcards, pulling a sibling folder's rows (-home-u-App against -home-u-app) into this
// one's table, where they would be archived as deleted and, their files unchanged, stay archived.
// Each prefix test also bounds source_path by the prefix and the first text after all the texts
// that start with it (?3, ?4), which selects the same rows but lets SQLite read them from the
// source_path index instead of scanning every memory once per folder: the re-import of 224 folders
// over a 14 MiB database took 639 ms, most of it in those scans (bench/import_bench).
constexpr const char* kFolderRowsSql =
    "SELECT source_path, id, source_hash, status FROM memories\n"
    " WHERE (source_path >= ?1 AND source_path < ?3 AND substr(source_path, 1, length(?1)) = ?1)\n"
    "    OR (source_path >= ?2 AND source_path < ?4 AND substr(source_path, 1, length(?2)) = ?2)\n"
    " ORDER BY (status = 'archived'), seq";

// The smallest text above every text that starts with `prefix` (in byte order, SQLite's BINARY
// collation): the prefix with its last byte raised by one. Requires: the prefix ends with the
// separator "/", so that byte never overflows.
std::string prefix_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

constexpr const char* kArchiveSql =
    "UPDATE memories SET status='archived', updated_at=?1 WHERE id=?2";

constexpr const char* kUpdateSql =
    "UPDATE memories SET name=?1, description=?2, body=?3, type=?4, source_hash=?5,\n"
    "updated_at=?6,\n"
    "status = CASE WHEN status = 'archived' AND hidden_status IS NULL THEN 'reviewed' ELSE status "
    "END\n"
    "WHERE id=?7";

struct FolderRow {
  std::string source_path;
  std::string id;
  std::optional<std::string> source_hash;
  std::string status;
};

// canonical_path_text for the files of a few folders, each folder resolved once. The canonical
// form of an existing entry that is not a link is its folder's canonical form joined with its
// name; anything else (a link, a missing file, a path without a folder) takes the full way.
// Resolving every component of two paths per memory file was a tenth of a re-import of 2,200
// memory files (bench/import_bench).
class CanonicalPaths {
 public:
  std::string of(const fs::path& path) {
    const fs::path name = path.filename();
    struct stat st;
    if (name.empty() || name == "." || name == ".." || ::lstat(path.c_str(), &st) != 0 ||
        S_ISLNK(st.st_mode)) {
      return canonical_path_text(path);
    }
    const std::string parent = path.parent_path().native();
    auto it = folders_.find(parent);
    if (it == folders_.end()) {
      char resolved[PATH_MAX];
      std::optional<std::string> folder;
      if (!parent.empty() && ::realpath(parent.c_str(), resolved)) folder = resolved;
      it = folders_.emplace(parent, std::move(folder)).first;
    }
    if (!it->second) return canonical_path_text(path);
    return util::path_text(fs::path(*it->second) / name);
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> folders_;
};

Result<FolderRow> read_folder_row(const sql::Row& row) {
  FolderRow r;
  CAIRN_TRY(r.source_path, row.get_text(0));
  CAIRN_TRY(r.id, row.get_text(1));
  CAIRN_TRY(r.source_hash, row.get_opt_text(2));
  CAIRN_TRY(r.status, row.get_text(3));
  return r;
}

store::EventRefs memory_event(const std::string& id, int64_t project_id,
                              std::optional<std::string> detail = std::nullopt) {
  store::EventRefs refs;
  refs.memory_id = id;
  refs.project_id = project_id;
  refs.detail = std::move(detail);
  return refs;
}

// Each change of a row and its event are one unit: a run killed between the two would otherwise
// leave a change without its event, which no later run writes.
Status archive(store::DbConnection& conn, WriteUnits& units, const std::string& id,
               int64_t project_id, const char* detail) {
  CAIRN_CHECK(units.enter());
  CAIRN_TRY(sql::Savepoint unit, sql::Savepoint::begin(conn, "import_archive"));
  CAIRN_CHECK(conn.execute(kArchiveSql, now_text(), id));
  CAIRN_CHECK(store::log_event(conn, "archived", memory_event(id, project_id, detail)));
  return unit.release();
}

// A memory of the project received from another machine that imported a file of this name
// (source_path "cloud:{id}/{name}"): not discarded first, then the oldest.
Result<std::optional<std::string>> find_received_copy(store::DbConnection& conn, int64_t project_id,
                                                      std::string_view name) {
  const std::string suffix = fmt::format("/{}", name);
  return conn.query_optional(
      "SELECT id FROM memories WHERE project_id = ?1 AND author = 'import' AND "
      "substr(source_path, 1, length(?2)) = ?2 AND length(source_path) > length(?2) + length(?3) "
      "AND substr(source_path, length(source_path) - length(?3) + 1) = ?3 "
      "ORDER BY (status = 'archived'), seq LIMIT 1",
      [](const sql::Row& row) { return row.get_text(0); }, project_id,
      std::string(kReceivedSourcePrefix), suffix);
}

// A new memory read from its file, waiting to be written with other new memories.
struct NewMemory {
  std::string id;
  int64_t project_id = 0;
  MemoryFile file;
  std::string canonical;
  std::string hash;
  std::string created;
  bool hidden = false;
};

constexpr std::string_view kInsertHead =
    "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
    "hidden_status, author, origin_session, source_path, source_hash, created_at, updated_at) "
    "VALUES ";
constexpr std::string_view kInsertRow = "(?,?,?,?,?,'project',?,?,?,'import',?,?,?,?,?)";
constexpr std::string_view kEventsHead =
    "INSERT INTO events (at, kind, memory_id, project_id, session_id, detail) VALUES ";
constexpr std::string_view kEventRow = "(?,'imported',?,?,NULL,NULL)";

bool is_memory_file_name(std::string_view name) {
  return name.size() >= 3 && name.ends_with(".md") && name != "MEMORY.md" &&
         util::is_valid_utf8(name);
}

}  // namespace

// The waiting memories, in the order they were read. Their rows, order (seq) and events (ids) are
// those of one insert and one event per memory in that order, and every other write of memories
// or events writes the waiting adds first, so the order of all rows stays that of the listings.
class MemoryAdds::Rows {
 public:
  // At most this many rows wait, and one insert writes at most this many. Chosen with
  // bench/import_bench (callgrind, medium tree): 64 rows a statement left a full-text flush per
  // folder; 256 rows take about 35 ms to write, within a write unit's time.
  static constexpr size_t kMaxRows = 256;

  size_t size() const { return rows_.size(); }
  bool holds_path(const std::string& canonical) const { return paths_.contains(canonical); }
  bool holds_id(const std::string& id) const { return ids_.contains(id); }
  // Whether a waiting row's source path starts with `prefix`: the folder of that prefix would
  // read it among its rows once written.
  bool holds_under(std::string_view prefix) const {
    for (const NewMemory& row : rows_) {
      if (row.canonical.starts_with(prefix)) return true;
    }
    return false;
  }
  void add(NewMemory memory) {
    paths_.insert(memory.canonical);
    ids_.insert(memory.id);
    rows_.push_back(std::move(memory));
  }

  Status flush(store::DbConnection& conn, WriteUnits& units, ImportCounts& counts) {
    if (rows_.empty()) return {};
    std::vector<NewMemory> rows = std::exchange(rows_, {});
    paths_.clear();
    ids_.clear();
    if (rows.size() > 1 && write_together(conn, units, rows).ok()) {
      counts.added += rows.size();
      // The unit ends here: the batch's savepoint journal (its pages and the full-text index's)
      // grows with every later write of the unit, and while SQLite moved journals past 64 KiB to
      // a temporary file (they stay in memory now: sql::Connection::open), every session upsert
      // after it journaled there too. Ending the unit drops it: a cold import of the large tree
      // made 106,000 writes before, 71,000 after (bench/import_bench --child-import, perf stat).
      return units.commit();
    }
    for (const NewMemory& row : rows) {
      CAIRN_CHECK(units.enter());
      CAIRN_TRY(sql::Savepoint unit, sql::Savepoint::begin(conn, "import_add"));
      CAIRN_CHECK(insert(conn, std::span(&row, 1)));
      CAIRN_CHECK(store::log_event(conn, "imported", memory_event(row.id, row.project_id)));
      CAIRN_CHECK(unit.release());
      counts.added += 1;
      CAIRN_CHECK(units.boundary());
    }
    return {};
  }

 private:
  static Status write_together(store::DbConnection& conn, WriteUnits& units,
                               const std::vector<NewMemory>& rows) {
    CAIRN_CHECK(units.enter());
    CAIRN_TRY(sql::Savepoint unit, sql::Savepoint::begin(conn, "import_add"));
    CAIRN_CHECK(insert(conn, rows));
    CAIRN_CHECK(log_imported(conn, rows));
    return unit.release();
  }

  // The statement of `rows.size()` rows: the texts of kMaxRows rows and of one are kept for the
  // run; another count (the last batch, or one a flush cuts short) is prepared for its one use, so
  // that such counts never fill the kept statements.
  static Result<sql::StatementUse> rows_use(store::DbConnection& conn, std::string_view head,
                                            std::string_view row, size_t n) {
    const std::string text = sql::rows_statement(head, row, n);
    if (n == kMaxRows || n == 1) return conn.use(text);
    CAIRN_TRY(sql::Statement once, conn.prepare(text));
    return sql::StatementUse(std::move(once));
  }

  // The rows' "imported" events, as log_event writes them, in one statement: an insert per event
  // was 25 M instructions of a first import's writing thread for 2,200 memories
  // (bench/import_bench).
  static Status log_imported(store::DbConnection& conn, std::span<const NewMemory> rows) {
    const std::string now = now_text();  // before the statement: it outlives the statement's use
    CAIRN_TRY(sql::StatementUse stmt, rows_use(conn, kEventsHead, kEventRow, rows.size()));
    sql::Statement::Binder bind(*stmt);
    for (const NewMemory& row : rows) {
      bind(sql::unowned(now));
      bind(sql::unowned(row.id));
      bind(row.project_id);
    }
    CAIRN_CHECK(bind.status());
    return stmt->run();
  }

  // One statement for all the rows, whatever their count: each statement ends with a full-text
  // flush, and the last rows of a run written in pieces of 128, 64, ... (so that few texts were
  // prepared) cost more than the rows before them (bench/import_bench, callgrind).
  static Status insert(store::DbConnection& conn, std::span<const NewMemory> rows) {
    CAIRN_TRY(sql::StatementUse stmt, rows_use(conn, kInsertHead, kInsertRow, rows.size()));
    static const std::string kHiddenStatus = "reviewed";
    static const std::string kArchived = "archived";
    static const std::string kReviewed = "reviewed";
    // The texts are bound where they lie: `rows` outlive the statement's use.
    sql::Statement::Binder bind(*stmt);
    for (const NewMemory& row : rows) {
      bind(sql::unowned(row.id));
      bind(sql::unowned(row.file.name));
      bind(sql::unowned(row.file.description));
      bind(sql::unowned(row.file.body));
      bind(sql::unowned(row.file.type));
      bind(row.project_id);
      bind(sql::unowned(row.hidden ? kArchived : kReviewed));
      if (row.hidden) {
        bind(sql::unowned(kHiddenStatus));
      } else {
        bind(std::nullopt);
      }
      bind(sql::unowned(row.file.origin_session));
      bind(sql::unowned(row.canonical));
      bind(sql::unowned(row.hash));
      bind(sql::unowned(row.created));
      bind(sql::unowned(row.created));
    }
    CAIRN_CHECK(bind.status());
    return stmt->run();
  }

  std::vector<NewMemory> rows_;
  std::unordered_set<std::string> paths_;
  std::unordered_set<std::string> ids_;
};

MemoryAdds::MemoryAdds() : rows_(std::make_unique<Rows>()) {}
MemoryAdds::MemoryAdds(MemoryAdds&&) noexcept = default;
MemoryAdds& MemoryAdds::operator=(MemoryAdds&&) noexcept = default;
MemoryAdds::~MemoryAdds() = default;

bool MemoryAdds::empty() const { return !rows_ || rows_->size() == 0; }

Status MemoryAdds::flush(store::DbConnection& conn, WriteUnits& units, ImportCounts& counts) {
  if (!rows_) return {};
  return rows_->flush(conn, units, counts);
}

FrontMatterSplit split_front_matter(std::string_view text) {
  std::string_view t = text;
  while (t.starts_with(kByteOrderMark)) t.remove_prefix(kByteOrderMark.size());
  if (t.starts_with("---")) {
    size_t close = t.find("\n---", 3);
    if (close != std::string_view::npos) {
      std::string_view block = t.substr(3, close - 3);
      size_t pos = close + 4;
      while (pos < t.size() && t[pos] == '-') ++pos;
      while (pos < t.size() && (t[pos] == '\r' || t[pos] == '\n')) ++pos;
      return {block, t.substr(pos)};
    }
  }
  return {std::nullopt, text};
}

std::vector<std::string_view> front_matter_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = block.find('\n', start);
    std::string_view line =
        block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

namespace {

// The text between a double-quoted value's quotes when it holds no quote, backslash or control
// character and is UTF-8: what the JSON parser reads from such a value, without building a JSON
// value for it. Parsing every quoted name and description was 21 M instructions of a first
// import's writing thread (bench/import_bench, 2,200 memory files).
std::optional<std::string_view> plain_quoted_text(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  const std::string_view inner = value.substr(1, value.size() - 2);
  for (unsigned char c : inner) {
    if (c == '"' || c == '\\' || c < 0x20) return std::nullopt;
  }
  if (!util::is_valid_utf8(inner)) return std::nullopt;
  return inner;
}

}  // namespace

std::string unquote_front_matter_value(std::string_view value) {
  if (std::optional<std::string_view> plain = plain_quoted_text(value)) return std::string(*plain);
  if (value.starts_with('"')) {
    nlohmann::json decoded = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (!decoded.is_discarded() && decoded.is_string()) return decoded.get<std::string>();
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
  }
  while (value.starts_with('\'')) value.remove_prefix(1);
  while (value.ends_with('\'')) value.remove_suffix(1);
  return std::string(value);
}

MemoryFile parse_memory_file(std::string_view text, std::string_view file_name) {
  FrontMatterSplit split = split_front_matter(text);
  std::optional<std::string> name, description, type, origin_session, modified;
  if (split.block) {
    for (std::string_view raw : front_matter_lines(*split.block)) {
      std::string_view line = util::trim(raw);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = util::trim(line.substr(0, colon));
      std::string_view value = util::trim(line.substr(colon + 1));
      if (value.empty()) continue;
      std::optional<std::string>* slot = key == "name"              ? &name
                                         : key == "description"     ? &description
                                         : key == "type"            ? &type
                                         : key == "originSessionId" ? &origin_session
                                         : key == "modified"        ? &modified
                                                                    : nullptr;
      if (slot && !*slot) *slot = unquote_front_matter_value(value);
    }
  }

  MemoryFile file;
  if (name) {
    file.name = std::move(*name);
  } else {
    std::string_view stem = file_name;
    while (stem.ends_with(".md")) stem.remove_suffix(3);
    file.name = std::string(stem);
  }
  file.description = description.value_or("");
  file.body = std::string(util::trim(split.body));
  bool known_type = type && (*type == "user" || *type == "feedback" || *type == "project" ||
                             *type == "reference");
  file.type = known_type ? *type : "project";
  file.origin_session = std::move(origin_session);
  file.modified = std::move(modified);
  return file;
}

std::string source_hash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string canonical_path_text(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return util::path_text(fs::path(resolved));
  return util::path_text(path);
}

std::optional<std::string> read_memory_text(const fs::path& path) {
  std::optional<RegularFile> file = RegularFile::open(path);
  if (!file) return std::nullopt;
  std::optional<std::string> bytes = file->read_from(0);
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

Status import_memory_files(store::DbConnection& conn, int64_t project_id,
                           const fs::path& memory_dir, ImportCounts& counts) {
  WriteUnits units(conn);
  CAIRN_CHECK(import_memory_files(conn, units, project_id, memory_dir, counts));
  return units.commit();
}

Status import_memory_files(store::DbConnection& conn, WriteUnits& units, int64_t project_id,
                           const fs::path& memory_dir, ImportCounts& counts) {
  MemoryAdds adds;
  Status imported = import_memory_files(conn, units, adds, project_id, memory_dir, counts);
  // The adds read before a failure were written before it, as when each was written at once.
  Status flushed = adds.flush(conn, units, counts);
  CAIRN_CHECK(imported);
  return flushed;
}

MemoryFolderFiles read_memory_folder(const fs::path& memory_dir) {
  MemoryFolderFiles read;
  read.canonical_dir = canonical_path_text(memory_dir);
  std::optional<std::vector<std::string>> names = list_folder_sorted(memory_dir, &read.list_error);
  read.listed = names.has_value();
  if (!names) return read;
  CanonicalPaths canonical_paths;
  for (std::string& name : *names) {
    if (!is_memory_file_name(name)) continue;
    const fs::path path = memory_dir / name;
    std::optional<std::string> text = read_memory_text(path);
    if (!text) continue;
    std::string canonical = canonical_paths.of(path);
    std::string hash = source_hash(*text);
    read.files.push_back(
        {std::move(name), std::move(*text), std::move(canonical), std::move(hash)});
  }
  return read;
}

Status import_memory_files(store::DbConnection& conn, WriteUnits& units, MemoryAdds& adds,
                           int64_t project_id, const fs::path& memory_dir, ImportCounts& counts) {
  return import_memory_files(conn, units, adds, project_id, memory_dir,
                             read_memory_folder(memory_dir), counts);
}

Status import_memory_files(store::DbConnection& conn, WriteUnits& units, MemoryAdds& adds,
                           int64_t project_id, const fs::path& memory_dir,
                           const MemoryFolderFiles& read, ImportCounts& counts) {
  MemoryAdds::Rows& pending = *adds.rows_;
  auto flush = [&] { return pending.flush(conn, units, counts); };
  const std::string dir_prefix = fmt::format("{}{}", util::path_text(memory_dir), '/');
  const std::string canonical_prefix = fmt::format("{}{}", read.canonical_dir, '/');
  // Rows of an earlier folder still waiting that this folder would read as its own (its memory
  // folder reached through a link): written first, as they would have been.
  if (pending.holds_under(dir_prefix) || pending.holds_under(canonical_prefix)) {
    CAIRN_CHECK(flush());
  }
  CAIRN_TRY(std::vector<FolderRow> rows,
            conn.query_all(kFolderRowsSql, read_folder_row, dir_prefix, canonical_prefix,
                           prefix_end(dir_prefix), prefix_end(canonical_prefix)));

  // A row whose source path is the canonical path of a file just read needs no resolving: that
  // path holds no link and its folder is resolved already. Resolving it again cost the writing
  // thread an lstat per row and a realpath per folder, each run (bench/import_bench).
  std::unordered_set<std::string_view> read_paths;
  for (const MemoryFolderFiles::File& file : read.files) read_paths.insert(file.canonical);
  CanonicalPaths canonical_paths;
  auto canonical_of = [&](const std::string& source_path) {
    return read_paths.contains(source_path) ? source_path : canonical_paths.of(source_path);
  };
  // The first row of each file (not archived first, then oldest) stays tied to it.
  std::unordered_map<std::string, size_t> table;
  std::vector<bool> matched(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (table.emplace(canonical_of(rows[i].source_path), i).second) continue;
    matched[i] = true;  // a duplicate is settled here, not by the file
    if (rows[i].status == "archived") continue;
    CAIRN_CHECK(flush());
    CAIRN_CHECK(archive(conn, units, rows[i].id, project_id, "duplicate import"));
    counts.archived += 1;
    CAIRN_CHECK(units.boundary());
  }

  // Only a folder that is definitely gone archives its memories; any other listing error (no
  // access, too many open files, an I/O error) may pass, so its memories are left alone.
  if (!read.listed && read.list_error != ENOENT && read.list_error != ENOTDIR) return {};

  Status listed = [&]() -> Status {
    for (const MemoryFolderFiles::File& entry : read.files) {
      const std::string& name = entry.name;
      const std::string& canonical = entry.canonical;
      const std::string& hash = entry.hash;

      auto found = table.find(canonical);
      if (found != table.end()) {
        const FolderRow& row = rows[found->second];
        matched[found->second] = true;
        table.erase(found);
        if (row.source_hash == hash) {
          counts.unchanged += 1;
          CAIRN_CHECK(units.boundary());
          continue;
        }
        const MemoryFile file = parse_memory_file(entry.text, name);
        CAIRN_CHECK(flush());
        CAIRN_CHECK(units.enter());
        CAIRN_TRY(sql::Savepoint unit, sql::Savepoint::begin(conn, "import_update"));
        CAIRN_TRY(std::optional<store::Memory> before, store::get_memory(conn, row.id));
        if (before) CAIRN_CHECK(store::add_memory_version(conn, *before, "import"));
        CAIRN_CHECK(conn.execute(kUpdateSql, file.name, file.description, file.body, file.type,
                                 hash, now_text(), row.id));
        CAIRN_CHECK(store::log_event(conn, "imported_update", memory_event(row.id, project_id)));
        CAIRN_CHECK(unit.release());
        counts.updated += 1;
        CAIRN_CHECK(units.boundary());
        continue;
      }

      // Parsed only for a row to write: most files of a run are unchanged.
      MemoryFile file = parse_memory_file(entry.text, name);

      // A file already tied to a row outside this folder's rows (reached through a link, or listed
      // twice under two names) belongs to that row; a second row would break source_path's
      // uniqueness and fail every later import.
      if (pending.holds_path(canonical)) continue;
      CAIRN_TRY(bool taken, conn.query_row(
                                "SELECT EXISTS(SELECT 1 FROM memories WHERE source_path = ?1)",
                                [](const sql::Row& row) { return row.get_bool(0); }, canonical));
      if (taken) continue;

      // The same file imported on another machine and received through the cloud sync: that copy
      // is adopted (tied to this file, its id kept) rather than a second idea added.
      CAIRN_TRY(std::optional<std::string> received, find_received_copy(conn, project_id, name));
      if (received) {
        CAIRN_TRY(std::optional<store::Memory> before, store::get_memory(conn, *received));
        if (before) {
          CAIRN_CHECK(flush());
          CAIRN_CHECK(units.enter());
          CAIRN_TRY(sql::Savepoint unit, sql::Savepoint::begin(conn, "import_adopt"));
          bool same = before->name == file.name && before->description == file.description &&
                      before->body == file.body && before->type == file.type;
          if (same) {
            CAIRN_CHECK(
                conn.execute("UPDATE memories SET source_path = ?1, source_hash = ?2 WHERE id = ?3",
                             canonical, hash, *received));
            counts.unchanged += 1;
          } else {
            CAIRN_CHECK(store::add_memory_version(conn, *before, "import"));
            CAIRN_CHECK(conn.execute("UPDATE memories SET source_path = ?1 WHERE id = ?2",
                                     canonical, *received));
            CAIRN_CHECK(conn.execute(kUpdateSql, file.name, file.description, file.body, file.type,
                                     hash, now_text(), *received));
            CAIRN_CHECK(
                store::log_event(conn, "imported_update", memory_event(*received, project_id)));
            counts.updated += 1;
          }
          CAIRN_CHECK(unit.release());
          CAIRN_CHECK(units.boundary());
          continue;
        }
      }

      CAIRN_TRY(bool project_hidden, store::is_project_hidden(conn, project_id));
      bool hidden = project_hidden;
      if (!hidden && file.origin_session) {
        CAIRN_TRY(hidden, store::is_chat_hidden(conn, *file.origin_session));
      }
      // A modified value that is no time would break the text order of created_at and updated_at.
      std::string created = file.modified
                                ? util::rfc3339_to_utc_text(*file.modified).value_or(now_text())
                                : now_text();
      std::string id;
      do {
        CAIRN_TRY(id, store::new_memory_id(conn));
      } while (pending.holds_id(id));
      pending.add(NewMemory{std::move(id), project_id, std::move(file), canonical, hash,
                            std::move(created), hidden});
      if (pending.size() >= MemoryAdds::Rows::kMaxRows) CAIRN_CHECK(flush());
    }
    return {};
  }();
  if (!listed.ok()) {
    // The adds read before a failure were written before it, as when each was written at once.
    (void)flush();
    return listed;
  }

  // Rows whose file is gone, unreadable or skipped.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (matched[i] || rows[i].status == "archived") continue;
    CAIRN_CHECK(flush());
    CAIRN_CHECK(archive(conn, units, rows[i].id, project_id, "source file deleted"));
    counts.archived += 1;
    CAIRN_CHECK(units.boundary());
  }
  return {};
}

}  // namespace cairn::intake
