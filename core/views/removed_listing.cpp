/*
 * Builds the trash listing from four queries in a fixed order: removed projects, removed chats,
 * the most recently updated discarded ideas, then a count of all discarded ideas. The mappers read
 * columns by position, so each SELECT list and its mapper must change together. The first failing
 * query, column read or mapping ends the call with that error and no listing.
 */
#include "core/views/removed_listing.h"

#include <fmt/format.h>

#include "core/intake/chats.h"
#include "core/store/trash.h"

namespace cairn::views {
namespace {

// Archived for any reason but a removal: the ideas the user discarded.
constexpr const char* kDiscarded = "m.status = 'archived' AND m.hidden_status IS NULL";

// A project's chats count only those not hidden themselves. Its ideas count memories set aside
// (hidden_status set) that have no origin chat or whose origin chat is not a removed one.
constexpr const char* kProjectsSql =
    "SELECT p.id, p.name, p.root, p.hidden_at,\n"
    "       (SELECT COUNT(*) FROM sessions s WHERE s.project_id = p.id AND s.hidden_at IS NULL),\n"
    "       (SELECT COUNT(*) FROM memories m WHERE m.project_id = p.id AND m.hidden_status IS NOT "
    "NULL\n"
    "          AND (m.origin_session IS NULL OR m.origin_session NOT IN\n"
    "               (SELECT id FROM sessions WHERE hidden_at IS NOT NULL)))\n"
    "  FROM projects p WHERE p.hidden_at IS NOT NULL ORDER BY p.hidden_at DESC";

// For a chat with no project, the LEFT JOIN leaves p.hidden_at NULL, so such a chat is kept. Chats
// of removed projects are left out.
constexpr const char* kChatsSql =
    "SELECT s.id, s.title, s.first_prompt, s.project_id, p.name, s.hidden_at,\n"
    "       (SELECT COUNT(*) FROM memories m WHERE m.origin_session = s.id AND m.hidden_status IS "
    "NOT NULL)\n"
    "  FROM sessions s LEFT JOIN projects p ON p.id = s.project_id\n"
    "  WHERE s.hidden_at IS NOT NULL AND p.hidden_at IS NULL ORDER BY s.hidden_at DESC";

Result<RemovedProject> map_project(const sql::Row& row) {
  RemovedProject p;
  CAIRN_TRY(p.id, row.get_int(0));
  CAIRN_TRY(p.name, row.get_text(1));
  CAIRN_TRY(p.root, row.get_text(2));
  CAIRN_TRY(p.removed_at, row.get_text(3));
  CAIRN_TRY(p.chats, row.get_int(4));
  CAIRN_TRY(p.ideas, row.get_int(5));
  return p;
}

Result<RemovedChat> map_chat(const sql::Row& row) {
  RemovedChat c;
  CAIRN_TRY(c.id, row.get_text(0));
  CAIRN_TRY(std::optional<std::string> title, row.get_opt_text(1));
  CAIRN_TRY(std::optional<std::string> first_prompt, row.get_opt_text(2));
  // The title falls back on the first prompt and then the id.
  c.title = intake::chat_title(title, first_prompt, c.id);
  CAIRN_TRY(c.project_id, row.get_opt_int(3));
  CAIRN_TRY(c.project_name, row.get_opt_text(4));
  CAIRN_TRY(c.removed_at, row.get_text(5));
  CAIRN_TRY(c.ideas, row.get_int(6));
  return c;
}

}  // namespace

Result<RemovedListing> list_removed(store::DbConnection& conn) {
  RemovedListing listing;
  CAIRN_TRY(listing.projects, conn.query_all(kProjectsSql, map_project));
  CAIRN_TRY(listing.chats, conn.query_all(kChatsSql, map_chat));

  // Capped at kTrashIdeasListed rows, newest update first. The count below uses the same
  // kDiscarded condition without a cap, so ideas_total can be larger than ideas.size().
  CAIRN_TRY(sql::Statement ideas,
            conn.prepare(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY m.updated_at DESC "
                                     "LIMIT {}",
                                     store::MEMORY_COLUMNS, store::MEMORY_FROM, kDiscarded,
                                     kTrashIdeasListed)));
  CAIRN_TRY(std::vector<store::Memory> memories, store::collect_memories(ideas));
  listing.ideas.reserve(memories.size());
  for (store::Memory& m : memories) {
    // An idea its memory file still keeps is listed as not deletable.
    bool deletable = !store::kept_by_memory_file(m);
    listing.ideas.push_back({std::move(m), deletable});
  }

  CAIRN_TRY(listing.ideas_total,
            conn.query_row(fmt::format("SELECT COUNT(*) FROM memories m WHERE {}", kDiscarded),
                           [](const sql::Row& row) { return row.get_int(0); }));
  return listing;
}

}  // namespace cairn::views
