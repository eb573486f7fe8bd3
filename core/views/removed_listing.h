// The trash: removed projects, removed chats and discarded ideas, as the page's removal screen
// lists them.
//
// Only reads, on the caller's connection and thread. Discarded ideas are capped at 200 (the most
// recently updated) and counted in full with one COUNT, so the listing stays small however much was
// discarded; removed projects and chats are listed without a cap. Each discarded idea's memory file
// is looked at once to tell whether it can be deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::views {

inline constexpr int64_t kTrashIdeasListed = 200;

// Field order is the JSON order.
struct RemovedProject {
  int64_t id = 0;
  std::string name;
  std::string root;
  std::string removed_at;
  int64_t chats = 0;  // its chats that are not removed themselves (they come back with it)
  int64_t ideas = 0;  // its set-aside ideas that come back with it (not from a removed chat)

  bool operator==(const RemovedProject&) const = default;
};

// Field order is the JSON order.
struct RemovedChat {
  std::string id;
  std::string title;  // chat_title: never empty
  std::optional<int64_t> project_id;
  std::optional<std::string> project_name;
  std::string removed_at;
  int64_t ideas = 0;  // its set-aside ideas

  bool operator==(const RemovedChat&) const = default;
};

// A discarded idea: the Memory, then whether delete_discarded_idea would accept it.
struct DiscardedIdea {
  store::Memory memory;
  bool deletable = true;

  bool operator==(const DiscardedIdea&) const = default;
};

struct RemovedListing {
  std::vector<RemovedProject> projects;  // most recently removed first
  std::vector<RemovedChat> chats;        // removed chats of visible projects (or of none)
  std::vector<DiscardedIdea> ideas;      // most recently updated first, at most 200
  int64_t ideas_total = 0;               // every discarded idea
};

Result<RemovedListing> list_removed(store::DbConnection& conn);

}  // namespace cairn::views
