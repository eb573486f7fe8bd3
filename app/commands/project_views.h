// A project's card (project_card) and its page (project_detail).
//
// Both only read, on the caller's connection; a missing project answers the store's
// "Query returned no rows".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/commands/command_table.h"
#include "core/intake/chats.h"
#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/views/project_detail.h"

namespace cairn::commands {

struct ProjectCard {
  store::ProjectSummary project;
  std::vector<intake::ConnectedProject> connected;
  int64_t chats = 0;     // not removed
  uint64_t pending = 0;  // waiting for catch-up ideas (matched by the project's name)
  int64_t proposed = 0;  // status "new"
  int64_t accepted = 0;  // status "reviewed" or "pinned"
  std::vector<store::Memory> shared_in;  // ideas of other projects shared into it
};

// Column 0 of the first row of `sql` with ?1 bound to the project id.
Result<int64_t> query_count(store::DbConnection& conn, int64_t project_id, std::string_view sql);

Result<ProjectCard> load_project_card(store::DbConnection& conn, int64_t project_id);
void write_project_card(JsonWriter& w, const ProjectCard& card);

// The project page's record in its field order.
void write_project_detail(JsonWriter& w, const views::ProjectDetail& detail);

void add_project_commands(CommandTable& table);

}  // namespace cairn::commands
