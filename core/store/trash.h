// What a removal would take along (the removal previews), whether a discarded idea is still held
// by its Claude Code memory file, and deleting a discarded idea for good.
//
// The previews only read. delete_discarded_idea checks everything before it writes and then runs
// the deletion and its event in one savepoint, so a refused or failed call leaves the idea as it
// was. Functions run on the caller's connection and thread; refusals are the texts the page shows.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::store {

// The counts of a removal preview. Field order is the JSON order.
struct RemovalPreview {
  int64_t chats = 0;     // chats that leave: a project's visible chats, or the one chat
  int64_t ideas = 0;     // accepted ideas that leave (reviewed or pinned, not global)
  int64_t proposed = 0;  // proposals that leave (new, not global)
  int64_t global = 0;    // global ideas that stay (not archived)

  bool operator==(const RemovalPreview&) const = default;
};

// A missing project counts zeros everywhere.
Result<RemovalPreview> preview_project_removal(DbConnection& conn, int64_t project_id);
// chats is always 1; a missing chat counts zero ideas.
Result<RemovalPreview> preview_chat_removal(DbConnection& conn, std::string_view chat_id);

// True when the memory was imported from a memory file that still exists as a regular file
// (symbolic links followed). Deleting the idea then would only bring it back at the next import. A
// path that cannot be looked up counts as no file.
bool kept_by_memory_file(const Memory& memory);

// Deletes a discarded idea (archived, not set aside by a removal) with its versions and shares, and
// appends a "deleted" event. Refusals, in this order: "memory {id} not found", "only a discarded
// idea can be deleted: discard it first", "this idea comes from a Claude Code memory file that
// still exists: it stays discarded here".
Status delete_discarded_idea(DbConnection& conn, std::string_view memory_id);

}  // namespace cairn::store
