// The update commands: check now, read the state, install the ready release.
//
// The check and the install wait on the network and the disk, so they run on the blocking pool and
// never hold up the commands on the shared connection; the status answers from memory.

#include "app/commands/command_table.h"
#include "app/updates/updates.h"

namespace cairn::commands {
namespace {

Result<updates::Updates*> manager(AppState& state) {
  if (!state.updates) return CoreError(updates::kNotConfigured);
  return state.updates;
}

Result<std::string> check_updates(AppState& state, const Args&) {
  CAIRN_TRY(updates::Updates * u, manager(state));
  CAIRN_TRY(updates::UpdateStatus status, updates::check_for_update(*u, state.events));
  return updates::update_status_json(status);
}

Result<std::string> update_status(AppState& state, const Args&) {
  CAIRN_TRY(updates::Updates * u, manager(state));
  return updates::update_status_json(updates::current_update_status(*u));
}

// On success the program restarts, so the answer is only seen when the restart returned (tests).
Result<std::string> install_update(AppState& state, const Args&) {
  CAIRN_TRY(updates::Updates * u, manager(state));
  CAIRN_CHECK(updates::install_update(*u));
  return std::string("null");
}

}  // namespace

void add_update_commands(CommandTable& table) {
  table.add("check_updates", Where::kBlocking, check_updates);
  table.add("update_status", Where::kUpdates, update_status);
  table.add("install_update", Where::kBlocking, install_update);
}

}  // namespace cairn::commands
