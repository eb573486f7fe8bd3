/*
 * Tests the `overview` and `ideas` answers through a command fixture. They check the exact JSON on
 * empty and small databases, and which ideas are listed and in what order. They also check that
 * the `ideas` answer equals what `load_idea_themes` reads and `write_idea_themes` writes, both
 * around the list length where writing moves to its own thread and when the call is dropped. The
 * last test shows that answers read again after a commit match a fresh command layer's byte for
 * byte.
 */
#include "app/commands/home_views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;

// With no rows, every count is 0 and the project list is empty.
TEST(OverviewCommand, EmptyDatabase) {
  CommandFixture f;
  EXPECT_EQ(f.ok("overview"),
            R"({"projects":[],"inbox":0,"suggestions":0,"memories":0,"global":0,"sessions_7d":0,)"
            R"("cross_project_uses_7d":0})");
}

TEST(OverviewCommand, CountsProjectsProposalsAndSuggestions) {
  CommandFixture f;
  f.run(
      "INSERT INTO projects (id, root, name, created_at, last_seen_at) VALUES "
      "(7, '/work/app', 'app', '2026-01-01T00:00:00Z', NULL)");
  // mdup1 is the one memory given status new, matching inbox 1 and the project's new_memories 1.
  testing::insert_memory(f.db, {.id = "mdup1",
                                .name = "Kayak paddle stroke technique",
                                .scope = "project",
                                .project_id = 7,
                                .status = "new"});
  // Its name nearly repeats mdup1's, and the answer expects exactly one suggestion.
  testing::insert_memory(f.db, {.id = "mdup2",
                                .name = "Kayak paddle stroke technique notes",
                                .scope = "project",
                                .project_id = 7});
  testing::insert_memory(f.db, {.id = "mglob", .name = "Unrelated global rule"});
  EXPECT_EQ(f.ok("overview"),
            R"({"projects":[{"id":7,"root":"/work/app","name":"app","private":false,"topics":[],)"
            R"("memories":2,"new_memories":1,"last_seen_at":null}],"inbox":1,"suggestions":1,)"
            R"("memories":3,"global":1,"sessions_7d":0,"cross_project_uses_7d":0})");
}

TEST(IdeasCommand, EmptyDatabase) {
  CommandFixture f;
  EXPECT_EQ(f.ok("ideas"), R"({"ideas":[],"themes":[]})");
}

TEST(IdeasCommand, ListsEveryIdeaButDiscardedOnesNewestCreatedFirst) {
  CommandFixture f;
  auto add = [&](std::string id, std::string status, std::string created, std::string updated) {
    testing::insert_memory(f.db, {.id = id,
                                  .name = "Kayak paddle technique " + id,
                                  .scope = "topic",
                                  .topic = "kayaking",
                                  .status = status,
                                  .created_at = created,
                                  .updated_at = updated});
  };
  // Created dates run from mpin (Jan 1) to march (Jan 9). mnew1 and mnew2 share a creation second
  // but differ in their update.
  add("mpin", "pinned", "2026-01-01T00:00:00Z", "2026-01-05T00:00:00Z");
  add("mnew1", "new", "2026-01-03T00:00:00Z", "2026-01-04T00:00:00Z");
  add("mnew2", "new", "2026-01-03T00:00:00Z", "2026-01-06T00:00:00Z");
  add("mrev", "reviewed", "2026-01-02T00:00:00Z", "2026-01-02T00:00:00Z");
  add("march", "archived", "2026-01-09T00:00:00Z", "2026-01-09T00:00:00Z");

  json answer = json::parse(f.ok("ideas"));
  std::vector<std::string> ids;
  for (const json& m : answer["ideas"]) ids.push_back(m["id"]);
  // The two proposals created in the same second keep the query's order (newer update first).
  EXPECT_EQ(ids, (std::vector<std::string>{"mnew2", "mnew1", "mrev", "mpin"}));
  ASSERT_FALSE(answer["themes"].empty());
  for (const json& theme : answer["themes"]) {
    // Each theme has exactly the keys name, topic and ids.
    ASSERT_EQ(theme.size(), 3u);
    EXPECT_TRUE(theme["name"].is_string());
    EXPECT_TRUE(theme["topic"].is_boolean());
    for (const json& id : theme["ids"]) EXPECT_NE(id, "march") << theme;
  }
}

// The answer is the list and the themes that load_idea_themes reads on one connection, as
// write_idea_themes writes them, whether the list's JSON is written beside the themes (long lists)
// or after them; texts that need escapes, lists of every length around the point where the writing
// moves to a thread of its own, and calls dropped before they read.
TEST(IdeasCommand, AnswerIsWhatOneConnectionReadsAndWriteIdeaThemesWrites) {
  struct Case {
    const char* name;
    int ideas;
    bool dropped;
  };
  // 255 ideas stay below `kIdeasWrittenBeside` and are written on the command's thread, while 256
  // is the first length written on a thread of its own.
  const Case cases[] = {
      {"one idea", 1, false},
      {"a short list", 40, false},
      {"one short of a thread", 255, false},
      {"the first list with a thread", 256, false},
      {"a long list", 700, false},
      {"a long list dropped", 700, true},
      {"a short list dropped", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    testing::insert_project(f.db, 1, "alpha");
    for (int i = 0; i < c.ideas; ++i) {
      // Quotes, non-ASCII letters, newlines, tabs and a control byte exercise the writer's
      // escapes. Statuses check `i % 4` first, so i=36 is reviewed while i=9 is archived.
      testing::insert_memory(
          f.db, {.id = fmt::format("m{}", i),
                 .name = fmt::format("Kayak \"paddle\" stroke {} Ærø", i % 11),
                 .description = fmt::format("Line one\nthen Orion Setup {}\twith tab", i % 5),
                 .body = std::string(50 + i % 300, 'b') + "\u00e9\x01 Orion Setup here",
                 .scope = i % 2 ? "project" : "global",
                 .project_id = i % 2 ? std::optional<int64_t>(1) : std::nullopt,
                 .status = i % 4 == 0 ? "reviewed" : (i % 9 == 0 ? "archived" : "new"),
                 .origin_session = fmt::format("chat-{}", i % 13),
                 .created_at = fmt::format("2026-01-{:02}T00:{:02}:00Z", 1 + i % 28, i % 60)});
    }
    // The flag is set before dispatch, so the reader stops before reading and answers the dropped
    // error. The same fixture then serves an undropped call below.
    if (c.dropped) {
      auto stop = std::make_shared<util::StopFlag>();
      stop->stop();
      std::promise<Answer> done;
      f.commands->dispatch_command(
          "ideas", "{}", [&done](Answer a) { done.set_value(std::move(a)); }, stop);
      EXPECT_EQ(done.get_future().get(), (Answer{false, "\"the call was dropped\""}));
    }
    views::ThemesMemo themes;
    // A fresh memo read on the shared connection under the lock gives the reference list and
    // themes.
    auto read = f.commands->state().cairn.with(
        [&](store::DbConnection& db) { return load_idea_themes(db, themes); });
    ASSERT_TRUE(read.ok());
    JsonWriter expected;
    write_idea_themes(expected, *read);
    EXPECT_EQ(f.ok("ideas"), expected.text());
  }
}

// The inbox and the ideas are written into a buffer sized by their last answer: read again after
// another connection's commit, each answer, larger (within the buffer or past it) or smaller than
// the last, is byte for byte the one a fresh command layer with nothing kept writes.
TEST(KeptAnswers, ReadAgainAfterACommitAreWhatAFreshLayerWrites) {
  struct Case {
    const char* name;
    const char* command;
    std::string change;
  };
  // Each inserted row carries a 300-character description and a 2000-character body, so 40 rows
  // add roughly 92 KB to an answer.
  auto grow = [](int rows) {
    return fmt::format(
        "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < {}) "
        "INSERT INTO memories (id, name, description, body, type, scope, status, author, "
        "created_at, updated_at) SELECT 'mlate' || value, 'Kayak paddle stroke late ' || value, "
        "printf('%.*c', 300, 'x'), printf('%.*c', 2000, 'y'), 'user', 'global', 'new', 'user', "
        "'2026-03-01T00:00:00Z', '2026-03-01T00:00:00Z' FROM n",
        rows);
  };
  // GLOB 'm1*' matches m1, m10 to m19 and m100 to m199, so 111 of the 200 rows are archived.
  const std::string shrink = "UPDATE memories SET status = 'archived' WHERE id GLOB 'm1*'";
  const Case cases[] = {
      {"the inbox grows a little", "inbox", grow(1)},
      {"the inbox grows past its buffer", "inbox", grow(40)},
      {"the inbox shrinks", "inbox", shrink},
      {"the ideas grow a little", "ideas", grow(1)},
      {"the ideas grow past their buffer", "ideas", grow(40)},
      {"the ideas shrink", "ideas", shrink},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    // Every third row is new (i = 0, 3, …, 198), which puts 67 rows in the inbox before the
    // change.
    for (int i = 0; i < 200; ++i)
      testing::insert_memory(f.db, {.id = fmt::format("m{}", i),
                                    .name = fmt::format("Kayak paddle stroke {}", i % 7),
                                    .description = std::string(80 + i % 13, 'd'),
                                    .body = std::string(400, 'b'),
                                    .status = i % 3 == 0 ? "new" : "reviewed",
                                    .created_at = fmt::format("2026-01-01T00:{:02}:00Z", i % 60)});
    const std::string before = f.ok(c.command);
    f.run(c.change);
    const std::string after = f.ok(c.command);
    // Guards the case itself: the change must alter the answer's size, or the kept buffer's sizing
    // would go untested.
    ASSERT_NE(after.size(), before.size()) << c.name << ": the change left the answer's size";
    auto shared = store::open_database(f.dir.path());
    ASSERT_TRUE(shared.ok()) << c.name;
    // A second command layer opened on the same directory has no kept answers or buffers, so its
    // answer is the reference.
    Commands fresh(std::move(shared).value(), f.dir.path(), nullptr, default_command_table());
    commands::Answer expected = fresh.invoke_sync(c.command, "{}");
    ASSERT_TRUE(expected.ok) << c.name;
    EXPECT_TRUE(after == expected.json) << c.name << ": the answer read again differs";
  }
}

}  // namespace
}  // namespace cairn::commands
