/*
 * Exercises the project and group edit commands through CommandFixture, checking each JSON answer
 * or error string and, where events are logged, the event log. The fixture creates projects 1, 2,
 * 3, 5, 7, 8 and 9 for linking. links() reads project_links as a sorted, space-separated list of
 * "a-b" pairs. locks() reads the Cairn lock count, so the last test can show that argument errors
 * return before the lock is taken.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using testing::CommandFixture;
using testing::event_log;
using testing::read_text;

class ProjectCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int64_t id : {1, 2, 3, 5, 7, 8, 9}) {
      testing::insert_project(f.db, id, "p" + std::to_string(id));
    }
  }
  // group_concat over no rows gives null, and COALESCE turns that into an empty string.
  std::string links() {
    return read_text(f.db,
                     "SELECT COALESCE(group_concat(a || '-' || b, ' '), '') FROM "
                     "(SELECT a, b FROM project_links ORDER BY a, b)");
  }
  long locks() { return f.commands->state().cairn.lock().lock_count(); }
  CommandFixture f;
};

TEST_F(ProjectCommands, RenameAnswersTheSummaryAndKeepsTheNameOnRefusal) {
  f.run("INSERT INTO project_topics (project_id, topic) VALUES (1, 'web')");
  // The name is trimmed of surrounding whitespace. A rename logs no event, a blank name is
  // refused, and an unknown id passes the database's no-rows error through.
  EXPECT_EQ(f.ok("rename_project", R"({"id":1,"name":"  Front end \n"})"),
            R"({"id":1,"root":"C:/work/p1","name":"Front end","private":false,"topics":["web"]})");
  EXPECT_EQ(f.error("rename_project", R"({"id":1,"name":"\t\n"})"), R"("name is required")");
  EXPECT_EQ(f.error("rename_project", R"({"id":42,"name":"x"})"), R"("Query returned no rows")");
  EXPECT_EQ(read_text(f.db, "SELECT name FROM projects WHERE id = 1"), "Front end");
  EXPECT_TRUE(event_log(f.db).empty());
}

TEST_F(ProjectCommands, TopicsComeBackNormalisedAndSorted) {
  // "Web Dev" and "web dev" both become "web-dev" and count once. Blank topics are dropped, and
  // the rest are answered sorted.
  EXPECT_EQ(
      f.ok("set_project_topics", R"({"id":2,"topics":["zeta","Web Dev","web dev","  ",""]})"),
      R"({"id":2,"root":"C:/work/p2","name":"p2","private":false,"topics":["web-dev","zeta"]})");
  EXPECT_EQ(f.ok("set_project_topics", R"({"id":2,"topics":[]})"),
            R"({"id":2,"root":"C:/work/p2","name":"p2","private":false,"topics":[]})");
  EXPECT_TRUE(event_log(f.db).empty());
}

TEST_F(ProjectCommands, PrivacyIsABooleanAndEveryCallIsLogged) {
  const std::string private_summary =
      R"({"id":3,"root":"C:/work/p3","name":"p3","private":true,"topics":[]})";
  EXPECT_EQ(f.ok("set_project_private", R"({"id":3,"private":true})"), private_summary);
  // Setting the same value twice still logs twice, one row per call. The failed call for id 42
  // logs nothing.
  EXPECT_EQ(f.ok("set_project_private", R"({"id":3,"private":true})"), private_summary);
  EXPECT_EQ(f.error("set_project_private", R"({"id":42,"private":false})"),
            R"("Query returned no rows")");
  EXPECT_EQ(event_log(f.db),
            (std::vector<std::string>{"made_private|-|3|-|-", "made_private|-|3|-|-"}));
}

TEST_F(ProjectCommands, LinksAreStoredSmallerIdFirst) {
  EXPECT_EQ(f.ok("link_projects", R"({"a":7,"b":3})"), "null");
  EXPECT_EQ(links(), "3-7");
  EXPECT_EQ(f.ok("unlink_projects", R"({"a":1,"b":2})"), "null");
  // Project 4 does not exist, yet the self-link error comes first, so that check runs before the
  // lookup.
  EXPECT_EQ(f.error("link_projects", R"({"a":4,"b":4})"),
            R"("a project cannot be connected to itself")");
  EXPECT_EQ(f.error("link_projects", R"({"a":3,"b":40})"), R"("project 40 not found")");
  f.run("UPDATE projects SET private = 1 WHERE id = 9");
  EXPECT_EQ(f.error("link_projects", R"({"a":9,"b":3})"),
            R"("a private project cannot be connected: make it shared first")");
  EXPECT_EQ(f.ok("unlink_projects", R"({"a":7,"b":3})"), "null");
  EXPECT_EQ(links(), "");
  // Unlinking 1 and 2, which were never linked, answered null and logged nothing. Both logged
  // events carry the pair as 3,7, whatever order the arguments came in.
  EXPECT_EQ(event_log(f.db), (std::vector<std::string>{"linked|-|7|-|3,7", "unlinked|-|7|-|3,7"}));
}

TEST_F(ProjectCommands, LeaveGroupAnswersWhatToUndoAndTheUndoRestoresTheGroup) {
  for (const char* pair : {R"({"a":5,"b":9})", R"({"a":1,"b":5})", R"({"a":8,"b":5})"}) {
    f.ok("link_projects", pair);
  }
  // Hub 5 is linked to 1, 8 and 9. Leaving drops all three links and keeps 1, 8 and 9 together by
  // linking 1 to 8 and 1 to 9.
  EXPECT_EQ(f.ok("leave_group", R"({"id":5})"),
            R"({"removed":[[1,5],[5,8],[5,9]],"added":[[1,8],[1,9]]})");
  EXPECT_EQ(links(), "1-8 1-9");
  // The page's undo: unlink what was added, link what was removed.
  f.ok("unlink_projects", R"({"a":1,"b":8})");
  f.ok("unlink_projects", R"({"a":1,"b":9})");
  f.ok("link_projects", R"({"a":1,"b":5})");
  f.ok("link_projects", R"({"a":5,"b":8})");
  f.ok("link_projects", R"({"a":5,"b":9})");
  EXPECT_EQ(links(), "1-5 5-8 5-9");

  // 1-8 already exists, so only 1-9 is added this time.
  f.ok("link_projects", R"({"a":1,"b":8})");
  EXPECT_EQ(f.ok("leave_group", R"({"id":5})"),
            R"({"removed":[[1,5],[5,8],[5,9]],"added":[[1,9]]})");
  // Project 5 now has no links, so the answer is empty, and an unknown id answers the same.
  EXPECT_EQ(f.ok("leave_group", R"({"id":5})"), R"({"removed":[],"added":[]})");
  EXPECT_EQ(f.ok("leave_group", R"({"id":404})"), R"({"removed":[],"added":[]})");
}

TEST_F(ProjectCommands, LeaveGroupAroundAPrivateHubSucceedsWithNothingAdded) {
  for (const char* pair : {R"({"a":1,"b":5})", R"({"a":5,"b":8})", R"({"a":5,"b":9})"}) {
    f.ok("link_projects", pair);
  }
  // Project 1 was linked while shared and made private afterwards. Leaving still removes every
  // link but adds none.
  f.run("UPDATE projects SET private = 1 WHERE id = 1");
  EXPECT_EQ(f.ok("leave_group", R"({"id":5})"), R"({"removed":[[1,5],[5,8],[5,9]],"added":[]})");
  EXPECT_EQ(links(), "");
}

TEST_F(ProjectCommands, RenameGroupCutsTheNameAtSixtyCharacters) {
  f.ok("link_projects", R"({"a":2,"b":1})");
  std::string eighty;
  // "é" is two bytes in UTF-8, so eighty of them are 160 bytes, and sixty characters are the first
  // 120 bytes.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  std::string answer = f.ok("rename_group", R"({"project":2,"name":")" + eighty + R"("})");
  // The group is stored under anchor 1, its smaller member, even though it was renamed through
  // project 2.
  std::string stored = read_text(f.db, "SELECT name FROM project_groups WHERE anchor = 1");
  EXPECT_EQ(stored, eighty.substr(0, 120));
  EXPECT_EQ(answer, R"({"anchor":1,"projects":[1,2],"number":1,"name":")" + stored + R"("})");
  // A blank name clears the group's name, which is answered as null.
  EXPECT_EQ(f.ok("rename_group", R"({"project":1,"name":"  "})"),
            R"({"anchor":1,"projects":[1,2],"number":1,"name":null})");
  EXPECT_EQ(f.error("rename_group", R"({"project":3,"name":"x"})"),
            R"("project 3 is not in a group: connect it to another project first")");
}

TEST_F(ProjectCommands, RefusesBadArgumentsBeforeLocking) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"rename_project", R"({"name":"x"})",
       "invalid args `id` for command `rename_project`: command rename_project missing required "
       "key id"},
      {"rename_project", R"({"id":"1","name":"x"})",
       "invalid args `id` for command `rename_project`: invalid type: string \"1\", expected a "
       "signed 64-bit integer"},
      {"set_project_topics", R"({"id":1,"topics":"web"})",
       "invalid args `topics` for command `set_project_topics`: invalid type: string \"web\", "
       "expected a list"},
      {"set_project_private", R"({"id":1,"private":1})",
       "invalid args `private` for command `set_project_private`: invalid type: integer `1`, "
       "expected a boolean"},
      {"link_projects", R"({"a":1})",
       "invalid args `b` for command `link_projects`: command link_projects missing required key "
       "b"},
      {"leave_group", R"({"id":1.5})",
       "invalid args `id` for command `leave_group`: invalid type: floating point `1.5`, expected "
       "a signed 64-bit integer"},
      {"rename_group", R"({"project":1})",
       "invalid args `name` for command `rename_group`: command rename_group missing required key "
       "name"},
  };
  // The count must match after every case, so each argument error returns before the Cairn lock is
  // taken.
  const long before = locks();
  for (const Case& c : cases) {
    // json_string turns the expected message into the JSON string form that f.error returns.
    EXPECT_EQ(f.error(c.command, c.args), util::json_string(c.error)) << c.command << c.args;
  }
  EXPECT_EQ(locks(), before);
}

}  // namespace
}  // namespace cairn::commands
