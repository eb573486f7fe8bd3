/*
 * Tests the memory edit commands through a command fixture that holds two projects. Each test
 * checks the JSON answers, the stored rows, the version history and the event log. The tests take
 * a memory through its review statuses, edit and create memories, write an imported memory back to
 * its file, and merge, promote, copy and dismiss. Refused commands are checked to leave the rows
 * and the log as they were.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/claude_tree.h"
#include "tests/support/command_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/memory_rows.h"
#include "tests/support/scoped_env.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::event_log;
using testing::read_text;

class MemoryEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::insert_project(f.db, 1, "app");
    testing::insert_project(f.db, 2, "lib");
  }
  json ok(std::string_view name, std::string_view args) { return json::parse(f.ok(name, args)); }
  std::string marker() { return f.ok("change_marker"); }
  // Joins a memory's stored versions, oldest first, as "version:body" separated by spaces. A
  // memory with no versions gives an empty text, because group_concat over no rows is null and
  // COALESCE replaces it.
  std::string versions(const std::string& id) {
    return read_text(
        f.db,
        "SELECT COALESCE(group_concat(v, ' '), '') FROM (SELECT version || ':' || body "
        "AS v FROM memory_versions WHERE memory_id = ?1 ORDER BY version)",
        id);
  }
  CommandFixture f;
};

// A memory created without a project is global, reviewed and authored by the user. Approving a
// pinned memory keeps it pinned and appends no event, so the marker stays; every other step logs
// one event of its own kind, seven in all.
TEST_F(MemoryEdits, ReviewCycleFromCreationToPinning) {
  json created = ok("create_memory", R"({"edit":{"name":"Use pnpm","description":"Tooling",)"
                                     R"("body":"Run pnpm, never npm."}})");
  const std::string id = created["id"];
  EXPECT_EQ(created["scope"], "global");
  EXPECT_EQ(created["status"], "reviewed");
  EXPECT_EQ(created["author"], "user");
  EXPECT_EQ(created["project_id"], nullptr);

  const std::string args = R"({"id":")" + id + R"("})";
  EXPECT_EQ(ok("propose", args)["status"], "new");
  EXPECT_EQ(ok("approve", args)["status"], "reviewed");
  EXPECT_EQ(ok("set_pinned", R"({"id":")" + id + R"(","pinned":true})")["status"], "pinned");
  const std::string before = marker();
  EXPECT_EQ(ok("approve", args)["status"], "pinned");
  EXPECT_EQ(marker(), before);
  EXPECT_EQ(ok("set_pinned", R"({"id":")" + id + R"(","pinned":false})")["status"], "reviewed");
  EXPECT_EQ(ok("archive", args)["status"], "archived");
  EXPECT_EQ(ok("restore", args)["status"], "reviewed");
  EXPECT_GT(std::stoll(marker()), std::stoll(before));

  std::vector<std::string> expected;
  for (const char* kind :
       {"created", "reproposed", "approved", "pinned", "unpinned", "archived", "restored"}) {
    // Rows for this memory, which has no project, carry '-' where the later tests' rows carry
    // project 1.
    expected.push_back(std::string(kind) + "|" + id + "|-|-|user");
  }
  EXPECT_EQ(event_log(f.db), expected);
  EXPECT_EQ(f.error("approve", R"({"id":"mnothing"})"), R"("memory mnothing not found")");
}

// Proposing an archived memory that holds a hidden_status clears that field as well as setting the
// new status.
TEST_F(MemoryEdits, StatusCommandsTakeAnIdeaOutOfARemoval) {
  testing::insert_memory(f.db, {.id = "maside",
                                .scope = "project",
                                .project_id = 1,
                                .status = "archived",
                                .hidden_status = "pinned"});
  EXPECT_EQ(ok("propose", R"({"id":"maside"})")["status"], "new");
  EXPECT_EQ(
      read_text(f.db, "SELECT COALESCE(hidden_status, '-') FROM memories WHERE id = 'maside'"),
      "-");
}

// Changing the scope to global clears the topic and makes a new memory reviewed; it keeps no
// version because the text did not change. A body edit is trimmed, stores the old body as version
// 1, keeps the name that was given as null and ignores the unknown key. An empty edit still logs
// an edited event.
TEST_F(MemoryEdits, EditsChangeScopeAndKeepVersionsOfTheText) {
  testing::insert_memory(f.db, {.id = "medit",
                                .name = "N",
                                .body = "first",
                                .scope = "topic",
                                .topic = "ci",
                                .project_id = 1,
                                .status = "new"});
  json global = ok("edit_memory", R"({"id":"medit","edit":{"scope":"global"}})");
  EXPECT_EQ(global["scope"], "global");
  EXPECT_EQ(global["topic"], nullptr);
  EXPECT_EQ(global["status"], "reviewed");
  EXPECT_EQ(versions("medit"), "");
  json body = ok("edit_memory", R"({"id":"medit","edit":{"body":" second ","name":null,"x":1}})");
  EXPECT_EQ(body["body"], "second");
  EXPECT_EQ(body["name"], "N");
  EXPECT_EQ(versions("medit"), "1:first");
  ok("edit_memory", R"({"id":"medit","edit":{}})");
  EXPECT_EQ(event_log(f.db),
            (std::vector<std::string>{"edited|medit|1|-|scope topic -> global",
                                      "edited|medit|1|-|-", "edited|medit|1|-|-"}));
}

// With a project the default scope is project, and without one it is global. A topic scope needs
// both a project and a topic, a name is required, and an unknown project id fails on the foreign
// key.
TEST_F(MemoryEdits, CreationDefaultsFollowTheProject) {
  EXPECT_EQ(ok("create_memory", R"({"projectId":2,"edit":{"name":"a"}})")["scope"], "project");
  EXPECT_EQ(ok("create_memory", R"({"projectId":null,"edit":{"name":"b"}})")["scope"], "global");
  EXPECT_EQ(f.error("create_memory", R"({"edit":{"name":"c","scope":"topic","topic":"x"}})"),
            R"("a project or topic memory needs a project")");
  EXPECT_EQ(f.error("create_memory", R"({"projectId":2,"edit":{"name":"d","scope":"topic"}})"),
            R"("a topic memory needs a topic")");
  EXPECT_EQ(f.error("create_memory", R"({"edit":{}})"), R"("name is required")");
  EXPECT_EQ(f.error("create_memory", R"({"projectId":99,"edit":{"name":"e"}})"),
            R"("FOREIGN KEY constraint failed")");
}

// Each unreadable edit is refused with the reader's message behind the command's prefix, and so is
// a missing edit key. The memory's name and the event log stay as they were.
TEST_F(MemoryEdits, RefusesEditsThatCannotBeRead) {
  testing::insert_memory(f.db, {.id = "mkept", .name = "Kept"});
  const std::string prefix = "invalid args `edit` for command `edit_memory`: ";
  struct Case {
    const char* edit;
    std::string error;
  };
  const Case cases[] = {
      {"5", prefix + "invalid type: integer `5`, expected struct Edit"},
      {"null", prefix + "invalid type: null, expected struct Edit"},
      {"true", prefix + "invalid type: boolean `true`, expected struct Edit"},
      {R"("name")", prefix + "invalid type: string \"name\", expected struct Edit"},
      {R"(["x"])", prefix + "invalid type: sequence, expected struct Edit"},
      {R"({"name":"a","name":"b"})", prefix + "duplicate field `name` in Edit"},
      {R"({"body":7})", prefix + "field `body`: invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    // util::json_string quotes the message the way the error answer carries it.
    EXPECT_EQ(f.error("edit_memory", std::string(R"({"id":"mkept","edit":)") + c.edit + "}"),
              util::json_string(c.error))
        << c.edit;
  }
  EXPECT_EQ(f.error("edit_memory", R"({"id":"mkept"})"),
            util::json_string(prefix + "command edit_memory missing required key edit"));
  EXPECT_EQ(read_text(f.db, "SELECT name FROM memories WHERE id = 'mkept'"), "Kept");
  EXPECT_TRUE(event_log(f.db).empty());
}

// Editing a memory imported from a file writes the new body into that file and logs written_back
// after the edit's own event; the answer equals what memory_detail reads afterwards. Once
// source_path points at a file elsewhere the write-back fails, yet the edit is still answered with
// its change.
TEST_F(MemoryEdits, AnImportedIdeaIsWrittenBackAndAFailedWriteBackIsNoError) {
  testing::TempDir claude;
  testing::ClaudeTree tree(claude.path());
  auto file = tree.write_memory(tree.folder("/nonexistent-cairn/app"), "pnpm.md",
                                testing::memory_file_text({"name: Use pnpm", "type: user"}, "old"));
  testing::ScopedEnv env;
  env.set("CLAUDE_CONFIG_DIR", claude.path().string());
  testing::insert_memory(f.db, {.id = "mfile",
                                .name = "Use pnpm",
                                .body = "old",
                                .scope = "project",
                                .project_id = 1,
                                .author = "import",
                                .source_path = file.string()});
  json edited = ok("edit_memory", R"({"id":"mfile","edit":{"body":"new text"}})");
  EXPECT_EQ(edited, json::parse(f.ok("memory_detail", R"({"id":"mfile"})"))["memory"]);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("new text"), std::string::npos) << text;
  std::vector<std::string> log = event_log(f.db);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].substr(0, log[1].find('|')), "written_back");

  // A file the write-back may not touch fails the write-back, not the edit.
  f.run("UPDATE memories SET source_path = '/nonexistent-cairn/elsewhere.md' WHERE id = 'mfile'");
  EXPECT_EQ(ok("edit_memory", R"({"id":"mfile","edit":{"type":"feedback"}})")["type"], "feedback");
}

// Adds three memories to project app: ma new, mb reviewed and mc pinned.
class MergeAndCopy : public MemoryEdits {
 protected:
  void SetUp() override {
    MemoryEdits::SetUp();
    testing::insert_memory(
        f.db, {.id = "ma", .name = "A", .scope = "project", .project_id = 1, .status = "new"});
    testing::insert_memory(f.db, {.id = "mb", .name = "B", .scope = "project", .project_id = 1});
    testing::insert_memory(
        f.db, {.id = "mc", .name = "C", .scope = "project", .project_id = 1, .status = "pinned"});
  }
  std::string status(const std::string& id) {
    return read_text(f.db, "SELECT status || '/' || scope FROM memories WHERE id = ?1", id);
  }
};

// A missing id, whether kept or merged, makes merge or promote fail before anything changes, and
// no event is logged. A merge whose ids include the kept memory archives only the others, logs the
// merge first and then approves the kept one.
TEST_F(MergeAndCopy, AMergeWithAMissingMemberChangesNothing) {
  EXPECT_EQ(f.error("merge", R"({"keep":"ma","ids":["mb","mnothing"]})"),
            R"("memory mnothing not found")");
  EXPECT_EQ(f.error("merge", R"({"keep":"mnothing","ids":["mb"]})"),
            R"("memory mnothing not found")");
  EXPECT_EQ(f.error("promote", R"({"keep":"ma","ids":["mb","mnothing"]})"),
            R"("memory mnothing not found")");
  EXPECT_EQ(status("ma"), "new/project");
  EXPECT_EQ(status("mb"), "reviewed/project");
  EXPECT_TRUE(event_log(f.db).empty());

  EXPECT_EQ(ok("merge", R"({"keep":"ma","ids":["ma","mb"]})")["status"], "reviewed");
  EXPECT_EQ(status("mb"), "archived/project");
  EXPECT_EQ(event_log(f.db),
            (std::vector<std::string>{"merged|mb|1|-|into ma", "approved|ma|1|-|user"}));
}

// make_global logs the scope edit and then the approval; a pinned memory stays pinned and its
// approval is not logged. Promote logs the keeper's scope edit, then each merge, then the
// approval. The merged mc, already global, logs only its merge.
TEST_F(MergeAndCopy, MakeGlobalLogsTheEditThenTheApproval) {
  json made = ok("make_global", R"({"id":"ma"})");
  EXPECT_EQ(made["scope"], "global");
  EXPECT_EQ(made["status"], "reviewed");
  EXPECT_EQ(ok("make_global", R"({"id":"mc"})")["status"], "pinned");
  EXPECT_EQ(ok("promote", R"({"keep":"mb","ids":["mb","mc"]})")["scope"], "global");
  EXPECT_EQ(event_log(f.db),
            (std::vector<std::string>{
                "edited|ma|1|-|scope project -> global", "approved|ma|1|-|user",
                "edited|mc|1|-|scope project -> global", "edited|mb|1|-|scope project -> global",
                "merged|mc|1|-|into mb", "approved|mb|1|-|user"}));
}

// Copying into lib skips a repeated id, and skips a memory whose name, once trimmed and
// case-folded, matches one already in lib: my's name matches mt's, so only mb is copied. The copy
// is logged as created and then copied, naming the source project and id, and a second request
// copies nothing. A missing id or an unknown target refuses the whole copy, which leaves lib with
// two memories.
TEST_F(MergeAndCopy, CopiesOnceByNormalisedName) {
  testing::insert_memory(f.db,
                         {.id = "mt", .name = "Deploy Steps", .scope = "project", .project_id = 2});
  testing::insert_memory(
      f.db, {.id = "my", .name = " deploy steps ", .scope = "project", .project_id = 1});
  json copies = ok("copy_ideas", R"({"ids":["mb","mb","my"],"project":2})");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]["name"], "B");
  EXPECT_EQ(copies[0]["project_id"], 2);
  EXPECT_EQ(copies[0]["project_name"], "lib");
  const std::string copy = copies[0]["id"];
  EXPECT_EQ(event_log(f.db), (std::vector<std::string>{"created|" + copy + "|2|-|user",
                                                       "copied|" + copy + "|2|-|app (mb)"}));
  EXPECT_EQ(f.ok("copy_ideas", R"({"ids":["mb","my"],"project":2})"), "[]");
  EXPECT_EQ(f.error("copy_ideas", R"({"ids":["mc","mnothing"],"project":2})"),
            R"("memory mnothing not found")");
  EXPECT_EQ(f.error("copy_ideas", R"({"ids":["mc"],"project":9})"), R"("Query returned no rows")");
  EXPECT_EQ(read_text(f.db, "SELECT COUNT(*) || '' FROM memories WHERE project_id = 2"), "2");
}

// Dismissing the same key twice leaves one row holding the later time and logs no event.
TEST_F(MergeAndCopy, DismissingAgainRenewsTheTime) {
  FakeClock clock(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
  ScopedClock scoped(clock);
  EXPECT_EQ(f.ok("dismiss_suggestion", R"({"key":"ma,mb"})"), "null");
  clock.advance(std::chrono::hours(1));
  EXPECT_EQ(f.ok("dismiss_suggestion", R"({"key":"ma,mb"})"), "null");
  EXPECT_EQ(read_text(f.db,
                      "SELECT group_concat(key || ' ' || dismissed_at) FROM "
                      "dismissed_suggestions"),
            "ma,mb 2026-03-01T01:00:00Z");
  EXPECT_TRUE(event_log(f.db).empty());
}

}  // namespace
}  // namespace cairn::commands
