#include "core/views/overview.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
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

// Distinct (using project or none, memory) pairs where a project's memory was used or found from
// outside that project. The window's events come first and name a few thousand distinct ids (14,533
// at 50,000 memories); only those get an owner. The owners are read from two covering indexes, (id,
// row) and (project, row), each scanned once and matched in place, where hashes of all 50,000 ids
// and row numbers made 200,000 allocations a call (callgrind, bench/commands_bench).
Result<int64_t> count_cross_project_uses(store::DbConnection& conn) {
  struct Named {
    std::optional<int64_t> project;  // none until found
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> slot_of_id;
  std::vector<Named> named;
  struct Use {
    std::optional<int64_t> project;  // the using project, none its own value
    uint32_t slot = 0;
  };
  std::vector<Use> uses;
  {
    // The bound is computed once for the statement: written in the row filter, datetime() ran for
    // each of the log's rows (116 ms against 62 for the scan at 274,098 events).
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT kind, memory_id, project_id, detail FROM events WHERE kind IN "
                           "('used', 'searched') AND at >= (SELECT datetime('now', ?1))"));
    CAIRN_CHECK(stmt.bind(1, fmt::format("-{} days", kWindowDays)));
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
        auto found = slot_of_id.find(id);
        if (found == slot_of_id.end()) {
          found = slot_of_id.emplace(std::string(id), static_cast<uint32_t>(named.size())).first;
          named.emplace_back();
        }
        uses.push_back(Use{project, found->second});
      });
    }
  }
  if (uses.empty()) return 0;

  // The named memories' rows, then their projects by row. A memory written between the reads has
  // no project here: it is not counted.
  std::unordered_map<int64_t, uint32_t> slot_of_seq;
  slot_of_seq.reserve(named.size());
  {
    CAIRN_TRY(sql::Statement stmt, conn.prepare("SELECT seq, id FROM memories"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      if (row.type(1) != SQLITE_TEXT) return row.get_text(1).error();
      auto found = slot_of_id.find(row.text_view(1));
      if (found == slot_of_id.end()) continue;
      CAIRN_TRY(int64_t seq, row.get_int(0));
      slot_of_seq.emplace(seq, found->second);
    }
  }
  {
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT seq, project_id FROM memories WHERE project_id IS NOT NULL"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t seq, row.get_int(0));
      auto found = slot_of_seq.find(seq);
      if (found == slot_of_seq.end()) continue;
      CAIRN_TRY(named[found->second].project, row.get_opt_int(1));
    }
  }

  // Each pair once: none sorts before every project.
  std::vector<std::pair<std::optional<int64_t>, uint32_t>> pairs;
  pairs.reserve(uses.size());
  for (const Use& use : uses) {
    const Named& owner = named[use.slot];
    if (!owner.project || use.project == owner.project) continue;
    pairs.emplace_back(use.project, use.slot);
  }
  std::sort(pairs.begin(), pairs.end());
  return static_cast<int64_t>(std::unique(pairs.begin(), pairs.end()) - pairs.begin());
}

// The proposals, the memories that are not archived and the accepted global ones, from one pass
// over the (scope, status) index in its order, where three counting statements read it three times.
Status count_by_status(store::DbConnection& conn, Overview& o) {
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare("SELECT scope, status, COUNT(*) FROM memories GROUP BY scope, status"));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    for (int i : {0, 1}) {
      if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
    }
    const std::string_view scope = row.text_view(0);
    const std::string_view status = row.text_view(1);
    CAIRN_TRY(int64_t count, row.get_int(2));
    if (status == "new") o.inbox += count;
    if (status != "archived") o.memories += count;
    if (status != "archived" && status != "new" && scope == "global") o.global += count;
  }
  return {};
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
  CAIRN_CHECK(count_by_status(conn, o));
  CAIRN_TRY(o.suggestions, count_suggestions(conn, o.memories));
  CAIRN_TRY(o.sessions_7d, count_rows(conn, kSessionsSql));
  CAIRN_TRY(o.cross_project_uses_7d, count_cross_project_uses(conn));
  return o;
}

}  // namespace cairn::views
