// The home page and the ideas page: overview and ideas.
//
// overview reads on a reader connection without a transaction (its first call may be given the
// answer read ahead as the window starts), ideas on kept connections of its own (Where::kReader)
// that see one snapshot; both write nothing.
#pragma once

#include <chrono>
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

// How old an overview read ahead may be when it is given: its seven-day counts move with the
// clock, not only with the file, so it stands for a call only a moment after it was read. The
// window's page asks 0.5 to 5 s after the process starts (quiet to load 25).
inline constexpr std::chrono::seconds kOverviewAheadAge{10};

// Where the overview starts to be read ahead, in memories: between the two sizes measured.
inline constexpr int64_t kOverviewAheadFrom = 10000;

// The overview read ahead of the page's first call, while the window starts: the page's first
// frame waits for it, and WebKit's processes take most of a second to ask. On a reader connection,
// kept there (Readers::answer) and given once, to the next `overview` call that comes within
// kOverviewAheadAge of the read's start and finds the file unchanged; every other call reads as
// before. A call that comes while the read ahead is under way waits for it.
//
// Only a store of `from_memories` memories or more is read ahead. On 1,000 memories the cold read
// (18 to 35 ms) runs while the web process is still busy with its first style and layout, and
// answered at once the frame came 20 to 44 ms later (page committed -> the frame drawn, medians of
// three paired runs); on 50,000 (215 to 252 ms, the frame waiting for it) 113 to 171 ms sooner
// (bench/README.md, "The window's start: the screen mounted after the window's draw, the overview
// read ahead on a large store").
Status read_overview_ahead(AppState& state, int64_t from_memories = kOverviewAheadFrom);

void write_idea_themes(JsonWriter& w, const IdeaThemes& ideas);

void add_home_commands(CommandTable& table);

}  // namespace cairn::commands
