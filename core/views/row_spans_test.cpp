/*
 * Tests split_seq_span over a table of cases that reaches both ends of int64_t, memory_spans on a
 * fresh database with gaps in its row numbers, and side_by_side's choice of the failure to return
 * and how often it runs each index.
 */
#include "core/views/row_spans.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "tests/support/memory_rows.h"
#include "tests/support/temp_dir.h"

namespace cairn::views {
namespace {

// Writes each span as "first..last " with a trailing space, so no spans give "".
std::string text(const std::vector<SeqSpan>& spans) {
  std::string out;
  for (const SeqSpan& s : spans)
    out += std::to_string(s.first) + ".." + std::to_string(s.last) + " ";
  return out;
}

TEST(SplitSeqSpan, CoversEveryNumberOnceInSpansOfEqualWidth) {
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t lowest, highest;
    size_t parts;
    std::string expected;
  };
  // Worked case: 1..11 in 3 parts is 11 numbers, width 3, remainder 2, so sizes 4, 4 and 3. The
  // full 64-bit range is 2^64 numbers, halved at zero. Three numbers in two parts give sizes 2 and
  // 1, ending exactly at the greatest value.
  const Case cases[] = {
      {"none asked", 1, 10, 0, ""},
      {"no numbers", 5, 4, 3, ""},
      {"one number", 7, 7, 3, "7..7 "},
      {"one part", 1, 50000, 1, "1..50000 "},
      {"even", 1, 12, 3, "1..4 5..8 9..12 "},
      {"the first spans one wider", 1, 11, 3, "1..4 5..8 9..11 "},
      {"fewer numbers than parts", 3, 4, 8, "3..3 4..4 "},
      {"negative numbers", -5, 4, 2, "-5..-1 0..4 "},
      {"every 64-bit number", kLeast, kMost, 2,
       std::to_string(kLeast) + "..-1 0.." + std::to_string(kMost) + " "},
      {"the greatest number at the end", kMost - 2, kMost, 2,
       std::to_string(kMost - 2) + ".." + std::to_string(kMost - 1) + " " + std::to_string(kMost) +
           ".." + std::to_string(kMost) + " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(split_seq_span(c.lowest, c.highest, c.parts)), c.expected) << c.name;
  }
}

TEST(MemorySpans, SpanTheTablesRowNumbersWithGaps) {
  testing::TempDir tmp;
  auto opened = store::open_database(tmp / "data");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  store::DbConnection conn = std::move(opened).value();
  auto empty = memory_spans(conn, 3);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(text(*empty), "") << "an empty table has no spans";
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g"})
    testing::insert_memory(conn, {.id = id});
  // This leaves row numbers 2, 3, 5 and 6, so 2 to 6 is five numbers in spans of 3 and 2. The
  // spans cover numbers, not rows: 2..4 holds two rows.
  ASSERT_TRUE(conn.exec("DELETE FROM memories WHERE seq IN (1, 4, 7)").ok());
  auto spans = memory_spans(conn, 2);
  ASSERT_TRUE(spans.ok()) << spans.error().text();
  EXPECT_EQ(text(*spans), "2..4 5..6 ");
}

TEST(SideBySide, RunsEveryIndexAndAnswersTheFirstFailureByIndex) {
  struct Case {
    const char* name;
    size_t n;
    std::vector<size_t> failing;
    std::string expected_error;
  };
  const Case cases[] = {
      {"nothing to run", 0, {}, ""},
      {"all succeed", 5, {}, ""},
      {"one fails on a helper", 4, {2}, "part 2"},
      {"the first failure by index, not by time", 4, {3, 1}, "part 1"},
      {"the caller's own part fails", 3, {0, 2}, "part 0"},
  };
  for (const Case& c : cases) {
    // Atomic, since helper threads raise these counters; every index must have run exactly once.
    std::vector<std::atomic<int>> runs(c.n);
    Status got = side_by_side(c.n, [&](size_t i) -> Status {
      ++runs[i];
      for (size_t f : c.failing) {
        if (f == i) return CoreError("part " + std::to_string(i));
      }
      return {};
    });
    EXPECT_EQ(got.ok() ? "" : got.error().text(), c.expected_error) << c.name;
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i], 1) << c.name << " #" << i;
  }
}

}  // namespace
}  // namespace cairn::views
