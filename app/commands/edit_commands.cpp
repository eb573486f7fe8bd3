/*
 * Fills one table with every write-side command by calling each group's adder in turn.
 */
#include "app/commands/edit_commands.h"

namespace cairn::commands {

void add_edit_commands(CommandTable& table) {
  add_memory_edit_commands(table);
  add_settings_edit_commands(table);
  add_marker_commands(table);
  add_project_edit_commands(table);
  add_sharing_edit_commands(table);
  add_removal_edit_commands(table);
}

}  // namespace cairn::commands
