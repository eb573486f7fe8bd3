/*
 * Builds the program's command table from each group's rows; a name added twice keeps the later
 * group's row.
 */
#include "app/commands/command_table.h"

#include "app/commands/cloud_commands.h"

namespace cairn::commands {

CommandTable default_command_table() {
  CommandTable table;
  add_view_commands(table);
  add_edit_commands(table);
  add_integration_commands(table);
  add_update_commands(table);
  add_cloud_commands(table);
  return table;
}

}  // namespace cairn::commands
