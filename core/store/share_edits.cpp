/*
 * Collects a chat's accepted ideas and hands them to share_memories_into, and deletes share rows
 * under one savepoint so that a failure part way through restores every row already deleted.
 */
#include "core/store/share_edits.h"

#include <string>

#include "core/store/memory.h"

namespace cairn::store {

Result<std::vector<Share>> share_chat_ideas(DbConnection& conn, std::string_view chat_id,
                                            const std::vector<int64_t>& targets) {
  CAIRN_TRY(std::vector<Memory> memories, list_chat_memories(conn, chat_id));
  std::vector<std::string> accepted;
  for (const Memory& m : memories) {
    // list_chat_memories already leaves out archived ideas; proposals and global ideas are dropped
    // here so that share_memories_into does not refuse the whole call because of them.
    if (m.status == "new" || m.scope == "global") continue;
    accepted.push_back(m.id);
  }
  if (accepted.empty()) return CoreError("this chat has no accepted ideas to share");
  return share_memories_into(conn, accepted, targets);
}

Status unshare(DbConnection& conn, const std::vector<Share>& shares) {
  // All or nothing: the page undoes a share list with one call and must not be left with half.
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "unshare"));
  for (const Share& share : shares) {
    CAIRN_TRY(int64_t deleted,
              conn.execute("DELETE FROM memory_shares WHERE memory_id = ?1 AND project_id = ?2",
                           share.memory_id, share.project_id));
    // A pair that was never shared, or that appears a second time in the list, deletes nothing and
    // gets no event.
    if (deleted == 0) continue;
    EventRefs refs;
    refs.memory_id = share.memory_id;
    refs.project_id = share.project_id;
    CAIRN_CHECK(log_event(conn, "unshared", refs));
  }
  return savepoint.release();
}

}  // namespace cairn::store
