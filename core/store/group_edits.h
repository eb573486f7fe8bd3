// Taking one project out of its group of linked projects, and naming a group.
//
// leave_group runs in one savepoint (a transaction of its own when the caller holds none): either
// every link of the project goes and the rest of the group is chained around one hub, or nothing
// changes. rename_group first rebuilds the groups (recompute_project_groups, which commits on its
// own, so the caller must hold no transaction) and then stores the name; a rename writes no event.
// Functions run on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/groups.h"
#include "core/store/sharing.h"

namespace cairn::store {

// The links a leave deleted and the links it made, each as stored (a < b), in the order done. The
// page undoes a leave by unlinking `added`, then linking `removed`.
struct LeaveGroupOutcome {
  std::vector<ProjectLink> removed;
  std::vector<ProjectLink> added;

  bool operator==(const LeaveGroupOutcome&) const = default;
};

// Deletes every link of the project (in link order) and links each of its former partners to the
// first one, the hub, unless that pair exists already. A pair that cannot be linked (a private end)
// is left out quietly. A project without links, or a missing one, gives two empty lists.
Result<LeaveGroupOutcome> leave_group(DbConnection& conn, int64_t project_id);

// Longest stored group name, in characters.
inline constexpr size_t kGroupNameMaxChars = 60;

// Names the group that holds the project: the name trimmed of Unicode white space and cut to 60
// characters; a blank name clears it. Fails with "project {id} is not in a group: connect it to
// another project first" when no group holds the project. Answers the group with the name stored.
// Requires: the caller holds no open transaction.
Result<ProjectGroup> rename_group(DbConnection& conn, int64_t project_id, std::string_view name);

}  // namespace cairn::store
