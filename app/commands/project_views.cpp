/*
 * Answers the project_card and project_detail commands for one integer id, both registered with
 * Where::kCairn. Each command reads `id`, builds its record on the connection that
 * answer_from_cairn hands its lambda, and passes the record to a writer. The writer's order of
 * serialize calls fixes the JSON key order. The card is built here from the project's summary, its
 * connected projects, three counts from query_count, the catch-up total, and the ideas shared into
 * it.
 */
#include "app/commands/project_views.h"

#include <fmt/format.h>

#include "app/commands/records.h"
#include "core/store/sharing.h"

namespace cairn::commands {
namespace {

// Each count query must use exactly one parameter, ?1, because query_count rejects any other
// count. Chats whose hidden_at is set are not counted.
constexpr const char* kChats =
    "SELECT COUNT(*) FROM sessions WHERE project_id = ?1 AND hidden_at IS NULL";
constexpr const char* kProposed =
    "SELECT COUNT(*) FROM memories WHERE project_id = ?1 AND status = 'new'";
constexpr const char* kAccepted =
    "SELECT COUNT(*) FROM memories WHERE project_id = ?1 AND status IN ('reviewed', 'pinned')";

Result<std::string> project_detail(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return views::build_project_detail(db, id); },
      write_project_detail);
}

Result<std::string> project_card(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return load_project_card(db, id); },
      write_project_card);
}

}  // namespace

// Prepares the statement, checks that it has exactly one parameter, binds the id, and reads column
// 0 of the first row. SELECT COUNT(*) always yields a row, so the no-rows error only reaches
// queries of another shape.
Result<int64_t> query_count(store::DbConnection& conn, int64_t project_id, std::string_view sql) {
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  const int params = sqlite3_bind_parameter_count(stmt.handle());
  if (params != 1) {
    return sql::sqlite_error(SQLITE_RANGE,
                             fmt::format("Wrong number of parameters passed to query. Got 1, "
                                         "needed {}",
                                         params));
  }
  CAIRN_CHECK(stmt.bind(1, project_id));
  CAIRN_TRY(bool has_row, stmt.step());
  if (!has_row) return sql::Connection::no_rows_error();
  return stmt.row().get_int(0);
}

// CAIRN_TRY returns the first failure at once, so the later fields are never read. Of the catch-up
// result, which is matched by the project's name, only its total is kept.
Result<ProjectCard> load_project_card(store::DbConnection& conn, int64_t project_id) {
  ProjectCard card;
  CAIRN_TRY(card.project, store::load_project_summary(conn, project_id));
  CAIRN_TRY(card.connected, intake::public_projects_with_links(conn, project_id));
  CAIRN_TRY(card.chats, query_count(conn, project_id, kChats));
  CAIRN_TRY(auto pending,
            intake::catch_up_candidates(conn, card.project.name, 0, intake::CatchUpMode::kPending));
  card.pending = pending.total;
  CAIRN_TRY(card.proposed, query_count(conn, project_id, kProposed));
  CAIRN_TRY(card.accepted, query_count(conn, project_id, kAccepted));
  CAIRN_TRY(card.shared_in, store::list_shared_into(conn, project_id));
  return card;
}

// This call order is the page's JSON key order, which the tests check key by key. A field placed
// elsewhere changes that order.
void write_project_detail(JsonWriter& w, const views::ProjectDetail& d) {
  w.begin_object().key("project");
  serialize_project_summary(w, d.project);
  serialize_memory_list_entry(w, "memories", d.memories);
  serialize_memory_list_entry(w, "proposed", d.proposed);
  serialize_chat_titles(w, d.chat_titles);
  serialize_memory_list_entry(w, "shared_in", d.shared_in);
  serialize_connected_projects(w, d.connected);
  serialize_memory_list_entry(w, "shared_with", d.shared_with);
  serialize_project_sessions(w, d.sessions);
  serialize_briefing(w, d.briefing);
  w.end_object();
}

void write_project_card(JsonWriter& w, const ProjectCard& card) {
  w.begin_object().key("project");
  serialize_project_summary(w, card.project);
  serialize_connected_projects(w, card.connected);
  w.field("chats", card.chats)
      .field("pending", card.pending)
      .field("proposed", card.proposed)
      .field("accepted", card.accepted);
  serialize_memory_list_entry(w, "shared_in", card.shared_in);
  w.end_object();
}

void add_project_commands(CommandTable& table) {
  table.add("project_detail", Where::kCairn, project_detail);
  table.add("project_card", Where::kCairn, project_card);
}

}  // namespace cairn::commands
