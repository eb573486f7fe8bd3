/*
 * Tests sharing memories and linking projects against small fixtures: each refusal, its order, and
 * that it writes nothing; which pairs a share adds and their events; the filtering and order of
 * the shared and chat lists; and link storage, events and refusals. Events are compared as
 * bar-separated strings from the test store, with '-' where a field is unset and a link's pair as
 * the last field.
 */
#include "core/store/sharing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::TestStore;

// Projects 1 (the ideas' home), 2 and 4 (shared), 3 (private); ideas in every state that matters.
class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int64_t id : {1, 2, 4}) db_.add_project({.id = id});
    db_.add_project({.id = 3, .is_private = true});
    // Each idea either passes or trips the refusal it is named for. accepted and pinned pass, and
    // each *-secret idea pairs a private project with an earlier refusal so the order is tested.
    db_.add_memory({.id = "accepted", .status = "reviewed", .project_id = 1});
    db_.add_memory({.id = "pinned", .status = "pinned", .scope = "topic", .project_id = 1});
    db_.add_memory({.id = "loose", .status = "reviewed"});  // no project: counts as shared
    db_.add_memory({.id = "proposed", .status = "new", .project_id = 1});
    db_.add_memory({.id = "discarded", .status = "archived", .project_id = 1});
    db_.add_memory({.id = "global", .status = "reviewed", .scope = "global", .project_id = 1});
    db_.add_memory({.id = "secret", .status = "reviewed", .project_id = 3});
    db_.add_memory(
        {.id = "global-secret", .status = "reviewed", .scope = "global", .project_id = 3});
    db_.add_memory({.id = "discarded-global", .status = "archived", .scope = "global"});
    db_.add_memory({.id = "proposed-secret", .status = "new", .project_id = 3});
  }

  int64_t shares() { return db_.count("SELECT COUNT(*) FROM memory_shares"); }

  TestStore db_;
};

TEST_F(Sharing, RefusalsComeInOrderAndWriteNothing) {
  struct Case {
    const char* memory;
    const char* message;
  };
  // An idea that fails several checks must report the earliest: discarded-global counts as
  // discarded before global, and proposed-secret and global-secret are refused before privacy is
  // checked.
  const Case cases[] = {
      {"discarded", "a discarded idea cannot be shared"},
      {"discarded-global", "a discarded idea cannot be shared"},
      {"proposed", "accept the idea before sharing it"},
      {"proposed-secret", "accept the idea before sharing it"},
      {"global", "this idea is global: it already reaches every project"},
      {"global-secret", "this idea is global: it already reaches every project"},
      {"secret", "an idea of a private project cannot be shared: make the project shared first"},
      {"nowhere", "memory nowhere not found"},
  };
  for (const Case& c : cases) {
    // An empty target list still gives the refusal, because each memory is checked whatever the
    // targets are.
    for (const std::vector<int64_t>& targets : {std::vector<int64_t>{}, {2}}) {
      auto result = share_memories_into(db_.conn, {c.memory}, targets);
      ASSERT_FALSE(result.ok()) << c.memory;
      EXPECT_EQ(result.error().text(), c.message) << c.memory << " with " << targets.size();
    }
  }
  EXPECT_EQ(shares(), 0);
  EXPECT_TRUE(db_.events().empty());
  // Every refusal must leave the connection outside a transaction, which the rollback of the
  // dropped guard provides.
  EXPECT_FALSE(db_.conn.in_transaction());
}

TEST_F(Sharing, EveryTargetIsCheckedBeforeAnyMemory) {
  // Project 99 is named rather than 98, and the unknown memory nowhere is never reached.
  auto result = share_memories_into(db_.conn, {"accepted", "nowhere"}, {2, 99, 98});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "project 99 not found");
  EXPECT_EQ(shares(), 0);
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(Sharing, ALaterRefusalUndoesEarlierShares) {
  // accepted and pinned are shared into 2 and 4 before proposed is refused. Those four pairs and
  // their events are undone with the transaction.
  auto result = share_memories_into(db_.conn, {"accepted", "pinned", "proposed"}, {2, 4});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "accept the idea before sharing it");
  EXPECT_EQ(shares(), 0);
  EXPECT_TRUE(db_.events().empty());
  EXPECT_FALSE(db_.conn.in_transaction());
}

TEST_F(Sharing, NewPairsAreReturnedInOrderWithOneEventEach) {
  // loose has no project, so it goes into all three targets including 1, while the other ideas
  // skip 1. That gives seven pairs, in memory order and then target order.
  auto result = share_memories_into(db_.conn, {"accepted", "pinned", "loose"}, {1, 2, 3});
  ASSERT_TRUE(result.ok()) << result.error().text();
  // The ideas' own project 1 is skipped; a private project can receive ideas.
  const std::vector<Share> expected = {{"accepted", 2}, {"accepted", 3}, {"pinned", 2},
                                       {"pinned", 3},   {"loose", 1},    {"loose", 2},
                                       {"loose", 3}};
  EXPECT_EQ(*result, expected);
  std::vector<std::string> events;
  for (const Share& s : expected) {
    events.push_back(fmt::format("shared|{}|{}|-|-", s.memory_id, s.project_id));
  }
  EXPECT_EQ(db_.events(), events);
  EXPECT_EQ(shares(), 7);
}

TEST_F(Sharing, RepeatedAndOwnProjectSharesAddNothing) {
  ASSERT_TRUE(share_memories_into(db_.conn, {"accepted"}, {2}).ok());
  size_t events_before = db_.events().size();
  struct Case {
    const char* name;
    std::vector<std::string> memories;
    std::vector<int64_t> targets;
  };
  // Each case succeeds without adding anything: the stored pair again, the memory's own project,
  // no targets, and no memories at all.
  const Case cases[] = {
      {"same pair again", {"accepted"}, {2}},
      {"own project", {"accepted"}, {1}},
      {"no targets", {"accepted"}, {}},
      {"no memories", {}, {2, 4}},
  };
  for (const Case& c : cases) {
    auto result = share_memories_into(db_.conn, c.memories, c.targets);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_TRUE(result->empty()) << c.name;
  }
  EXPECT_EQ(db_.events().size(), events_before);
  EXPECT_EQ(shares(), 1);

  // Repeating a memory and a target within one call yields the pair once.
  auto duplicates = share_memories_into(db_.conn, {"pinned", "pinned"}, {4, 4});
  ASSERT_TRUE(duplicates.ok());
  EXPECT_EQ(*duplicates, (std::vector<Share>{{"pinned", 4}}));
}

TEST_F(Sharing, SharedIntoListsOnlyAcceptedSharedIdeasNewestFirst) {
  // Five ideas go into project 2 while they pass the checks. Three are then changed so that
  // listing must drop them: project 4 becomes private, one idea is archived and one turns global.
  db_.add_memory(
      {.id = "older", .status = "reviewed", .project_id = 1, .updated_at = "2024-01-02T00:00:00Z"});
  db_.add_memory(
      {.id = "newer", .status = "pinned", .project_id = 1, .updated_at = "2024-01-03T00:00:00Z"});
  db_.add_memory({.id = "from-later-private",
                  .status = "reviewed",
                  .project_id = 4,
                  .updated_at = "2024-01-04T00:00:00Z"});
  db_.add_memory({.id = "later-discarded", .status = "reviewed", .project_id = 1});
  db_.add_memory({.id = "later-global", .status = "reviewed", .project_id = 1});
  ASSERT_TRUE(share_memories_into(
                  db_.conn,
                  {"older", "newer", "from-later-private", "later-discarded", "later-global"}, {2})
                  .ok());
  // Shared into 4 only, so it must not show in project 2's list.
  ASSERT_TRUE(share_memories_into(db_.conn, {"accepted"}, {4}).ok());
  db_.exec("UPDATE projects SET private = 1 WHERE id = 4");
  db_.exec("UPDATE memories SET status = 'archived' WHERE id = 'later-discarded'");
  db_.exec("UPDATE memories SET scope = 'global' WHERE id = 'later-global'");

  auto listed = list_shared_into(db_.conn, 2);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  std::vector<std::string> ids;
  for (const Memory& m : *listed) ids.push_back(m.id);
  // newer precedes older by updated_at, although older was shared first.
  EXPECT_EQ(ids, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ((*listed)[0].project_name, "name of /work/p1");
  // Nothing was shared into project 1.
  EXPECT_TRUE(list_shared_into(db_.conn, 1)->empty());
}

TEST_F(Sharing, ChatIdeasPinnedFirstThenOldestWithoutDiscarded) {
  // Created oldest to newest as accepted, proposed, pinned. The expected order moves pinned to the
  // front and keeps the proposal; the archived idea and the other chat's idea are left out.
  db_.add_memory({.id = "c-accepted",
                  .status = "reviewed",
                  .origin_session = "chat",
                  .created_at = "2024-01-01T00:00:00Z"});
  db_.add_memory({.id = "c-proposed",
                  .status = "new",
                  .origin_session = "chat",
                  .created_at = "2024-01-02T00:00:00Z"});
  db_.add_memory({.id = "c-pinned",
                  .status = "pinned",
                  .origin_session = "chat",
                  .created_at = "2024-01-03T00:00:00Z"});
  db_.add_memory({.id = "c-discarded", .status = "archived", .origin_session = "chat"});
  db_.add_memory({.id = "other-chat", .status = "reviewed", .origin_session = "other"});
  auto listed = list_chat_memories(db_.conn, "chat");
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  std::vector<std::string> ids;
  for (const Memory& m : *listed) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c-pinned", "c-accepted", "c-proposed"}));
  // An unknown chat lists nothing rather than failing.
  EXPECT_TRUE(list_chat_memories(db_.conn, "nobody")->empty());
}

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3, 5 and 7 can be linked; 8 is private.
    for (int64_t id : {3, 5, 7}) db_.add_project({.id = id});
    db_.add_project({.id = 8, .is_private = true});
  }
  std::vector<ProjectLink> links() {
    auto all = list_project_links(db_.conn);
    EXPECT_TRUE(all.ok());
    // Sorting again makes the comparison independent of the query's own order.
    std::vector<ProjectLink> sorted = *all;
    std::sort(sorted.begin(), sorted.end(), [](const ProjectLink& x, const ProjectLink& y) {
      return std::pair(x.a, x.b) < std::pair(y.a, y.b);
    });
    return sorted;
  }
  TestStore db_;
};

TEST_F(Links, LinkStoresThePairOnceAndLogsEveryTime) {
  // Linking 5 and 3 twice stores the row (3, 5) once but logs two events, each with project 5 as
  // given and detail 3,5.
  ASSERT_TRUE(link_project_pair(db_.conn, 5, 3).ok());
  ASSERT_TRUE(link_project_pair(db_.conn, 5, 3).ok());
  ASSERT_TRUE(link_project_pair(db_.conn, 3, 7).ok());
  EXPECT_EQ(links(), (std::vector<ProjectLink>{{3, 5}, {3, 7}}));
  EXPECT_EQ(db_.events(),
            (std::vector<std::string>{"linked|-|5|-|3,5", "linked|-|5|-|3,5", "linked|-|3|-|3,7"}));
}

TEST_F(Links, UnlinkLogsOnlyWhenAPairWasRemoved) {
  ASSERT_TRUE(link_project_pair(db_.conn, 3, 5).ok());
  // Argument order does not matter for removal. The second removal and the unknown pair find no
  // row and log nothing.
  ASSERT_TRUE(unlink_project_pair(db_.conn, 5, 3).ok());
  ASSERT_TRUE(unlink_project_pair(db_.conn, 5, 3).ok());
  ASSERT_TRUE(unlink_project_pair(db_.conn, 100, 200).ok());  // no check that they exist
  EXPECT_TRUE(links().empty());
  EXPECT_EQ(db_.events(), (std::vector<std::string>{"linked|-|3|-|3,5", "unlinked|-|5|-|3,5"}));
}

TEST_F(Links, RefusedLinksWriteNothing) {
  struct Case {
    int64_t a;
    int64_t b;
    const char* message;
  };
  // The pair order shows which end is checked first: 8 then 99 reports the private 8, while 99
  // then 8 reports 99 as not found.
  const Case cases[] = {
      // Equal ids are refused before the database is read: 4 does not exist.
      {4, 4, "a project cannot be connected to itself"},
      {3, 8, "a private project cannot be connected: make it shared first"},
      {8, 3, "a private project cannot be connected: make it shared first"},
      {3, 99, "project 99 not found"},
      {99, 8, "project 99 not found"},
      {8, 99, "a private project cannot be connected: make it shared first"},
  };
  for (const Case& c : cases) {
    Status status = link_project_pair(db_.conn, c.a, c.b);
    ASSERT_FALSE(status.ok()) << c.a << "," << c.b;
    EXPECT_EQ(status.error().text(), c.message) << c.a << "," << c.b;
  }
  EXPECT_TRUE(links().empty());
  EXPECT_TRUE(db_.events().empty());
}

}  // namespace
}  // namespace cairn::store
