/*
 * Checks that the write-side commands and the view commands are registered, and where each one
 * runs. One test adds only the edit groups to an empty table to count them. It then looks every
 * name up in the default table. The other test checks each view command's placement and ties the
 * counts together.
 */
#include "app/commands/edit_commands.h"

#include <gtest/gtest.h>

#include <string_view>

namespace cairn::commands {
namespace {

TEST(EditCommands, EveryWriteCommandIsRegisteredOnTheSharedConnection) {
  const std::string_view names[] = {"approve",
                                    "set_pinned",
                                    "archive",
                                    "restore",
                                    "propose",
                                    "edit_memory",
                                    "create_memory",
                                    "merge",
                                    "promote",
                                    "make_global",
                                    "copy_ideas",
                                    "dismiss_suggestion",
                                    "get_settings",
                                    "save_settings",
                                    "finish_onboarding",
                                    "onboarding_done",
                                    "finish_tour",
                                    "tour_done",
                                    "change_marker",
                                    "refresh_import",
                                    "rename_project",
                                    "set_project_topics",
                                    "set_project_private",
                                    "link_projects",
                                    "unlink_projects",
                                    "leave_group",
                                    "rename_group",
                                    "share_ideas",
                                    "share_chat",
                                    "unshare",
                                    "preview_remove_project",
                                    "preview_remove_chat",
                                    "remove_project",
                                    "restore_project",
                                    "remove_chat",
                                    "restore_chat",
                                    "removed",
                                    "delete_idea"};
  // Fails the build if a name is added or dropped without the count being updated.
  static_assert(std::size(names) == 38);
  CommandTable edits;
  add_edit_commands(edits);
  // The edit groups alone add exactly the 38 listed names, no more and no fewer.
  EXPECT_EQ(edits.size(), std::size(names));
  const CommandTable all = default_command_table();
  for (std::string_view name : names) {
    const CommandSpec* spec = all.find(name);
    ASSERT_NE(spec, nullptr) << name;
    // The change marker only reads, polled every two seconds: on a connection of its own.
    EXPECT_EQ(spec->where, name == "change_marker" ? Where::kReader : Where::kCairn) << name;
  }
}

// The read-only overview, inbox, ideas and change marker read on connections of their own, so the
// table's rows, the inbox and the frame's counts no longer wait behind the map (or an import) on
// the shared connection, nor the map behind them; the other forty-seven hold it.
TEST(EditCommands, FortySevenCommandsHoldTheSharedConnectionAndFourReadOnTheirOwn) {
  struct Case {
    std::string_view name;
    Where where;
  };
  // Thirteen view commands; overview, inbox and ideas are the only ones placed on `kReader`.
  const Case views[] = {{"overview", Where::kReader},      {"project_detail", Where::kCairn},
                        {"list_memories", Where::kCairn},  {"memory_detail", Where::kCairn},
                        {"inbox", Where::kReader},         {"ideas", Where::kReader},
                        {"search_ideas", Where::kCairn},   {"related_ideas", Where::kCairn},
                        {"cairn_map", Where::kCairn},      {"recent_chats", Where::kCairn},
                        {"ask_chat_ideas", Where::kCairn}, {"chat_detail", Where::kCairn},
                        {"project_card", Where::kCairn}};
  CommandTable edits;
  add_edit_commands(edits);
  // 13 views plus 38 edits is 51 commands. Of those, the 3 reader views and `change_marker` read
  // on their own, which leaves the 47 that hold the shared connection.
  EXPECT_EQ(std::size(views) + edits.size(), 51u);
  const CommandTable all = default_command_table();
  for (const Case& c : views) {
    const CommandSpec* spec = all.find(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->where, c.where) << c.name;
  }
}

}  // namespace
}  // namespace cairn::commands
