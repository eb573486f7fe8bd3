#include "core/intake/import.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/intake/claude_files.h"
#include "core/intake/claude_paths.h"
#include "core/intake/memory_files.h"
#include "core/intake/transcripts.h"
#include "core/intake/write_units.h"
#include "core/store/log_copier.h"
#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/util/known_folders.h"
#include "core/util/ordered_readers.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCwdSearchLines = 200;

constexpr const char* kMapSql =
    "INSERT INTO native_dirs (dir, cwd, project_id) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(dir) DO UPDATE SET cwd = excluded.cwd, project_id = excluded.project_id";

constexpr const char* kPruneListSql =
    "SELECT p.id, p.root FROM projects p\n"
    "WHERE NOT EXISTS (SELECT 1 FROM memories m WHERE m.project_id = p.id)\n"
    "AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.project_id = p.id)";

struct NativeDir {
  std::optional<std::string> cwd;
  std::optional<int64_t> project_id;
};

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_jsonl_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

// The first "cwd" in the folder's transcripts whose folder name is this folder's name. Only lines
// mentioning the member are parsed, and only the first lines of each file are read.
std::optional<std::string> cwd_from_transcripts(const fs::path& folder, std::string_view name,
                                                const std::vector<std::string>& entries) {
  std::string line;
  for (const std::string& entry : entries) {
    if (!has_jsonl_extension(entry)) continue;
    std::optional<RegularFile> file = RegularFile::open(folder / entry);
    if (!file) continue;
    LineReader reader(*file);
    for (size_t n = 0; n < kCwdSearchLines; ++n) {
      if (reader.next(line) != LineReader::Next::kLine || !util::is_valid_utf8(line)) break;
      if (line.find("\"cwd\"") == std::string::npos) continue;
      nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (value.is_discarded() || !value.is_object()) continue;
      auto cwd = value.find("cwd");
      if (cwd == value.end() || !cwd->is_string()) continue;
      const std::string& text = cwd->get_ref<const std::string&>();
      if (encode_project_dir(text) == name) return text;
    }
  }
  return std::nullopt;
}

// The working directory a folder name decodes to on this disk.
std::optional<std::string> cwd_from_name(std::string_view name) {
  std::optional<fs::path> found;
  if (name.empty()) return std::nullopt;
  if (name.front() == '-') {
    found = decode_project_dir("/", name);
  } else if (std::isalpha(static_cast<unsigned char>(name.front())) && name.size() > 1 &&
             name[1] == '-') {
    std::string base(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
    base += ":\\";
    found = decode_project_dir(base, name.substr(2));
  }
  if (!found) return std::nullopt;
  return util::path_text(*found);
}

// The working directory behind an unmapped folder, or none.
std::optional<std::string> find_cwd(const fs::path& folder, const std::string& name) {
  if (!util::is_valid_utf8(name)) return std::nullopt;
  std::optional<std::vector<std::string>> entries = list_folder_sorted(folder);
  if (!entries) return std::nullopt;
  if (auto cwd = cwd_from_transcripts(folder, name, *entries)) return cwd;
  return cwd_from_name(name);
}

// How a folder maps, decided from reads alone: a stored mapping that holds, else the working
// directory found for it and its project root, else nothing (the folder stays unmapped).
struct FolderMapping {
  std::string dir;
  bool stored = false;  // native_dirs holds a row for the folder
  std::optional<int64_t> stored_project;
  std::optional<std::string> cwd;
  std::string root;

  bool mapped() const { return stored_project || cwd; }
};

// A folder's working directory and project root as found on the disk; no cwd when none is found
// or it is a scratch folder.
struct FoundCwd {
  std::optional<std::string> cwd;
  std::string root;
};

FoundCwd search_cwd(const ImportPlaces& places, const fs::path& folder, const std::string& name) {
  FoundCwd found;
  std::optional<std::string> cwd = find_cwd(folder, name);
  if (!cwd || is_scratch_path(*cwd, places.temp_dir)) return found;
  found.root = store::find_project_root(fs::path(*cwd), places.home);
  found.cwd = std::move(cwd);
  return found;
}

bool stored_mapping_holds(const NativeDir& stored, const ImportPlaces& places) {
  return stored.cwd && stored.project_id && !is_scratch_path(*stored.cwd, places.temp_dir);
}

// `searched` is the folder's search made ahead, if any; the search is made here when it is none.
Result<FolderMapping> plan_mapping(store::DbConnection& conn, const ImportPlaces& places,
                                   const fs::path& folder, const std::string& name,
                                   std::optional<FoundCwd> searched) {
  FolderMapping mapping;
  mapping.dir = util::path_text(folder);
  CAIRN_TRY(std::optional<NativeDir> cached,
            conn.query_optional(
                "SELECT cwd, project_id FROM native_dirs WHERE dir = ?1",
                [](const sql::Row& row) -> Result<NativeDir> {
                  NativeDir d;
                  CAIRN_TRY(d.cwd, row.get_opt_text(0));
                  CAIRN_TRY(d.project_id, row.get_opt_int(1));
                  return d;
                },
                mapping.dir));
  mapping.stored = cached.has_value();
  if (cached && stored_mapping_holds(*cached, places)) {
    mapping.stored_project = cached->project_id;
    return mapping;
  }
  FoundCwd found = searched ? std::move(*searched) : search_cwd(places, folder, name);
  mapping.cwd = std::move(found.cwd);
  if (mapping.cwd) mapping.root = std::move(found.root);
  return mapping;
}

// Writes what the mapping needs and answers the folder's project, or none for an unmapped folder
// (its bare row is written unless a row is stored: the insert would leave that row as it is). A
// run that changes nothing thus takes no write lock, which would hold back the sibling's writes.
Result<std::optional<int64_t>> write_mapping(store::DbConnection& conn, WriteUnits& units,
                                             const FolderMapping& mapping) {
  if (mapping.stored_project) return mapping.stored_project;
  if (!mapping.cwd && mapping.stored) return std::optional<int64_t>();
  CAIRN_CHECK(units.enter());
  if (!mapping.cwd) {
    CAIRN_CHECK(conn.execute("INSERT OR IGNORE INTO native_dirs (dir) VALUES (?1)", mapping.dir));
    return std::optional<int64_t>();
  }
  CAIRN_TRY(int64_t project_id, store::get_or_create_project(conn, fs::path(mapping.root)));
  CAIRN_CHECK(conn.execute(kMapSql, mapping.dir, *mapping.cwd, project_id));
  return std::optional<int64_t>(project_id);
}

// A folder of the run as planned before anything is written.
struct PlannedFolder {
  fs::path folder;
  FolderMapping mapping;
  size_t sessions = 0;       // its number in the run's SessionPlan, when mapped
  MemoryFolderFiles memory;  // its memory folder as read, when mapped
};

// What the run reads of a folder on the disk, apart from the database: whether it is a folder,
// its transcripts' listing, its memory files and, when no stored mapping holds for it, the search
// for its working directory.
struct FolderFiles {
  bool is_folder = false;
  std::optional<std::vector<TranscriptFile>> transcripts;
  MemoryFolderFiles memory;
  std::optional<FoundCwd> searched;
};

FolderFiles read_folder_files(const ImportPlaces& places, const std::string& name,
                              bool search_cwd_ahead) {
  const fs::path folder = places.projects_dir / name;
  FolderFiles files;
  files.is_folder = is_folder(folder);
  if (!files.is_folder) return files;
  files.transcripts = list_transcripts(folder);
  files.memory = read_memory_folder(folder / "memory");
  if (search_cwd_ahead) files.searched = search_cwd(places, folder, name);
  return files;
}

// The folders whose stored mapping holds, by their dir text, read in one pass: the helpers search
// the others' working directories ahead. A first import searched every folder on the planning
// thread before any transcript was read (the folder listed again, its transcripts opened and their
// first lines parsed, the project root looked for up the tree): 38 M of the planning's 92 M
// instructions on the large tree of bench/import_bench, beside the system calls. A row judged
// wrongly here only costs a search made for nothing or made later: the planning decides each
// folder from its own row. None when the read fails: then no search is made ahead.
std::optional<std::unordered_set<std::string>> read_holding_mappings(store::DbConnection& conn,
                                                                     const ImportPlaces& places) {
  auto read = [&]() -> Result<std::unordered_set<std::string>> {
    std::unordered_set<std::string> holding;
    CAIRN_TRY(sql::Statement all, conn.prepare("SELECT dir, cwd, project_id FROM native_dirs"));
    while (true) {
      CAIRN_TRY(bool has_row, all.step());
      if (!has_row) break;
      const sql::Row row = all.row();
      if (row.type(0) != SQLITE_TEXT || row.type(1) != SQLITE_TEXT || row.type(2) != SQLITE_INTEGER)
        continue;
      NativeDir stored;
      CAIRN_TRY(stored.cwd, row.get_opt_text(1));
      CAIRN_TRY(stored.project_id, row.get_opt_int(2));
      if (stored_mapping_holds(stored, places)) holding.emplace(row.text_view(0));
    }
    return holding;
  }();
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

// The folders' listings, stats, memory files and working directories are read on helper threads
// ahead of the planning, which then only looks things up in the database: the listings and stats
// were the planning thread's, and the memory files one helper's, in a re-import with nothing
// changed (bench/import_bench). A folder found unmapped has read its memory files for nothing;
// those are the scratch folders, a few small files.
constexpr size_t kFolderReaders = 4;

// What the run will write, folder by folder in listing order. The run writes the folders planned
// and then answers `failure`: after the last folder's mapping when `failure_after_mapping` (its
// transcripts could not be looked up), else after the last folder.
struct RunPlan {
  std::vector<PlannedFolder> folders;
  Status failure;
  bool failure_after_mapping = false;
};

// Maps every folder and looks up its transcripts, in one read snapshot ended before the run
// writes: the transcripts can then be read on the helper threads for the whole run ahead of the
// writing, which before waited for each folder's reads and left the readers idle while it wrote
// (a cold import of the large tree of bench/import_bench: 3.1-5.4 s before, 2.4-2.7 s after, in
// pairs at load 14-15). No write of the run changes what these reads decide, but for the chats of
// one id in several folders, which SessionPlan decides again when writing.
RunPlan plan_run(store::DbConnection& conn, const ImportPlaces& places,
                 const std::vector<std::string>& names, SessionPlan& sessions) {
  RunPlan plan;
  plan.failure = sql::in_one_read(conn, [&]() -> Status {
    const std::optional<std::unordered_set<std::string>> holding =
        read_holding_mappings(conn, places);
    util::OrderedReaders<FolderFiles> reads(names.size(), kFolderReaders, [&] {
      return [&](size_t i) {
        const bool search =
            holding && !holding->contains(util::path_text(places.projects_dir / names[i]));
        return read_folder_files(places, names[i], search);
      };
    });
    sessions.read_marks(conn);
    for (size_t i = 0; i < names.size(); ++i) {
      FolderFiles files = reads.take(i);
      if (!files.is_folder) continue;
      const fs::path folder = places.projects_dir / names[i];
      CAIRN_TRY(FolderMapping mapping,
                plan_mapping(conn, places, folder, names[i], std::move(files.searched)));
      const bool mapped = mapping.mapped();
      plan.folders.push_back({.folder = folder, .mapping = std::move(mapping)});
      if (!mapped) continue;
      plan.folders.back().memory = std::move(files.memory);
      Result<size_t> added = sessions.add_folder(conn, folder, files.transcripts);
      if (!added.ok()) {
        plan.failure_after_mapping = true;
        return added.error();
      }
      plan.folders.back().sessions = *added;
      // The run ends with this folder: the lookup's failure is answered after its rows.
      if (sessions.lookup_failed()) return {};
    }
    return {};
  });
  return plan;
}

// Writes the planned folders in order, then answers the plan's failure.
Status write_folders(store::DbConnection& conn, WriteUnits& units, MemoryAdds& adds,
                     const RunPlan& plan, SessionPlan& sessions, ImportCounts& counts) {
  for (size_t i = 0; i < plan.folders.size(); ++i) {
    const PlannedFolder& folder = plan.folders[i];
    // A unit that has run its time ends before the next folder.
    CAIRN_CHECK(units.boundary());
    CAIRN_TRY(std::optional<int64_t> project_id, write_mapping(conn, units, folder.mapping));
    if (!project_id) continue;
    counts.projects += 1;
    if (plan.failure_after_mapping && i + 1 == plan.folders.size()) return plan.failure;
    CAIRN_CHECK(import_memory_files(conn, units, adds, *project_id, folder.folder / "memory",
                                    folder.memory, counts));
    CAIRN_TRY(uint64_t chats, sessions.write_folder(conn, units, folder.sessions, *project_id));
    counts.chats += chats;
  }
  return plan.failure;
}

Status prune_scratch_projects(store::DbConnection& conn, const ImportPlaces& places) {
  struct Empty {
    int64_t id;
    std::string root;
  };
  CAIRN_TRY(std::vector<Empty> empty,
            conn.query_all(kPruneListSql, [](const sql::Row& row) -> Result<Empty> {
              CAIRN_TRY(int64_t id, row.get_int(0));
              CAIRN_TRY(std::string root, row.get_text(1));
              return Empty{id, std::move(root)};
            }));
  for (const Empty& project : empty) {
    if (!is_scratch_path(project.root, places.temp_dir)) continue;
    CAIRN_CHECK(conn.execute("DELETE FROM projects WHERE id = ?1", project.id));
    store::EventRefs refs;
    refs.detail = project.root;
    CAIRN_CHECK(store::log_event(conn, "project_pruned", refs));
  }
  return {};
}

// How long the write-ahead log may grow while a run writes before it is copied back into the
// database, instead of SQLite's 1,000 pages. Each copy waits for the disk twice (the log, then the
// database): a first import over 10,000 transcripts writes some 100,000 log pages and made over a
// hundred copies, most of the run's waiting (bench/import_bench). What each commit holds, and what
// a killed run leaves, is the same; the log file keeps its largest size, as it does whenever a
// reader holds a copy back. Most of each copy is made on a helper thread beside the writing
// (store::LogCopier): on the writing thread the copies were 60-90 ms of a cold import's 490-630 ms
// on the large tree of bench/import_bench (timed against a run with no copies at all).
constexpr int64_t kRunCheckpointPages = 4096;

}  // namespace

ImportPlaces default_import_places() {
  return {claude_projects_dir(), system_temp_text(),
          util::known_folder(util::KnownFolder::kProfile)};
}

Result<ImportCounts> import_claude_projects(store::DbConnection& conn) {
  return import_claude_projects(conn, default_import_places());
}

Result<ImportCounts> import_claude_projects(store::DbConnection& conn, const ImportPlaces& places) {
  // A run commits statement by statement, some 15,000 times for 10,000 transcripts: with the
  // default FULL each commit waits for the disk (19.0 s against 1.1 s to read what the run reads,
  // in bench/import_bench). A power cut loses at most the last commits, which the next run simply
  // makes again (their marks and hashes went with them).
  CAIRN_TRY(store::RelaxedSync relaxed, store::RelaxedSync::begin(conn));
  CAIRN_TRY(std::unique_ptr<store::LogCopier> copier,
            store::LogCopier::begin(conn, kRunCheckpointPages));
  // The memory files' statements (and the events, versions and lookups beside them) run once per
  // file: kept prepared for the run instead of compiled each time with their triggers.
  sql::KeptStatements kept(conn);

  ImportCounts counts;
  std::optional<std::vector<std::string>> names = list_folder_sorted(places.projects_dir);
  if (!names) return counts;

  SessionPlan sessions;
  RunPlan plan = plan_run(conn, places, *names, sessions);
  sessions.start_reading();
  WriteUnits units(conn);
  // New memories wait here over several folders and are written together (memory_files.h); the
  // folders' other writes touch neither memories nor events, so ids and order stay those of
  // writing each folder's memories before its chats.
  MemoryAdds adds;
  Status walked = write_folders(conn, units, adds, plan, sessions, counts);
  // The memories read before a failure are written before it returns, as when each folder wrote
  // its own.
  Status flushed = adds.flush(conn, units, counts);
  CAIRN_CHECK(walked);
  CAIRN_CHECK(flushed);
  CAIRN_CHECK(units.commit());

  CAIRN_CHECK(prune_scratch_projects(conn, places));
  return counts;
}

}  // namespace cairn::intake
