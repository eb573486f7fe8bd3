/*
 * Tests leave_group and rename_group on a TestStore database. Each fixture seeds projects and
 * inserts link rows directly, then checks the returned outcome, the stored links and the event
 * log. The table-driven cases clear links and events before each run, so one fixture serves
 * several scenarios. Temporary triggers that raise on a chosen event detail make a single write
 * fail partway, to show which failures the leave absorbs and which undo it entirely. The rename
 * cases run in sequence on one group 1–2–3, with project 4 left unlinked.
 */
#include "core/store/group_edits.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/store_rows.h"

namespace cairn::store {

// Lets gtest print ProjectLink values in failure messages as "(a,b)"; it is declared in
// cairn::store so argument-dependent lookup finds it for the type.
static std::ostream& operator<<(std::ostream& out, const ProjectLink& l) {
  return out << "(" << l.a << "," << l.b << ")";
}

namespace {

using cairn::testing::TestStore;
using Links = std::vector<ProjectLink>;

class LeaveGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Projects 1, 2, 5, 8 and 9 exist; the "missing project" case uses 77, which does not.
    for (int64_t id : {1, 2, 5, 8, 9}) db_.add_project({.id = id});
  }
  // Inserted in the given order, which need not be the order of the pairs.
  void link(std::vector<std::pair<int64_t, int64_t>> pairs) {
    for (auto [a, b] : pairs) {
      // Rows go in raw, in the given order; created_at 'x' only fills the column.
      db_.run("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, 'x')", a, b);
    }
  }
  // The result of list_project_links is dereferenced directly, so the expectations compare pairs
  // in the order that function returns them.
  Links stored() { return *list_project_links(db_.conn); }
  TestStore db_;
};

TEST_F(LeaveGroup, ChainsTheFormerPartnersAroundTheFirstOne) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> links;  // in insertion order
    int64_t leaving;
    Links removed;
    Links added;
    Links after;
    std::vector<std::string> events;
  };
  // Star around 5: links inserted as (5,9), (1,5), (5,8) come back as (1,5), (5,8), (5,9), so the
  // hub is 1 (not 9, which was inserted first) and the new links are (1,8) and (1,9). In "pair to
  // the hub exists", (1,8) is already stored, so nothing is added. Each event string holds the
  // kind, the pair's smaller end and the pair.
  const Case cases[] = {
      {"star around 5",
       {{5, 9}, {1, 5}, {5, 8}},
       5,
       {{1, 5}, {5, 8}, {5, 9}},
       {{1, 8}, {1, 9}},
       {{1, 8}, {1, 9}},
       {"unlinked|-|1|-|1,5", "unlinked|-|5|-|5,8", "unlinked|-|5|-|5,9", "linked|-|1|-|1,8",
        "linked|-|1|-|1,9"}},
      {"pair to the hub exists",
       {{1, 5}, {5, 8}, {1, 8}},
       5,
       {{1, 5}, {5, 8}},
       {},
       {{1, 8}},
       {"unlinked|-|1|-|1,5", "unlinked|-|5|-|5,8"}},
      {"end of a chain", {{1, 5}, {5, 8}}, 8, {{5, 8}}, {}, {{1, 5}}, {"unlinked|-|5|-|5,8"}},
      {"only link", {{8, 9}, {2, 9}}, 2, {{2, 9}}, {}, {{8, 9}}, {"unlinked|-|2|-|2,9"}},
      {"no links", {{1, 2}}, 5, {}, {}, {{1, 2}}, {}},
      {"missing project", {{1, 2}}, 77, {}, {}, {{1, 2}}, {}},
  };
  for (const Case& c : cases) {
    // Projects stay; only links and events are cleared, so each case sees just its own links and
    // events.
    db_.exec("DELETE FROM project_links; DELETE FROM events");
    link(c.links);
    auto outcome = leave_group(db_.conn, c.leaving);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().text();
    EXPECT_EQ(outcome->removed, c.removed) << c.name;
    EXPECT_EQ(outcome->added, c.added) << c.name;
    EXPECT_EQ(stored(), c.after) << c.name;
    EXPECT_EQ(db_.events(), c.events) << c.name;
  }
}

TEST_F(LeaveGroup, APrivateHubIsLeftAloneQuietly) {
  link({{1, 5}, {5, 8}, {5, 9}});
  // With hub 1 private, the links (1,8) and (1,9) are refused and skipped without error, so all
  // three links go and the project set ends with no links at all.
  db_.exec("UPDATE projects SET private = 1 WHERE id = 1");
  auto outcome = leave_group(db_.conn, 5);
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_EQ(outcome->removed, (Links{{1, 5}, {5, 8}, {5, 9}}));
  EXPECT_EQ(outcome->added, Links{});
  EXPECT_EQ(stored(), Links{});
}

TEST_F(LeaveGroup, AFailedLinkToTheHubLeavesNothingOfItself) {
  link({{1, 5}, {5, 8}, {5, 9}});
  // The second link's insert succeeds, then its event fails: that pair must not stay.
  db_.exec(
      "CREATE TEMP TRIGGER no_link_event BEFORE INSERT ON events WHEN NEW.detail = '1,9' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  // The trigger fires on the event of the second new link (1,9): the leave still succeeds, and
  // neither added nor the table keeps (1,9), while (1,8) stays.
  auto outcome = leave_group(db_.conn, 5);
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_EQ(outcome->added, (Links{{1, 8}}));
  EXPECT_EQ(stored(), (Links{{1, 8}}));
}

// A failure while deleting used to leave the links deleted so far gone, with no list to undo them.
TEST_F(LeaveGroup, AFailedUnlinkKeepsEveryLink) {
  // Here the trigger fails the event of the third deletion, (5,9); the leave fails with the
  // trigger's text, and the first two deletions and their events are rolled back.
  link({{1, 5}, {5, 8}, {5, 9}});
  db_.exec(
      "CREATE TEMP TRIGGER no_unlink_event BEFORE INSERT ON events WHEN NEW.detail = '5,9' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  auto outcome = leave_group(db_.conn, 5);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "disk I/O error");
  EXPECT_EQ(stored(), (Links{{1, 5}, {5, 8}, {5, 9}}));
  EXPECT_TRUE(db_.events().empty());
}

class RenameGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Projects 1–4 with links 1–2 and 2–3 make one group anchored at 1; project 4 has no links.
    for (int64_t id = 1; id <= 4; ++id) db_.add_project({.id = id});
    db_.exec("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, 'x'), (2, 3, 'x')");
  }
  std::optional<std::string> stored_name() {
    // Reads the stored name of the group anchored at 1; NULL becomes nullopt.
    return *db_.conn.query_row("SELECT name FROM project_groups WHERE anchor = 1",
                               [](const sql::Row& r) { return r.get_opt_text(0); });
  }
  TestStore db_;
};

TEST_F(RenameGroup, StoresTheTrimmedNameCutToSixtyCharacters) {
  // "é" is two bytes in UTF-8, so sixty of them are 120 bytes (checked below); a cut at 60 bytes
  // would keep only 30 characters.
  std::string e_acute = "\u00e9";
  std::string eighty, sixty;
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  for (int i = 0; i < 60; ++i) sixty += e_acute;
  struct Case {
    const char* name;
    int64_t member;
    std::string input;
    std::optional<std::string> stored;
  };
  // The cases run in order on the same group, each overwriting the last name. "blanks around" ends
  // in U+3000, a Unicode space that an ASCII-only trim would keep. The group keeps number 1
  // throughout because each rebuild matches it to itself.
  const Case cases[] = {
      {"blanks around", 1, "  Web team\u3000", "Web team"},
      {"any member names the group", 3, "Docs", "Docs"},
      {"cut at characters, not bytes", 2, eighty, sixty},
      {"exactly sixty", 2, sixty, sixty},
      {"blank clears", 1, "   ", std::nullopt},
      {"empty clears", 1, "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto group = rename_group(db_.conn, c.member, c.input);
    ASSERT_TRUE(group.ok()) << c.name << ": " << group.error().text();
    EXPECT_EQ(group->anchor, 1) << c.name;
    EXPECT_EQ(group->projects, (std::vector<int64_t>{1, 2, 3})) << c.name;
    EXPECT_EQ(group->number, 1) << c.name;
    EXPECT_EQ(group->name, c.stored) << c.name;
    EXPECT_EQ(stored_name(), c.stored) << c.name;
  }
  EXPECT_EQ(sixty.size(), 120u);
  // Renames leave the event log empty.
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(RenameGroup, RefusesAProjectOutsideEveryGroup) {
  // Hiding 2 breaks the chain, so 1 and 3 are no longer linked; 2 is hidden, 4 was never linked
  // and 99 does not exist, and all four get the same message.
  db_.exec("UPDATE projects SET hidden_at = 'x' WHERE id = 2");  // the group dissolves
  for (int64_t id : {4, 1, 2, 99}) {
    auto group = rename_group(db_.conn, id, "x");
    ASSERT_FALSE(group.ok()) << id;
    EXPECT_EQ(group.error().text(), "project " + std::to_string(id) +
                                        " is not in a group: connect it to another project first");
  }
}

}  // namespace
}  // namespace cairn::store
