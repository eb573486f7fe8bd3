/*
 * Exercises the removal commands through the command fixture. Previews count what removing a
 * project or chat would take, and removal and restore must put every idea back in either order.
 * Deleting is limited to discarded ideas not held by an existing memory file, and the removed
 * listing shows projects, chats and discarded ideas. Each test checks exact JSON answers, the
 * ideas' status and hidden_status columns, and the event log.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/command_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::event_log;
using testing::read_text;

// Project 1 with visible chats "a" and "b" and removed chat "r"; 3 reviewed, 1 pinned, 2
// proposed, 1 discarded and 2 global ideas, none from the removed chat. Chat "c" holds two of them.
class RemovalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::insert_project(f.db, 1, "app");
    testing::insert_project(f.db, 2, "other");
    // Chat 'r' already has hidden_at set, so project 1 counts only 'a' and 'c' as its chats.
    f.run(
        "INSERT INTO sessions (id, project_id, started_at, hidden_at) VALUES "
        "('a', 1, 't', NULL), ('c', 1, 't', NULL), ('r', 1, 't', '2026-01-05T00:00:00Z')");
    // m1 and m4 come from chat c, and m3, m5 and m8 from chat a. Status 'new' is what previews
    // count as proposed, and 'archived' is a discarded idea; m8 and m9 are global.
    add("m1", "reviewed", "project", "c");
    add("m2", "reviewed", "project", std::nullopt);
    add("m3", "reviewed", "project", "a");
    add("m4", "pinned", "project", "c");
    add("m5", "new", "project", "a");
    add("m6", "new", "project", std::nullopt);
    add("m7", "archived", "project", std::nullopt);
    add("m8", "reviewed", "global", "a");
    add("m9", "pinned", "global", std::nullopt);
  }
  void add(const std::string& id, const std::string& status, const std::string& scope,
           std::optional<std::string> chat) {
    testing::insert_memory(
        f.db,
        {.id = id, .scope = scope, .project_id = 1, .status = status, .origin_session = chat});
  }
  // Every memory as "id:status/hidden_status".
  std::string states() {
    return read_text(f.db,
                     "SELECT group_concat(s, ' ') FROM (SELECT id || ':' || status || '/' || "
                     "COALESCE(hidden_status, '-') AS s FROM memories ORDER BY id)");
  }
  CommandFixture f;
};

TEST_F(RemovalCommands, PreviewsCountWhatLeavesAndWhatStays) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  // Project 1 takes m1 to m4, proposes m5 and m6 and counts global m8 and m9. Unknown ids are not
  // refused here: project 77 counts zeros, and chat 'zz' still counts as one chat.
  const Case cases[] = {
      {"preview_remove_project", R"({"id":1})", R"({"chats":2,"ideas":4,"proposed":2,"global":2})"},
      {"preview_remove_project", R"({"id":77})",
       R"({"chats":0,"ideas":0,"proposed":0,"global":0})"},
      {"preview_remove_chat", R"({"id":"c"})", R"({"chats":1,"ideas":2,"proposed":0,"global":0})"},
      {"preview_remove_chat", R"({"id":"a"})", R"({"chats":1,"ideas":1,"proposed":1,"global":1})"},
      {"preview_remove_chat", R"({"id":"zz"})", R"({"chats":1,"ideas":0,"proposed":0,"global":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.ok(c.command, c.args), c.answer) << c.command << c.args;
}

TEST_F(RemovalCommands, ChatAndProjectComeBackInEitherOrder) {
  const std::string before = states();
  // Chat first, then its project; the project comes back first.
  EXPECT_EQ(f.ok("remove_chat", R"({"id":"c"})"), "null");
  EXPECT_EQ(f.ok("remove_project", R"({"id":1})"), "null");
  EXPECT_EQ(f.ok("remove_project", R"({"id":1})"), "null");
  EXPECT_EQ(f.ok("restore_project", R"({"id":1})"), "null");
  // The chat's removal still holds m4, archived with its pinned status kept aside, while m3, taken
  // only by the project, is reviewed again.
  EXPECT_EQ(read_text(f.db, "SELECT status || '/' || hidden_status FROM memories WHERE id = 'm4'"),
            "archived/pinned");
  EXPECT_EQ(read_text(f.db, "SELECT status FROM memories WHERE id = 'm3'"), "reviewed");
  EXPECT_EQ(f.ok("restore_chat", R"({"id":"c"})"), "null");
  EXPECT_EQ(states(), before);

  // Project first, then the chat; the chat comes back first.
  f.ok("remove_project", R"({"id":1})");
  f.ok("remove_chat", R"({"id":"c"})");
  f.ok("restore_chat", R"({"id":"c"})");
  // In this order the project's removal took m1, so restoring the chat alone leaves it archived
  // until the project returns.
  EXPECT_EQ(read_text(f.db, "SELECT status FROM memories WHERE id = 'm1'"), "archived");
  f.ok("restore_project", R"({"id":1})");
  EXPECT_EQ(states(), before);
  // Restoring a project that is not removed answers null and adds no event, so the log holds eight
  // entries.
  EXPECT_EQ(f.ok("restore_project", R"({"id":1})"), "null");

  EXPECT_EQ(event_log(f.db), (std::vector<std::string>{
                                 "chat_removed|-|1|c|ideas=2", "project_removed|-|1|-|ideas=4",
                                 "project_restored|-|1|-|ideas=4", "chat_restored|-|1|c|ideas=2",
                                 "project_removed|-|1|-|ideas=6", "chat_removed|-|1|c|ideas=0",
                                 "chat_restored|-|1|c|ideas=0", "project_restored|-|1|-|ideas=6"}));
}

TEST_F(RemovalCommands, RemovingWhatIsMissingIsRefused) {
  // An unknown project fails in the row lookup itself, while a chat error names its id. An id of
  // the wrong JSON type is refused while the arguments are read.
  EXPECT_EQ(f.error("remove_project", R"({"id":77})"), R"("Query returned no rows")");
  EXPECT_EQ(f.error("restore_project", R"({"id":77})"), R"("Query returned no rows")");
  EXPECT_EQ(f.error("remove_chat", R"({"id":"zz"})"), R"("chat zz not found")");
  EXPECT_EQ(f.error("restore_chat", R"({"id":"zz"})"), R"("chat zz not found")");
  EXPECT_EQ(
      f.error("remove_chat", R"({"id":7})"),
      R"("invalid args `id` for command `remove_chat`: invalid type: integer `7`, expected a string")");
  EXPECT_TRUE(event_log(f.db).empty());
}

TEST_F(RemovalCommands, DeleteIdeaRefusesAllButUnprotectedDiscardedIdeas) {
  testing::TempDir files;
  std::filesystem::path kept = files.write("memory/kept.md", "---\n---\n");
  testing::insert_memory(f.db, {.id = "mfile",
                                .project_id = 2,
                                .status = "archived",
                                .author = "import",
                                .source_path = kept.string()});
  // m1 is now archived but held by the chat's removal, which delete_idea does not treat as
  // discarded.
  f.ok("remove_chat", R"({"id":"c"})");
  struct Case {
    const char* id;
    const char* error;
  };
  // Neither a live idea (m2) nor one archived by a removal (m1) counts as discarded, and mfile is
  // refused only while kept.md exists.
  const Case cases[] = {
      {"mnone", R"("memory mnone not found")"},
      {"m2", R"("only a discarded idea can be deleted: discard it first")"},
      {"m1", R"("only a discarded idea can be deleted: discard it first")"},
      {"mfile",
       R"("this idea comes from a Claude Code memory file that still exists: it stays discarded here")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.error("delete_idea", std::string(R"({"id":")") + c.id + R"("})"), c.error) << c.id;
  }
  std::filesystem::remove(kept);
  EXPECT_EQ(f.ok("delete_idea", R"({"id":"mfile"})"), "null");
  EXPECT_EQ(f.ok("delete_idea", R"({"id":"m7"})"), "null");
  EXPECT_EQ(read_text(f.db, "SELECT COUNT(*) || '' FROM memories WHERE id IN ('mfile', 'm7')"),
            "0");
  std::vector<std::string> log = event_log(f.db);
  // A delete logs the idea and its own project (2 for mfile) with no chat or count.
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"deleted|mfile|2|-|-", "deleted|m7|1|-|-"}));
}

TEST_F(RemovalCommands, TheTrashListsWhatComesBackWithEachRemoval) {
  FakeClock clock(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
  ScopedClock scoped(clock);
  f.run("UPDATE sessions SET title = 'Fix the build' WHERE id = 'r'");
  f.run(
      "INSERT INTO sessions (id, started_at, first_prompt, hidden_at) VALUES "
      "('lone-chat-id', 't', 'Where\nnext', '2026-01-04T00:00:00Z')");
  EXPECT_EQ(f.ok("remove_project", R"({"id":1})"), "null");
  const std::string m7 =
      R"({"id":"m7","name":"A name","description":"","body":"","type":"user","scope":"project",)"
      R"("topic":null,"project_id":1,"project_name":"app","status":"archived","author":"user",)"
      R"("origin_session":null,"source_path":null,"created_at":"2026-01-01T00:00:00Z",)"
      R"("updated_at":"2026-01-01T00:00:00Z","use_count":0,"deletable":true})";
  // The project counts chats a and c and all six ideas it took, and hidden r is not listed on its
  // own. The lone chat is titled by its first prompt's first line. Only m7, discarded with no
  // removal holding it, appears under ideas, and ideas_total matches.
  EXPECT_EQ(f.ok("removed"),
            R"({"projects":[{"id":1,"name":"app","root":"C:/work/app",)"
            R"("removed_at":"2026-03-01T00:00:00Z","chats":2,"ideas":6}],)"
            R"("chats":[{"id":"lone-chat-id","title":"Where","project_id":null,)"
            R"("project_name":null,"removed_at":"2026-01-04T00:00:00Z","ideas":0}],)"
            R"("ideas":[)" +
                m7 + R"(],"ideas_total":1})");
  EXPECT_EQ(read_text(f.db,
                      "SELECT group_concat(status) FROM (SELECT status FROM memories WHERE "
                      "scope = 'global' ORDER BY id)"),
            "reviewed,pinned");

  clock.advance(std::chrono::hours(1));
  f.ok("restore_project", R"({"id":1})");
  // With the project restored, r and the lone chat are listed beside c, newest removal first: c at
  // the clock's time, then r, then the lone chat.
  f.ok("remove_chat", R"({"id":"c"})");
  auto listing = nlohmann::ordered_json::parse(f.ok("removed"));
  EXPECT_EQ(listing["projects"].dump(), "[]");
  ASSERT_EQ(listing["chats"].size(), 3u);
  EXPECT_EQ(listing["chats"][0].dump(),
            R"({"id":"c","title":"Chat c","project_id":1,"project_name":"app",)"
            R"("removed_at":"2026-03-01T01:00:00Z","ideas":2})");
  EXPECT_EQ(listing["chats"][1]["title"], "Fix the build");
  EXPECT_EQ(listing["chats"][2]["id"], "lone-chat-id");
}

TEST_F(RemovalCommands, TheTrashShowsTheNewestTwoHundredDiscardedIdeas) {
  // Update times grow with i: i = 61 gives day 2, hour 1, minute 1, so d249 is the newest.
  for (int i = 0; i < 250; ++i) {
    testing::insert_memory(f.db, {.id = fmt::format("d{:03}", i),
                                  .status = "archived",
                                  .updated_at = fmt::format("2026-02-{:02}T{:02}:{:02}:00Z",
                                                            1 + i / 60, i / 60, i % 60)});
  }
  json listing = json::parse(f.ok("removed"));
  // The list stops at 200, newest first, from d249 down to d050. ideas_total counts all 251
  // discarded ideas, the fixture's m7 included.
  ASSERT_EQ(listing["ideas"].size(), 200u);
  EXPECT_EQ(listing["ideas"][0]["id"], "d249");
  EXPECT_EQ(listing["ideas"][199]["id"], "d050");
  EXPECT_EQ(listing["ideas_total"], 251);
}

TEST_F(RemovalCommands, AnIdeaHeldByItsMemoryFileIsListedAsNotDeletable) {
  testing::TempDir files;
  std::filesystem::path kept = files.write("memory/kept.md", "---\n---\n");
  f.run("DELETE FROM memories");
  testing::insert_memory(
      f.db,
      {.id = "mfile", .status = "archived", .author = "import", .source_path = kept.string()});
  // deletable is worked out at each listing: the same row flips once its file is gone.
  EXPECT_EQ(json::parse(f.ok("removed"))["ideas"][0]["deletable"], false);
  std::filesystem::remove(kept);
  EXPECT_EQ(json::parse(f.ok("removed"))["ideas"][0]["deletable"], true);
}

}  // namespace
}  // namespace cairn::commands
