#include "app/commands/command_table.h"

namespace cairn::commands {

void add_view_commands(CommandTable& table) {
  // The view commands join this table as the store, intake and views they read land.
  (void)table;
}

}  // namespace cairn::commands
