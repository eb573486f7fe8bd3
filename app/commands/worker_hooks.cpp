// Where the auto-sync worker meets the cloud sync: the key check is the recovery-code reader, and a
// pass's sync is the guarded run, which takes SYNC_LOCK itself, so it never overlaps a sync that
// cloud_sync_now or cloud_enable started, and records its own outcome in the settings.
#include "app/commands/background_workers.h"
#include "core/cloud/keys.h"
#include "core/cloud/sync_guard.h"

namespace cairn::commands {

CloudSync cloud_sync_hooks() {
  return {[](std::string_view key) { return cloud::parse_recovery_code(key).ok(); },
          [](store::DbConnection& conn) -> Status {
            CAIRN_CHECK(cloud::sync_with_cloud(conn));
            return {};
          }};
}

}  // namespace cairn::commands
