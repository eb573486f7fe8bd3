// Sharing a whole chat's accepted ideas and taking shares back: the two sharing actions of the page
// that go beyond share_memories_into.
//
// Both run in one transaction or savepoint, so a refused or failed call shares or unshares nothing.
// Functions run on the caller's connection and thread; refusals are the texts the page shows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/sharing.h"

namespace cairn::store {

// Shares the chat's accepted ideas (reviewed or pinned, not global; pinned first, then oldest)
// into every target with share_memories_into, answering the shares added. "this chat has no
// accepted ideas to share" when there are none (also for a missing or removed chat).
// Requires: the caller holds no open transaction.
Result<std::vector<Share>> share_chat_ideas(DbConnection& conn, std::string_view chat_id,
                                            const std::vector<int64_t>& targets);

// Deletes each share, with an "unshared" event for each one that existed; missing ones are
// skipped.
Status unshare(DbConnection& conn, const std::vector<Share>& shares);

}  // namespace cairn::store
