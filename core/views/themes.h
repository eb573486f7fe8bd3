// Idea themes: the grouping of the ideas page.
//
// One theme per topic name, two-word themes made of distinctive words that stand side by side, and
// one-word themes made of words the ideas capitalise in the middle of sentences; at most 40, the
// largest first. build_themes reads the project topics on the caller's connection (the caller holds
// it) and writes nothing; all working data belongs to one call. ThemesMemo keeps, between calls,
// each idea's share of the counting and the last themes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"
#include "core/util/stop_flag.h"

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

// build_themes for an idea list that changes a few ideas at a time. The work of one idea (its
// words, how they are written, which stand side by side) depends on that idea alone, and the
// tokenising of 5,000 long ideas is most of build_themes; the memo keeps each idea's part with a
// copy of the fields it was read from (name, description, body, topic, chat) and reads again only
// the ideas that are new or whose fields changed. The counting over the whole list runs on every
// call, from the kept parts, so the themes are exactly those of build_themes. When the ideas (ids
// in order, every field) and the project topics are those of the last call, its themes are given
// again. What it keeps: the texts and the parts of the last list's ideas (3.1 MiB of idea text for
// the 5,000 ideas of the large generated data), and a word list that starts afresh once it has
// grown past twice its size when it last started (plus 4,096 words). Thread-safe: calls run one at
// a time.
class ThemesMemo {
 public:
  ThemesMemo();
  ~ThemesMemo();
  ThemesMemo(const ThemesMemo&) = delete;
  ThemesMemo& operator=(const ThemesMemo&) = delete;

  // Once `stop` is set (the call was dropped) it ends with util::kCallDropped before the ideas'
  // scans and before the counting, whichever comes first; what it kept by then is whole (each
  // idea's part made from the fields kept with it), and the next call counts again.
  Result<std::vector<Theme>> build(store::DbConnection& conn,
                                   const std::vector<store::Memory>& ideas,
                                   const util::StopFlag* stop = nullptr);

  // Drops every kept part and the last call's themes, giving their memory back to the allocator;
  // the next call reads every idea again, as the first one did. For a window that has rested since
  // its last large screen: the large generated data's 5,000 ideas keep about 10 MB here.
  void forget();

  // Ideas read (scanned) by the calls so far, for tests: a call that finds every idea kept adds
  // none.
  size_t ideas_scanned() const;

  struct State;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace cairn::views
