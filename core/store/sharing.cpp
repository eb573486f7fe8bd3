/*
 * Checks and writes one-way shares of memories into projects and undirected links between
 * projects, and logs an event for each change. share_memories_into checks every target first, then
 * each memory through refusal, inside one transaction that undoes all writes on any early return.
 * Links are stored with the smaller id first, so either argument order reaches the same row. The
 * list queries filter when they read, so a memory that later becomes archived, global or private
 * drops out without its share row being touched.
 */
#include "core/store/sharing.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/store/projects.h"
#include "core/util/clock.h"

namespace cairn::store {

namespace {

// What decides whether a memory may be shared.
struct ShareSource {
  // Null for a memory without a project. Such a memory never equals a target, and the COALESCE
  // counts it as not private.
  std::optional<int64_t> project_id;
  std::string status;
  std::string scope;
  bool is_private = false;
};

// The first refusal that applies to the memory, if any. The order matters: the message names the
// first thing the user has to change.
std::optional<const char*> refusal(const ShareSource& source) {
  // The checks run in this order, so an archived global idea is reported as discarded, and a
  // proposal of a private project asks for acceptance first.
  if (source.status == "archived") return "a discarded idea cannot be shared";
  if (source.status == "new") return "accept the idea before sharing it";
  if (source.scope == "global") return "this idea is global: it already reaches every project";
  if (source.is_private) {
    return "an idea of a private project cannot be shared: make the project shared first";
  }
  return std::nullopt;
}

// The event of a link change: the first project as the caller gave it, the pair as stored.
EventRefs link_refs(int64_t a, int64_t b) {
  EventRefs refs;
  refs.project_id = a;
  // For link(5, 3) the event's project is 5 and its detail is "3,5", the same detail that link(3,
  // 5) would give.
  refs.detail = fmt::format("{},{}", std::min(a, b), std::max(a, b));
  return refs;
}

Result<std::vector<Memory>> select_memories(DbConnection& conn, std::string_view sql,
                                            const auto& key) {
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  CAIRN_CHECK(stmt.bind(1, key));
  return collect_memories(stmt);
}

}  // namespace

Result<std::vector<Share>> share_memories_into(DbConnection& conn,
                                               const std::vector<std::string>& memory_ids,
                                               const std::vector<int64_t>& targets) {
  // Dropping the guard on any early return rolls everything back: a refused call leaves no share
  // and no event behind.
  CAIRN_TRY(sql::Transaction tx, sql::Transaction::begin(conn));
  // Every target is checked before any memory is read, so an unknown project is reported first;
  // when several are unknown, the first in the list is named.
  for (int64_t target : targets) {
    CAIRN_TRY(std::optional<int64_t> found,
              conn.query_optional(
                  "SELECT 1 FROM projects WHERE id = ?1",
                  [](const sql::Row& row) { return row.get_int(0); }, target));
    if (!found) return CoreError(fmt::format("project {} not found", target));
  }

  std::vector<Share> added;
  for (const std::string& memory_id : memory_ids) {
    CAIRN_TRY(std::optional<ShareSource> source,
              conn.query_optional(
                  "SELECT m.project_id, m.status, m.scope, COALESCE(p.private, 0)\n"
                  "                 FROM memories m LEFT JOIN projects p ON p.id = m.project_id "
                  "WHERE m.id = ?1",
                  [](const sql::Row& row) -> Result<ShareSource> {
                    ShareSource read;
                    CAIRN_TRY(read.project_id, row.get_opt_int(0));
                    CAIRN_TRY(read.status, row.get_text(1));
                    CAIRN_TRY(read.scope, row.get_text(2));
                    CAIRN_TRY(read.is_private, row.get_bool(3));
                    return read;
                  },
                  memory_id));
    if (!source) return CoreError(fmt::format("memory {} not found", memory_id));
    if (auto refused = refusal(*source)) return CoreError(*refused);

    for (int64_t target : targets) {
      // The comparison is false when project_id is empty, so only a memory's own project is
      // skipped; a private target is accepted.
      if (source->project_id == target) continue;
      CAIRN_TRY(int64_t changed,
                conn.execute("INSERT OR IGNORE INTO memory_shares (memory_id, project_id, "
                             "created_at) VALUES (?1, ?2, ?3)",
                             memory_id, target, now_text()));
      // INSERT OR IGNORE changes no row for a pair already stored, including a memory or target
      // repeated within this call, so such a pair gets no event and is not returned.
      if (changed != 1) continue;
      EventRefs refs;
      refs.memory_id = memory_id;
      refs.project_id = target;
      CAIRN_CHECK(log_event(conn, "shared", refs));
      added.push_back({memory_id, target});
    }
  }
  CAIRN_CHECK(tx.commit());
  return added;
}

Result<std::vector<Memory>> list_shared_into(DbConnection& conn, int64_t project_id) {
  // Being listed in memory_shares is not enough: each memory must still be accepted, not global,
  // and without a project or from a non-private one.
  std::string sql = fmt::format(
      "SELECT {} FROM memories m LEFT JOIN projects p ON p.id = m.project_id\n"
      "         WHERE {} AND m.status IN ('reviewed', 'pinned') AND m.scope != 'global'\n"
      "           AND COALESCE(p.private, 0) = 0\n"
      "         ORDER BY m.updated_at DESC",
      MEMORY_COLUMNS, "m.id IN (SELECT memory_id FROM memory_shares WHERE project_id IS ?1)");
  return select_memories(conn, sql, project_id);
}

Result<std::vector<Memory>> list_chat_memories(DbConnection& conn, std::string_view chat_id) {
  // Under DESC the boolean status = 'pinned' puts pinned ideas first, then oldest created_at.
  // Proposals stay in the list and archived ideas do not.
  std::string sql = fmt::format(
      "SELECT {} FROM memories m LEFT JOIN projects p ON p.id = m.project_id\n"
      "         WHERE m.origin_session = ?1 AND m.status != 'archived'\n"
      "         ORDER BY m.status = 'pinned' DESC, m.created_at",
      MEMORY_COLUMNS);
  return select_memories(conn, sql, chat_id);
}

Status link_project_pair(DbConnection& conn, int64_t a, int64_t b) {
  // Equal ids are refused before anything is read, even for a project that does not exist.
  if (a == b) return CoreError("a project cannot be connected to itself");
  // a is checked before b, so when a is private and b is missing, the private refusal is the one
  // returned.
  for (int64_t end : {a, b}) {
    CAIRN_TRY(bool is_private, is_project_private(conn, end));
    if (is_private) return CoreError("a private project cannot be connected: make it shared first");
  }
  // The pair is stored as (smaller, larger), and the event is logged whether or not the row is
  // new.
  CAIRN_CHECK(
      conn.execute("INSERT OR IGNORE INTO project_links (a, b, created_at) VALUES (?1, ?2, ?3)",
                   std::min(a, b), std::max(a, b), now_text()));
  return log_event(conn, "linked", link_refs(a, b));
}

Status unlink_project_pair(DbConnection& conn, int64_t a, int64_t b) {
  CAIRN_TRY(int64_t deleted, conn.execute("DELETE FROM project_links WHERE a = ?1 AND b = ?2",
                                          std::min(a, b), std::max(a, b)));
  // Removing no row means no event; the ids are not checked to exist.
  if (deleted == 0) return {};
  return log_event(conn, "unlinked", link_refs(a, b));
}

Result<std::vector<ProjectLink>> list_project_links(DbConnection& conn) {
  return conn.query_all("SELECT a, b FROM project_links ORDER BY a, b",
                        [](const sql::Row& row) -> Result<ProjectLink> {
                          ProjectLink link;
                          CAIRN_TRY(link.a, row.get_int(0));
                          CAIRN_TRY(link.b, row.get_int(1));
                          return link;
                        });
}

}  // namespace cairn::store
