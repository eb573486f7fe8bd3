/*
 * Tests renaming a project, replacing its topics and changing its privacy: what is stored, what is
 * refused, what happens for a missing project, and whether a failure injected by a temporary
 * trigger undoes the whole call. Each test starts with project 1 holding topics "old-a" and
 * "old-b". Events are read back through TestStore as pipe-joined text.
 */
#include "core/store/project_edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::TestStore;

class ProjectEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_project({.id = 1});
    // Existing topics let each test see whether they survive or are replaced.
    db_.run("INSERT INTO project_topics (project_id, topic) VALUES (1, 'old-a'), (1, 'old-b')");
  }
  // Reads the table directly, so the stored name is checked apart from the summary the call
  // answers.
  std::string name_of(int64_t id) {
    return *db_.conn.query_row(
        "SELECT name FROM projects WHERE id = ?1", [](const sql::Row& r) { return r.get_text(0); },
        id);
  }
  // Makes every statement of the connection that writes `table` fail while `when` holds.
  void fail_inserts(const std::string& table, const std::string& when = "1") {
    // A TEMP trigger exists only on this connection. RAISE(ABORT) fails the insert with the given
    // text, which the tests then expect back; the default condition "1" fails every insert.
    db_.exec("CREATE TEMP TRIGGER fail_" + table + " BEFORE INSERT ON " + table + " WHEN " + when +
             " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  }
  TestStore db_;
};

TEST_F(ProjectEdits, RenameStoresTheTrimmedNameWithoutLimit) {
  struct Case {
    const char* name;
    std::string input;
    std::string stored;
  };
  // The ideographic space, no-break space and newline are trimmed; the double space inside is
  // kept, and 500 characters are stored whole.
  const Case cases[] = {
      {"blanks around", "  x  ", "x"},
      {"unicode blanks around", "\u3000Caf\u00e9 app\u00a0\n", "Caf\u00e9 app"},
      {"inner blanks kept", "my  app", "my  app"},
      {"500 characters", std::string(500, 'n'), std::string(500, 'n')},
  };
  for (const Case& c : cases) {
    auto summary = rename_project(db_.conn, 1, c.input);
    ASSERT_TRUE(summary.ok()) << c.name << ": " << summary.error().text();
    EXPECT_EQ(summary->name, c.stored) << c.name;
    // Renaming leaves the topic list as it was.
    EXPECT_EQ(summary->topics, (std::vector<std::string>{"old-a", "old-b"})) << c.name;
    EXPECT_EQ(name_of(1), c.stored) << c.name;
  }
  EXPECT_TRUE(db_.events().empty());
}

TEST_F(ProjectEdits, RenameRefusesABlankNameAndKeepsTheOldOne) {
  ASSERT_TRUE(rename_project(db_.conn, 1, "kept").ok());
  // The em space and ideographic space count as blanks, so each input trims to nothing.
  for (std::string blank : {"", " ", "\t\n", "\u2003\u3000"}) {
    auto summary = rename_project(db_.conn, 1, blank);
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().text(), "name is required");
    EXPECT_EQ(name_of(1), "kept");
  }
  // No project 99: the error comes from reading the summary back after the update.
  auto missing = rename_project(db_.conn, 99, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "Query returned no rows");
}

TEST_F(ProjectEdits, TopicsAreReplacedByTheirNormalisedForms) {
  struct Case {
    const char* name;
    std::vector<std::string> topics;
    std::vector<std::string> stored;
  };
  // "Web Dev" and "web dev" both become "web-dev" and are stored once; blank entries are dropped.
  // Two inner spaces give two dashes.
  const Case cases[] = {
      {"same topic in two spellings and blanks", {"Web Dev", "web dev", "  ", ""}, {"web-dev"}},
      {"each inner blank gives a dash", {"Machine  Learning"}, {"machine--learning"}},
      {"sorted ascending", {"zeta", "alpha"}, {"alpha", "zeta"}},
      {"empty list clears", {}, {}},
  };
  for (const Case& c : cases) {
    auto summary = set_project_topics(db_.conn, 1, c.topics);
    ASSERT_TRUE(summary.ok()) << c.name << ": " << summary.error().text();
    EXPECT_EQ(summary->topics, c.stored) << c.name;
    EXPECT_EQ(load_project_summary(db_.conn, 1)->topics, c.stored) << c.name;
  }
  EXPECT_TRUE(db_.events().empty());
}

// A failing insert used to leave the project with its old topics deleted and only part of the new
// ones stored.
TEST_F(ProjectEdits, AFailedTopicInsertKeepsTheOldTopics) {
  // Only the topic "boom" fails, and "Boom" normalises to it after "fresh" has been inserted, so
  // the savepoint must undo both the insert of "fresh" and the delete of the old topics.
  fail_inserts("project_topics", "NEW.topic = 'boom'");
  auto summary = set_project_topics(db_.conn, 1, {"fresh", "Boom"});
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().text(), "disk I/O error");
  EXPECT_EQ(load_project_summary(db_.conn, 1)->topics,
            (std::vector<std::string>{"old-a", "old-b"}));
}

TEST_F(ProjectEdits, TopicsOfAMissingProjectFail) {
  // Inserting "a" hits the project foreign key.
  auto with_topic = set_project_topics(db_.conn, 99, {"a"});
  ASSERT_FALSE(with_topic.ok());
  EXPECT_EQ(with_topic.error().text(), "FOREIGN KEY constraint failed");
  // " " normalises to nothing, so no insert runs and the failure comes from loading the summary.
  auto without = set_project_topics(db_.conn, 99, {" "});
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().text(), "Query returned no rows");
}

TEST_F(ProjectEdits, PrivacyIsLoggedOnEveryCall) {
  auto first = set_project_private(db_.conn, 1, true);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE(first->is_private);
  // Setting the same value again still appends an event, and the answered summary is unchanged.
  auto again = set_project_private(db_.conn, 1, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  auto shared = set_project_private(db_.conn, 1, false);
  ASSERT_TRUE(shared.ok());
  EXPECT_FALSE(shared->is_private);
  EXPECT_EQ(db_.events(), (std::vector<std::string>{"made_private|-|1|-|-", "made_private|-|1|-|-",
                                                    "made_shared|-|1|-|-"}));
}

// A missing project used to get a "made_private" event before the command failed.
TEST_F(ProjectEdits, PrivacyOfAMissingProjectWritesNothing) {
  auto missing = set_project_private(db_.conn, 99, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "Query returned no rows");
  EXPECT_TRUE(db_.events().empty());
}

// A failed event append used to leave the new flag stored while the call answered an error.
TEST_F(ProjectEdits, PrivacyStaysWhenItsEventCannotBeWritten) {
  // The flag update succeeds and the event insert then fails, so the rollback must bring the flag
  // back to false.
  fail_inserts("events");
  auto failed = set_project_private(db_.conn, 1, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "disk I/O error");
  EXPECT_FALSE(load_project_summary(db_.conn, 1)->is_private);
}

}  // namespace
}  // namespace cairn::store
