// The user's changes to a project's own attributes: its display name, its topic list and its
// privacy flag. Each answers the project as stored afterwards.
//
// Every change runs in one savepoint (a transaction of its own when the caller holds none), so a
// refused or failed call leaves the project exactly as it was. Only the privacy change appends an
// event; renames and topic lists are not logged. Functions run on the caller's connection and
// thread; SQLite errors pass through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/projects.h"

namespace cairn::store {

// Stores the name trimmed of Unicode white space ("name is required" when nothing is left; no upper
// length limit). "Query returned no rows" for a missing project.
Result<ProjectSummary> rename_project(DbConnection& conn, int64_t project_id,
                                      std::string_view name);

// Replaces the project's topics with the normalised, non-empty ones of `topics` (an empty list
// clears them). A missing project fails on the foreign key of the first topic, or with "Query
// returned no rows" when no topic survives normalisation.
Result<ProjectSummary> set_project_topics(DbConnection& conn, int64_t project_id,
                                          const std::vector<std::string>& topics);

// Sets the flag and appends "made_private" or "made_shared", also when the flag already had that
// value. "Query returned no rows" for a missing project, with nothing written.
Result<ProjectSummary> set_project_private(DbConnection& conn, int64_t project_id, bool is_private);

}  // namespace cairn::store
