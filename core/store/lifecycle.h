// The changes a user makes to memories: creating one, editing it, moving it between statuses,
// accepting it, merging others into it and promoting it to global scope.
//
// Each operation answers the memory as read back after its change and appends its rows to the
// event log. The writes of one call run in one deferred transaction (a savepoint when the caller
// already holds one), so a failure leaves nothing of that call behind. Refusals are the exact texts
// the window shows; SQLite's errors pass through unchanged. The caller serialises use of the
// connection (the edit commands hold the shared connection's lock). Writing an edit back into a
// Claude Code memory file is not done here: update_memory hands the memory to the WriteBack it is
// given, inside its transaction just before the commit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::store {

// A change sent by the page: each field absent leaves the stored value alone.
struct Edit {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> type = std::nullopt;
  std::optional<std::string> scope = std::nullopt;
  std::optional<std::string> topic = std::nullopt;
};

// Receives a memory whose text or type an edit changed, as stored after the edit. It must not fail
// the edit: the file write-back records its own outcome.
using WriteBack = std::function<void(DbConnection&, const Memory&)>;

// A new accepted memory by the user. Defaults: type "user"; scope "project" with a project, else
// "global"; missing texts empty. Texts are validated as given and stored trimmed; the topic is
// normalised and not added to the project's topic list.
Result<Memory> create_user_memory(DbConnection& conn, std::optional<int64_t> project_id,
                                  const Edit& edit);

// Merges the edit over the stored memory. A proposal becomes accepted; a topic memory's topic joins
// its project's topic list; a changed text keeps the previous one as a version. When the text or
// the type changed, `write_back` gets the memory as stored, in the same unit before its commit.
Result<Memory> update_memory(DbConnection& conn, std::string_view id, const Edit& edit,
                             const WriteBack& write_back);

// Writes the status as given (clearing hidden_status) and logs an event of `kind`, detail "user".
Result<Memory> set_memory_status(DbConnection& conn, std::string_view id, std::string_view status,
                                 std::string_view kind);

// Makes the memory "reviewed" with an "approved" event; a pinned memory is answered unchanged.
Result<Memory> approve_memory(DbConnection& conn, std::string_view id);

// Archives each of `others` (entries equal to `keep` skipped, in list order) with a "merged" event,
// then approves `keep`. Nothing changes when any id names no memory.
Result<Memory> merge_memories(DbConnection& conn, std::string_view keep,
                              const std::vector<std::string>& others);

// Makes `keep` global (clearing its topic), then merges `others` into it.
Result<Memory> promote_memory(DbConnection& conn, std::string_view keep,
                              const std::vector<std::string>& others);

}  // namespace cairn::store
