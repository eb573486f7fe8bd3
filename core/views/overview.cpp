#include "core/views/overview.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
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

struct UseEvent {
  std::string kind;
  std::optional<std::string> memory_id;
  std::optional<int64_t> project_id;
  std::optional<std::string> detail;
};

// The memory ids an event names: a use names one; a search lists its hits in the detail, separated
// by commas (empty pieces dropped, blanks kept).
std::vector<std::string_view> named_memories(const UseEvent& event) {
  std::vector<std::string_view> ids;
  if (event.kind == "used") {
    if (event.memory_id) ids.push_back(*event.memory_id);
    return ids;
  }
  if (!event.detail) return ids;
  std::string_view rest = *event.detail;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) ids.push_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

// Distinct (using project or none, memory) pairs where a project's memory was used or found from
// outside that project.
Result<int64_t> count_cross_project_uses(store::DbConnection& conn) {
  std::unordered_map<std::string, std::optional<int64_t>, TextHash, std::equal_to<>> owners;
  CAIRN_TRY(auto owner_rows,
            conn.query_all(
                "SELECT id, project_id FROM memories",
                [](const sql::Row& row) -> Result<std::pair<std::string, std::optional<int64_t>>> {
                  CAIRN_TRY(std::string id, row.get_text(0));
                  CAIRN_TRY(std::optional<int64_t> project, row.get_opt_int(1));
                  return std::pair{std::move(id), project};
                }));
  for (auto& [id, project] : owner_rows) owners.emplace(std::move(id), project);

  CAIRN_TRY(std::vector<UseEvent> events,
            conn.query_all(
                "SELECT kind, memory_id, project_id, detail FROM events WHERE kind IN "
                "('used', 'searched') AND at >= datetime('now', ?1)",
                [](const sql::Row& row) -> Result<UseEvent> {
                  UseEvent e;
                  CAIRN_TRY(e.kind, row.get_text(0));
                  CAIRN_TRY(e.memory_id, row.get_opt_text(1));
                  CAIRN_TRY(e.project_id, row.get_opt_int(2));
                  CAIRN_TRY(e.detail, row.get_opt_text(3));
                  return e;
                },
                fmt::format("-{} days", kWindowDays)));

  std::set<std::pair<std::optional<int64_t>, std::string_view>> uses;
  for (const UseEvent& event : events) {
    for (std::string_view id : named_memories(event)) {
      auto owner = owners.find(id);
      if (owner == owners.end() || !owner->second) continue;
      if (event.project_id == owner->second) continue;
      uses.emplace(event.project_id, owner->first);
    }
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
