/*
 * Tests the command dispatcher against a table of small commands and the default table. Each test
 * builds a `Commands` over an in-memory database, with a fixture table whose bodies read
 * arguments, take or skip the Cairn lock, fail or throw. Calls go through `dispatch_command`,
 * which answers through a callback, or through `invoke_sync`. The fixture's promises let the
 * `hold` command and the test thread take turns while the lock is held. Further tests cover
 * `BlockingPool` and the global `USAGE_SCAN_LOCK`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "app/commands/runtime.h"
#include "app/commands/state.h"

namespace cairn::commands {
namespace {

using namespace std::chrono_literals;

// A safety net so that a broken dispatcher fails the test instead of hanging it; no test asserts
// anything about time.
constexpr auto kNoHang = 60s;

// Builds the expected `Answer`: the success flag with the answer's JSON text; errors carry a JSON
// string.
Answer ok(std::string json) { return Answer{true, std::move(json)}; }
Answer err(std::string json) { return Answer{false, std::move(json)}; }

// A table of small commands that exercise the frame.
struct Fixture {
  // Counts `probe` bodies that got past reading `id`; it stays 0 when the argument step ends the
  // call.
  std::atomic<int> bodies_after_args{0};
  // Set by the test to let `hold` return. It is shared so the body can wait on it while the
  // promise stays with the test.
  std::promise<void> release_holder;
  std::shared_future<void> holder_released = release_holder.get_future().share();
  // Set by `hold` once it is inside the Cairn lock, so the test knows the lock is taken before it
  // queues more calls.
  std::promise<void> holder_entered;

  // The bodies capture `this`, so each test declares the Fixture before its `Commands`, which
  // makes the fixture outlive every running body.
  CommandTable table() {
    CommandTable t;
    // Reads "id", then locks Cairn and answers 1.
    t.add("probe", Where::kCairn, [this](AppState& s, const Args& a) -> Result<std::string> {
      // On a missing or non-string `id`, CAIRN_TRY returns the error at once, so neither the
      // counter nor the lock is reached.
      CAIRN_TRY(std::string id, a.text("id"));
      ++bodies_after_args;
      return s.cairn.with([](store::DbConnection&) -> Result<std::string> { return "1"; });
    });
    t.add("boom", Where::kCairn, [](AppState& s, const Args&) -> Result<std::string> {
      return s.cairn.with([](store::DbConnection& db) -> Result<std::string> {
        // `CREATE TABLE` commits on its own before `BEGIN`. The insert stays inside the open
        // transaction when the throw leaves the lock holder.
        CAIRN_CHECK(db.exec("CREATE TABLE IF NOT EXISTS t(x); BEGIN; INSERT INTO t VALUES (1)"));
        throw std::runtime_error("broken invariant");
      });
    });
    t.add("task_boom", Where::kTask, [](AppState&, const Args&) -> Result<std::string> {
      // Throws from a `kTask` body, which holds no lock, so nothing should be poisoned.
      throw std::logic_error("no Cairn here");
    });
    t.add("fails", Where::kTask, [](AppState&, const Args&) -> Result<std::string> {
      // The context is put in front of the message, so the answer's text is "cause: outer".
      return CoreError("outer").context("cause");
    });
    t.add("hold", Where::kCairn, [this](AppState& s, const Args&) -> Result<std::string> {
      return s.cairn.with([this](store::DbConnection&) -> Result<std::string> {
        holder_entered.set_value();
        // Blocks while holding the Cairn lock until the test fulfils `release_holder`.
        holder_released.wait();
        return "null";
      });
    });
    // A `kDataDir` body that never touches `s.cairn`, so it can answer while Cairn is held.
    t.add("own_connection", Where::kDataDir,
          [](AppState&, const Args&) -> Result<std::string> { return "\"free\""; });
    return t;
  }
};

// EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT needs a void function.
store::DbConnection memory_db() {
  auto conn = sql::Connection::open_memory();
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

TEST(Dispatch, UnknownNameAnswersNotFoundBeforeReturning) {
  Fixture f;
  Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
  // Each name misses `probe` or `overview` by case, a trailing space, emptiness or a suffix, so
  // lookups must match exactly.
  for (const char* name : {"Probe", "probe ", "", "overview_"}) {
    Answer got;
    int calls = 0;
    EXPECT_FALSE(commands.dispatch_command(name, "{}", [&](Answer a) {
      got = std::move(a);
      ++calls;
    }));
    // The callback has already run once when `dispatch_command` returns false, so unknown names
    // are answered synchronously.
    EXPECT_EQ(calls, 1) << name;
    EXPECT_EQ(got, err("\"Command " + std::string(name) + " not found\"")) << name;
  }
}

TEST(Dispatch, ArgumentErrorsEndTheCallBeforeTheLock) {
  Fixture f;
  Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
  auto& lock = commands.state().cairn.lock();
  // `lock_count` counts acquisitions. The two bad calls must leave it unchanged, and the good one
  // raises it by exactly 1.
  const long locks_before = lock.lock_count();
  EXPECT_EQ(
      commands.invoke_sync("probe", "{}"),
      err("\"invalid args `id` for command `probe`: command probe missing required key id\""));
  // A number where text is wanted; only the message's prefix is checked, since the type wording is
  // left open.
  Answer wrong = commands.invoke_sync("probe", R"({"id":5})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.json.rfind("\"invalid args `id` for command `probe`: ", 0), 0u) << wrong.json;
  EXPECT_EQ(f.bodies_after_args, 0);
  EXPECT_EQ(lock.lock_count(), locks_before);

  EXPECT_EQ(commands.invoke_sync("probe", R"({"id":"m1"})"), ok("1"));
  EXPECT_EQ(lock.lock_count(), locks_before + 1);
}

TEST(Dispatch, ErrorsAnswerTheirChainedTextAsAJsonString) {
  Fixture f;
  Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
  Answer failed = commands.invoke_sync("fails", "{}");
  EXPECT_EQ(failed, err("\"cause: outer\""));
  // `text()` unwraps an error's JSON string. On a success answer it returns the JSON as it stands,
  // as `[1]` shows.
  EXPECT_EQ(failed.text(), "cause: outer");
  EXPECT_EQ(commands.invoke_sync("Fails", "{}").text(), "Command Fails not found");
  EXPECT_EQ(ok("[1]").text(), "[1]");
}

TEST(Dispatch, ExceptionHoldingCairnPoisonsItForTheRestOfTheProcess) {
  Fixture f;
  Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
  Answer boom = commands.invoke_sync("boom", "{}");
  EXPECT_FALSE(boom.ok);
  EXPECT_NE(boom.json.find("broken invariant"), std::string::npos) << boom.json;

  const Answer poisoned = err("\"poisoned lock: another task failed inside\"");
  // After the throw, every call needing Cairn answers the poisoned error, whatever its arguments.
  EXPECT_EQ(commands.invoke_sync("probe", R"({"id":"m1"})"), poisoned);
  EXPECT_EQ(commands.invoke_sync("probe", R"({"id":"m2"})"), poisoned);
  // Commands that do not touch Cairn carry on.
  EXPECT_EQ(commands.invoke_sync("own_connection", "{}"), ok("\"free\""));

  // The transaction the failing body left open was rolled back before the lock was poisoned.
  auto guard = commands.state().cairn.lock().lock();
  // Taking a poisoned lock still yields a guard; the guard reports the poisoning and gives access
  // to the connection.
  EXPECT_TRUE(guard.poisoned());
  EXPECT_FALSE(guard->in_transaction());
  auto rows =
      guard->query_row("SELECT COUNT(*) FROM t", [](const sql::Row& r) { return r.get_int(0); });
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  // The table exists because its creation committed before `BEGIN`. A count of 0 shows the open
  // insert was rolled back.
  EXPECT_EQ(*rows, 0);
}

TEST(Dispatch, ExceptionOutsideCairnEndsOnlyThatCall) {
  Fixture f;
  Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
  Answer boom = commands.invoke_sync("task_boom", "{}");
  EXPECT_FALSE(boom.ok);
  EXPECT_NE(boom.json.find("no Cairn here"), std::string::npos) << boom.json;
  // A throw outside the lock leaves it unpoisoned, and the next Cairn call answers normally.
  EXPECT_FALSE(commands.state().cairn.lock().poisoned());
  EXPECT_EQ(commands.invoke_sync("probe", R"({"id":"m1"})"), ok("1"));
}

TEST(Dispatch, OwnConnectionCommandsAnswerWhileCairnIsHeldAndItsWaitersFillThePool) {
  Fixture f;
  Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
  std::promise<Answer> held;
  commands.dispatch_command("hold", "{}", [&](Answer a) { held.set_value(std::move(a)); });
  ASSERT_EQ(f.holder_entered.get_future().wait_for(kNoHang), std::future_status::ready);

  // More Cairn callers than task workers: each blocks its worker until the holder lets go.
  const unsigned waiters = 2 * std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::promise<Answer>> waiting(waiters);
  for (auto& p : waiting) {
    commands.dispatch_command("probe", R"({"id":"m"})", [&p](Answer a) { p.set_value(a); });
  }

  std::promise<Answer> free;
  commands.dispatch_command("own_connection", "{}", [&](Answer a) { free.set_value(a); });
  auto free_answer = free.get_future();
  ASSERT_EQ(free_answer.wait_for(kNoHang), std::future_status::ready);
  EXPECT_EQ(free_answer.get(), ok("\"free\""));
  // `hold` is still unanswered, so the free answer came while Cairn was held and its waiters
  // occupied the workers.
  EXPECT_EQ(held.get_future().wait_for(0s), std::future_status::timeout);

  f.release_holder.set_value();
  // Once the holder lets go, every queued probe gets the lock in turn and answers "1".
  for (auto& p : waiting) EXPECT_EQ(p.get_future().get(), ok("1"));
}

TEST(Dispatch, EveryCallIsAnsweredExactlyOnce) {
  Fixture f;
  const char* names[] = {"probe", "boom", "task_boom", "fails", "own_connection", "nope"};
  constexpr int kCalls = 120;
  // One counter per call; the vector is sized up front since atomics cannot be moved.
  std::vector<std::atomic<int>> answers(kCalls);
  {
    Commands commands(memory_db(), "/nonexistent", nullptr, f.table());
    for (int i = 0; i < kCalls; ++i) {
      // `i % 6` cycles the six names, 20 calls each, mixing success, the poisoning throw, a plain
      // throw, a chained error, an own-connection call and an unknown name.
      commands.dispatch_command(names[i % 6], R"({"id":"x"})",
                                [&answers, i](Answer) { answers[i].fetch_add(1); });
    }
    // Destroying the command layer waits for every call still running.
  }
  // Read after the `Commands` scope ended, so every answer counted has been delivered.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i].load(), 1) << "call " << i;
}

// The page's drop reaches only the calls that only read: a call that may write runs to its end
// (a unit is never cut), whatever the flag says.
TEST(Dispatch, OnlyReadOnlyCallsAreGivenTheirStopFlag) {
  // One command per placement; only `kReader` is expected to see the caller's flag.
  const Where places[] = {Where::kCairn,    Where::kDataDir, Where::kReader,
                          Where::kBlocking, Where::kTask,    Where::kUpdates};
  for (const Where where : places) {
    SCOPED_TRACE(static_cast<int>(where));
    CommandTable t;
    t.add("look", where, [](AppState&, const Args& a) -> Result<std::string> {
      // A null `stop()` means the body was given no flag at all.
      if (a.stop() == nullptr) return std::string("\"none\"");
      return std::string(a.stop()->stopped() ? "\"stopped\"" : "\"running\"");
    });
    Commands commands(memory_db(), "/nonexistent", nullptr, std::move(t));
    for (const bool dropped : {false, true}) {
      auto stop = std::make_shared<util::StopFlag>();
      if (dropped) stop->stop();
      std::promise<Answer> done;
      commands.dispatch_command(
          "look", "{}", [&done](Answer a) { done.set_value(std::move(a)); }, stop);
      std::future<Answer> answer = done.get_future();
      ASSERT_EQ(answer.wait_for(kNoHang), std::future_status::ready);
      // Non-reader placements answer "none" whether or not the flag was set; a reader reports the
      // flag's state.
      const std::string expected = where != Where::kReader ? "\"none\""
                                   : dropped               ? "\"stopped\""
                                                           : "\"running\"";
      EXPECT_EQ(answer.get(), ok(expected)) << "dropped " << dropped;
    }
    // Without a flag no call is stopped.
    EXPECT_EQ(commands.invoke_sync("look", "{}"), ok("\"none\""));
  }
}

TEST(CommandTable, HoldsTheViewCommandsWhereTheyRun) {
  const CommandTable table = default_command_table();
  struct Case {
    const char* name;
    Where where;
  };
  const Case cases[] = {
      {"overview", Where::kReader},       {"inbox", Where::kReader},
      {"ideas", Where::kReader},          {"list_memories", Where::kCairn},
      {"memory_detail", Where::kCairn},   {"search_ideas", Where::kCairn},
      {"related_ideas", Where::kCairn},   {"project_detail", Where::kCairn},
      {"project_card", Where::kCairn},    {"cairn_map", Where::kCairn},
      {"recent_chats", Where::kCairn},    {"ask_chat_ideas", Where::kCairn},
      {"chat_detail", Where::kCairn},     {"usage_report", Where::kDataDir},
      {"usage_refresh", Where::kDataDir},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = table.find(c.name);
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->where, c.where) << c.name;
  }
  // Lookup in the default table is case-sensitive.
  EXPECT_EQ(table.find("Overview"), nullptr);
}

TEST(BlockingPool, RunsJobsAndKnowsItsOwnThreads) {
  std::atomic<int> ran{0};
  std::atomic<int> on_pool{0};
  {
    BlockingPool pool(2);
    for (int i = 0; i < 10; ++i) {
      // `submit` returns true once a job is accepted; leaving the scope destroys the pool, after
      // which all 10 jobs have run.
      ASSERT_TRUE(pool.submit([&] {
        ++ran;
        if (BlockingPool::on_pool_thread()) ++on_pool;
      }));
    }
  }
  EXPECT_EQ(ran, 10);
  EXPECT_EQ(on_pool, 10);
  // The test's own thread is not one of the pool's.
  EXPECT_FALSE(BlockingPool::on_pool_thread());
}

TEST(UsageScanLock, IsTakenEvenAfterAHolderFailed) {
  try {
    // The guard is destroyed while the exception unwinds, which marks the global lock poisoned.
    auto guard = USAGE_SCAN_LOCK.lock();
    throw std::runtime_error("scan failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(USAGE_SCAN_LOCK.poisoned());
  auto guard = USAGE_SCAN_LOCK.lock();
  // Taking the lock again still succeeds, and the poisoning is not cleared by it.
  EXPECT_TRUE(guard.poisoned());
}

}  // namespace
}  // namespace cairn::commands
