/*
 * Checks copy_ideas against a fixture with a source project 1 and a target project 2. The target
 * already holds live, archived and set-aside ideas, and the source holds ideas whose names match
 * those only after trimming or case mapping. It also has a topic proposal, a global memory, a
 * discarded memory, a project-less memory and a name over the length limit. The tests cover what
 * is skipped, what a copy carries and logs, and that a failing call leaves nothing behind.
 */
#include "core/store/copying.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_rows.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::insert_memory;
using cairn::testing::insert_project;
using cairn::testing::TestStore;

class CopyIdeas : public ::testing::Test {
 protected:
  void SetUp() override {
    insert_project(db_.conn, 1, "src");
    insert_project(db_.conn, 2, "target");
    insert_memory(db_.conn,
                  {.id = "tdeploy", .name = "Deploy Steps", .scope = "project", .project_id = 2});
    insert_memory(
        db_.conn,
        {.id = "tistanbul", .name = "\u0130stanbul office", .scope = "project", .project_id = 2});
    insert_memory(db_.conn, {.id = "told",
                             .name = "Old note",
                             .scope = "project",
                             .project_id = 2,
                             .status = "archived"});
    insert_memory(db_.conn, {.id = "taside",
                             .name = "Set aside",
                             .scope = "project",
                             .project_id = 2,
                             .status = "archived",
                             .hidden_status = "reviewed"});
    add("x", "Use pnpm");
    // Ends in U+3000, a white space that trimming must remove for the key to match "Deploy Steps".
    add("y", "  deploy STEPS\u3000");
    // Full lower-case mapping turns U+0130 into "i" plus U+0307, so this matches the target's
    // "İstanbul office" only under that mapping.
    add("istanbul", "i\u0307stanbul office");
    // Matches a target idea that is archived, which does not block the copy.
    add("old", "old note");
    add("aside", "set aside");
    // A topic-scoped proposal with status "new": its copy must keep type, scope and topic but
    // arrive "reviewed".
    insert_memory(db_.conn, {.id = "proposal",
                             .name = "Proposal",
                             .description = "d",
                             .body = "b",
                             .type = "feedback",
                             .scope = "topic",
                             .topic = "ci",
                             .project_id = 1,
                             .status = "new"});
    insert_memory(db_.conn, {.id = "global", .name = "Global", .scope = "global", .project_id = 1});
    insert_memory(db_.conn, {.id = "discarded",
                             .name = "Discarded",
                             .scope = "project",
                             .project_id = 1,
                             .status = "archived"});
    insert_memory(db_.conn, {.id = "own", .name = "Own", .scope = "project", .project_id = 2});
    // No project: its copy's event detail falls back to "?".
    insert_memory(db_.conn, {.id = "orphan", .name = "Orphan", .scope = "project"});
    // 130 characters, over the 120 that creation accepts, so copying it fails.
    insert_memory(
        db_.conn,
        {.id = "toolong", .name = std::string(130, 'n'), .scope = "project", .project_id = 1});
  }
  void add(const std::string& id, const std::string& name) {
    insert_memory(db_.conn, {.id = id, .name = name, .scope = "project", .project_id = 1});
  }
  // Answers the copies' names in order, or an empty list after a failed expectation.
  std::vector<std::string> copied(const std::vector<std::string>& ids) {
    auto copies = copy_ideas(db_.conn, ids, 2);
    EXPECT_TRUE(copies.ok()) << copies.error().text();
    std::vector<std::string> names;
    if (copies.ok()) {
      for (const Memory& m : *copies) names.push_back(m.name);
    }
    return names;
  }
  int64_t target_ideas() { return db_.count("SELECT COUNT(*) FROM memories WHERE project_id = 2"); }
  TestStore db_;
};

TEST_F(CopyIdeas, PassesOverWhatTheTargetAlreadyHoldsOrShouldNotGet) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      {"same id twice", {"x", "x"}, {"Use pnpm"}},
      {"name differs in case and blanks only", {"y"}, {}},
      {"full lower-case mapping", {"istanbul"}, {}},
      {"the target's discarded and set-aside ideas do not count",
       {"old", "aside"},
       {"old note", "set aside"}},
      {"global, discarded and the target's own", {"global", "discarded", "own"}, {}},
      {"a proposal arrives accepted", {"proposal"}, {"Proposal"}},
  };
  for (const Case& c : cases) {
    // Removes the rows not inserted by the fixture, going by their creation time, so each case
    // starts from the same target.
    db_.exec("DELETE FROM memories WHERE created_at != '2026-01-01T00:00:00Z'");  // earlier copies
    EXPECT_EQ(copied(c.ids), c.copied) << c.name;
  }
}

TEST_F(CopyIdeas, CopiesTheTextsAndLogsWhereEachCameFrom) {
  // "x" copies once, "y" matches "Deploy Steps" and is skipped, so three copies come back with the
  // proposal at index 1.
  auto copies = copy_ideas(db_.conn, {"x", "x", "y", "proposal", "orphan"}, 2);
  ASSERT_TRUE(copies.ok()) << copies.error().text();
  ASSERT_EQ(copies->size(), 3u);
  const Memory& topic = (*copies)[1];
  EXPECT_EQ(topic.name, "Proposal");
  EXPECT_EQ(topic.description, "d");
  EXPECT_EQ(topic.body, "b");
  EXPECT_EQ(topic.type, "feedback");
  EXPECT_EQ(topic.scope, "topic");
  EXPECT_EQ(topic.topic, "ci");
  EXPECT_EQ(topic.project_id, 2);
  EXPECT_EQ(topic.status, "reviewed");
  EXPECT_EQ(topic.author, "user");
  EXPECT_EQ(topic.origin_session, std::nullopt);
  std::vector<std::string> expected;
  // Each copy logs a "created" event followed by its "copied" event, in the order of the copies.
  for (const auto& [copy, detail] :
       {std::pair{0, "src (x)"}, {1, "src (proposal)"}, {2, "? (orphan)"}}) {
    const std::string& id = (*copies)[copy].id;
    expected.push_back("created|" + id + "|2|-|user");
    expected.push_back("copied|" + id + "|2|-|" + detail);
  }
  EXPECT_EQ(db_.events(), expected);
}

// Copies made before a failing id used to stay, unseen by the page, which got only the error.
TEST_F(CopyIdeas, AFailureLeavesNoCopyBehind) {
  struct Case {
    std::vector<std::string> ids;
    int64_t target;
    std::string error;
  };
  // Failures at three points: a missing memory after two copies, a refused creation after one, and
  // a missing target before any.
  const Case cases[] = {
      {{"x", "proposal", "nothing"}, 2, "memory nothing not found"},
      {{"x", "toolong"}, 2, "name is too long (max 120 characters)"},
      {{"x"}, 9, "Query returned no rows"},
  };
  const int64_t before = target_ideas();
  for (const Case& c : cases) {
    auto copies = copy_ideas(db_.conn, c.ids, c.target);
    ASSERT_FALSE(copies.ok()) << c.error;
    EXPECT_EQ(copies.error().text(), c.error);
    EXPECT_EQ(target_ideas(), before) << c.error;
    // No event may survive, not even the "created" events of copies made before the failure.
    EXPECT_TRUE(db_.events().empty()) << c.error;
  }
}

}  // namespace
}  // namespace cairn::store
