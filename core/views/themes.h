// Idea themes: the grouping of the ideas page.
//
// One theme per topic name, two-word themes made of distinctive words that stand side by side, and
// one-word themes made of words the ideas capitalise in the middle of sentences; at most 40, the
// largest first. build_themes reads the project topics on the caller's connection (the caller holds
// it) and writes nothing; all working data belongs to one call.
#pragma once

#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::views {

struct Theme {
  std::string name;
  bool topic = false;            // made from a topic name
  std::vector<std::string> ids;  // member ideas in the order of the given list; never empty

  bool operator==(const Theme&) const = default;
};

inline constexpr size_t kMaxThemes = 40;

// The themes of these ideas (the caller's order). An empty list gives none without reading.
Result<std::vector<Theme>> build_themes(store::DbConnection& conn,
                                        const std::vector<store::Memory>& ideas);

}  // namespace cairn::views
