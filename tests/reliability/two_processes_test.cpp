// The window's commands and a second process on one cairn.db, the way the sibling executable's
// hooks and MCP server share it: the writer adds proposed ideas, uses of ideas, chats and usage
// rows, each unit in one IMMEDIATE transaction and reported once committed, while the test drives
// reads and edits through the dispatcher. Afterwards the file is sound, every reported row is there
// exactly once, no command answered "database is locked" and the change marker reached every
// event the writer logged. CAIRN_RELIABILITY_SECONDS sets the length (default 60).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/commands.h"
#include "core/store/db.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/claude_tree.h"

namespace cairn::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// One unit of the writer: what it adds, inside one transaction. Returns the event id it logged.
Result<int64_t> write_unit(store::DbConnection& db, long n, int64_t project_id) {
  const std::string memory = fmt::format("sib-{}", n);
  const std::string chat = fmt::format("00000000-0000-4000-8000-{:012d}", n);
  const std::string usage_path = fmt::format("/sibling/{}.jsonl", n);
  // BEGIN IMMEDIATE takes SQLite's write lock before the first statement, so any wait for the
  // window's writers happens here rather than as a lock upgrade partway through the unit.
  CAIRN_CHECK(db.exec("BEGIN IMMEDIATE"));
  // The lambda lets any CAIRN_CHECK failure, including one from COMMIT, return early to the single
  // ROLLBACK below instead of leaving the transaction open.
  auto unit = [&]() -> Result<int64_t> {
    CAIRN_CHECK(db.execute(
        fmt::format(
            "INSERT INTO memories (id, name, description, body, type, scope, project_id, "
            "status, author, origin_session, created_at, updated_at) VALUES (?1, ?2, "
            "'from the writer', ?3, 'project', 'project', ?4, 'new', 'claude', ?5, {0}, {0})",
            kNow),
        memory, fmt::format("Sibling idea {}", n),
        fmt::format("Proposed by the writer, unit {}", n), project_id, chat));
    // The session id is the unit number zero-padded to twelve digits, so n = 7 gives an id ending
    // in 000000000007, distinct for every unit and matched by the prefix count at the end.
    CAIRN_CHECK(db.execute(fmt::format("INSERT INTO sessions (id, project_id, started_at, title, "
                                       "last_active_at) VALUES (?1, ?2, {0}, ?3, {0})",
                                       kNow),
                           chat, project_id, fmt::format("Sibling chat {}", n)));
    // Marks a use of the imported memory with the lowest seq; if none exists, the subquery yields
    // NULL and the update changes no rows without failing.
    CAIRN_CHECK(db.execute(
        fmt::format("UPDATE memories SET use_count = use_count + 1, last_used_at = {} "
                    "WHERE id = (SELECT id FROM memories WHERE author = 'import' ORDER BY seq "
                    "LIMIT 1)",
                    kNow)));
    CAIRN_CHECK(
        db.execute(fmt::format("INSERT INTO usage_files (path, dir, session_id, mark, scanned_at) "
                               "VALUES (?1, '/sibling', ?2, '1:1', {})",
                               kNow),
                   usage_path, chat));
    // Each unit adds exactly one usage_daily row keyed by its own path, so the final count per
    // prefix must equal the number of reported units.
    CAIRN_CHECK(
        db.execute("INSERT INTO usage_daily VALUES (?1, '2025-01-01', 'claude-sonnet-4-5', "
                   "10, 20, 30, 40, 1)",
                   usage_path));
    CAIRN_CHECK(db.execute(fmt::format("INSERT INTO events (at, kind, memory_id, project_id, "
                                       "session_id) VALUES ({}, 'proposed', ?1, ?2, ?3)",
                                       kNow),
                           memory, project_id, chat));
    // Read before COMMIT on the same connection, so this is the events row this unit inserted; the
    // parent later compares it with the change marker.
    const int64_t event = db.last_insert_rowid();
    CAIRN_CHECK(db.exec("COMMIT"));
    return event;
  };
  auto done = unit();
  // Without the rollback the connection would stay inside a transaction and the next unit's BEGIN
  // would fail; the rollback's own result is ignored because the unit's error is what gets
  // reported.
  if (!done.ok()) (void)db.exec("ROLLBACK");
  return done;
}

// The writer process: units until the deadline, one report line per committed unit ("n event"),
// a line "error ..." for a unit that failed. Never returns.
[[noreturn]] void run_writer(const std::filesystem::path& data, const std::filesystem::path& report,
                             int64_t project_id, Clock::time_point until) {
  // The child opens its own connection; the parent's setup connection was closed in its block
  // before the fork, so no handle is shared across processes.
  auto db = store::open_database(data);
  // Each line ends with std::endl, which flushes it; _exit below skips stream destructors, so
  // unflushed text would be lost.
  std::ofstream out(report);
  if (!db.ok()) {
    out << "error " << db.error().text() << std::endl;
    _exit(1);
  }
  // The deadline comes from the parent's steady clock before the fork, so both sides stop at about
  // the same moment; n starts at 1, matching the parent's first approval target sib-1.
  for (long n = 1; Clock::now() < until; ++n) {
    auto event = write_unit(db.value(), n, project_id);
    if (event.ok()) {
      out << n << ' ' << event.value() << std::endl;
    } else {
      out << "error " << event.error().text() << std::endl;
    }
    // The short pause leaves gaps in which the window's own writers can take the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // _exit keeps the forked copy of the test runner from running its exit handlers or reporting
  // results a second time.
  _exit(0);
}

TEST(TwoProcesses, CommandsAndASiblingWriterShareOneDatabase) {
  ScratchHome home;
  build_sample_tree(home.claude());
  const auto seconds = std::chrono::seconds(env_count("CAIRN_RELIABILITY_SECONDS", 60));
  const auto report = home.root() / "writer.txt";

  // The project row is committed before the fork so both processes insert against the same project
  // id.
  int64_t project_id = 0;
  {
    auto db = store::open_database(home.data());
    ASSERT_TRUE(db.ok()) << db.error().text();
    ASSERT_TRUE(db.value()
                    .exec("INSERT INTO projects (root, name, created_at) "
                          "VALUES ('/nonexistent-cairn/sibling', 'sibling', '2025-01-01')")
                    .ok());
    project_id = db.value().last_insert_rowid();
  }

  // The writer is forked before the command layer starts its threads.
  const auto until = Clock::now() + seconds;
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  // run_writer never returns, so only the parent continues past this line.
  if (writer == 0) run_writer(home.data(), report, project_id, until);

  auto shared = store::open_database(home.data());
  ASSERT_TRUE(shared.ok()) << shared.error().text();
  commands::Commands commands(std::move(shared).value(), home.data(), nullptr);

  long calls = 0;
  int64_t marker = 0;
  std::vector<std::string> failures;
  auto call = [&](std::string_view name, const std::string& args) -> commands::Answer {
    commands::Answer a = commands.invoke_sync(name, args);
    ++calls;
    if (!a.ok) failures.push_back(fmt::format("{} {}: {}", name, args, a.text()));
    return a;
  };
  ASSERT_TRUE(call("refresh_import", "{}").ok);
  long round = 0;
  long approved = 0;
  long created_ok = 0;
  auto reader_db = store::open_database(home.data());
  ASSERT_TRUE(reader_db.ok());
  const store::DbConnection& reader = reader_db.value();
  // Each round reads the marker, calls every read view, then does the window's two writes; any
  // answer that is not ok lands in failures through call.
  while (Clock::now() < until) {
    ++round;
    const commands::Answer m = call("change_marker", "{}");
    if (m.ok) {
      // The marker must never decrease between rounds; a lower value is recorded as a failure, not
      // asserted, so the load keeps running.
      const int64_t now = std::stoll(m.json);
      if (now < marker)
        failures.push_back(fmt::format("change marker went back {} -> {}", marker, now));
      marker = now;
    }
    for (const char* view : {"overview", "inbox", "removed"}) call(view, "{}");
    call("cairn_map", "{\"filter\":{\"days\":null}}");
    call("recent_chats", "{\"limit\":12}");
    call("ideas", "{}");
    call("search_ideas", "{\"query\":\"sibling\"}");
    call("usage_report", "{\"days\":30}");
    call("project_detail", fmt::format("{{\"id\":{}}}", project_id));
    // The window's own writes: an idea of its own, an approval of one the writer proposed.
    const commands::Answer created =
        call("create_memory",
             json{{"projectId", project_id},
                  {"edit", {{"name", fmt::format("Window idea {}", round)}, {"body", "typed in"}}}}
                 .dump());
    if (created.ok) ++created_ok;
    // Proposals are approved in unit order; approved rises only on success, so a failed or not yet
    // visible proposal is tried again next round. The separate reader connection checks that the
    // writer's row has been committed.
    const std::string proposal = fmt::format("sib-{}", approved + 1);
    if (created.ok &&
        !dump_rows(reader, fmt::format("SELECT 1 FROM memories WHERE id = '{}'", proposal))
             .empty()) {
      if (call("approve", json{{"id", proposal}}.dump()).ok) ++approved;
    }
    // Rounds 10, 20 and so on rerun the import, and rounds 5, 15 and so on refresh usage, so those
    // heavier writers overlap the sibling's units too.
    if (round % 10 == 0) call("refresh_import", "{}");
    if (round % 10 == 5) call("usage_refresh", "{}");
  }

  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;

  std::ifstream in(report);
  std::vector<std::pair<long, int64_t>> written;
  std::string line;
  while (std::getline(in, line)) {
    // Error lines become failures and are left out of written, so the row counts below cover only
    // committed units.
    if (line.starts_with("error")) {
      failures.push_back("writer: " + line);
      continue;
    }
    std::istringstream fields(line);
    long n = 0;
    int64_t event = 0;
    fields >> n >> event;
    written.emplace_back(n, event);
  }
  // Without at least one committed unit, the count and marker checks below would pass on nothing.
  ASSERT_FALSE(written.empty());

  const commands::Answer last = commands.invoke_sync("change_marker", "{}");
  ASSERT_TRUE(last.ok) << last.json;
  // Event ids grow with each unit because the writer is sequential, so a marker at or above the
  // last reported id covers every earlier event too.
  EXPECT_GE(std::stoll(last.json), written.back().second)
      << "the marker missed the writer's events";

  auto db = store::open_database(home.data());
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(integrity_check(db.value()), "ok");
  const std::string counts =
      dump_rows(db.value(),
                "SELECT (SELECT COUNT(*) FROM memories WHERE id LIKE 'sib-%'), "
                "(SELECT COUNT(DISTINCT id) FROM memories WHERE id LIKE 'sib-%'), "
                "(SELECT COUNT(*) FROM sessions WHERE id LIKE '00000000-0000-4000-8000-%'), "
                "(SELECT COUNT(*) FROM usage_files WHERE path LIKE '/sibling/%'), "
                "(SELECT COUNT(*) FROM usage_daily WHERE path LIKE '/sibling/%'), "
                "(SELECT COUNT(*) FROM events WHERE kind = 'proposed' AND memory_id LIKE 'sib-%')");
  const size_t n = written.size();
  // Every unit adds one row to each of the six counted sets, so for n = 3 the expected text is
  // "3|3|3|3|3|3\n"; a duplicate or a lost unit breaks the equality.
  EXPECT_EQ(counts, fmt::format("{0}|{0}|{0}|{0}|{0}|{0}\n", n));
  // Equal total and distinct counts, matching created_ok, show that no window idea was lost or
  // written twice.
  EXPECT_EQ(dump_rows(db.value(),
                      "SELECT COUNT(*), COUNT(DISTINCT name) FROM memories "
                      "WHERE name LIKE 'Window idea %'"),
            fmt::format("{0}|{0}\n", created_ok));
  EXPECT_EQ(dump_rows(db.value(),
                      "SELECT COUNT(*) FROM memories WHERE id LIKE 'sib-%' AND "
                      "status = 'reviewed'"),
            fmt::format("{}\n", approved));
  // Every reported unit is there under its own number and event id.
  const std::string events =
      dump_rows(db.value(),
                "SELECT substr(memory_id, 5), id FROM events WHERE kind = 'proposed' AND "
                "memory_id LIKE 'sib-%' ORDER BY id");
  std::string expected;
  for (const auto& [unit, event] : written) expected += fmt::format("{}|{}\n", unit, event);
  EXPECT_EQ(events, expected);

  std::string shown;
  // At most twenty failures are printed, though the total count is always shown.
  for (size_t i = 0; i < failures.size() && i < 20; ++i) shown += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first:\n" << shown;
  std::printf("load held: %ld command calls against %zu writer units in %lld s\n", calls, n,
              static_cast<long long>(seconds.count()));
}

}  // namespace
}  // namespace cairn::testing
