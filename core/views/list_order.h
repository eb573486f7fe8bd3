// The memory list's order made in memory, for the long lists that need its first 5,000 memories.
//
// query_memory_list without a filter orders the memories that are neither archived nor hidden
// pinned first, then by the latest update, and cuts at its limit; SQLite sorts the ~45,000 rows of
// a large store in a temporary b-tree for that (there is no index on the update time in the table
// the sibling shares). Here one scan reads each open memory's sort keys in the table's row order,
// the cut is made in memory in exactly SQLite's order (ties keep the scan's order), and only the
// memories kept are read whole: those that follow each other in the scan by one statement a span,
// the others by row number. Reads only, on the caller's connection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"

namespace cairn::views {

// An open memory (not archived, not hidden) as the list orders it.
struct ListKeys {
  int64_t seq = 0;
  bool pinned = false;
  bool proposed = false;  // status "new"
  std::string_view updated_at;
  std::string_view created_at;
};

// The memory list's order (pinned first, then the latest update first, then the table's row order:
// the order SQLite's ORDER BY ... LIMIT gives a plain scan, whose ties keep the scan's order) cut
// at `limit`, as indexes into `rows`.
std::vector<uint32_t> list_cut(const std::vector<ListKeys>& rows, size_t limit);

// The rows `chosen` (indexes into `rows`) in the list's order cut at `limit`, then newest created
// first (a stable sort, so equal creation times keep the list's order): what sort_newest_first
// makes of a list query's answer.
std::vector<uint32_t> newest_created_first(const std::vector<ListKeys>& rows,
                                           std::vector<uint32_t> chosen, size_t limit);

// The texts of many rows in one buffer, a fixed number a row: one allocation for all of them
// instead of one a text. Views into it are taken once every row is added.
class RowTexts {
 public:
  explicit RowTexts(size_t per_row) : per_row_(per_row) {}
  void add(std::string_view text) {
    buffer_.append(text);
    ends_.push_back(buffer_.size());
  }
  std::string_view at(size_t row, size_t k) const {
    const size_t i = row * per_row_ + k;
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(buffer_).substr(start, ends_[i] - start);
  }

 private:
  size_t per_row_;
  std::string buffer_;
  std::vector<size_t> ends_;
};

// What query_memory_list without a filter (at most `limit`) and then sort_newest_first give, byte
// for byte: the first `limit` open memories in the list's order, read whole, newest created first.
// In one read transaction (or the caller's).
Result<std::vector<store::Memory>> read_list_newest_first(store::DbConnection& conn, size_t limit);

// The same list with the keys' scan cut into spans of row numbers (row_spans.h) and the kept rows
// into shares, one of each a connection, read side by side. Requires: every connection is inside a
// read transaction and all see the same snapshot (store::ReadsTogether).
Result<std::vector<store::Memory>> read_list_newest_first(
    std::span<store::DbConnection* const> conns, size_t limit);

}  // namespace cairn::views
