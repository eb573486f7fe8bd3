// Removing and restoring chats and projects: a mark (hidden_at), never a deletion. Ideas leave with
// their chat or project as archived ones that remember their status, and come back only once
// neither their chat nor their project is removed.
//
// Each of the four operations runs inside the savepoint "removed", so it is atomic on its own and
// also nests inside a transaction or savepoint the caller holds (the cloud sync applies removals
// that way). Events are written only when a row changed. Functions run on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/store/db.h"

namespace cairn::store {

// The memories that removal archives: not already archived, not global.
inline constexpr const char* HIDE_CONDITION = "status != 'archived' AND scope != 'global'";

// "chat {id} not found" for a missing chat.
Status hide_chat(DbConnection& conn, std::string_view chat_id);
Status unhide_chat(DbConnection& conn, std::string_view chat_id);
// "Query returned no rows" for a missing project.
Status hide_project(DbConnection& conn, int64_t project_id);
Status unhide_project(DbConnection& conn, int64_t project_id);

// Whether the chat is removed; false for a missing chat.
Result<bool> is_chat_hidden(DbConnection& conn, std::string_view chat_id);
// The chat's transcript path, if recorded; "Query returned no rows" for a missing chat.
Result<std::optional<std::string>> get_chat_transcript_path(DbConnection& conn,
                                                            std::string_view chat_id);

// The owner column of the removal previews' counts: a project id or a chat id.
enum class MemoryOwnerColumn { ProjectId, OriginSession };
// What the removal previews count.
enum class PreviewCondition {
  Accepted,  // reviewed or pinned, not global: would leave
  Proposed,  // new, not global: would leave
  Global,    // not archived, global: stays
};
// The number of memories whose owner column equals the value and that meet the condition.
Result<int64_t> count_memories_matching(DbConnection& conn, MemoryOwnerColumn column,
                                        const std::variant<int64_t, std::string>& value,
                                        PreviewCondition condition);

}  // namespace cairn::store
