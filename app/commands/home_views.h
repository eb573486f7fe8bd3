// The home page and the ideas page: overview and ideas.
//
// overview reads under one hold of the shared connection without a transaction, ideas on a kept
// connection of its own (Where::kReader), its list in one read transaction; both write nothing.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "app/commands/command_table.h"
#include "core/store/memory.h"
#include "core/views/overview.h"
#include "core/views/themes.h"

namespace cairn::commands {

inline constexpr uint64_t kHomeListLimit = 5000;

struct IdeaThemes {
  std::vector<store::Memory> ideas;  // not archived, newest created first
  std::vector<views::Theme> themes;
};

// The open ideas, newest first, with their themes (from `themes` while the ideas are unchanged).
Result<IdeaThemes> load_idea_themes(store::DbConnection& conn, views::ThemesMemo& themes);

void write_overview(JsonWriter& w, const views::Overview& overview);
void write_idea_themes(JsonWriter& w, const IdeaThemes& ideas);

void add_home_commands(CommandTable& table);

}  // namespace cairn::commands
