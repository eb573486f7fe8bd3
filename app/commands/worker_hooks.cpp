// Where the auto-sync worker meets the cloud sync. The hook answers empty while the cloud sync is
// not part of the program; the desktop then does not start that worker.
#include "app/commands/background_workers.h"

namespace cairn::commands {

CloudSync cloud_sync_hooks() { return {}; }

}  // namespace cairn::commands
