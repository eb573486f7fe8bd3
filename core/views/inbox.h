// The review inbox: the proposals waiting for review (status "new"), the labels of the chats they
// came from, and the merge and promote suggestions among the memory list.
//
// read_inbox gives what query_memory_list (status "new", at most kInboxLimit, then newest created
// first), origin_chat_labels and build_suggestions give, byte for byte, from one scan of the
// memories table instead of two sorted scans: it reads each open memory's sort keys and short
// texts, makes both cuts itself, and reads whole only the proposals and the suggestions' members.
// Reads only, in one read transaction (or the caller's), on the caller's connection, or on several
// that see one snapshot.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"
#include "core/util/stop_flag.h"
#include "core/views/list_order.h"
#include "core/views/project_detail.h"
#include "core/views/suggestions.h"

namespace cairn::views {

inline constexpr uint64_t kInboxLimit = 5000;

struct Inbox {
  std::vector<store::Memory> proposals;  // newest created first
  ChatLabels chat_titles;                // the labels of the chats they came from
  std::vector<Suggestion> suggestions;
};

// The proposals' order: the rows proposed, in the list's order cut at `limit`, then newest created
// first (a stable sort, so equal creation times keep the list's order).
std::vector<uint32_t> proposal_order(const std::vector<ListKeys>& rows, size_t limit);

// `words`, when given, keeps the suggestions' word sets between calls (WordSetsMemo); the inbox is
// the same either way.
Result<Inbox> read_inbox(store::DbConnection& conn, WordSetsMemo* words = nullptr);

// The same inbox with the scan cut into spans of row numbers (row_spans.h), one a connection, read
// side by side; the rest is read on the first connection. Requires: every connection is inside a
// read transaction and all see the same snapshot (store::ReadsTogether). Once `stop` is set (the
// call was dropped) it ends early with util::kCallDropped, the memo whole
// (WordSetsMemo::open_clusters); its statements are ended by the caller's store::StopReads.
Result<Inbox> read_inbox(std::span<store::DbConnection* const> conns, WordSetsMemo* words,
                         const util::StopFlag* stop = nullptr);

}  // namespace cairn::views
