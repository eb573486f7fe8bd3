// Idea themes: the grouping of the ideas page.
//
// One theme per topic name, two-word themes made of distinctive words that stand side by side, and
// one-word themes made of words the ideas capitalise in the middle of sentences; at most 40, the
// largest first. build_themes reads the project topics on the caller's connection (the caller holds
// it) and writes nothing; all working data belongs to one call. ThemesMemo keeps the last themes
// with everything they were built from.
#pragma once

#include <mutex>
#include <optional>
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

// build_themes, answered from the last call when the ideas (in order, every field the themes read)
// and the project topics are byte for byte those of that call. The ideas page asks again after
// every change marker, and most changes (a use, a chat imported, a proposal) touch no open idea's
// text; the word scan is most of the page's answer (62% of its instructions at 5,000 memories,
// bench/commands_bench). It holds a copy of those texts (3.1 MiB at 5,000 memories). Thread-safe.
class ThemesMemo {
 public:
  Result<std::vector<Theme>> build(store::DbConnection& conn,
                                   const std::vector<store::Memory>& ideas);

 private:
  std::mutex mutex_;
  std::string inputs_;  // what the kept themes were built from, each text after its length
  std::optional<std::vector<Theme>> themes_;
};

}  // namespace cairn::views
