// Sharing single memories one way into other projects, and links between pairs of projects, with
// their refusals and events; the three list queries the views build on.
//
// share_memories_into runs in one transaction of its own (so the caller must hold none); the link
// operations are two statements without a transaction. Refusals are returned as the error message,
// unchanged, so that the edit commands can show them. Functions run on the caller's connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::store {

// One memory shared into one project. Field order is the JSON order.
struct Share {
  std::string memory_id;
  int64_t project_id = 0;

  bool operator==(const Share&) const = default;
};

// A linked pair as stored: a < b.
struct ProjectLink {
  int64_t a = 0;
  int64_t b = 0;

  bool operator==(const ProjectLink&) const = default;
};

// Shares every memory into every target (a memory's own project is skipped) and returns the pairs
// newly added, in the order added, each with a "shared" event. All targets must exist, and every
// memory must be accepted, not global and not of a private project; otherwise nothing is written.
// Requires: the caller holds no open transaction.
Result<std::vector<Share>> share_memories_into(DbConnection& conn,
                                               const std::vector<std::string>& memory_ids,
                                               const std::vector<int64_t>& targets);

// The accepted, non-global memories of non-private projects shared into the project, newest change
// first.
Result<std::vector<Memory>> list_shared_into(DbConnection& conn, int64_t project_id);

// The memories of a chat that are not archived, pinned first, then oldest first.
Result<std::vector<Memory>> list_chat_memories(DbConnection& conn, std::string_view chat_id);

// Links two shared (not private) projects, in either order, and writes a "linked" event, also when
// they were linked already.
Status link_project_pair(DbConnection& conn, int64_t a, int64_t b);
// Removes the link between two projects, writing "unlinked" only when there was one.
Status unlink_project_pair(DbConnection& conn, int64_t a, int64_t b);
// Every stored link, ascending by (a, b), so that callers that pick the first match (the hub of a
// leave) decide the same way every time.
Result<std::vector<ProjectLink>> list_project_links(DbConnection& conn);

}  // namespace cairn::store
