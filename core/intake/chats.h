// Chat titles and the chats a new Claude Code session could distil ideas from.
//
// first_line_clipped and chat_title turn free text into one display line; every view that shows a
// chat titles it with chat_title. catch_up_candidates lists the chats with no kept idea yet
// (pending, recent or asked for), folding repeated titled chats of one project into one entry;
// transcripts that can no longer be examined are left out. public_projects_with_links follows
// project links through public projects only. All of it reads and never writes; functions that take
// a connection run on the caller's thread and pass SQLite errors through unchanged.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

// The first line of `text` that is not blank, trimmed of Unicode white space; when it has more
// than `max` characters, its first max - 1 characters followed by "…". Blank text gives "".
std::string first_line_clipped(std::string_view text, size_t max);

// The stored title when present (even blank), else the first prompt, clipped to 80 characters;
// when that is empty, "Chat " and the first 8 bytes of the id (cut back to a character boundary).
std::string chat_title(const std::optional<std::string>& title,
                       const std::optional<std::string>& first_prompt, std::string_view id);

// One candidate chat. Field order is the JSON order ("private" is written for is_private).
struct RecentChat {
  std::string id;
  std::string title;    // chat_title, never empty
  std::string project;  // the project's name
  bool is_private = false;
  std::string last_active_at;  // last activity, else the start
  uint64_t repeats = 0;        // older chats of the same project and title folded into this one
  uint64_t size_kb = 0;        // transcript bytes / 1024, rounded down
  bool asked = false;          // the user asked for this chat's ideas

  bool operator==(const RecentChat&) const = default;
};

struct CatchUpCandidates {
  std::vector<RecentChat> chats;  // newest activity first, at most `limit`
  uint64_t total = 0;             // entries before the cut to `limit`

  bool operator==(const CatchUpCandidates&) const = default;
};

enum class CatchUpMode : uint8_t {
  kPending = 0,  // fewer than 2 tries, started at or after the setting ideas_since when set
  kRecent = 1,   // any number of tries
  kAsked = 2,    // fewer than 2 tries, asked for only
};

inline constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The chats with a transcript, neither they nor their project removed, and no memory from them
// other than archived ones; of the named project when given (ASCII case ignored).
Result<CatchUpCandidates> catch_up_candidates(store::DbConnection& conn,
                                              const std::optional<std::string>& project_name,
                                              uint64_t limit, CatchUpMode mode);

// The totals of catch_up_candidates(kPending) and of catch_up_candidates(kAsked), over every
// project, from one read of the candidates.
struct CatchUpCounts {
  uint64_t pending = 0;
  uint64_t asked = 0;

  bool operator==(const CatchUpCounts&) const = default;
};
Result<CatchUpCounts> catch_up_counts(store::DbConnection& conn);

struct ConnectedProject {
  int64_t id = 0;
  std::string name;

  bool operator==(const ConnectedProject&) const = default;
};

// The public projects joined to a public project, directly or through other public projects,
// sorted by lower-cased name (bytes), then id. Empty for a private, removed or missing project.
Result<std::vector<ConnectedProject>> public_projects_with_links(store::DbConnection& conn,
                                                                 int64_t project_id);

}  // namespace cairn::intake
