/*
 * Drives the usage commands through the command fixture. An empty database answers the all-zero
 * report, and bad day counts are refused before any work. A refresh scans a one-chat transcript
 * tree and stores what usage_report then reads. usage_report answers while the shared connection
 * is held, and queued refreshes wait on USAGE_SCAN_LOCK and then both finish.
 */
#include "app/commands/usage_views.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/commands/state.h"
#include "tests/support/claude_tree.h"
#include "tests/support/command_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_tz.h"

namespace cairn::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandFixture;

// A safety net so that a broken command fails the test instead of hanging it; nothing here
// asserts how long anything takes.
constexpr auto kNoHang = 60s;

// The exact answer when nothing was ever scanned: null stamps, zero sums and empty arrays, in the
// writer's key order.
const char* kEmptyReport =
    R"({"updated_at":null,"since":null,"totals":{"input_new":0,"output":0,"cache_read":0,)"
    R"("calls":0},"days":[],"chats":[],"projects":[]})";

// The promise is shared with the callback, so it stays alive however late the command answers; the
// caller waits on the returned future.
std::future<Answer> dispatch(CommandFixture& f, const std::string& name, const std::string& args) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  f.commands->dispatch_command(name, args, [done](Answer a) { done->set_value(std::move(a)); });
  return answer;
}

// Waits (without a time bound of its own) until `n` callers queue up on the scan lock.
void wait_for_waiters(int n) {
  while (USAGE_SCAN_LOCK.waiting() < n) std::this_thread::yield();
}

class UsageCommands : public ::testing::Test {
 protected:
  // Sets CLAUDE_CONFIG_DIR to the folder inside the fixture's directory that transcript() writes
  // into.
  UsageCommands() { env.set("CLAUDE_CONFIG_DIR", (f.dir / "claude").string()); }
  // One chat with one assistant message of 10 input and 5 output tokens.
  void transcript() {
    testing::ClaudeTree tree(f.dir / "claude");
    testing::TranscriptBuilder t("0d5e2f6a-0000-4000-8000-000000000001");
    t.cwd("/work/alpha").at("2026-01-05T12:00:00Z").user("hello");
    t.assistant("hi", {.message_id = "msg_1", .input = 10, .output = 5, .cache_read = 3});
    tree.write_transcript(tree.folder("/work/alpha"), t);
  }
  testing::ScopedTz tz{"UTC"};
  CommandFixture f;
  testing::ScopedEnv env;
};

TEST_F(UsageCommands, ReportOnAnEmptyDatabase) {
  // Missing, null, zero and 4294967295 (the largest 32-bit value) are all accepted as day counts
  // and give the same empty report.
  for (const char* args : {"{}", R"({"days":null})", R"({"days":0})", R"({"days":4294967295})"}) {
    EXPECT_EQ(f.ok("usage_report", args), kEmptyReport) << args;
  }
}

TEST_F(UsageCommands, DaysOutsideTheRangeAreRefusedBeforeAnythingRuns) {
  for (const char* name : {"usage_report", "usage_refresh"}) {
    const std::string prefix = std::string("\"invalid args `days` for command `") + name + "`: ";
    // Negative, one past 32 bits, fractional, string and array day counts are all refused, each
    // with an error that begins with this prefix naming the command.
    for (const char* args : {R"({"days":-1})", R"({"days":4294967296})", R"({"days":1.5})",
                             R"({"days":"7"})", R"({"days":[7]})"}) {
      EXPECT_EQ(f.error(name, args).rfind(prefix, 0), 0u) << name << " " << args;
    }
  }
  // No scan ran: the database has no scan time.
  EXPECT_EQ(f.ok("usage_report", "{}"), kEmptyReport);
}

TEST_F(UsageCommands, RefreshScansClaudeCodesFolderThenReports) {
  transcript();
  // With the time zone fixed to UTC, since is the day of the only message, 2026-01-05, and the
  // totals are its 10 input, 5 output and 3 cache-read tokens over one call.
  json report = json::parse(f.ok("usage_refresh", R"({"days":null})"));
  EXPECT_TRUE(report["updated_at"].is_string());
  EXPECT_EQ(report["since"], "2026-01-05");
  EXPECT_EQ(report["totals"].dump(), R"({"cache_read":3,"calls":1,"input_new":10,"output":5})");
  ASSERT_EQ(report["chats"].size(), 1u);
  EXPECT_EQ(report["chats"][0]["id"], "0d5e2f6a-0000-4000-8000-000000000001");
  EXPECT_EQ(report["chats"][0]["known"], false);
  // The report reads what the refresh stored.
  EXPECT_EQ(json::parse(f.ok("usage_report", "{}")), report);
}

// A test command holds the shared connection until released, and a report is asked for meanwhile.
// usage_report uses a connection of its own, so it must answer while hold is still inside Cairn.
TEST_F(UsageCommands, ReportAnswersWhileCairnIsHeld) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  CommandTable table = default_command_table();
  table.add("hold", Where::kCairn, [&](AppState& s, const Args&) -> Result<std::string> {
    return s.cairn.with([&](store::DbConnection&) -> Result<std::string> {
      entered.set_value();
      released.wait();
      return "null";
    });
  });
  CommandFixture held(std::move(table));
  auto holder = dispatch(held, "hold", "{}");
  ASSERT_EQ(entered.get_future().wait_for(kNoHang), std::future_status::ready);
  auto report = dispatch(held, "usage_report", R"({"days":7})");
  ASSERT_EQ(report.wait_for(kNoHang), std::future_status::ready);
  // hold is still blocked at this point; it is released only after the report has been checked.
  EXPECT_EQ(report.get(), (Answer{true, kEmptyReport}));
  release.set_value();
  EXPECT_EQ(holder.get(), (Answer{true, "null"}));
}

TEST_F(UsageCommands, RefreshesWaitForTheScanLockAndRunOneAfterTheOther) {
  transcript();
  std::future<Answer> first, second;
  {
    // Both refreshes queue on this guard. Leaving the block releases it and lets them through.
    auto scanning = USAGE_SCAN_LOCK.lock();  // a background scan in progress
    first = dispatch(f, "usage_refresh", R"({"days":null})");
    second = dispatch(f, "usage_refresh", R"({"days":null})");
    // Waiting for two callers on the lock shows both reached it before the futures are checked as
    // still pending.
    wait_for_waiters(2);
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  }
  ASSERT_EQ(first.wait_for(kNoHang), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kNoHang), std::future_status::ready);
  Answer a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok) << a.json;
  ASSERT_TRUE(b.ok) << b.json;
  // Both scanned the same transcript: the second found it unchanged and answered the same sums.
  EXPECT_EQ(json::parse(a.json)["totals"], json::parse(b.json)["totals"]);
  // No caller is left blocked on the scan lock once both have answered.
  EXPECT_EQ(USAGE_SCAN_LOCK.waiting(), 0);
}

}  // namespace
}  // namespace cairn::commands
