/*
 * Steps the refresh timing through a scripted run of calls. It then checks against a real store
 * that a stale inbox is read again and that a later commit still reaches the next call.
 */
#include "app/commands/answer_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/commands/state.h"
#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using testing::CommandFixture;
using Names = std::vector<std::string>;

TEST(AnswerRefresh, IsDueOnlyOnceThePageHasBeenQuietAndForWhatItAskedLately) {
  constexpr double kIdle = AnswerRefresh::kIdleSeconds;
  constexpr double kRecent = AnswerRefresh::kRecentSeconds;
  struct Step {
    const char* what;
    const char* ask;  // a call the page makes at `at` (answered at `answered` unless negative)
    double at;
    double answered;
    double look;  // when due() is asked
    Names names;
    double wait;
  };
  // At the "answered a moment ago" step the answer comes at 11 and due() is asked at 11.25, so
  // quiet is 0.25 and wait is 1 − 0.25. At 12 the quiet spell is a full second, and inbox, asked
  // at 10, is due. At 33.5 ideas was asked 20.5 s earlier, past kRecentSeconds, while inbox (asked
  // again at 14) and change_marker stay.
  const Step steps[] = {
      {"nothing asked yet", nullptr, 0, 0, 5, {}, 0},
      {"a call under way", "inbox", 10, -1, 10.5, {}, 0},
      {"answered a moment ago", nullptr, 0, 11, 11.25, {}, kIdle - 0.25},
      {"quiet since its answer", nullptr, 0, 0, 11 + kIdle, {"inbox"}, 0},
      {"a second name, answered", "ideas", 13, 13.5, 13.5 + kIdle, {"inbox", "ideas"}, 0},
      {"the inbox asked again keeps its first place",
       "inbox",
       14,
       14.25,
       15.5,
       {"inbox", "ideas"},
       0},
      {"a poll answered just now holds it back", "change_marker", 16, 16, 16.5, {}, kIdle - 0.5},
      {"the ideas no longer recent",
       nullptr,
       0,
       0,
       13 + kRecent + 0.5,
       {"inbox", "change_marker"},
       0},
      {"nothing recent", nullptr, 0, 0, 16 + kRecent + 0.5, {}, 0},
  };
  AnswerRefresh refresh;
  for (const Step& s : steps) {
    if (s.ask) refresh.asked(s.ask, s.at);
    // Steps with answered 0 or −1 add no answer; the −1 step leaves the inbox call under way until
    // the next step answers it.
    if (s.answered > 0) refresh.answered(s.answered);
    AnswerRefresh::Due due = refresh.due(s.look);
    EXPECT_EQ(due.names, s.names) << s.what;
    EXPECT_DOUBLE_EQ(due.wait, s.wait) << s.what;
  }
}

// The inbox read again after another connection's approval is the answer a fresh command layer
// gives for the file as it is; a commit after the refresh is seen by the next call.
TEST(AnswerRefresh, ReadsAStaleInboxAgainAndNeverGivesItStale) {
  CommandFixture f;
  testing::insert_project(f.db, 1, "alpha");
  // Six new project memories give the inbox something to list.
  for (int i = 0; i < 6; ++i) {
    testing::insert_memory(f.db,
                           {.id = "p" + std::to_string(i),
                            .name = "Kayak paddle stroke note " + std::to_string(i % 2),
                            .scope = "project",
                            .project_id = 1,
                            .status = "new",
                            .created_at = "2026-01-0" + std::to_string(1 + i) + "T00:00:00Z"});
  }
  // The inbox as a command layer that has kept nothing reads it.
  auto fresh = [&] {
    auto conn = store::open_database(f.dir.path());
    EXPECT_TRUE(conn.ok());
    Commands other(std::move(conn).value(), f.dir.path(), nullptr);
    Answer a = other.invoke_sync("inbox", "{}");
    EXPECT_TRUE(a.ok) << a.json;
    return a.json;
  };
  Readers& readers = f.commands->state().readers;
  const std::string before = f.ok("inbox");
  // With no commit since the inbox was read, it is not stale and nothing is read again.
  refresh_stale_answers(*f.commands, {"inbox", "ideas"});
  EXPECT_FALSE(readers.kept_answer_stale("inbox")) << "nothing changed, nothing read";

  f.run(
      "UPDATE memories SET status = 'reviewed', updated_at = '2026-02-01T00:00:00Z' "
      "WHERE id = 'p5'");
  // The commit through f.run makes the kept inbox answer stale.
  EXPECT_TRUE(readers.kept_answer_stale("inbox"));
  refresh_stale_answers(*f.commands, {"inbox"});
  EXPECT_FALSE(readers.kept_answer_stale("inbox")) << "read again for the file as it is";
  // fresh() opens its own connection and Commands, so its answer has nothing kept and serves as
  // the reference.
  const std::string approved = fresh();
  EXPECT_NE(approved, before);
  // The page's call now gets the refreshed answer, which matches the reference.
  EXPECT_EQ(f.ok("inbox"), approved);

  f.run(
      "UPDATE memories SET status = 'reviewed', updated_at = '2026-02-02T00:00:00Z' "
      "WHERE id = 'p4'");
  // The second commit changes the inbox again; the kept, refreshed answer must not be given for
  // it.
  const std::string again = fresh();
  EXPECT_NE(again, approved);
  EXPECT_EQ(f.ok("inbox"), again) << "the refreshed answer is not given after a later commit";
}

}  // namespace
}  // namespace cairn::commands
