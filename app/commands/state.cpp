/*
 * Defines USAGE_SCAN_LOCK, the process-wide lock held around usage scans.
 */
#include "app/commands/state.h"

namespace cairn::commands {

Poisonable<Unit> USAGE_SCAN_LOCK;

}  // namespace cairn::commands
