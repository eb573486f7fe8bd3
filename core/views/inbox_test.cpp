/*
 * Checks that read_inbox, built from one scan of the memories table, gives the same inbox as three
 * separate queries, on fixtures whose ties, cuts, dismissals and span edges decide the order. The
 * inbox is compared on one connection, spread over several connections that share a snapshot,
 * across commits that land mid-read, and with a WordSetsMemo kept between writes. A last test
 * traces list_cut and proposal_order by hand on five rows. Each case gets its own TempDir
 * database, filled by a Fill callback before any read, and expect_same_inbox does every
 * comparison.
 */
#include "core/views/inbox.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/store/memory_query.h"
#include "tests/support/memory_rows.h"
#include "tests/support/spread_reads.h"
#include "tests/support/temp_dir.h"

namespace cairn::views {
namespace {

// The inbox as three separate reads give it: the proposals' list query sorted newest first, their
// chats, and the suggestions over the memory list's query. read_inbox must give the same.
Inbox inbox_by_separate_reads(store::DbConnection& conn) {
  // When a query fails, the helper records the failure and returns what it has so far, so the
  // comparison that follows fails instead of the helper crashing.
  Inbox out;
  store::MemoryFilter proposed;
  proposed.status = "new";
  proposed.limit = kInboxLimit;
  // The query gives the proposals cut at kInboxLimit before they are sorted by creation, the same
  // cut-then-sort order that proposal_order follows.
  auto proposals = store::query_memory_list(conn, proposed);
  EXPECT_TRUE(proposals.ok()) << proposals.error().text();
  if (!proposals.ok()) return out;
  out.proposals = std::move(*proposals);
  store::sort_newest_first(out.proposals);
  auto labels = origin_chat_labels(conn, out.proposals);
  EXPECT_TRUE(labels.ok()) << labels.error().text();
  if (labels.ok()) out.chat_titles = std::move(*labels);
  // The suggestions run over the list query's kMaxListLimit rows, the same cut that list_clusters
  // makes with list_cut.
  store::MemoryFilter all;
  all.limit = store::kMaxListLimit;
  auto list = store::query_memory_list(conn, all);
  auto dismissed = read_dismissed(conn);
  EXPECT_TRUE(list.ok() && dismissed.ok());
  if (list.ok() && dismissed.ok()) out.suggestions = suggestions_for(*list, *dismissed);
  return out;
}

using Fill = std::function<void(store::DbConnection&)>;

void expect_same_inbox(const Inbox& got, const Inbox& expected, const std::string& name) {
  // Ids are compared first so a mismatch prints readable id lists; the whole-value comparison
  // after it catches a difference in any other field.
  EXPECT_EQ(testing::memory_ids(got.proposals), testing::memory_ids(expected.proposals)) << name;
  EXPECT_TRUE(got.proposals == expected.proposals) << name;
  EXPECT_EQ(got.chat_titles, expected.chat_titles) << name;
  // ASSERT rather than EXPECT, so a count mismatch stops the helper before the loop indexes past
  // the shorter list.
  ASSERT_EQ(got.suggestions.size(), expected.suggestions.size()) << name;
  for (size_t i = 0; i < expected.suggestions.size(); ++i) {
    EXPECT_EQ(got.suggestions[i].key, expected.suggestions[i].key) << name << " #" << i;
    EXPECT_TRUE(got.suggestions[i] == expected.suggestions[i]) << name << " #" << i;
  }
}

// Fixtures whose ties (equal update and creation times) and cuts (more than 5,000 open memories)
// decide the order, read both ways.
TEST(ReadInbox, GivesWhatTheSeparateReadsGive) {
  struct Case {
    const char* name;
    Fill fill;
  };
  const Case cases[] = {
      {"empty", [](store::DbConnection&) {}},
      {"proposals tied on both times keep the row order",
       [](store::DbConnection& conn) {
         // The rows are inserted out of id order, so a tie broken by id instead of row number
         // would give a different order and fail.
         for (const char* id : {"b", "a", "d", "c"}) {
           testing::insert_memory(conn, {.id = id,
                                         .name = "Kayak paddle stroke technique",
                                         .status = "new",
                                         .origin_session = "chat1"});
         }
         // e is not a proposal but shares the name, so a suggestion can mix proposals with a row
         // from the memory list.
         testing::insert_memory(conn, {.id = "e", .name = "Kayak paddle stroke technique"});
       }},
      {"a suggestion's members among proposals, pinned and reviewed memories",
       [](store::DbConnection& conn) {
         testing::insert_project(conn, 1, "api");
         testing::insert_project(conn, 2, "web");
         // read_inbox's scan reads the body and the project name only for proposals. p1's project
         // name comes from that scan, while p2, if it joins a suggestion, is read whole by its row
         // number.
         testing::insert_memory(conn, {.id = "p1",
                                       .name = "Deploy staging docker compose",
                                       .scope = "project",
                                       .project_id = 1,
                                       .status = "new",
                                       .updated_at = "2026-01-03T00:00:00Z"});
         testing::insert_memory(conn, {.id = "p2",
                                       .name = "Deploy staging docker compose",
                                       .scope = "project",
                                       .project_id = 2,
                                       .status = "pinned"});
         // p3 is archived and p4 is hidden, so both fail the open-row condition and may appear
         // neither among the proposals nor among any suggestion's members.
         testing::insert_memory(
             conn, {.id = "p3", .name = "Deploy staging with docker", .status = "archived"});
         testing::insert_memory(
             conn,
             {.id = "p4", .name = "Deploy staging docker compose now", .hidden_status = "project"});
       }},
      {"5,200 memories, most updated at one time, so the cut falls among ties",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, false); }},
      {"5,200 memories of distinct times",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, true); }},
      {"some groups dismissed",
       [](store::DbConnection& conn) {
         testing::insert_many_memories(conn, 600, false);
         // Dismisses up to 40 groups. Each key is the comma-joined ids, in id order, of the open
         // memories sharing one name, and the WHERE repeats the open-row condition of the inbox's
         // scan.
         ASSERT_TRUE(conn.exec("INSERT INTO dismissed_suggestions (key, dismissed_at) SELECT "
                               "group_concat(id, ','), 'x' FROM (SELECT id, name FROM memories "
                               "WHERE status != 'archived' AND hidden_status IS NULL ORDER BY id) "
                               "GROUP BY name LIMIT 40")
                         .ok());
       }},
  };
  for (const Case& c : cases) {
    // A fresh database for each case keeps one fixture's rows out of the next.
    testing::TempDir tmp;
    auto opened = store::open_database(tmp / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store::DbConnection conn = std::move(opened).value();
    c.fill(conn);
    // The expected inbox is read first; both reads see the same unchanged data.
    const Inbox expected = inbox_by_separate_reads(conn);
    auto inbox = read_inbox(conn);
    ASSERT_TRUE(inbox.ok()) << c.name << ": " << inbox.error().text();
    expect_same_inbox(*inbox, expected, c.name);
    // The one-connection read_inbox wraps itself in sql::in_one_read; this checks that no
    // transaction is left open afterwards.
    EXPECT_FALSE(conn.in_transaction()) << c.name;
  }
}

// The scan cut into spans read on several connections must give the inbox one connection reads,
// wherever the spans' edges fall: on proposals, pinned, archived and hidden rows, among rows tied
// on both times, around a span with no open row, and with more parts than rows.
TEST(ReadInbox, SpreadOverConnectionsGivesTheInboxOfOne) {
  struct Case {
    const char* name;
    Fill fill;
  };
  const Case cases[] = {
      {"empty", [](store::DbConnection&) {}},
      {"rows at the spans' edges", testing::insert_span_edge_memories},
      {"5,200 memories, most updated at one time, so ties cross the spans",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, false); }},
      {"5,200 memories of distinct times",
       [](store::DbConnection& conn) { testing::insert_many_memories(conn, 5200, true); }},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    auto opened = store::open_database(tmp / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store::DbConnection conn = std::move(opened).value();
    c.fill(conn);
    auto one = read_inbox(conn);
    ASSERT_TRUE(one.ok()) << c.name << ": " << one.error().text();
    // Each part count gets a new SpreadConnections and an empty WordSetsMemo. The reference read
    // used no memo, so each comparison also checks that the memo leaves the inbox unchanged.
    for (size_t parts : {2, 3, 4, 5, 16}) {
      const std::string name = fmt::format("{}, {} parts", c.name, parts);
      testing::SpreadConnections spread(tmp / "data", parts);
      WordSetsMemo memo;
      auto spread_inbox = spread.read(
          [&](std::span<store::DbConnection* const> conns) { return read_inbox(conns, &memo); });
      ASSERT_TRUE(spread_inbox.ok()) << name << ": " << spread_inbox.error().text();
      expect_same_inbox(*spread_inbox, *one, name);
    }
  }
}

// Commits that land while a spread read is under way (approvals, an archive, a hidden row and new
// proposals at the spans' edges, a chat retitled) must not reach any of its spans or labels: the read gives the inbox of the
// moment it began, and the next read the inbox after them.
TEST(ReadInbox, SpreadReadsKeepTheSnapshotOfTheirStart) {
  testing::TempDir tmp;
  auto opened = store::open_database(tmp / "data");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  store::DbConnection conn = std::move(opened).value();
  testing::insert_span_edge_memories(conn);
  // Two chats share one title; retitling chat1 later must change the labels seen by reads that
  // begin after the commit.
  ASSERT_TRUE(conn.exec("INSERT INTO sessions (id, started_at, title) VALUES "
                        "('chat1', '2026-01-01T00:00:00Z', 'Paddles'), "
                        "('chat2', '2026-01-02T00:00:00Z', 'Paddles')")
                  .ok());
  auto before = read_inbox(conn);
  ASSERT_TRUE(before.ok()) << before.error().text();
  testing::SpreadConnections spread(tmp / "data", 3);
  // conn is not one of spread's connections, so its writes commit while the spread read
  // transactions are already open.
  auto during = spread.read([&](std::span<store::DbConnection* const> conns) {
    // The transactions have begun; the spans are scanned after the commits.
    for (const char* sql :
         {"UPDATE memories SET status = 'reviewed', updated_at = '2026-09-01T00:00:00Z' "
          "WHERE seq IN (4, 12)",
          "UPDATE memories SET status = 'archived' WHERE seq = 9",
          "UPDATE memories SET hidden_status = 'chat' WHERE seq = 1",
          "INSERT INTO memories (id, name, description, type, scope, status, author, created_at, "
          "updated_at) VALUES ('late', 'Kayak paddle stroke technique', '', 'project', 'global', "
          "'new', 'claude', '2026-09-02T00:00:00Z', '2026-09-02T00:00:00Z')",
          "UPDATE sessions SET title = 'Kayaks' WHERE id = 'chat1'"}) {
      // Each write must commit, or `during` would equal `before` for the wrong reason.
      EXPECT_TRUE(conn.exec(sql).ok()) << sql;
    }
    return read_inbox(conns, nullptr);
  });
  ASSERT_TRUE(during.ok()) << during.error().text();
  expect_same_inbox(*during, *before, "read while the commits landed");
  auto after = read_inbox(conn);
  ASSERT_TRUE(after.ok()) << after.error().text();
  // These inequalities show that the writes did change the inbox, so the equality of `during` and
  // `before` means the snapshot held.
  EXPECT_NE(testing::memory_ids(after->proposals), testing::memory_ids(before->proposals))
      << "the commits changed nothing";
  EXPECT_NE(after->chat_titles, before->chat_titles) << "the retitled chat kept its label";
  auto spread_after = spread.read(
      [&](std::span<store::DbConnection* const> conns) { return read_inbox(conns, nullptr); });
  ASSERT_TRUE(spread_after.ok()) << spread_after.error().text();
  // Reusing `spread` shows that its next read takes a new snapshot that sees the commits.
  expect_same_inbox(*spread_after, *after, "read after the commits");
}

// The inbox read with kept word sets must be the inbox read afresh after every kind of write the
// page and the hooks make between two visits.
TEST(ReadInbox, KeptWordSetsGiveTheFreshInboxAfterChanges) {
  testing::TempDir tmp;
  auto opened = store::open_database(tmp / "data");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  store::DbConnection conn = std::move(opened).value();
  // 5,200 rows make the kInboxLimit cut apply and form many suggestion groups for the memo to
  // keep.
  testing::insert_many_memories(conn, 5200, false);
  const char* steps[][2] = {
      {"first read", ""},
      {"nothing changed", ""},
      {"a project renamed: the kept groups serve", "UPDATE projects SET name = 'renamed' WHERE id = 2"},
      {"an approval moves a proposal to the list's top",
       "UPDATE memories SET status = 'reviewed', updated_at = '2026-04-01T00:00:00Z' WHERE seq = "
       "(SELECT min(seq) FROM memories WHERE status = 'new' AND hidden_status IS NULL)"},
      {"a rename joins another group",
       "UPDATE memories SET name = 'Group3 alpha3 beta3', updated_at = '2026-04-02T00:00:00Z' "
       "WHERE id = 'm00010'"},
      {"an idea archived", "UPDATE memories SET status = 'archived' WHERE id = 'm00040'"},
      {"an idea removed", "DELETE FROM memories WHERE id = 'm00041'"},
      {"a group dismissed",
       "INSERT INTO dismissed_suggestions (key, dismissed_at) SELECT group_concat(id, ','), 'x' "
       "FROM (SELECT id FROM memories WHERE name = 'Group5 alpha5 beta5' AND status != 'archived' "
       "AND hidden_status IS NULL ORDER BY id)"},
      {"a new proposal",
       "INSERT INTO memories (id, name, description, type, scope, status, author, created_at, "
       "updated_at) VALUES ('z1', 'Group7 alpha7 beta7', '', 'project', 'global', 'new', "
       "'claude', '2026-05-01T00:00:00Z', '2026-05-01T00:00:00Z')"},
  };
  WordSetsMemo memo;
  for (const auto& [name, sql] : steps) {
    // An empty statement means the step reads without writing; `*sql` tests its first character.
    if (*sql) {
      ASSERT_TRUE(conn.exec(sql).ok()) << name;
    }
    // The memo carries over from step to step, while `fresh` is read without one every time.
    auto kept = read_inbox(conn, &memo);
    auto fresh = read_inbox(conn);
    ASSERT_TRUE(kept.ok() && fresh.ok()) << name;
    EXPECT_EQ(testing::memory_ids(kept->proposals), testing::memory_ids(fresh->proposals)) << name;
    EXPECT_TRUE(kept->proposals == fresh->proposals) << name;
    ASSERT_EQ(kept->suggestions.size(), fresh->suggestions.size()) << name;
    // Requiring more than 100 suggestions shows that the fixture still forms groups; otherwise two
    // empty lists would compare equal.
    EXPECT_GT(fresh->suggestions.size(), 100u) << name;
    for (size_t i = 0; i < fresh->suggestions.size(); ++i) {
      EXPECT_TRUE(kept->suggestions[i] == fresh->suggestions[i]) << name << " #" << i;
    }
  }
}

TEST(ReadInbox, CutsKeepTheListOrderAndItsTies) {
  // The orders below return indices into `rows`, 0 to 4, not seq values.
  const std::vector<ListKeys> rows = {
      {.seq = 1, .proposed = true, .updated_at = "2026-01-02", .created_at = "2026-01-01"},
      {.seq = 2, .pinned = true, .updated_at = "2026-01-01", .created_at = "2026-01-01"},
      {.seq = 3, .proposed = true, .updated_at = "2026-01-02", .created_at = "2026-01-05"},
      {.seq = 4, .proposed = true, .updated_at = "2026-01-03", .created_at = "2026-01-01"},
      {.seq = 5, .updated_at = "2026-01-02", .created_at = "2026-01-09"},
  };
  struct Case {
    const char* name;
    std::function<std::vector<uint32_t>()> order;
    std::vector<uint32_t> expected;
  };
  // List order: row 1 is pinned, so it comes first; row 3 has the latest update (01-03); rows 0, 2
  // and 4 tie on 01-02 and follow seq, giving {1,3,0,2,4}. Cutting at 3 keeps row 0 of that tie.
  // The proposals are rows 0, 2 and 3, in list order 3, 0, 2; the stable creation sort puts row 2
  // (01-05) first, and rows 3 and 0 tie on 01-01 and keep list order. With a limit of 2 the cut
  // leaves rows 3 and 0, dropping row 2 although it was created last.
  const Case cases[] = {
      {"list: pinned, then latest update, ties in row order",
       [&] { return list_cut(rows, 9); },
       {1, 3, 0, 2, 4}},
      {"list cut at 3 keeps the earlier rows of a tie",
       [&] { return list_cut(rows, 3); },
       {1, 3, 0}},
      {"proposals newest created first, ties in list order",
       [&] { return proposal_order(rows, 9); },
       {2, 3, 0}},
      {"proposals cut by the list order before the creation order",
       [&] { return proposal_order(rows, 2); },
       {3, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.order(), c.expected) << c.name;
}

}  // namespace
}  // namespace cairn::views
