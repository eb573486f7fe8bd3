// Knowing that a sync has nothing to push without building the snapshot.
//
// The push list depends only on the synced tables, sync_state, the key and the home folder. When a
// sync on a connection ends with every pushed item accepted, the list is empty at that moment; it
// can only become non-empty again through a write. SQLite tells both kinds of write apart cheaply:
// "PRAGMA data_version" changes once any other connection (the window, the sibling's hooks, another
// sync) has committed, and the connection's own total of changed rows grows with each of its own
// writes. So a later sync on the same connection that finds both as they were when the list was
// empty, pulls nothing, and has the same key and home folder, would build an empty list: it skips
// the build. Any write at all, to any table, means a full build again: the check never misses a
// change, it only spares an idle sync (at 50,000 ideas a build reads and hashes every row, about
// half a second; bench/cloud_bench).
//
// What a connection saw is kept in this process under a token held in the connection's own
// temporary table, so it lives exactly as long as the connection and a new connection (even one
// at the same address) always builds in full.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/cloud/keys.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

// The connection's view of what other connections committed.
Result<int64_t> read_data_version(store::DbConnection& conn);

// True when the last sync on this connection ended with nothing left to push (mark_settled), under
// the same key and home folder, and no connection has written since. Forgets the mark either way:
// only a sync that ends well marks again.
Result<bool> take_settled(store::DbConnection& conn, const MasterKey& master,
                          const std::optional<std::string>& profile);

// Records that the push list is empty now, given the data version read before it was built: when
// another connection committed since then, nothing is recorded. Call after the sync's last write.
Status mark_settled(store::DbConnection& conn, const MasterKey& master,
                    const std::optional<std::string>& profile, int64_t data_version_at_build);

// Forgets the connection's mark (its sync state was reset).
void forget_settled(store::DbConnection& conn);

}  // namespace cairn::cloud
