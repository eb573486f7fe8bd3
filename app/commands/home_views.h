// The home page and the ideas page: overview and ideas.
//
// overview reads under one hold of the shared connection without a transaction, ideas on kept
// connections of its own (Where::kReader) that see one snapshot; both write nothing.
#pragma once

#include <span>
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

// The open ideas, newest first, with their themes (from `themes` while the ideas are unchanged), in
// one read transaction (or the caller's).
Result<IdeaThemes> load_idea_themes(store::DbConnection& conn, views::ThemesMemo& themes);

// The `ideas` answer as write_idea_themes writes what load_idea_themes reads, read on connections
// that see one snapshot (the list's scan spread over them, views::read_list_newest_first; the
// themes read on the first) and written in a buffer of `room` bytes. A long list's JSON is written
// on a thread of its own while the themes are made. Once `stop` is set it ends early with
// util::kCallDropped, the memo whole (ThemesMemo::build).
Result<std::string> idea_themes_answer(std::span<store::DbConnection* const> conns,
                                       views::ThemesMemo& themes, const util::StopFlag* stop,
                                       size_t room);

void write_overview(JsonWriter& w, const views::Overview& overview);
void write_idea_themes(JsonWriter& w, const IdeaThemes& ideas);

void add_home_commands(CommandTable& table);

}  // namespace cairn::commands
