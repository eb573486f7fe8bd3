// Units of work that write cairn.db while another process writes it too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/store/copying.h"
#include "core/store/group_edits.h"
#include "core/store/lifecycle.h"
#include "core/store/project_edits.h"
#include "core/store/removed.h"
#include "core/store/settings.h"
#include "core/store/share_edits.h"
#include "core/store/sharing.h"
#include "core/store/trash.h"
#include "core/views/user_settings.h"
#include "tests/support/rival_writer.h"
#include "tests/support/store_rows.h"

namespace cairn::store {
namespace {

using cairn::testing::RivalWriter;
using cairn::testing::TestStore;

// Two projects, a chat, accepted ideas in both projects and a discarded one, and a link.
void add_rows(TestStore& db) {
  db.add_project({.id = 7, .root = "/work/app"});
  db.add_project({.id = 8, .root = "/work/lib"});
  db.add_chat("c1", 7);
  db.add_memory({.id = "m1", .project_id = 7, .origin_session = "c1"});
  db.add_memory({.id = "m2", .project_id = 8});
  db.add_memory({.id = "m3", .status = "archived", .project_id = 7});
  db.add_memory({.id = "m4", .status = "new", .project_id = 7});
  db.run("INSERT INTO project_links (a, b, created_at) VALUES (7, 8, '2024-01-01T00:00:00Z')");
}

Status status_of(const auto& result) {
  if (result.ok()) return {};
  return result.error();
}

TEST(WriteUnits, TakeTheWriteLockBeforeAnotherProcessCanCommitUnderThem) {
  // Units began deferred and read first; when another process committed before their first write,
  // SQLite refused the upgrade at once ("database is locked", SQLITE_BUSY_SNAPSHOT) and the user's
  // change was lost, whatever the busy timeout.
  struct Case {
    const char* name;
    std::function<Status(DbConnection&)> run;
  };
  const Case cases[] = {
      {"create a memory",
       [](DbConnection& c) {
         return status_of(create_user_memory(c, 7, {.name = "Use WAL", .topic = "db"}));
       }},
      {"update a memory",
       [](DbConnection& c) {
         return status_of(update_memory(c, "m1", {.name = "Renamed"}, nullptr));
       }},
      {"change a status",
       [](DbConnection& c) { return status_of(set_memory_status(c, "m1", "pinned", "pinned")); }},
      {"approve", [](DbConnection& c) { return status_of(approve_memory(c, "m4")); }},
      {"merge", [](DbConnection& c) { return status_of(merge_memories(c, "m1", {"m4"})); }},
      {"promote", [](DbConnection& c) { return status_of(promote_memory(c, "m1", {"m4"})); }},
      {"make a project private",
       [](DbConnection& c) { return status_of(set_project_private(c, 7, true)); }},
      {"set a project's topics",
       [](DbConnection& c) { return status_of(set_project_topics(c, 7, {"db", "web"})); }},
      {"copy ideas", [](DbConnection& c) { return status_of(copy_ideas(c, {"m2"}, 7)); }},
      {"share ideas",
       [](DbConnection& c) { return status_of(share_memories_into(c, {"m1"}, {8})); }},
      {"share a chat's ideas",
       [](DbConnection& c) { return status_of(share_chat_ideas(c, "c1", {8})); }},
      {"leave a group", [](DbConnection& c) { return status_of(leave_group(c, 7)); }},
      {"delete a discarded idea", [](DbConnection& c) { return delete_discarded_idea(c, "m3"); }},
      {"remove a chat", [](DbConnection& c) { return hide_chat(c, "c1"); }},
      {"remove a project", [](DbConnection& c) { return hide_project(c, 8); }},
      {"save the settings",
       [](DbConnection& c) {
         views::Settings settings;
         settings.language = "es";
         return status_of(views::save_settings(c, settings));
       }},
  };
  for (const Case& c : cases) {
    TestStore db;
    add_rows(db);
    RivalWriter rival(db.conn, RivalWriter::kFirstWrite);
    Status done = c.run(db.conn);
    EXPECT_TRUE(done.ok()) << c.name << ": " << done.error().text();
    EXPECT_TRUE(rival.fired()) << c.name;
    // The unit held the write lock when it first wrote, so the rival had to wait its turn.
    EXPECT_FALSE(rival.committed()) << c.name;
    EXPECT_FALSE(db.conn.in_transaction()) << c.name;
  }
}

TEST(WriteUnits, AUnitInsideACallersTransactionStaysASavepoint) {
  TestStore db;
  add_rows(db);
  ASSERT_TRUE(db.conn.exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(set_memory_status(db.conn, "m1", "pinned", "pinned").ok());
  ASSERT_TRUE(set_project_private(db.conn, 7, true).ok());
  // Both units left the caller's transaction open, and its rollback takes them back.
  ASSERT_TRUE(db.conn.in_transaction());
  ASSERT_TRUE(db.conn.exec("ROLLBACK").ok());
  EXPECT_EQ(db.memory_state("m1"), "reviewed/-");
  EXPECT_EQ(db.count("SELECT private FROM projects WHERE id = 7"), 0);
}

TEST(WriteUnits, ASavepointUnitRollsBackWholeWhenItFails) {
  TestStore db;
  add_rows(db);
  // m9 does not exist: the copy of m2 made before it must not stay.
  auto copied = copy_ideas(db.conn, {"m2", "m9"}, 7);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().text(), "memory m9 not found");
  EXPECT_FALSE(db.conn.in_transaction());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM memories"), 4);
}

}  // namespace
}  // namespace cairn::store
