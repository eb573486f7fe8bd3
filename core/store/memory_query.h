// The memory list query behind every list of memories the window shows, and the full-text search.
//
// query_memory_list builds one statement from a MemoryFilter: every value from the filter is bound
// as a parameter and the full-text expression is made only of quoted letter-and-digit words, so no
// outside text reaches the SQL or the FTS5 query syntax. Memories of a removed chat or project
// (hidden_status set) never appear. Runs on the caller's connection and thread; SQLite errors pass
// through unchanged. At most 5000 rows are read per call and at most 24 terms sent to the index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::store {

inline constexpr uint64_t kDefaultListLimit = 500;
inline constexpr uint64_t kMaxListLimit = 5000;
inline constexpr size_t kMaxQueryTerms = 24;

// Each field narrows the list when given; texts compare exactly (case-sensitive).
struct MemoryFilter {
  std::optional<int64_t> project_id;  // the project a memory came from
  std::optional<std::string> scope;
  // None or "active": every status but "archived"; "all": every status; else exactly this status.
  std::optional<std::string> status;
  std::optional<std::string> type;
  std::optional<std::string> query;  // free text for the full-text search
  std::optional<uint64_t> limit;     // none means 500; capped at 5000
};

// With query terms: the full-text matches, best first (a name hit weighs 6, description 3, body 1).
// Without: pinned memories first, then by updated_at, newest first.
Result<std::vector<Memory>> query_memory_list(DbConnection& conn, const MemoryFilter& filter);

// The first 24 words of two or more letters or digits, lower-cased, each written "\"word\"*" so it
// matches as a prefix. Duplicates stay; may be empty.
std::vector<std::string> fts_query_terms(std::string_view text);

// Stable sort by created_at, newest first, comparing the texts byte by byte.
void sort_newest_first(std::vector<Memory>& memories);

}  // namespace cairn::store
