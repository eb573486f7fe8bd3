#include "core/store/trash.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "core/store/removed.h"

namespace cairn::store {
namespace {

using Owner = std::variant<int64_t, std::string>;

// The three idea counts of a preview, for one owner column.
Status count_ideas(DbConnection& conn, MemoryOwnerColumn column, const Owner& owner,
                   RemovalPreview& preview) {
  CAIRN_TRY(preview.ideas,
            count_memories_matching(conn, column, owner, PreviewCondition::Accepted));
  CAIRN_TRY(preview.proposed,
            count_memories_matching(conn, column, owner, PreviewCondition::Proposed));
  CAIRN_TRY(preview.global, count_memories_matching(conn, column, owner, PreviewCondition::Global));
  return {};
}

}  // namespace

Result<RemovalPreview> preview_project_removal(DbConnection& conn, int64_t project_id) {
  RemovalPreview preview;
  CAIRN_TRY(preview.chats,
            conn.query_row(
                "SELECT COUNT(*) FROM sessions WHERE project_id = ?1 AND hidden_at IS NULL",
                [](const sql::Row& row) { return row.get_int(0); }, project_id));
  CAIRN_CHECK(count_ideas(conn, MemoryOwnerColumn::ProjectId, project_id, preview));
  return preview;
}

Result<RemovalPreview> preview_chat_removal(DbConnection& conn, std::string_view chat_id) {
  RemovalPreview preview;
  preview.chats = 1;
  CAIRN_CHECK(count_ideas(conn, MemoryOwnerColumn::OriginSession, std::string(chat_id), preview));
  return preview;
}

bool kept_by_memory_file(const Memory& memory) {
  if (memory.author != "import" || !memory.source_path) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(*memory.source_path), ec) && !ec;
}

Status delete_discarded_idea(DbConnection& conn, std::string_view memory_id) {
  CAIRN_TRY(std::optional<Memory> memory, get_memory(conn, memory_id));
  if (!memory) return CoreError(fmt::format("memory {} not found", memory_id));
  CAIRN_TRY(bool set_aside, conn.query_row(
                                "SELECT hidden_status IS NOT NULL FROM memories WHERE id = ?1",
                                [](const sql::Row& row) { return row.get_bool(0); }, memory->id));
  if (memory->status != "archived" || set_aside) {
    return CoreError("only a discarded idea can be deleted: discard it first");
  }
  if (kept_by_memory_file(*memory)) {
    return CoreError(
        "this idea comes from a Claude Code memory file that still exists: it stays discarded "
        "here");
  }

  // The row and its event go together: an idea must never vanish without the log saying so.
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "delete_idea"));
  CAIRN_CHECK(conn.execute("DELETE FROM memories WHERE id = ?1", memory->id));
  EventRefs refs;
  refs.memory_id = memory->id;
  refs.project_id = memory->project_id;
  CAIRN_CHECK(log_event(conn, "deleted", refs));
  return savepoint.release();
}

}  // namespace cairn::store
