#include "core/views/row_spans.h"

#include <algorithm>
#include <optional>

namespace cairn::views {
namespace {

// Two lookups at the ends of the row-number tree; min() and max() in one SELECT would scan it.
constexpr const char* kEnds =
    "SELECT (SELECT min(seq) FROM memories), (SELECT max(seq) FROM memories)";

}  // namespace

std::vector<SeqSpan> split_seq_span(int64_t lowest, int64_t highest, size_t parts) {
  std::vector<SeqSpan> spans;
  if (highest < lowest || parts == 0) return spans;
  // Counted in 128 bits: the numbers from the least to the greatest 64-bit value are 2^64.
  using Wide = unsigned __int128;
  const Wide numbers = Wide(static_cast<uint64_t>(highest) - static_cast<uint64_t>(lowest)) + 1;
  const Wide count = std::min<Wide>(parts, numbers);
  const Wide width = numbers / count;
  const Wide wider = numbers % count;  // the first `wider` spans hold one number more
  int64_t first = lowest;
  for (Wide i = 0; i < count; ++i) {
    const Wide size = width + (i < wider ? 1 : 0);
    const auto last = static_cast<int64_t>(static_cast<uint64_t>(first) + uint64_t(size - 1));
    spans.push_back({first, last});
    if (i + 1 < count) first = static_cast<int64_t>(static_cast<uint64_t>(last) + 1);
  }
  return spans;
}

Result<std::vector<SeqSpan>> memory_spans(store::DbConnection& conn, size_t parts) {
  using Ends = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
  CAIRN_TRY(Ends ends, conn.query_row(kEnds, [](const sql::Row& row) -> Result<Ends> {
    CAIRN_TRY(std::optional<int64_t> lowest, row.get_opt_int(0));
    CAIRN_TRY(std::optional<int64_t> highest, row.get_opt_int(1));
    return Ends{lowest, highest};
  }));
  if (!ends.first || !ends.second) return std::vector<SeqSpan>{};
  return split_seq_span(*ends.first, *ends.second, parts);
}

}  // namespace cairn::views
