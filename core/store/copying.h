// Copying ideas of other projects into one project, as that project's own accepted ideas.
//
// The whole copy runs in one savepoint (a transaction of its own when the caller holds none): a
// call that ends with an error leaves no copy and no event behind. Copies are the user's own ideas
// (author "user"), so no memory file is ever written. Runs on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::store {

// The key under which two ideas count as the same idea: the name trimmed of Unicode white space
// and fully lower-cased.
std::string idea_name_key(std::string_view name);

// Copies each listed memory into the target with create_user_memory and a "copied" event (detail
// "{source project name or ?} ({source id})"), answering the copies in order. Passed over: global
// memories, memories of the target itself, discarded ones, and any whose name key the target's
// visible ideas (or an earlier copy) already hold. "Query returned no rows" for a missing target;
// "memory {id} not found" for a missing memory; a refusal of the creation ends the call.
Result<std::vector<Memory>> copy_ideas(DbConnection& conn, const std::vector<std::string>& ids,
                                       int64_t target);

}  // namespace cairn::store
