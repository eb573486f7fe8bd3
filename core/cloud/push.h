// The push list: what the cloud copy is missing, worked out by comparing the local snapshot with
// sync_state (the record of what the cloud holds), each difference as one encrypted push item.
//
// Building the list only reads: nothing is recorded until the service accepts an item. The same
// list counted (count_push_items, which skips the change times and the encryption) is the number
// of pending changes. Also here: the Envelope, the plaintext of every stored item, and the two
// readers of the engine's bookkeeping shared with the apply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cloud/items.h"
#include "core/cloud/keys.h"
#include "core/cloud/strict_json.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

struct Envelope {
  std::string kind;
  std::string key;
  std::optional<Json> data;
  bool deleted = false;
  bool keep_local = false;
};

// Compact JSON, keys in the order kind, key, data (only with data), deleted, keep_local, then ts
// when a change time is given; the data object written as canonical_json. The push sends every
// item with its change time (Unix milliseconds) sealed inside the encryption this way, so that
// the service cannot pass an older version off as newer; readers that predate it ignore the key.
Result<std::string> envelope_to_json(const Envelope& envelope,
                                     std::optional<int64_t> ts = std::nullopt);
// Reads an Envelope: kind and key required, data absent or null for none, the flags false when
// absent, a field given twice refused, other keys ignored. The sealed change time, when asked for,
// goes to *ts (none when the sender wrote none).
Result<Envelope> read_envelope(std::string_view text, std::optional<int64_t>* ts = nullptr);

struct PushItem {
  // Sent to the service.
  std::string id;
  std::string payload;
  int64_t ts = 0;
  bool deleted = false;
  // Kept on this machine for recording the item once accepted.
  std::string kind;
  std::string natkey;
  std::string local_ref;
  std::optional<std::string> hash;  // none for a delete
  int64_t recorded_ts = 0;
};

struct SyncStateRow {
  std::string item_id;
  std::string kind;
  std::string natkey;
  std::string local_ref;
  std::optional<std::string> hash;  // none: in sync as absent
  int64_t ts = 0;
};

using SyncState = std::unordered_map<std::string, SyncStateRow>;

// The order in which kinds are pushed and applied: project, chat, memory, link, share; any other
// kind sorts first.
int kind_order(std::string_view kind);
inline constexpr std::string_view KIND_ORDER[] = {"project", "chat", "memory", "link", "share"};

Result<SyncState> read_sync_state(store::DbConnection& conn);
// Only the rows of these item ids.
Result<SyncState> read_sync_state(store::DbConnection& conn, std::span<const std::string_view> ids);

// When the local side of an item last changed, in Unix milliseconds, as a push sends it: its
// sync_dirty mark, else the item's own last change time (a memory's updated_at; a chat's start,
// last activity or removal; a project's creation, removal or latest event; a link's or share's
// creation; 0 when none is known), so that a state reset never makes an old item look new; never
// at or before the time a state row records as synced.
Result<int64_t> read_local_change_time(store::DbConnection& conn, std::string_view kind,
                                       std::string_view local_ref, const SyncStateRow* state);
// The same for weighing a conflict: an item without a mark has not changed here since it was last
// synced, so it counts as older than any remote change (the lowest time), but never at or before
// the time a state row records as synced.
Result<int64_t> read_local_conflict_time(store::DbConnection& conn, std::string_view kind,
                                         std::string_view local_ref, const SyncStateRow* state);

// The push list in KIND_ORDER (within a kind, changed items before local deletions). Writes
// nothing; no partial list on failure.
Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master);
Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master,
                                               const std::optional<std::string>& profile);
// How a build reads when it is not inside the caller's transaction: from `from_rows` memory rows on
// (the range of their row numbers), on connections of its own beside `conn`, all in one snapshot:
// one reads the change marks and `row_readers` the rows, the memories in spans of their row
// numbers. A large store's first push reads every row and every mark.
struct BuildSpread {
  int64_t from_rows = 4096;
  size_t row_readers = 4;
};
Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master,
                                               const std::optional<std::string>& profile,
                                               const BuildSpread& spread);

// The length build_push_items would give, without reading change times or encrypting.
Result<size_t> count_push_items(store::DbConnection& conn, const MasterKey& master);
Result<size_t> count_push_items(store::DbConnection& conn, const MasterKey& master,
                                const std::optional<std::string>& profile);

}  // namespace cairn::cloud
