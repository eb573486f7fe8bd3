/*
 * Tests the onboarding and tour flags, the change marker and the import command through a command
 * fixture. A flag is checked through its settings row under a fake clock, and the marker by which
 * commands append events. The import is checked against a temporary config tree that an
 * environment variable points to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/util/clock.h"
#include "tests/support/claude_tree.h"
#include "tests/support/command_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/memory_rows.h"
#include "tests/support/scoped_env.h"

namespace cairn::commands {
namespace {

using testing::CommandFixture;
using testing::read_text;

TEST(MarkerCommands, AFreshDatabaseHasNoFlagsAndNoEvents) {
  CommandFixture f;
  EXPECT_EQ(f.ok("onboarding_done"), "false");
  EXPECT_EQ(f.ok("tour_done"), "false");
  EXPECT_EQ(f.ok("change_marker"), "0");
  // Answering false for the flags writes no settings row.
  EXPECT_EQ(read_text(f.db, "SELECT COUNT(*) || '' FROM settings WHERE key LIKE '%_done'"), "0");
}

TEST(MarkerCommands, FinishingSetsTheFlagToTheLatestTime) {
  CommandFixture f;
  FakeClock clock(std::chrono::sys_days(std::chrono::year(2026) / 2 / 1));
  ScopedClock scoped(clock);
  EXPECT_EQ(f.ok("finish_tour"), "null");
  EXPECT_EQ(f.ok("tour_done"), "true");
  clock.advance(std::chrono::minutes(5));
  EXPECT_EQ(f.ok("finish_tour"), "null");
  // Finishing again replaces the stored time instead of adding a row, so group_concat finds a
  // single value, five minutes later than the first.
  EXPECT_EQ(read_text(f.db, "SELECT group_concat(value) FROM settings WHERE key = 'tour_done'"),
            "2026-02-01T00:05:00Z");
  EXPECT_EQ(f.ok("onboarding_done"), "false");
  EXPECT_EQ(f.ok("finish_onboarding"), "null");
  EXPECT_EQ(f.ok("onboarding_done"), "true");
}

TEST(MarkerCommands, AnEmptyFlagValueStillCounts) {
  CommandFixture f;
  // The row's presence alone makes the flag true, even with an empty value; the other flag stays
  // false.
  f.run("INSERT INTO settings (key, value) VALUES ('tour_done', '')");
  EXPECT_EQ(f.ok("tour_done"), "true");
  EXPECT_EQ(f.ok("onboarding_done"), "false");
}

TEST(MarkerCommands, TheMarkerMovesOnlyWithEvents) {
  CommandFixture f;
  testing::insert_memory(f.db, {.id = "mpinned", .status = "pinned"});
  testing::insert_memory(f.db, {.id = "mother"});
  const std::string start = f.ok("change_marker");
  struct Step {
    const char* command;
    const char* args;
    bool moves;
  };
  // Approving a memory that is already pinned, dismissing a suggestion and finishing the tour
  // append no event, so the marker stays where it was; archive and restore each append one and
  // move it.
  const Step steps[] = {
      {"approve", R"({"id":"mpinned"})", false},
      {"dismiss_suggestion", R"({"key":"mother,mpinned"})", false},
      {"finish_tour", "{}", false},
      {"archive", R"({"id":"mother"})", true},
      {"restore", R"({"id":"mother"})", true},
  };
  std::string marker = start;
  for (const Step& s : steps) {
    f.ok(s.command, s.args);
    std::string now = f.ok("change_marker");
    if (s.moves) {
      EXPECT_GT(std::stoll(now), std::stoll(marker)) << s.command;
    } else {
      EXPECT_EQ(now, marker) << s.command;
    }
    marker = now;
  }
  // Events other processes append count too.
  f.run("INSERT INTO events (at, kind) VALUES ('t', 'used')");
  // The marker is the largest event id, so one row added after the last raises it by exactly one.
  EXPECT_EQ(std::stoll(f.ok("change_marker")), std::stoll(marker) + 1);
}

TEST(MarkerCommands, RefreshImportAnswersTheCountsInRecordOrder) {
  testing::TempDir claude;
  testing::ClaudeTree tree(claude.path());
  auto folder = tree.folder("/nonexistent-cairn/app");
  tree.write_transcript(folder, testing::TranscriptBuilder("0f3c2a4e-1111-4222-8333-444455556666")
                                    .cwd("/nonexistent-cairn/app")
                                    .at("2026-01-01T10:00:00Z")
                                    .user("hello"));
  tree.write_memory(folder, "pnpm.md",
                    testing::memory_file_text(
                        {"name: Use pnpm", "description: tooling", "type: user"}, "Run pnpm."));
  testing::ScopedEnv env;
  env.set("CLAUDE_CONFIG_DIR", claude.path().string());
  CommandFixture f;
  // The first run adds the one memory file and the chat of the one transcript.
  EXPECT_EQ(f.ok("refresh_import"),
            R"({"projects":1,"added":1,"updated":0,"archived":0,"unchanged":0,"chats":1})");
  EXPECT_EQ(read_text(f.db, "SELECT name FROM memories"), "Use pnpm");
  std::string again = f.ok("refresh_import");
  // A second run finds the memory unchanged; the answer is cut before the chats field, so only the
  // memory counts are compared.
  EXPECT_EQ(again.substr(0, again.find(",\"chats\"")),
            R"({"projects":1,"added":0,"updated":0,"archived":0,"unchanged":1)");
}

}  // namespace
}  // namespace cairn::commands
