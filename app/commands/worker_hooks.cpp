// Where the background workers meet the cloud sync and the self-update. Each hook answers empty
// while its side is not part of the program; the desktop then does not start that worker.
#include "app/commands/background_workers.h"

namespace cairn::commands {

CloudSync cloud_sync_hooks() { return {}; }

UpdateCheck update_check_hook(AppState&) { return {}; }

}  // namespace cairn::commands
