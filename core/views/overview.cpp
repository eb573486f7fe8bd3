#include "core/views/overview.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/views/suggestions.h"

namespace cairn::views {
namespace {

constexpr int kWindowDays = 7;

// The windows compare the stored RFC 3339 text ("2026-01-05T09:00:00Z") with SQLite's datetime text
// ("2026-01-05 12:00:00") as strings. "T" sorts after " ", so every row of the bound's date counts
// whatever its time: the window reaches back to the start of that day.
constexpr const char* kSessionsSql =
    "SELECT COUNT(*) FROM sessions s WHERE s.started_at >= datetime('now', '-7 days') AND "
    "s.hidden_at IS NULL AND NOT EXISTS (SELECT 1 FROM projects p WHERE p.id = s.project_id AND "
    "p.hidden_at IS NOT NULL)";

// Calls `use` with each memory id an event names: a use names one; a search lists its hits in the
// detail, separated by commas (empty pieces dropped, blanks kept).
template <class F>
void for_each_named_memory(std::string_view kind, std::optional<std::string_view> memory_id,
                           std::optional<std::string_view> detail, F&& use) {
  if (kind == "used") {
    if (memory_id) use(*memory_id);
    return;
  }
  if (!detail) return;
  std::string_view rest = *detail;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) use(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// Reads an optional text column in place (valid until the next step); other storage types fail
// with the row layer's type error.
Result<std::optional<std::string_view>> opt_text_view(const sql::Row& row, int i) {
  if (row.is_null(i)) return std::optional<std::string_view>();
  if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
  return std::optional(row.text_view(i));
}

// One use: the using project (none is its own value) and the memory's position in the owner list.
struct Use {
  std::optional<int64_t> project;
  uint32_t memory = 0;
  bool operator==(const Use&) const = default;
};

struct UseHash {
  size_t operator()(const Use& u) const noexcept {
    uint64_t p = u.project ? static_cast<uint64_t>(*u.project) * 0x9e3779b97f4a7c15ULL : 1;
    return std::hash<uint64_t>{}(p ^ (static_cast<uint64_t>(u.memory) << 1));
  }
};

// Distinct (using project or none, memory) pairs where a project's memory was used or found from
// outside that project. The events are read row by row in place: the window holds thousands.
Result<int64_t> count_cross_project_uses(store::DbConnection& conn) {
  struct Owner {
    std::optional<int64_t> project;
    uint32_t index = 0;
  };
  // Every memory's project, read as two lists keyed by row: (row, project) and (row, id) each come
  // whole from an index of their own, a tenth of the table that a plain "SELECT id, project_id"
  // reads through (17 ms against 30 at 50,000 memories, bench/commands_bench).
  std::unordered_map<int64_t, std::optional<int64_t>> project_of_row;
  {
    CAIRN_TRY(sql::Statement stmt, conn.prepare("SELECT seq, project_id FROM memories"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t seq, row.get_int(0));
      CAIRN_TRY(std::optional<int64_t> project, row.get_opt_int(1));
      project_of_row.emplace(seq, project);
    }
  }
  std::unordered_map<std::string, Owner, TextHash, std::equal_to<>> owners;
  owners.reserve(project_of_row.size());
  {
    CAIRN_TRY(sql::Statement stmt, conn.prepare("SELECT seq, id FROM memories"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t seq, row.get_int(0));
      CAIRN_TRY(std::string id, row.get_text(1));
      // A memory written between the two reads has no project here: it is not counted.
      auto project = project_of_row.find(seq);
      owners.insert_or_assign(
          std::move(id), Owner{project == project_of_row.end() ? std::nullopt : project->second,
                               static_cast<uint32_t>(owners.size())});
    }
  }

  CAIRN_TRY(sql::Statement stmt,
            conn.prepare("SELECT kind, memory_id, project_id, detail FROM events WHERE kind IN "
                         "('used', 'searched') AND at >= datetime('now', ?1)"));
  CAIRN_CHECK(stmt.bind(1, fmt::format("-{} days", kWindowDays)));
  std::unordered_set<Use, UseHash> uses;
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    if (row.type(0) != SQLITE_TEXT) return row.get_text(0).error();
    std::string_view kind = row.text_view(0);
    CAIRN_TRY(std::optional<std::string_view> memory_id, opt_text_view(row, 1));
    CAIRN_TRY(std::optional<int64_t> project, row.get_opt_int(2));
    CAIRN_TRY(std::optional<std::string_view> detail, opt_text_view(row, 3));
    for_each_named_memory(kind, memory_id, detail, [&](std::string_view id) {
      auto owner = owners.find(id);
      if (owner == owners.end() || !owner->second.project) return;
      if (project == owner->second.project) return;
      uses.insert(Use{project, owner->second.index});
    });
  }
  return static_cast<int64_t>(uses.size());
}

}  // namespace

Result<int64_t> count_rows(store::DbConnection& conn, std::string_view sql) {
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  int wanted = sqlite3_bind_parameter_count(stmt.handle());
  if (wanted != 0) {
    return CoreError(fmt::format("statement has {} parameters; none are bound", wanted));
  }
  CAIRN_TRY(bool has_row, stmt.step());
  if (!has_row) return sql::Connection::no_rows_error();
  return stmt.row().get_int(0);
}

Result<Overview> build_overview(store::DbConnection& conn) {
  Overview o;
  CAIRN_TRY(o.projects, store::list_project_overviews(conn));
  CAIRN_TRY(o.inbox, count_rows(conn, "SELECT COUNT(*) FROM memories WHERE status = 'new'"));
  CAIRN_TRY(std::vector<Suggestion> suggestions, build_suggestions(conn));
  o.suggestions = suggestions.size();
  CAIRN_TRY(o.memories,
            count_rows(conn, "SELECT COUNT(*) FROM memories WHERE status != 'archived'"));
  CAIRN_TRY(o.global, count_rows(conn,
                                 "SELECT COUNT(*) FROM memories WHERE status NOT IN ('archived', "
                                 "'new') AND scope = 'global'"));
  CAIRN_TRY(o.sessions_7d, count_rows(conn, kSessionsSql));
  CAIRN_TRY(o.cross_project_uses_7d, count_cross_project_uses(conn));
  return o;
}

}  // namespace cairn::views
