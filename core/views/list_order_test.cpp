/*
 * Checks the in-memory list against the SQL path it must match, and against itself. Each case
 * fills a fresh store in a temporary directory. read_list_newest_first must equal
 * query_memory_list, with only the limit set, followed by sort_newest_first, compared by ids first
 * and then field by field. The spread read must equal the single-connection read for several
 * connection counts. A non-text update time must fail and leave no transaction open, and
 * newest_created_first is traced on hand-made keys.
 */
#include "core/views/list_order.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/store/memory_query.h"
#include "tests/support/memory_rows.h"
#include "tests/support/spread_reads.h"
#include "tests/support/temp_dir.h"

namespace cairn::views {
namespace {

// Rows whose order only the ties decide: equal update and creation times, inserted out of id
// order, with a pinned one among them and rows the list leaves out.
void tied_rows(store::DbConnection& conn) {
  // The five project memories below point at project 1, so its row goes in first.
  testing::insert_project(conn, 1, "api");
  // Inserted out of id order with equal times, so only the table's row order can break the ties; a
  // read that broke them by id would give another list.
  for (const char* id : {"d", "b", "e", "a", "c"}) {
    testing::insert_memory(conn, {.id = id, .scope = "project", .project_id = 1});
  }
  // The pinned row leads the list whatever its update time; the "new" row stays in it as a
  // proposal.
  testing::insert_memory(conn, {.id = "pin", .status = "pinned"});
  testing::insert_memory(conn, {.id = "new", .status = "new"});
  // Archived and both hidden rows must be left out by both reads.
  testing::insert_memory(conn, {.id = "gone", .status = "archived"});
  testing::insert_memory(conn, {.id = "hid", .hidden_status = "chat"});
  testing::insert_memory(conn, {.id = "hidp", .hidden_status = "project"});
  testing::insert_memory(conn, {.id = "late",
                                .created_at = "2025-12-01T00:00:00Z",
                                .updated_at = "2026-01-02T00:00:00Z"});
}

// The list read in memory must be what the list's query, then the newest-first sort, gives: the
// same memories, every field, in the same order, whatever the ties and wherever the cut falls.
TEST(ReadListNewestFirst, GivesWhatTheListQuerySortedGives) {
  struct Case {
    const char* name;
    std::function<void(store::DbConnection&)> fill;
    size_t limit;
  };
  // A limit of 3 or 1 puts the cut among the tied rows, where only the scan's order decides which
  // rows are kept.
  const Case cases[] = {
      {"empty", [](store::DbConnection&) {}, 5000},
      {"ties in both times, pinned, archived and hidden rows", tied_rows, 5000},
      {"a cut of 3 among tied rows", tied_rows, 3},
      {"a cut of 1 keeps the pinned row", tied_rows, 1},
      {"fewer than 5,000 open memories",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 600, false); }, 5000},
      {"5,200 memories, most updated at one time, so the cut falls among ties",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, false); }, 5000},
      {"5,200 memories of distinct times",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, true); }, 5000},
      // Kept rows alone between rows left out, and in spans with archived and hidden rows inside.
      {"every seventh of 600 changed last, the cut among them and a span at the end",
       [](store::DbConnection& conn) {
         testing::insert_many_memories(conn, 600, true);
         // If seq runs 1 to 600, this gives the latest update to 80 multiples of 7 up to 560 plus
         // the 40 rows above 560, 120 rows tied at the top; the 110 kept are chosen by row order
         // alone.
         ASSERT_TRUE(conn.exec("UPDATE memories SET updated_at = '2026-06-01T00:00:00Z' "
                               "WHERE seq % 7 = 0 OR seq > 560")
                         .ok());
         // Hiding two rows inside the last run leaves 118 tied rows and splits the run of kept
         // rows into more than one span.
         ASSERT_TRUE(
             conn.exec("UPDATE memories SET hidden_status = 'chat' WHERE seq IN (570, 580)").ok());
       },
       110},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so no case sees another's rows.
    testing::TempDir tmp;
    auto opened = store::open_database(tmp / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store::DbConnection conn = std::move(opened).value();
    c.fill(conn);
    // A filter with only the limit set is the list without a filter.
    store::MemoryFilter all;
    all.limit = c.limit;
    auto expected = store::query_memory_list(conn, all);
    ASSERT_TRUE(expected.ok()) << c.name << ": " << expected.error().text();
    store::sort_newest_first(*expected);
    auto listed = read_list_newest_first(conn, c.limit);
    ASSERT_TRUE(listed.ok()) << c.name << ": " << listed.error().text();
    // Ids first, so a wrong order shows which rows moved; the full comparison then covers every
    // field.
    EXPECT_EQ(testing::memory_ids(*listed), testing::memory_ids(*expected)) << c.name;
    EXPECT_TRUE(*listed == *expected) << c.name;
    // With no transaction of the caller's, the read must leave the connection outside any
    // transaction.
    EXPECT_FALSE(conn.in_transaction()) << c.name;
  }
}

// The keys' scan cut into spans and the kept rows into shares, read on several connections, must
// give the list one connection reads, wherever the edges fall and whatever the cut.
TEST(ReadListNewestFirst, SpreadOverConnectionsGivesTheListOfOne) {
  struct Case {
    const char* name;
    std::function<void(store::DbConnection&)> fill;
    size_t limit;
  };
  const Case cases[] = {
      {"empty", [](store::DbConnection&) {}, 5000},
      {"rows at the spans' edges", testing::insert_span_edge_memories, 5000},
      {"a cut of 4 among the edges' tied rows", testing::insert_span_edge_memories, 4},
      {"ties in both times, pinned, archived and hidden rows", tied_rows, 5000},
      {"5,200 memories, most updated at one time, so ties cross the spans",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, false); }, 5000},
      {"5,200 memories of distinct times",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, true); }, 5000},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    auto opened = store::open_database(tmp / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store::DbConnection conn = std::move(opened).value();
    c.fill(conn);
    // The single-connection answer is the reference here; the first test ties it to the SQL path.
    auto one = read_list_newest_first(conn, c.limit);
    ASSERT_TRUE(one.ok()) << c.name << ": " << one.error().text();
    // For the empty and tied stores, sixteen parts outnumber the kept rows, so some shares hold
    // none.
    for (size_t parts : {2, 3, 4, 5, 16}) {
      // Each parts count gets its own connections on the same data; the overload requires them all
      // in read transactions on one snapshot.
      testing::SpreadConnections spread(tmp / "data", parts);
      auto listed = spread.read([&](std::span<store::DbConnection* const> conns) {
        return read_list_newest_first(conns, c.limit);
      });
      ASSERT_TRUE(listed.ok()) << c.name << ", " << parts << " parts: " << listed.error().text();
      EXPECT_EQ(testing::memory_ids(*listed), testing::memory_ids(*one))
          << c.name << ", " << parts << " parts";
      EXPECT_TRUE(*listed == *one) << c.name << ", " << parts << " parts";
    }
  }
}

// A one-byte blob in updated_at must fail with the row layer's type error naming the column, and
// leave no transaction open.
TEST(ReadListNewestFirst, AnUpdateTimeThatIsNotTextIsRefused) {
  testing::TempDir tmp;
  auto opened = store::open_database(tmp / "data");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  store::DbConnection conn = std::move(opened).value();
  testing::insert_memory(conn, {.id = "a"});
  ASSERT_TRUE(conn.exec("UPDATE memories SET updated_at = x'00' WHERE id = 'a'").ok());
  auto listed = read_list_newest_first(conn, 5000);
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().text().find("name: updated_at (expected Text)"), std::string::npos)
      << listed.error().text();
  EXPECT_FALSE(conn.in_transaction());
}

// List order is index 1 (pinned), 3 (latest update), then 0 and 2, tied on update, in scan order.
// Newest created first moves 2 to the front and keeps 1, 3, 0; a cut at 2 keeps 1 and 3 before the
// creation sort; chosen 0 and 2 give 2 then 0.
TEST(ListOrder, NewestCreatedFirstCutsInTheListOrderFirst) {
  const std::vector<ListKeys> rows = {
      {.seq = 1, .updated_at = "2026-01-02", .created_at = "2026-01-01"},
      {.seq = 2, .pinned = true, .updated_at = "2026-01-01", .created_at = "2026-01-01"},
      {.seq = 3, .updated_at = "2026-01-02", .created_at = "2026-01-05"},
      {.seq = 4, .updated_at = "2026-01-03", .created_at = "2026-01-01"},
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> chosen;
    size_t limit;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"all: newest created first, equal creation times in the list's order",
       {0, 1, 2, 3},
       9,
       {2, 1, 3, 0}},
      {"cut at 2 by the list's order (pinned, latest update) before the creation order",
       {0, 1, 2, 3},
       2,
       {1, 3}},
      {"only the chosen rows", {0, 2}, 9, {2, 0}},
      {"none chosen", {}, 9, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(newest_created_first(rows, c.chosen, c.limit), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace cairn::views
