#include "core/store/projects.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "core/store/memory.h"
#include "core/util/clock.h"
#include "core/util/known_folders.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorktreeMarker = "/.git/worktrees/";

// Whole file as bytes; none when it cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The root named by a ".git" file in `folder`: a linked worktree's file points into its main
// repository's ".git/worktrees/", and the worktree belongs to that repository's project. A
// submodule's file points into ".git/modules/" and the submodule is a project of its own, as is any
// file that cannot be read or understood.
std::string root_from_git_file(const fs::path& folder, const fs::path& git_file) {
  std::string own = normalize_local_path(util::path_text(folder));
  std::optional<std::string> bytes = read_file(git_file);
  if (!bytes || !util::is_valid_utf8(*bytes)) return own;
  std::string_view text = util::trim(*bytes);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!text.starts_with(kPrefix)) return own;
  std::string value(util::trim(text.substr(kPrefix.size())));
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  size_t marker = value.find(kWorktreeMarker);
  if (marker == std::string::npos) return own;
  // The marker begins with "/", so an empty prefix means the main repository is the root folder.
  fs::path main_repo = marker == 0 ? fs::path("/") : fs::path(value.substr(0, marker));
  // git writes relative gitdirs relative to the folder holding the ".git" file; a relative project
  // root would be meaningless as a key.
  if (main_repo.is_relative()) main_repo = (folder / main_repo).lexically_normal();
  return normalize_local_path(util::path_text(main_repo));
}

// The name of a new project: the root's last normal component, or the whole text when it has
// none ("/", a root ending in "..").
std::string project_name(const std::string& root_text) {
  fs::path root(root_text);
  fs::path last;
  for (const auto& part : root) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == ".." || last == root.root_directory()) return root_text;
  return util::path_text(last);
}

}  // namespace

std::string normalize_local_path(std::string_view text) { return util::normalize_posix_path(text); }

std::string find_project_root(const fs::path& cwd) {
  return find_project_root(cwd, util::known_folder(util::KnownFolder::kProfile));
}

std::string find_project_root(const fs::path& cwd, const std::optional<fs::path>& profile) {
  std::string start = normalize_local_path(util::path_text(cwd));
  // An empty text names no folder; walking it would examine the process's own working directory.
  if (start.empty()) return start;
  std::optional<fs::path> stop;
  if (profile) stop = fs::path(normalize_local_path(util::path_text(*profile)));

  fs::path folder(start);
  while (true) {
    // The home folder itself is never examined: a dotfiles repository there must not swallow
    // every project below it.
    if (stop && util::same_components(folder, *stop)) return start;
    fs::path git = folder / ".git";
    std::error_code ec;
    fs::file_status status = fs::status(git, ec);
    if (!ec) {
      if (fs::is_directory(status)) return normalize_local_path(util::path_text(folder));
      if (fs::is_regular_file(status)) return root_from_git_file(folder, git);
    }
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) break;
    folder = std::move(parent);
  }
  return start;
}

Result<int64_t> get_or_create_project(DbConnection& conn, const fs::path& root) {
  std::string text = util::path_text(root);
  auto read_id = [](const sql::Row& row) { return row.get_int(0); };
  CAIRN_TRY(std::optional<int64_t> existing,
            conn.query_optional("SELECT id FROM projects WHERE root = ?1", read_id, text));
  if (existing) return *existing;
  // Another process (the hooks) may create the same root between the two statements: the insert
  // then does nothing and the select finds its row.
  CAIRN_CHECK(
      conn.execute("INSERT INTO projects (root, name, created_at) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(root) DO NOTHING",
                   text, project_name(text), now_text()));
  return conn.query_row("SELECT id FROM projects WHERE root = ?1", read_id, text);
}

std::string normalize_topic(std::string_view topic) {
  std::string lower = util::to_lower(util::trim(topic));
  std::string out;
  out.reserve(lower.size());
  for (size_t pos = 0; pos < lower.size();) {
    size_t begin = pos;
    char32_t c = util::next_char(lower, pos);
    if (util::is_white_space(c)) {
      out += '-';
    } else {
      out.append(lower, begin, pos - begin);
    }
  }
  return out;
}

Status add_project_topic(DbConnection& conn, int64_t project_id,
                         const std::vector<std::string>& topics) {
  for (const std::string& topic : topics) {
    std::string normal = normalize_topic(topic);
    if (normal.empty()) continue;
    CAIRN_CHECK(
        conn.execute("INSERT OR IGNORE INTO project_topics (project_id, topic) VALUES (?1, ?2)",
                     project_id, normal));
  }
  return {};
}

Status clear_project_topics(DbConnection& conn, int64_t project_id,
                            const std::vector<std::string>& topics) {
  CAIRN_CHECK(conn.execute("DELETE FROM project_topics WHERE project_id = ?1", project_id));
  return add_project_topic(conn, project_id, topics);
}

Result<ProjectSummary> load_project_summary(DbConnection& conn, int64_t project_id) {
  CAIRN_TRY(ProjectSummary summary, conn.query_row(
                                        "SELECT root, name, private FROM projects WHERE id = ?1",
                                        [&](const sql::Row& row) -> Result<ProjectSummary> {
                                          ProjectSummary read;
                                          read.id = project_id;
                                          CAIRN_TRY(read.root, row.get_text(0));
                                          CAIRN_TRY(read.name, row.get_text(1));
                                          CAIRN_TRY(read.is_private, row.get_bool(2));
                                          return read;
                                        },
                                        project_id));
  CAIRN_TRY(summary.topics,
            conn.query_all(
                "SELECT topic FROM project_topics WHERE project_id = ?1 ORDER BY topic",
                [](const sql::Row& row) { return row.get_text(0); }, project_id));
  return summary;
}

Result<std::vector<ProjectOverview>> list_project_overviews(DbConnection& conn) {
  struct Counts {
    int64_t id;
    std::optional<std::string> last_seen_at;
    int64_t memories = 0;
    int64_t new_memories = 0;
  };
  CAIRN_TRY(std::vector<Counts> rows,
            conn.query_all("SELECT p.id, p.last_seen_at FROM projects p WHERE p.hidden_at IS NULL "
                           "ORDER BY COALESCE(p.last_seen_at, p.created_at) DESC",
                           [](const sql::Row& row) -> Result<Counts> {
                             Counts counts;
                             CAIRN_TRY(counts.id, row.get_int(0));
                             CAIRN_TRY(counts.last_seen_at, row.get_opt_text(1));
                             return counts;
                           }));
  // The two counts of every project, from two indexes and no row of the table: the project index
  // gives each memory's project, read_memory_states its status. Two counts per project through
  // the project index read every memory twice at random (95 ms at 50,000 memories), one grouped
  // pass over the table read every long body's overflow pages for the status behind it (83 to
  // 185 ms of processor on a busy machine, the two index reads 6 to 15 ms; bench/README.md).
  std::unordered_map<int64_t, std::pair<int64_t, int64_t>> per_project;
  {
    CAIRN_TRY(MemoryStates states, read_memory_states(conn));
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT seq, project_id FROM memories WHERE project_id IS NOT NULL"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t seq, row.get_int(0));
      CAIRN_TRY(int64_t id, row.get_int(1));
      const MemoryState* state = states.find(seq);
      if (!state) continue;  // written after the states were read
      auto& [memories, new_memories] = per_project[id];
      memories += state->status != MemoryStatus::kArchived;
      new_memories += state->status == MemoryStatus::kNew;
    }
  }
  for (Counts& row : rows) {
    auto found = per_project.find(row.id);
    if (found == per_project.end()) continue;
    row.memories = found->second.first;
    row.new_memories = found->second.second;
  }

  // The program's own folder (the plugin bundle lives there) is not a project of the user's. It is
  // the data folder as resolved now, made absolute, since roots are absolute; a folder with no
  // components (an empty CAIRNSTONE_HOME) excludes nothing. Not the open file's folder: with an
  // empty CAIRNSTONE_HOME that is the working folder, and every project below it would vanish.
  fs::path data_dir = resolve_data_dir();
  if (!data_dir.empty()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(data_dir, ec);
    if (!ec) data_dir = absolute.lexically_normal();
  }

  std::vector<ProjectOverview> out;
  out.reserve(rows.size());
  for (Counts& row : rows) {
    CAIRN_TRY(ProjectSummary summary, load_project_summary(conn, row.id));
    if (util::path_starts_with(fs::path(summary.root), data_dir)) continue;
    ProjectOverview overview;
    static_cast<ProjectSummary&>(overview) = std::move(summary);
    overview.memories = row.memories;
    overview.new_memories = row.new_memories;
    overview.last_seen_at = std::move(row.last_seen_at);
    out.push_back(std::move(overview));
  }
  return out;
}

Result<bool> is_project_hidden(DbConnection& conn, int64_t project_id) {
  CAIRN_TRY(std::optional<bool> hidden,
            conn.query_optional(
                "SELECT hidden_at IS NOT NULL FROM projects WHERE id = ?1",
                [](const sql::Row& row) { return row.get_bool(0); }, project_id));
  return hidden.value_or(false);
}

Result<bool> is_project_private(DbConnection& conn, int64_t project_id) {
  CAIRN_TRY(std::optional<bool> is_private,
            conn.query_optional(
                "SELECT private FROM projects WHERE id = ?1",
                [](const sql::Row& row) { return row.get_bool(0); }, project_id));
  if (!is_private) return CoreError(fmt::format("project {} not found", project_id));
  return *is_private;
}

}  // namespace cairn::store
