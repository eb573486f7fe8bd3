// Turning a list of stored items from the service (pulled, or returned as rejected by a push) into
// local changes: decode and check every item, weigh it against the local side, apply the taken
// ones in kind order and record what is now in sync.
//
// One call is one "BEGIN IMMEDIATE" transaction, each applied item a savepoint of its own inside
// it: a problem with one item is counted in the Report and rolls back only that item; an error of
// the call rolls back everything the call did. The two snapshots are read before the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/keys.h"
#include "core/cloud/push.h"
#include "core/cloud/records.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

struct DecodedItem {
  RemoteItem remote;
  Envelope envelope;
};

// Kind rank first (unknown kinds first), then the smaller rev.
bool compare_remote_items_by_kind(const DecodedItem& a, const DecodedItem& b);

// Upserts the row with its rev and clears the item's change marks at or before the row's ts.
Status record_synced_item(store::DbConnection& conn, const SyncStateRow& row, int64_t rev);

// Forgets everything the engine knew of the cloud copy: sync_state and the four run settings.
Status reset_local_sync_state(store::DbConnection& conn);

Status apply_remote_items(store::DbConnection& conn, const MasterKey& master,
                          std::vector<RemoteItem> items, bool rejected, Report& report);
Status apply_remote_items(store::DbConnection& conn, const MasterKey& master,
                          std::vector<RemoteItem> items, bool rejected, Report& report,
                          const std::optional<std::string>& profile);

}  // namespace cairn::cloud
