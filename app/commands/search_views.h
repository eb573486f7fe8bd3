// Finding ideas by their words: search_ideas (full-text matches plus ideas related to them by
// relevance feedback) and related_ideas (the ideas nearest to one idea).
//
// Both only read, on the caller's connection; the commands hold Cairn for the reads and the scoring
// and write the JSON after releasing it.
#pragma once

#include <string_view>
#include <vector>

#include "app/commands/command_table.h"
#include "core/store/memory.h"
#include "core/views/words.h"

namespace cairn::commands {

inline constexpr size_t kSearchMatches = 40;
inline constexpr size_t kSearchRelated = 8;
inline constexpr size_t kQueryVectorMatches = 8;
inline constexpr size_t kRelatedIdeas = 6;
inline constexpr uint64_t kCandidateLimit = 5000;

struct SearchResult {
  std::vector<store::Memory> matches;
  std::vector<views::ScoredIdea> related;
};

Result<SearchResult> search_ideas(store::DbConnection& conn, std::string_view query);
// The ideas most like the one with this id, best first; none when it is not among the listed ideas.
Result<std::vector<views::ScoredIdea>> related_ideas(store::DbConnection& conn,
                                                     std::string_view id);

void serialize_scored_ideas(JsonWriter& w, const std::vector<views::ScoredIdea>& ideas);

void add_search_commands(CommandTable& table);

}  // namespace cairn::commands
