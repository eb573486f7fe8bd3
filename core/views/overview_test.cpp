/*
 * Checks build_overview's totals and count_rows on real stores. Each test opens a fresh database
 * in a temporary directory and adds rows with plain SQL through the fixture's helpers. Times come
 * from SQLite's own clock, so rows fall inside or outside the seven-day window whenever the test
 * runs. Each count test adds rows the count must take or leave out, one reason a row, and checks
 * the total; the cross-project test reuses one set of memories and replaces the events for each
 * case.
 */
#include "core/views/overview.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace cairn::views {
namespace {

using ::testing::HasSubstr;

class OverviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_database(tmp_ / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    conn_ = std::move(opened).value();
  }

  // A failing statement stops the test and prints its SQL.
  void run(const std::string& sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done.ok()) << done.error().text() << "\n" << sql;
  }

  // Now moved by an SQLite modifier, in the stored RFC 3339 form.
  std::string stamp(const std::string& modifier) {
    // Made by SQLite from 'now', the clock the overview's window reads; on failure the expectation
    // fails and an empty text goes on.
    auto text = conn_.query_row(
        "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', ?1)",
        [](const sql::Row& row) { return row.get_text(0); }, modifier);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : "";
  }

  // The first second of the day on which the seven-day window starts.
  std::string window_start_day() {
    // A row at this time lies before the bound's time of day yet counts: both texts share the
    // date, and the stored "T" sorts after the bound's space, so the window reaches to the day's
    // start.
    auto text = conn_.query_row("SELECT date('now', '-7 days') || 'T00:00:01Z'",
                                [](const sql::Row& row) { return row.get_text(0); });
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : "";
  }

  // The id also makes the root and the name; a hidden project gets a fixed hidden time.
  void add_project(int64_t id, bool hidden = false) {
    run(
        fmt::format("INSERT INTO projects (id, root, name, created_at, hidden_at) VALUES "
                    "({0}, '/work/p{0}', 'p{0}', '2026-01-01T00:00:00Z', {1})",
                    id, hidden ? "'2026-01-02T00:00:00Z'" : "NULL"));
  }

  // The name defaults to "memory <id>"; the suggestions test sets it.
  void add_memory(const std::string& id, std::optional<int64_t> project, const std::string& status,
                  const std::string& scope = "project", const std::string& name = "") {
    auto added = conn_.execute(
        "INSERT INTO memories (id, name, type, scope, project_id, status, author, created_at, "
        "updated_at) VALUES (?1, ?2, 'project', ?3, ?4, ?5, 'user', '2026-01-01T00:00:00Z', "
        "'2026-01-01T00:00:00Z')",
        id, name.empty() ? "memory " + id : name, scope, project, status);
    ASSERT_TRUE(added.ok()) << added.error().text();
  }

  void add_chat(const std::string& id, std::optional<int64_t> project, const std::string& started,
                bool hidden = false) {
    auto added = conn_.execute(
        "INSERT INTO sessions (id, project_id, started_at, hidden_at) VALUES (?1, ?2, ?3, ?4)", id,
        project, started,
        hidden ? std::optional<std::string>("2026-01-02T00:00:00Z") : std::nullopt);
    ASSERT_TRUE(added.ok()) << added.error().text();
  }

  struct Event {
    std::string kind;
    std::optional<std::string> memory_id;
    std::optional<int64_t> project_id;
    std::optional<std::string> detail;
    std::string at = "";  // empty: an hour ago
  };

  void add_event(const Event& e) {
    auto added = conn_.execute(
        "INSERT INTO events (at, kind, memory_id, project_id, detail) VALUES (?1, ?2, ?3, ?4, ?5)",
        e.at.empty() ? stamp("-1 hours") : e.at, e.kind, e.memory_id, e.project_id, e.detail);
    ASSERT_TRUE(added.ok()) << added.error().text();
  }

  // On error the expectation fails and a default record comes back, so the caller's checks still
  // run.
  Overview overview() {
    auto o = build_overview(conn_);
    EXPECT_TRUE(o.ok()) << o.error().text();
    return o.ok() ? *o : Overview{};
  }

  testing::TempDir tmp_;
  store::DbConnection conn_;
};

// No projects and every total zero: equal to a default record.
TEST_F(OverviewTest, AnEmptyDatabaseCountsNothing) { EXPECT_EQ(overview(), Overview{}); }

TEST_F(OverviewTest, CountsMemoriesByStatusAndScope) {
  add_project(1);
  add_memory("new1", 1, "new");
  add_memory("new2", std::nullopt, "new", "global");
  add_memory("rev", 1, "reviewed", "global");
  add_memory("pin", std::nullopt, "pinned", "global");
  add_memory("topic", 1, "pinned", "topic");
  add_memory("gone", 1, "archived", "global");
  // Inbox counts new1 and new2; memories all but the archived one, 5; global only rev and pin,
  // since new2 is proposed and gone archived.
  Overview o = overview();
  ASSERT_EQ(o.projects.size(), 1u);
  EXPECT_EQ(o.projects[0].id, 1);
  EXPECT_EQ(o.projects[0].memories, 3);
  EXPECT_EQ(o.inbox, 2);
  EXPECT_EQ(o.memories, 5);
  EXPECT_EQ(o.global, 2);  // accepted only: neither proposed nor archived
}

TEST_F(OverviewTest, CountsOpenSuggestions) {
  // m1 and m2 share one name and m3 and m4 another (m1 and m2 sort before "m3"); the archived m5
  // shares the second name, and the count is 2.
  for (const char* id : {"m1", "m2", "m3", "m4"}) {
    add_memory(id, std::nullopt, "reviewed", "project",
               id < std::string("m3") ? "Deploy staging docker" : "Lint rules eslint config");
  }
  add_memory("m5", std::nullopt, "archived", "project", "Lint rules eslint config");
  EXPECT_EQ(overview().suggestions, 2u);
  // Dismissing the key of the first pair leaves one open suggestion.
  run("INSERT INTO dismissed_suggestions (key, dismissed_at) VALUES ('m1,m2', 'x')");
  EXPECT_EQ(overview().suggestions, 1u);
}

// Counted: recent, no-project, bound-day and missing-project, 4. Left out: too-old before the
// window, removed as hidden, removed-project in a hidden project.
TEST_F(OverviewTest, CountsShownChatsOfTheLastSevenDays) {
  add_project(1);
  add_project(2, /*hidden=*/true);
  add_chat("recent", 1, stamp("-1 days"));
  add_chat("no-project", std::nullopt, stamp("-2 days"));
  add_chat("bound-day", 1, window_start_day());
  add_chat("too-old", 1, stamp("-8 days"));
  add_chat("removed", 1, stamp("-1 days"), /*hidden=*/true);
  add_chat("removed-project", 2, stamp("-1 days"));
  // With foreign keys off a chat may name project 99, which has no row; the NOT EXISTS finds no
  // hidden project, so it counts.
  run("PRAGMA foreign_keys = OFF");
  add_chat("missing-project", 99, stamp("-1 days"));
  EXPECT_EQ(overview().sessions_7d, 4);
}

TEST_F(OverviewTest, CountsUsesFromOutsideTheMemorysProject) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    int64_t expected;
  };
  const std::string bound_day = window_start_day();
  const std::string eight_days = stamp("-8 days");
  // For example ",m3a,,m3b," splits into m3a and m3b, both owned by project 3 and found from 5:
  // two pairs. Two uses from no project make one pair, as do a use and a search from 5. " m3a"
  // names no memory, and a use's detail is never read.
  const Case cases[] = {
      {"commas around and between ids", {{"searched", {}, 5, ",m3a,,m3b,"}}, 2},
      {"a blank stays part of the id", {{"searched", {}, 5, " m3a"}}, 0},
      {"a search without detail", {{"searched", {}, 5, {}}}, 0},
      {"used from its own project", {{"used", "m3a", 3, {}}}, 0},
      {"used from no project, twice", {{"used", "m3a", {}, {}}, {"used", "m3a", {}, {}}}, 1},
      {"used from two other projects", {{"used", "m3a", 5, {}}, {"used", "m3a", 7, {}}}, 2},
      {"used and found from the same project",
       {{"used", "m3a", 5, {}}, {"searched", {}, 5, "m3a"}},
       1},
      {"an archived memory still has its project", {{"used", "old", 5, {}}}, 1},
      {"a memory that no longer exists", {{"used", "deleted", 5, {}}}, 0},
      {"a memory without a project", {{"used", "glob", 5, {}}}, 0},
      {"a use without a memory", {{"used", {}, 5, "m3a"}}, 0},
      {"other kinds", {{"created", "m3a", 5, "m3a"}, {"edited", "m3a", 5, {}}}, 0},
      {"eight days ago", {{"used", "m3a", 5, {}, eight_days}}, 0},
      {"early on the window's first day", {{"used", "m3a", 5, {}, bound_day}}, 1},
  };
  // Project 3 owns m3a, m3b and the archived old; glob has no project, so its uses never count.
  add_project(3);
  add_memory("m3a", 3, "reviewed");
  add_memory("m3b", 3, "new");
  add_memory("old", 3, "archived");
  add_memory("glob", std::nullopt, "reviewed", "global");
  for (const Case& c : cases) {
    // Each case starts from an empty log; the memories stay.
    run("DELETE FROM events");
    for (const Event& e : c.events) add_event(e);
    EXPECT_EQ(overview().cross_project_uses_7d, c.expected) << c.name;
  }
}

TEST(CountRows, ReadsTheFirstColumnOfTheFirstRow) {
  auto conn = sql::Connection::open_memory();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7), (9)").ok());
  // ORDER BY DESC puts 9 first, so the first row's column 0 is 9, not 7.
  auto first = count_rows(*conn, "SELECT v FROM t ORDER BY v DESC");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 9);

  struct Refusal {
    const char* sql;
    const char* message;
  };
  // Each refusal comes from another step: parameters before stepping, no row, a text where an
  // integer is read, and a missing table at prepare.
  const Refusal refusals[] = {
      {"SELECT v FROM t WHERE v = ?1 OR v = ?2", "statement has 2 parameters; none are bound"},
      {"SELECT v FROM t WHERE v > 100", "Query returned no rows"},
      {"SELECT 'seven'", "(expected Integer)"},
      {"SELECT v FROM missing", "no such table: missing"},
  };
  for (const Refusal& r : refusals) {
    auto failed = count_rows(*conn, r.sql);
    ASSERT_FALSE(failed.ok()) << r.sql;
    EXPECT_THAT(failed.error().text(), HasSubstr(r.message)) << r.sql;
  }
}

}  // namespace
}  // namespace cairn::views
