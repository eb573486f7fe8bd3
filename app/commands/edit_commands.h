// The write-side commands of the page, one group per file: memory review and edits, settings, the
// flags and the change marker, projects with their links and groups, sharing, and removal with the
// trash.
//
// Every body reads its arguments before it locks `Cairn`, calls the store for its change (which
// either happens whole or not at all) and writes its answer after the lock is released.
// add_edit_commands (command_table.h) adds all of these groups.
#pragma once

#include <variant>

#include "app/commands/command_table.h"

namespace cairn::commands {

// The frame of a change that answers nothing: work(DbConnection&) -> Status runs under the Cairn
// lock, and success answers null.
template <class Work>
Result<std::string> answer_null(AppState& state, Work&& work) {
  CAIRN_CHECK(state.cairn.with([&](store::DbConnection& db) -> Result<std::monostate> {
    CAIRN_CHECK(work(db));
    return std::monostate{};
  }));
  return std::string("null");
}

// approve, set_pinned, archive, restore, propose, edit_memory, create_memory, merge, promote,
// make_global, copy_ideas, dismiss_suggestion.
void add_memory_edit_commands(CommandTable& table);
// get_settings, save_settings.
void add_settings_edit_commands(CommandTable& table);
// finish_onboarding, onboarding_done, finish_tour, tour_done, change_marker, refresh_import.
void add_marker_commands(CommandTable& table);
// rename_project, set_project_topics, set_project_private, link_projects, unlink_projects,
// leave_group, rename_group.
void add_project_edit_commands(CommandTable& table);
// share_ideas, share_chat, unshare.
void add_sharing_edit_commands(CommandTable& table);
// preview_remove_project, preview_remove_chat, remove_project, restore_project, remove_chat,
// restore_chat, removed, delete_idea.
void add_removal_edit_commands(CommandTable& table);

}  // namespace cairn::commands
