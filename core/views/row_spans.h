// A scan of the memories table cut into spans of row numbers, read side by side on several
// connections that see one snapshot (store::ReadsTogether): each span is read by the statement the
// whole scan would run, bounded to the span, and the spans' rows put one after the other are the
// whole scan's rows in its order (row order). At 50,000 memories the scan is most of the inbox's
// and the table's reads (bench/README.md, "The inbox's and the table's scans on several
// connections").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/store/db.h"

namespace cairn::views {

// The row numbers from `first` to `last`, both included.
struct SeqSpan {
  int64_t first = 0;
  int64_t last = 0;
};

// From `lowest` to `highest` in at most `parts` spans of equal width (fewer when there are fewer
// numbers), in order, together covering every number once.
std::vector<SeqSpan> split_seq_span(int64_t lowest, int64_t highest, size_t parts);

// The memories table's row numbers in at most `parts` spans; none when the table is empty.
Result<std::vector<SeqSpan>> memory_spans(store::DbConnection& conn, size_t parts);

// Runs work(i) -> Status for every i below n at once, i = 0 on the calling thread (and any whose
// thread could not be started), and answers the first failure by i once all are done.
template <class Work>
Status side_by_side(size_t n, Work&& work) {
  std::vector<Status> done(n);
  {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < n; ++i) {
      try {
        helpers.emplace_back([&done, &work, i] { done[i] = work(i); });
      } catch (const std::system_error&) {
        done[i] = work(i);
      }
    }
    if (n > 0) done[0] = work(0);
  }
  for (Status& status : done) {
    if (!status.ok()) return status;
  }
  return {};
}

}  // namespace cairn::views
