/*
 * Gathers the view pages' commands into one command table by calling each page's add function in
 * turn, from chats through to usage.
 */
#include "app/commands/chat_views.h"
#include "app/commands/command_table.h"
#include "app/commands/home_views.h"
#include "app/commands/inbox_view.h"
#include "app/commands/map_view.h"
#include "app/commands/memory_views.h"
#include "app/commands/project_views.h"
#include "app/commands/search_views.h"
#include "app/commands/usage_views.h"

namespace cairn::commands {

void add_view_commands(CommandTable& table) {
  add_chat_commands(table);
  add_home_commands(table);
  add_inbox_commands(table);
  add_map_commands(table);
  add_memory_commands(table);
  add_project_commands(table);
  add_search_commands(table);
  add_usage_commands(table);
}

}  // namespace cairn::commands
