/*
 * Runs build_usage_report on hand-built rows in projects, sessions, native_dirs, usage_files and
 * usage_daily, with the time zone set to UTC and the clock fixed on 2026-01-10. The cases cover
 * empty tables, main and subagent transcripts merged into one chat, titles, projects and `known`
 * for chats without a live stored row, windows of local days, the 500-chat cap and the ordering of
 * chats and projects, saturating sums, model lists, counts stored as text, and a comparison with
 * plain grouping SQL on seeded data. split_comma_list gets its own cases at the end.
 */
#include "core/intake/usage_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/intake/chats.h"
#include "core/store/db.h"
#include "core/store/settings.h"
#include "core/util/clock.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

// Two rows at this value push every SUM past 64 bits.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr const char* kS1 = "0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c41";
constexpr const char* kS2 = "1c6a4dae-7b58-4d2f-8e3b-4a9f8c7b6d52";

class UsageReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test opens a new database under its own temporary directory.
    auto db = store::open_database(tmp_ / "data");
    ASSERT_TRUE(db.ok()) << db.error().text();
    db_ = std::move(db).value();
  }

  void exec(const std::string& sql) {
    auto s = db_.exec(sql);
    ASSERT_TRUE(s.ok()) << s.error().text() << "\n" << sql;
  }
  // `removed` sets hidden_at; a project with hidden_at makes its chats not known.
  void project(int64_t id, const std::string& name, bool removed = false) {
    ASSERT_TRUE(
        db_.execute("INSERT INTO projects (id, root, name, created_at, hidden_at) "
                    "VALUES (?1, ?2, ?3, '2025-01-01T00:00:00Z', ?4)",
                    id, "/work/" + name, name,
                    removed ? std::optional<std::string>("2025-02-01T00:00:00Z") : std::nullopt)
            .ok());
  }
  // The report takes the title from `title` or `first_prompt` (through chat_title); `removed` sets
  // the session's hidden_at.
  void chat(const std::string& id, std::optional<int64_t> project_id,
            std::optional<std::string> title, std::optional<std::string> first_prompt = {},
            bool removed = false) {
    ASSERT_TRUE(
        db_.execute("INSERT INTO sessions (id, project_id, started_at, title, "
                    "first_prompt, hidden_at) VALUES (?1, ?2, '2025-01-01T00:00:00Z', ?3, "
                    "?4, ?5)",
                    id, project_id, title, first_prompt,
                    removed ? std::optional<std::string>("2025-02-01T00:00:00Z") : std::nullopt)
            .ok());
  }
  // A native_dirs row maps a transcript folder to a project; a chat with no stored project takes
  // its project from here. cwd is filled only because the column needs a value.
  void folder(const std::string& dir, std::optional<int64_t> project_id) {
    ASSERT_TRUE(db_.execute("INSERT INTO native_dirs (dir, cwd, project_id) VALUES (?1, ?2, ?3)",
                            dir, "/cwd" + dir, project_id)
                    .ok());
  }
  // A transcript file of a session, as the scan stores it.
  void file(const std::string& path, const std::string& dir, const std::string& session,
            bool is_sub = false) {
    // Main and subagent files share session_id, which is what groups them into one chat; is_sub
    // only marks which is which.
    ASSERT_TRUE(db_.execute("INSERT INTO usage_files (path, dir, session_id, is_sub, mark, "
                            "scanned_at) VALUES (?1, ?2, ?3, ?4, '1:1', '2026-01-01T00:00:00Z')",
                            path, dir, session, is_sub)
                    .ok());
  }
  void usage(const std::string& path, const std::string& day, const std::string& model,
             int64_t input, int64_t output, int64_t cache_write, int64_t cache_read,
             int64_t calls) {
    ASSERT_TRUE(db_.execute("INSERT INTO usage_daily (path, day, model, input, output, "
                            "cache_write, cache_read, calls) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                            "?8)",
                            path, day, model, input, output, cache_write, cache_read, calls)
                    .ok());
  }

  UsageReport report(std::optional<uint32_t> days) {
    auto r = build_usage_report(db_, days);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::move(r).value() : UsageReport{};
  }

  testing::TempDir tmp_;
  store::DbConnection db_;
  testing::ScopedTz tz_{"UTC"};
  // Today is 2026-01-10 here.
  FakeClock clock_{std::chrono::system_clock::from_time_t(1768046400)};  // 2026-01-10T12:00:00Z
  ScopedClock scoped_clock_{clock_};
};

// updated_at is read even when the usage tables are empty, and for any window (7 here).
TEST_F(UsageReportTest, EmptyTablesGiveAnEmptyReport) {
  UsageReport r = report(std::nullopt);
  EXPECT_EQ(r.updated_at, std::nullopt);
  EXPECT_EQ(r.since, std::nullopt);
  EXPECT_EQ(r.totals, UsageTotals{});
  EXPECT_TRUE(r.days.empty());
  EXPECT_TRUE(r.chats.empty());
  EXPECT_TRUE(r.projects.empty());

  ASSERT_TRUE(store::set_setting(db_, "usage_updated_at", "2026-01-10T11:00:00Z").ok());
  EXPECT_EQ(report(7).updated_at, "2026-01-10T11:00:00Z");
}

// A session's main transcript and its subagents' are one chat; days count it once.
TEST_F(UsageReportTest, MainAndSubagentTranscriptsAreOneChat) {
  project(7, "alpha");
  chat(kS1, 7, "Fix the build");
  folder("/p/-work-alpha", 7);
  const std::string main = std::string("/p/-work-alpha/") + kS1 + ".jsonl";
  const std::string sub1 = std::string("/p/-work-alpha/") + kS1 + "/subagents/agent-1.jsonl";
  const std::string sub2 = std::string("/p/-work-alpha/") + kS1 + "/subagents/agent-2.jsonl";
  file(main, "/p/-work-alpha", kS1);
  file(sub1, "/p/-work-alpha", kS1, true);
  file(sub2, "/p/-work-alpha", kS1, true);
  usage(main, "2026-01-08", "opus", 10, 100, 5, 1000, 2);
  usage(main, "2026-01-09", "sonnet", 1, 2, 3, 4, 1);
  usage(sub1, "2026-01-08", "haiku", 20, 200, 0, 0, 3);
  usage(sub2, "2026-01-09", "sonnet", 1, 1, 1, 1, 1);

  UsageReport r = report(std::nullopt);
  ASSERT_EQ(r.chats.size(), 1u);
  const UsageChat& c = r.chats[0];
  EXPECT_EQ(c.id, kS1);
  EXPECT_EQ(c.title, "Fix the build");
  EXPECT_EQ(c.project_id, 7);
  EXPECT_EQ(c.project_name, "alpha");
  EXPECT_EQ(c.first_day, "2026-01-08");
  EXPECT_EQ(c.last_day, "2026-01-09");
  // input_new adds input and cache_write on each row: main (10+5) and (1+3), sub1 20, sub2 (1+1),
  // giving 41.
  EXPECT_EQ(c.input_new, 10 + 5 + 1 + 3 + 20 + 1 + 1);
  EXPECT_EQ(c.output, 100 + 2 + 200 + 1);
  EXPECT_EQ(c.cache_read, 1000 + 4 + 1);
  EXPECT_EQ(c.calls, 7);
  // Sorted so that this check does not depend on the order of models.
  std::vector<std::string> models = c.models;
  std::sort(models.begin(), models.end());
  EXPECT_EQ(models, (std::vector<std::string>{"haiku", "opus", "sonnet"}));
  EXPECT_TRUE(c.known);

  // Day chats counts sessions, not files: on 2026-01-08 the main transcript and agent-1 both have
  // usage, yet the count is 1. Day 2026-01-08: 10+5+20=35 input_new, 100+200 output, 5 calls.
  EXPECT_EQ(r.days, (std::vector<UsageDay>{{"2026-01-08", 35, 300, 1000, 5, 1},
                                           {"2026-01-09", 6, 3, 5, 2, 1}}));
  EXPECT_EQ(r.totals, (UsageTotals{41, 303, 1005, 7}));
  ASSERT_EQ(r.projects.size(), 1u);
  EXPECT_EQ(r.projects[0], (UsageProject{7, "alpha", 41, 303, 1005, 7, 1}));
  // since is the earliest day stored in usage_daily.
  EXPECT_EQ(r.since, "2026-01-08");
}

TEST_F(UsageReportTest, ChatsWithoutAStoredLiveChatAreNotKnown) {
  project(1, "live");
  project(2, "gone", /*removed=*/true);
  folder("/p/live", 1);
  folder("/p/unmapped", std::nullopt);
  struct Case {
    const char* id;
    const char* dir;
    std::function<void()> seed;
    std::string title;
    std::optional<int64_t> project_id;
    std::optional<std::string> project_name;
    bool known;
  };
  const std::vector<Case> cases = {
      {"aaaaaaaa-0000-4000-8000-000000000001", "/p/live",
       [&] { chat("aaaaaaaa-0000-4000-8000-000000000001", 1, std::nullopt, "Hello\nthere"); },
       "Hello", 1, "live", true},
      // No chat row (the import skipped it): titled from the id, project from its folder.
      {"bbbbbbbb-0000-4000-8000-000000000002", "/p/live", [] {}, "Chat bbbbbbbb", 1, "live", false},
      {"cccccccc-0000-4000-8000-000000000003", "/p/unmapped", [] {}, "Chat cccccccc", std::nullopt,
       std::nullopt, false},
      {"dddddddd-0000-4000-8000-000000000004", "/p/live",
       [&] {
         // A hidden chat keeps its title and project but is not known.
         chat("dddddddd-0000-4000-8000-000000000004", 1, "Removed chat", {}, /*removed=*/true);
       },
       "Removed chat", 1, "live", false},
      {"eeeeeeee-0000-4000-8000-000000000005", "/p/live",
       [&] { chat("eeeeeeee-0000-4000-8000-000000000005", 2, "In a removed project"); },
       "In a removed project", 2, "gone", false},
      // A project id that names no project (left by another machine's sync) has no name.
      {"ffffffff-0000-4000-8000-000000000006", "/p/unmapped",
       [&] {
         // Foreign keys are turned off only to store a session pointing at project 99, which does
         // not exist; no hidden project has that id, so the chat stays known.
         exec("PRAGMA foreign_keys=OFF");
         chat("ffffffff-0000-4000-8000-000000000006", 99, "Orphan");
         exec("PRAGMA foreign_keys=ON");
       },
       "Orphan", 99, std::nullopt, true},
  };
  // Input is 0 in every case, so output alone is the weight, and it falls by one per case.
  int64_t weight = 1000;
  for (const auto& c : cases) {
    c.seed();
    const std::string path = std::string(c.dir) + "/" + c.id + ".jsonl";
    file(path, c.dir, c.id);
    usage(path, "2026-01-10", "m", 0, weight--, 0, 0, 1);  // keeps the listing in case order
  }
  UsageReport r = report(std::nullopt);
  ASSERT_EQ(r.chats.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const UsageChat& got = r.chats[i];
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.title, c.title) << c.id;
    EXPECT_EQ(got.project_id, c.project_id) << c.id;
    EXPECT_EQ(got.project_name, c.project_name) << c.id;
    EXPECT_EQ(got.known, c.known) << c.id;
  }
}

TEST_F(UsageReportTest, TheWindowCountsLocalDaysBackFromToday) {
  const std::string path = std::string("/p/x/") + kS1 + ".jsonl";
  file(path, "/p/x", kS1);
  // Usage today, yesterday, six and seven days ago; a gap in between.
  for (const char* day : {"2026-01-03", "2026-01-04", "2026-01-09", "2026-01-10"}) {
    // Each row has output 1 and calls 1, so n listed days give totals {0, n, 0, n}.
    usage(path, day, "m", 0, 1, 0, 0, 1);
  }
  struct Case {
    std::optional<uint32_t> days;
    std::vector<std::string> listed;
  };
  // The window is today plus days - 1 earlier days: 7 starts at 2026-01-04 and so drops
  // 2026-01-03, while 8 reaches it. 0 behaves as 1.
  const std::vector<Case> cases = {
      {0, {"2026-01-10"}},
      {1, {"2026-01-10"}},
      {2, {"2026-01-09", "2026-01-10"}},
      {7, {"2026-01-04", "2026-01-09", "2026-01-10"}},
      {8, {"2026-01-03", "2026-01-04", "2026-01-09", "2026-01-10"}},
      {std::nullopt, {"2026-01-03", "2026-01-04", "2026-01-09", "2026-01-10"}},
      // A window reaching before year 0 takes every day.
      {std::numeric_limits<uint32_t>::max(),
       {"2026-01-03", "2026-01-04", "2026-01-09", "2026-01-10"}},
  };
  for (const auto& c : cases) {
    const std::string label = c.days ? std::to_string(*c.days) : "all";
    UsageReport r = report(c.days);
    std::vector<std::string> listed;
    for (const auto& d : r.days) listed.push_back(d.day);
    EXPECT_EQ(listed, c.listed) << "days " << label;
    const auto n = static_cast<int64_t>(c.listed.size());
    EXPECT_EQ(r.totals, (UsageTotals{0, n, 0, n})) << "days " << label;
    ASSERT_EQ(r.chats.size(), 1u);
    EXPECT_EQ(r.chats[0].first_day, c.listed.front()) << "days " << label;
    // since ignores the window; the window only limits days, chats, projects and totals.
    EXPECT_EQ(r.since, "2026-01-03") << "the whole table, whatever the window";
  }
}

TEST_F(UsageReportTest, TodayIsTheLocalDate) {
  const std::string path = std::string("/p/x/") + kS1 + ".jsonl";
  file(path, "/p/x", kS1);
  usage(path, "2026-01-10", "m", 0, 1, 0, 0, 1);
  usage(path, "2026-01-11", "m", 0, 1, 0, 0, 1);
  clock_.set(std::chrono::system_clock::from_time_t(1768087800));  // 2026-01-10T23:30:00Z
  testing::ScopedTz ahead("UTC-2");                                // 01:30 on the 11th
  // In UTC-2 the local date is already 2026-01-11, so a one-day window lists the 11th, not the UTC
  // date.
  ASSERT_EQ(report(1).days.size(), 1u);
  EXPECT_EQ(report(1).days[0].day, "2026-01-11");
}

TEST_F(UsageReportTest, ListsTheHeaviest500ChatsAndCountsThemAll) {
  project(1, "one");
  project(2, "two");
  folder("/p/one", 1);
  folder("/p/two", 2);
  folder("/p/none", std::nullopt);
  int64_t all_output = 0;
  // One transaction, so the 1,200 inserts commit once.
  exec("BEGIN");
  for (int i = 0; i < 600; ++i) {
    const std::string id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
    const char* dir = i % 3 == 0 ? "/p/one" : i % 3 == 1 ? "/p/two" : "/p/none";
    const std::string path = std::string(dir) + "/" + id + ".jsonl";
    file(path, dir, id);
    // Weights repeat in pairs, so ties are ordered by id.
    usage(path, "2026-01-10", "m", 1, 10 * (i / 2), 0, 0, 1);
    all_output += 10 * (i / 2);
  }
  exec("COMMIT");
  UsageReport r = report(7);
  ASSERT_EQ(r.chats.size(), 500u);
  EXPECT_EQ(r.chats[0].id, fmt::format("{:08x}-0000-4000-8000-000000000000", 598));
  EXPECT_EQ(r.chats[1].id, fmt::format("{:08x}-0000-4000-8000-000000000000", 599));
  EXPECT_EQ(r.chats[499].id, fmt::format("{:08x}-0000-4000-8000-000000000000", 101));
  // Totals count all 600 chats, including the 100 left off the list.
  EXPECT_EQ(r.totals, (UsageTotals{600, all_output, 0, 600}));
  // Projects one and two plus the group with no project (/p/none); their chat counts add up to 600
  // although only 500 chats are listed.
  ASSERT_EQ(r.projects.size(), 3u);
  int64_t chats = 0;
  for (size_t i = 0; i < r.projects.size(); ++i) {
    chats += r.projects[i].chats;
    if (i > 0) {
      EXPECT_GE(r.projects[i - 1].input_new + r.projects[i - 1].output,
                r.projects[i].input_new + r.projects[i].output);
    }
  }
  EXPECT_EQ(chats, 600);
}

TEST_F(UsageReportTest, EqualProjectsAreOrderedByIdWithNoProjectFirst) {
  project(3, "three");
  project(1, "one");
  folder("/p/three", 3);
  folder("/p/one", 1);
  folder("/p/none", std::nullopt);
  int n = 0;
  for (const char* dir : {"/p/three", "/p/one", "/p/none"}) {
    const std::string id = fmt::format("{:08x}-0000-4000-8000-000000000000", n++);
    const std::string path = std::string(dir) + "/" + id + ".jsonl";
    file(path, dir, id);
    usage(path, "2026-01-10", "m", 5, 5, 0, 0, 1);
  }
  UsageReport r = report(std::nullopt);
  ASSERT_EQ(r.projects.size(), 3u);
  // With equal weights, the group with no project comes first, then project ids ascending, so 1
  // comes before 3 although 3 was inserted first.
  EXPECT_EQ(r.projects[0], (UsageProject{std::nullopt, std::nullopt, 5, 5, 0, 1, 1}));
  EXPECT_EQ(r.projects[1].project_id, 1);
  EXPECT_EQ(r.projects[1].name, "one");
  EXPECT_EQ(r.projects[2].project_id, 3);
}

// Sums past the largest signed 64-bit value made SQLite's SUM fail, and with it every report.
TEST_F(UsageReportTest, SumsBeyond64BitsSaturateInsteadOfFailing) {
  for (const char* session : {kS1, kS2}) {
    const std::string path = std::string("/p/x/") + session + ".jsonl";
    file(path, "/p/x", session);
    // Each session has kMax in every column; a day, chat, project or total sum saturates at kMax,
    // while calls (2) and chats (2) are counted exactly.
    usage(path, "2026-01-10", "m", kMax, kMax, kMax, kMax, 1);
  }
  UsageReport r = report(std::nullopt);
  ASSERT_EQ(r.days.size(), 1u);
  EXPECT_EQ(r.days[0], (UsageDay{"2026-01-10", kMax, kMax, kMax, 2, 2}));
  ASSERT_EQ(r.chats.size(), 2u);
  EXPECT_EQ(r.chats[0].input_new, kMax) << "input + cache_write left 64 bits";
  EXPECT_EQ(r.chats[0].output, kMax);
  EXPECT_EQ(r.totals, (UsageTotals{kMax, kMax, kMax, 2}));
  // Every chat is in the group with no project, which sums both sessions' output.
  EXPECT_EQ(r.projects.at(0).output, kMax);
}

TEST_F(UsageReportTest, ModelsAreListedOnceEachInByteOrder) {
  const std::string main = std::string("/p/x/") + kS1 + ".jsonl";
  const std::string sub = std::string("/p/x/") + kS1 + "/subagents/agent-1.jsonl";
  file(main, "/p/x", kS1);
  file(sub, "/p/x", kS1, true);
  usage(main, "2026-01-07", "sonnet", 1, 1, 0, 0, 1);
  usage(main, "2026-01-08", "opus", 1, 1, 0, 0, 1);
  usage(main, "2026-01-08", "sonnet", 1, 1, 0, 0, 1);
  usage(sub, "2026-01-06", "haiku", 1, 1, 0, 0, 1);
  usage(sub, "2026-01-09", "a,b", 1, 1, 0, 0, 1);  // a comma splits a name in two
  UsageReport r = report(std::nullopt);
  ASSERT_EQ(r.chats.size(), 1u);
  // Across both files, each name appears once and the list is in byte order; "a,b" gives two
  // entries.
  EXPECT_EQ(r.chats[0].models, (std::vector<std::string>{"a", "b", "haiku", "opus", "sonnet"}));
  EXPECT_EQ(r.chats[0].first_day, "2026-01-06");
  EXPECT_EQ(r.chats[0].last_day, "2026-01-09");
  // A three-day window starts at 2026-01-08: haiku (2026-01-06) drops out, and sonnet stays
  // because of its row on 2026-01-08.
  EXPECT_EQ(report(3).chats.at(0).models, (std::vector<std::string>{"a", "b", "opus", "sonnet"}));
}

// Without a stored chat, a session whose transcripts lie in two folders takes the larger project
// id of the folders whose transcripts have usage in the window.
TEST_F(UsageReportTest, AnUnstoredChatTakesTheLargestProjectOfItsFoldersInTheWindow) {
  project(3, "three");
  project(5, "five");
  folder("/p/three", 3);
  folder("/p/five", 5);
  folder("/p/none", std::nullopt);
  const std::string in_three = std::string("/p/three/") + kS1 + ".jsonl";
  const std::string in_five = std::string("/p/five/") + kS1 + "/subagents/agent-1.jsonl";
  const std::string in_none = std::string("/p/none/") + kS1 + "/subagents/agent-2.jsonl";
  file(in_three, "/p/three", kS1);
  file(in_five, "/p/five", kS1, true);
  file(in_none, "/p/none", kS1, true);
  usage(in_three, "2026-01-10", "m", 1, 1, 0, 0, 1);
  usage(in_five, "2026-01-01", "m", 1, 1, 0, 0, 1);
  usage(in_none, "2026-01-10", "m", 1, 1, 0, 0, 1);
  // Over all days the folders give projects 3, 5 and none; the folder with no project is skipped
  // and 5 is the largest.
  EXPECT_EQ(report(std::nullopt).chats.at(0).project_id, 5);
  EXPECT_EQ(report(std::nullopt).chats.at(0).project_name, "five");
  // In the three-day window the only row under /p/five (2026-01-01) falls outside, leaving project
  // 3; there is no session row, so the chat is not known.
  EXPECT_EQ(report(3).chats.at(0).project_id, 3);
  EXPECT_FALSE(report(3).chats.at(0).known);
}

// A count the sibling stored as text counts as SQLite's arithmetic reads it: a number's text as
// the number, other text as 0.
TEST_F(UsageReportTest, CountsStoredAsTextCountAsSqliteReadsThem) {
  const std::string path = std::string("/p/x/") + kS1 + ".jsonl";
  file(path, "/p/x", kS1);
  usage(path, "2026-01-09", "m", 1, 2, 3, 4, 1);
  // Written as literal SQL so that '7' and 'many' go in as text. 2026-01-10 gives input_new 7+1=8
  // and output 0.
  exec(
      "INSERT INTO usage_daily (path, day, model, input, output, cache_write, cache_read, "
      "calls) VALUES ('" +
      path + "', '2026-01-10', 'm', '7', 'many', 1, 1, 1)");
  UsageReport r = report(std::nullopt);
  ASSERT_EQ(r.chats.size(), 1u);
  EXPECT_EQ(r.chats[0].input_new, 1 + 3 + 7 + 1);
  EXPECT_EQ(r.chats[0].output, 2);
  EXPECT_EQ(r.days,
            (std::vector<UsageDay>{{"2026-01-09", 4, 2, 4, 1, 1}, {"2026-01-10", 8, 0, 1, 1, 1}}));
}

// The report against the grouping statements it answers for, on many chats, folders and days:
// each day's sums and distinct chats, and each chat's sums, days, models, title and project.
TEST_F(UsageReportTest, AgreesWithTheGroupingStatementsOnSpreadUsage) {
  project(1, "one");
  project(2, "two", /*removed=*/true);
  folder("/p/one", 1);
  folder("/p/two", 2);
  folder("/p/none", std::nullopt);
  const std::vector<std::string> dirs = {"/p/one", "/p/two", "/p/none"};
  const std::vector<std::string> models = {"opus", "sonnet", "haiku"};
  uint64_t seed = 14;
  auto next = [&] {
    // A linear congruential step from a fixed seed, so each run writes the same rows; the upper
    // bits are returned.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  for (int i = 0; i < 40; ++i) {
    // The random prefix keeps id order apart from insertion order; the index at the end keeps ids
    // unique.
    const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", next(), i);
    // Every fourth chat is stored with a title, in project 2, project 1 or none; of the rest,
    // those divisible by seven are stored hidden with only a first prompt; the others have no
    // session row.
    if (i % 4 == 0) {
      chat(id, i % 3 == 2 ? std::optional<int64_t>() : 1 + i % 2, "Title " + id);
    } else if (i % 7 == 0) {
      chat(id, 1, std::nullopt, "A prompt\non two lines", /*removed=*/true);
    }
    // One to three files per chat, each in a different folder; every file after the first is a
    // subagent transcript.
    for (int f = 0; f < 1 + i % 3; ++f) {
      const std::string dir = dirs[(i + f) % dirs.size()];
      const std::string path = fmt::format("{}/{}/{}.jsonl", dir, id, f);
      file(path, dir, id, f > 0);
      for (int d = 1; d <= 10; ++d) {
        for (const std::string& model : models) {
          // About one (day, model) pair in three gets a row.
          if (next() % 3 != 0) continue;
          usage(path, fmt::format("2026-01-{:02}", d), model, next() % 1000, next() % 1000,
                next() % 100, next() % 5000, 1 + next() % 9);
        }
      }
    }
  }
  for (std::optional<uint32_t> window :
       {std::optional<uint32_t>(), std::optional<uint32_t>(1), std::optional<uint32_t>(4)}) {
    // Window days back from 2026-01-10: 4 starts at 2026-01-07, 1 at 2026-01-10; all days compare
    // against "0000-00-00".
    const std::string start = window ? fmt::format("2026-01-{:02}", 11 - *window) : "0000-00-00";
    UsageReport r = report(window);
    auto days = db_.query_all(
        "SELECT d.day, SUM(d.input + d.cache_write), SUM(d.output), SUM(d.cache_read), "
        "SUM(d.calls), COUNT(DISTINCT f.session_id) FROM usage_daily d JOIN usage_files f ON "
        "f.path = d.path WHERE d.day >= ?1 GROUP BY d.day ORDER BY d.day",
        [](const sql::Row& row) -> Result<UsageDay> {
          return UsageDay{row.get_text(0).value(), row.get_int(1).value(), row.get_int(2).value(),
                          row.get_int(3).value(),  row.get_int(4).value(), row.get_int(5).value()};
        },
        start);
    ASSERT_TRUE(days.ok()) << days.error().text();
    EXPECT_EQ(r.days, *days) << start;
    auto chats = db_.query_all(
        "SELECT f.session_id, SUM(d.input + d.cache_write), SUM(d.output), SUM(d.cache_read), "
        "SUM(d.calls), MIN(d.day), MAX(d.day), GROUP_CONCAT(DISTINCT d.model), "
        "MAX(CASE WHEN s.hidden_at IS NULL AND NOT EXISTS (SELECT 1 FROM projects hp WHERE "
        "hp.id = s.project_id AND hp.hidden_at IS NOT NULL) THEN s.id END), "
        "MAX(s.title), MAX(s.first_prompt), COALESCE(MAX(s.project_id), MAX(nd.project_id)) "
        "FROM usage_daily d JOIN usage_files f ON f.path = d.path "
        "LEFT JOIN sessions s ON s.id = f.session_id LEFT JOIN native_dirs nd ON nd.dir = f.dir "
        "WHERE d.day >= ?1 GROUP BY f.session_id",
        [](const sql::Row& row) -> Result<UsageChat> {
          UsageChat c;
          c.id = row.get_text(0).value();
          c.input_new = row.get_int(1).value();
          c.output = row.get_int(2).value();
          c.cache_read = row.get_int(3).value();
          c.calls = row.get_int(4).value();
          c.first_day = row.get_text(5).value();
          c.last_day = row.get_text(6).value();
          c.models = split_comma_list(row.get_text(7).value());
          // The report lists models in byte order; sorting the concatenated list gives the same
          // form.
          std::sort(c.models.begin(), c.models.end());
          c.known = !row.is_null(8);
          c.title = chat_title(row.get_opt_text(9).value(), row.get_opt_text(10).value(), c.id);
          c.project_id = row.get_opt_int(11).value();
          // Only projects 1 and 2 exist, so their names are written in directly.
          if (c.project_id == 1) c.project_name = "one";
          if (c.project_id == 2) c.project_name = "two";
          return c;
        },
        start);
    ASSERT_TRUE(chats.ok()) << chats.error().text();
    std::vector<UsageChat> got = r.chats;
    // The report lists chats heaviest first; sorting by id lines them up with the reference rows.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.id < b.id; });
    // Each window must still hold enough chats for the comparison to mean something.
    EXPECT_GT(got.size(), 10u) << start;
    EXPECT_EQ(got, *chats) << start;
  }
}

TEST(SplitCommaList, KeepsEveryPiece) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a,,b,", {"a", "", "b", ""}},
      {"", {""}},
      {",", {"", ""}},
      {"claude-opus-4-1", {"claude-opus-4-1"}},
      {" a , b ", {" a ", " b "}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(split_comma_list(text), pieces) << text;
}

}  // namespace
}  // namespace cairn::intake
