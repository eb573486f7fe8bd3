/*
 * Hides and restores chats and projects by setting or clearing hidden_at and by moving their open,
 * non-global memories' status into hidden_status with status set to 'archived', then back again.
 * Each of the four operations first looks up its target outside the savepoint, so a missing chat
 * or project fails before anything is written. It then runs both UPDATEs and the event log inside
 * in_removed_savepoint, so a failing statement or event undoes all of them. A restore gives an
 * idea back only when neither its chat nor its project is still hidden. The file also holds two
 * chat lookups and the preview counter, which builds its statement only from fixed fragments.
 */
#include "core/store/removed.h"

#include <fmt/format.h>

#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/util/clock.h"

namespace cairn::store {

namespace {

// Runs `body` inside "SAVEPOINT removed". A failure rolls back to the savepoint and releases it
// (the guard does that when dropped), so the caller's own transaction or savepoint is left exactly
// as it was; success releases it, which commits only when no outer transaction is open.
template <class F>
Status in_removed_savepoint(DbConnection& conn, F&& body) {
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "removed"));
  CAIRN_CHECK(body());
  return savepoint.release();
}

// The chat's project (none when it has none); "chat {} not found" for a missing chat.
Result<std::optional<int64_t>> chat_project(DbConnection& conn, std::string_view chat_id) {
  // The outer optional is empty when no session row matches, and the inner one is empty when the
  // row's project_id is NULL. For example, a chat with no project yields an engaged outer value
  // holding nullopt.
  CAIRN_TRY(std::optional<std::optional<int64_t>> project,
            conn.query_optional(
                "SELECT project_id FROM sessions WHERE id = ?1",
                [](const sql::Row& row) { return row.get_opt_int(0); }, chat_id));
  if (!project) return CoreError(fmt::format("chat {} not found", chat_id));
  return *project;
}

// The event of a removal or restore: the ideas count is the memory statement's changed rows.
EventRefs removal_refs(std::optional<int64_t> project_id, std::optional<std::string> chat_id,
                       int64_t ideas) {
  EventRefs refs;
  refs.project_id = project_id;
  refs.session_id = std::move(chat_id);
  // For example, three archived memories give the detail "ideas=3".
  refs.detail = fmt::format("ideas={}", ideas);
  return refs;
}

}  // namespace

Status hide_chat(DbConnection& conn, std::string_view chat_id) {
  CAIRN_TRY(std::optional<int64_t> project_id, chat_project(conn, chat_id));
  return in_removed_savepoint(conn, [&]() -> Status {
    // The hidden_at IS NULL test keeps the first removal time, so hiding an already hidden chat
    // changes 0 rows here. ideas_asked_at is cleared and no restore sets it again.
    CAIRN_TRY(int64_t chats, conn.execute("UPDATE sessions SET hidden_at = ?2, ideas_asked_at = "
                                          "NULL WHERE id = ?1 AND hidden_at IS NULL",
                                          chat_id, now_text()));
    // SQLite evaluates every SET expression against the row as it was, so hidden_status receives
    // the old status. Already archived memories are skipped by HIDE_CONDITION and keep
    // hidden_status NULL, so no later restore revives them.
    CAIRN_TRY(int64_t ideas,
              conn.execute(fmt::format("UPDATE memories SET hidden_status = status, status = "
                                       "'archived' WHERE origin_session = ?1 AND {}",
                                       HIDE_CONDITION),
                           chat_id));
    // No event is logged when nothing changed, which is why repeating a removal leaves the log
    // alone. A project with no ideas still logs once, because its own row changed.
    if (chats == 0 && ideas == 0) return {};
    return log_event(conn, "chat_removed", removal_refs(project_id, std::string(chat_id), ideas));
  });
}

Status unhide_chat(DbConnection& conn, std::string_view chat_id) {
  CAIRN_TRY(std::optional<int64_t> project_id, chat_project(conn, chat_id));
  return in_removed_savepoint(conn, [&]() -> Status {
    CAIRN_TRY(int64_t chats,
              conn.execute("UPDATE sessions SET hidden_at = NULL WHERE id = ?1 AND hidden_at IS "
                           "NOT NULL",
                           chat_id));
    // Ideas whose project is still removed stay archived until that project comes back.
    CAIRN_TRY(int64_t ideas,
              conn.execute("UPDATE memories SET status = hidden_status, hidden_status = NULL\n"
                           "             WHERE origin_session = ?1 AND hidden_status IS NOT NULL\n"
                           "               AND NOT EXISTS (SELECT 1 FROM projects p WHERE p.id = "
                           "memories.project_id AND p.hidden_at IS NOT NULL)",
                           chat_id));
    if (chats == 0 && ideas == 0) return {};
    return log_event(conn, "chat_restored", removal_refs(project_id, std::string(chat_id), ideas));
  });
}

Status hide_project(DbConnection& conn, int64_t project_id) {
  // Used only to fail on a missing project before the savepoint opens; its error text is what the
  // caller sees.
  CAIRN_CHECK(load_project_summary(conn, project_id));
  return in_removed_savepoint(conn, [&]() -> Status {
    CAIRN_TRY(int64_t projects,
              conn.execute("UPDATE projects SET hidden_at = ?2 WHERE id = ?1 AND hidden_at IS NULL",
                           project_id, now_text()));
    CAIRN_TRY(int64_t ideas,
              conn.execute(fmt::format("UPDATE memories SET hidden_status = status, status = "
                                       "'archived' WHERE project_id = ?1 AND {}",
                                       HIDE_CONDITION),
                           project_id));
    if (projects == 0 && ideas == 0) return {};
    return log_event(conn, "project_removed", removal_refs(project_id, std::nullopt, ideas));
  });
}

Status unhide_project(DbConnection& conn, int64_t project_id) {
  CAIRN_CHECK(load_project_summary(conn, project_id));
  return in_removed_savepoint(conn, [&]() -> Status {
    CAIRN_TRY(int64_t projects,
              conn.execute("UPDATE projects SET hidden_at = NULL WHERE id = ?1 AND hidden_at IS "
                           "NOT NULL",
                           project_id));
    // Ideas that came from a chat that is itself still removed wait for that chat.
    CAIRN_TRY(int64_t ideas,
              conn.execute("UPDATE memories SET status = hidden_status, hidden_status = NULL\n"
                           "             WHERE project_id = ?1 AND hidden_status IS NOT NULL\n"
                           "               AND (origin_session IS NULL\n"
                           "                    OR origin_session NOT IN (SELECT id FROM sessions "
                           "WHERE hidden_at IS NOT NULL))",
                           project_id));
    if (projects == 0 && ideas == 0) return {};
    return log_event(conn, "project_restored", removal_refs(project_id, std::nullopt, ideas));
  });
}

Result<bool> is_chat_hidden(DbConnection& conn, std::string_view chat_id) {
  CAIRN_TRY(std::optional<bool> hidden,
            conn.query_optional(
                "SELECT hidden_at IS NOT NULL FROM sessions WHERE id = ?1",
                [](const sql::Row& row) { return row.get_bool(0); }, chat_id));
  // A missing chat gives no row, which maps to false rather than to an error.
  return hidden.value_or(false);
}

Result<std::optional<std::string>> get_chat_transcript_path(DbConnection& conn,
                                                            std::string_view chat_id) {
  // query_row reports a missing chat as its no-rows error, while a NULL column becomes nullopt.
  return conn.query_row(
      "SELECT transcript_path FROM sessions WHERE id = ?1",
      [](const sql::Row& row) { return row.get_opt_text(0); }, chat_id);
}

Result<int64_t> count_memories_matching(DbConnection& conn, MemoryOwnerColumn column,
                                        const std::variant<int64_t, std::string>& value,
                                        PreviewCondition condition) {
  // Both parts of the statement come from these fixed texts only; the value is always bound.
  const char* column_text =
      column == MemoryOwnerColumn::ProjectId ? "project_id" : "origin_session";
  const char* condition_text = "";
  switch (condition) {
    case PreviewCondition::Accepted:
      condition_text = "status IN ('reviewed', 'pinned') AND scope != 'global'";
      break;
    case PreviewCondition::Proposed:
      condition_text = "status = 'new' AND scope != 'global'";
      break;
    case PreviewCondition::Global:
      condition_text = "status != 'archived' AND scope = 'global'";
      break;
  }
  // For example, ProjectId with Proposed gives "SELECT COUNT(*) FROM memories WHERE project_id =
  // ?1 AND status = 'new' AND scope != 'global'".
  std::string sql = fmt::format("SELECT COUNT(*) FROM memories WHERE {} = ?1 AND {}", column_text,
                                condition_text);
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  // Binds ?1 as an integer or as text, depending on which alternative the variant holds.
  CAIRN_CHECK(std::visit([&](const auto& v) { return stmt.bind(1, v); }, value));
  CAIRN_TRY(bool has_row, stmt.step());
  // COUNT without GROUP BY yields one row, so this branch maps an empty step to the same no-rows
  // error that query_row gives.
  if (!has_row) return sql::Connection::no_rows_error();
  return stmt.row().get_int(0);
}

}  // namespace cairn::store
