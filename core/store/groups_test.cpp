/*
 * Tests recompute_project_groups through a sequence of steps on one database. Each step replaces
 * the links and hidden projects and may overwrite project_groups to stand for what an earlier
 * computation stored; it then compares both the returned groups and the table rows. After each
 * step a second computation must return the same groups without changing a row, as counted by
 * sqlite3_total_changes64. A separate test makes one insert fail with a trigger and expects the
 * old table back with no transaction left open.
 */
#include "core/store/groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/store_rows.h"

namespace cairn::store {

// Failure messages show groups in full.
static std::ostream& operator<<(std::ostream& out, const ProjectGroup& g) {
  out << "{" << g.anchor << " [";
  for (int64_t id : g.projects) out << id << " ";
  // An unnamed group prints as NULL, which keeps it apart from a group named "".
  return out << "] #" << g.number << " " << g.name.value_or("NULL") << "}";
}

namespace {

using cairn::testing::TestStore;

// One stored row of project_groups.
struct StoredGroup {
  int64_t anchor;
  int64_t number;
  std::optional<std::string> name;
  // The projects text exactly as stored, compared byte for byte.
  std::string projects;
  bool operator==(const StoredGroup&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StoredGroup& g) {
  return out << "{" << g.anchor << " #" << g.number << " " << g.name.value_or("NULL") << " "
             << g.projects << "}";
}
// One step of a sequence on one database: the links and removed projects it sets, the rows it
// writes into project_groups first (none: keep what the last step stored), and what it expects.
struct Step {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> links;
  std::vector<int64_t> removed;
  // nullopt keeps the rows the previous step's computation stored, which carries numbers and names
  // across steps; an engaged vector, even an empty one, replaces the whole table.
  std::optional<std::vector<StoredGroup>> stored;
  std::vector<ProjectGroup> expected;  // in number order
};

class Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Project 9 is private; only hidden_at keeps a project out of the groups.
    for (int64_t id = 1; id <= 12; ++id) db_.add_project({.id = id, .is_private = id == 9});
  }

  void apply(const Step& step) {
    // Links and hidden marks are reset on each step, so `links` and `removed` describe the whole
    // state, not changes on top of the previous step.
    db_.exec("DELETE FROM project_links; UPDATE projects SET hidden_at = NULL");
    for (auto [a, b] : step.links) {
      db_.run("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, 'x')", a, b);
    }
    for (int64_t id : step.removed)
      db_.run("UPDATE projects SET hidden_at = 'x' WHERE id = ?1", id);
    if (step.stored) {
      db_.exec("DELETE FROM project_groups");
      for (const StoredGroup& g : *step.stored) {
        db_.run(
            "INSERT INTO project_groups (anchor, number, name, projects) VALUES (?1, ?2, ?3, "
            "?4)",
            g.anchor, g.number, g.name, g.projects);
      }
    }
  }

  // Ordered by anchor, to match as_stored.
  std::vector<StoredGroup> stored() {
    auto rows = db_.conn.query_all(
        "SELECT anchor, number, name, projects FROM project_groups ORDER BY anchor",
        [](const sql::Row& row) -> Result<StoredGroup> {
          StoredGroup g;
          CAIRN_TRY(g.anchor, row.get_int(0));
          CAIRN_TRY(g.number, row.get_int(1));
          CAIRN_TRY(g.name, row.get_opt_text(2));
          CAIRN_TRY(g.projects, row.get_text(3));
          return g;
        });
    EXPECT_TRUE(rows.ok());
    return *rows;
  }

  TestStore db_;
};

// What the table must hold after a computation: the groups by anchor, ids joined with ",".
std::vector<StoredGroup> as_stored(std::vector<ProjectGroup> groups) {
  // Expected groups are listed in number order, but rows are compared in anchor order.
  std::sort(groups.begin(), groups.end(),
            [](const ProjectGroup& x, const ProjectGroup& y) { return x.anchor < y.anchor; });
  std::vector<StoredGroup> out;
  for (const ProjectGroup& g : groups) {
    std::string ids;
    // Joins ids with a bare comma, the same form the computation stores.
    for (int64_t id : g.projects) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    out.push_back({g.anchor, g.number, g.name, ids});
  }
  return out;
}

// Split: stored {2,5,9} with #4 "Web"; the new group {2,5} overlaps it by 2 and {9,12} by 1, so
// {2,5} keeps #4 "Web" and {9,12} takes the smallest free number, 1. Merge: {1,2,3,4} overlaps
// both old groups by 2, so the named one wins, and "" counts as a name; with both unnamed, #5
// beats #6. An equal split of {2,5,9,12} goes to {2,5}, because candidates for the same old group
// keep ascending anchor order.
TEST_F(Groups, NumbersAndNamesFollowTheGroupsThroughChanges) {
  // The unset name; "" would be a stored name.
  const std::optional<std::string> none;
  // Parsing: "3,x,,7, 9" gives {3,7}, and " 9" is dropped for its blank, so {9,10} matches
  // nothing. "+1,-2" gives {1,-2}, which overlaps {1,2}; "+-3,4x" gives nothing, so Q is lost and
  // {3,4} takes 3, the first number not held by R (1) or P (2).
  const Step steps[] = {
      {"no links", {}, {}, std::nullopt, {}},
      {"a chain forms one group; a private project counts",
       {{2, 5}, {5, 9}},
       {},
       std::nullopt,
       {{2, {2, 5, 9}, 1, none}}},
      {"grows and keeps its number",
       {{2, 5}, {5, 9}, {9, 11}},
       {},
       std::nullopt,
       {{2, {2, 5, 9, 11}, 1, none}}},
      {"the middle project removed breaks the chain", {{2, 5}, {5, 9}}, {5}, std::nullopt, {}},
      {"a link to a removed project is ignored",
       {{2, 5}, {5, 9}, {9, 12}},
       {12},
       std::nullopt,
       {{2, {2, 5, 9}, 1, none}}},
      {"split: the larger part keeps number and name; the other takes the smallest free number",
       {{2, 5}, {9, 12}},
       {},
       std::vector<StoredGroup>{{2, 4, "Web", "2,5,9"}},
       {{9, {9, 12}, 1, none}, {2, {2, 5}, 4, "Web"}}},
      {"merge: at equal overlap the named group wins",
       {{1, 2}, {3, 4}, {2, 3}},
       {},
       std::vector<StoredGroup>{{1, 1, none, "1,2"}, {3, 2, "B", "3,4"}},
       {{1, {1, 2, 3, 4}, 2, "B"}}},
      {"an empty name is a name",
       {{1, 2}, {3, 4}, {2, 3}},
       {},
       std::vector<StoredGroup>{{1, 1, none, "1,2"}, {3, 2, "", "3,4"}},
       {{1, {1, 2, 3, 4}, 2, ""}}},
      {"merge: at equal overlap and both unnamed the smaller number wins",
       {{1, 2}, {3, 4}, {2, 3}},
       {},
       std::vector<StoredGroup>{{1, 6, none, "1,2"}, {3, 5, none, "3,4"}},
       {{1, {1, 2, 3, 4}, 5, none}}},
      {"split at equal overlap: the smaller anchor keeps the identity",
       {{2, 5}, {9, 12}},
       {},
       std::vector<StoredGroup>{{2, 3, "W", "2,5,9,12"}},
       {{9, {9, 12}, 1, none}, {2, {2, 5}, 3, "W"}}},
      {"stored ids: only whole integers count",
       {{3, 7}, {9, 10}},
       {},
       std::vector<StoredGroup>{{3, 7, "J", "3,x,,7, 9"}},
       {{9, {9, 10}, 1, none}, {3, {3, 7}, 7, "J"}}},
      {"stored ids: signs are allowed, a doubled sign is not",
       {{1, 2}, {3, 4}, {5, 6}},
       {},
       std::vector<StoredGroup>{{1, 2, "P", "+1,-2"}, {3, 3, "Q", "+-3,4x"}, {5, 1, "R", "+5"}},
       {{5, {5, 6}, 1, "R"}, {1, {1, 2}, 2, "P"}, {3, {3, 4}, 3, none}}},
      {"unmatched old numbers are free again; fresh numbers fill gaps in anchor order",
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
       {},
       std::vector<StoredGroup>{{5, 2, none, "5,6"}, {11, 1, "gone", "11,12"}},
       {{1, {1, 2}, 1, none}, {5, {5, 6}, 2, none}, {3, {3, 4}, 3, none}, {7, {7, 8}, 4, none}}},
      {"ordered by number, not by anchor",
       {{3, 4}, {8, 10}},
       {},
       std::vector<StoredGroup>{{8, 1, none, "8,10"}, {3, 2, none, "3,4"}},
       {{8, {8, 10}, 1, none}, {3, {3, 4}, 2, none}}},
      {"no links again empties the table", {}, {}, std::nullopt, {}},
  };
  // Unmatched old numbers free up: "gone" (#1) matches nothing, {5,6} keeps #2, and the new groups
  // take free numbers in anchor order, so {1,2} gets 1, {3,4} gets 3 and {7,8} gets 4.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    apply(step);
    auto groups = recompute_project_groups(db_.conn);
    ASSERT_TRUE(groups.ok()) << groups.error().text();
    EXPECT_EQ(*groups, step.expected);
    EXPECT_EQ(stored(), as_stored(step.expected));
    // The computation's own transaction must be closed after success.
    EXPECT_FALSE(db_.conn.in_transaction());
    // The map recomputes on every visit; a visit that changes nothing writes nothing, so it
    // moves no other connection's view of the file.
    const int64_t changes = sqlite3_total_changes64(db_.conn.handle());
    auto again = recompute_project_groups(db_.conn);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, step.expected);
    // A rewrite with identical rows would still add to the change count, so an unchanged count
    // shows that nothing was written.
    EXPECT_EQ(sqlite3_total_changes64(db_.conn.handle()), changes) << "rewrote unchanged groups";
  }
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(Groups, AFailedRewriteLeavesTheTableAsItWas) {
  // The stored table holds only {1,2}, but the links make two groups, so the computation has to
  // rewrite; the trigger then refuses the row for anchor 3.
  apply({"", {{1, 2}, {3, 4}}, {}, std::vector<StoredGroup>{{1, 5, "keep", "1,2"}}, {}});
  db_.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON project_groups WHEN NEW.anchor = 3 BEGIN "
      "SELECT RAISE(ABORT, 'no room'); END");
  auto groups = recompute_project_groups(db_.conn);
  ASSERT_FALSE(groups.ok());
  EXPECT_EQ(groups.error().text(), "no room");
  // The delete and the first insert are rolled back with the failed transaction, so the old row
  // survives unchanged.
  EXPECT_EQ(stored(), (std::vector<StoredGroup>{{1, 5, "keep", "1,2"}}));
  EXPECT_FALSE(db_.conn.in_transaction());
}

}  // namespace
}  // namespace cairn::store
