/*
 * Tests the cairn_map command and its helpers through a command fixture: reading the filter
 * argument, working out the day cutoff, and which projects, chats, links, shares and groups the
 * map shows or only counts. Rows go straight into the test database through SQL or the test
 * helpers, and the command's JSON answer is then parsed and compared, often as whole text. One
 * test reads the map on several connections opened together while other commits land, and checks
 * that every part still shows the state of their start. Another checks that the stored project
 * groups are rewritten from the links on each call.
 */
#include "app/commands/map_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/clock.h"
#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"
#include "tests/support/spread_reads.h"
#include "tests/support/view_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::ChatRow;
using testing::CommandFixture;
using testing::MemoryRow;

// The exact answer for an empty database: every list empty and every count zero. The keys appear
// in the order write_cairn_map writes them, so comparing the whole text also checks that order.
const char* kEmptyMap =
    R"({"projects":[],"chats":[],"links":[],"shares":[],"groups":[],"hidden":0,"pending":0,)"
    R"("asked":0,"proposed":0,"global":0})";

// Takes one key from each element of a JSON list as text. Strings are kept as they are; anything
// else, such as an integer project id, becomes its JSON dump. So projects 1 and 2 come out as "1"
// and "2", and project ids and chat ids can be compared the same way.
std::vector<std::string> ids_of(const json& list, const char* key = "id") {
  std::vector<std::string> out;
  for (const json& e : list)
    out.push_back(e[key].is_string() ? e[key].get<std::string>() : e[key].dump());
  return out;
}

// The filter is accepted as an object, with unknown keys ignored, or as a list of at most two
// positions; a negative days value, a window reaching into the future, is accepted too. Refused
// are fractions, strings, integers beyond int64, a non-boolean include_empty, a key given twice, a
// three-item list, a bare string or null, a missing filter, and days whose cutoff falls outside
// four-digit years, as 3000000 days does.
TEST(MapFilterReader, ReadsObjectsAndShortListsAndRefusesTheRest) {
  CommandFixture f;
  for (const char* args : {R"({"filter":{}})", R"({"filter":{"days":null,"include_empty":true}})",
                           R"({"filter":[]})", R"({"filter":[null,false]})",
                           R"({"filter":{"days":7,"other":"x"}})", R"({"filter":[-3]})"}) {
    EXPECT_TRUE(f.call("cairn_map", args).ok) << args;
  }
  // Every refusal is a JSON string that begins with this prefix. rfind from position 0 tests only
  // the prefix, which leaves the reader's own explanation free to vary.
  const std::string prefix = "\"invalid args `filter` for command `cairn_map`: ";
  for (const char* args :
       {R"({"filter":{"days":1.5}})", R"({"filter":{"days":"7"}})",
        R"({"filter":{"days":9223372036854775808}})", R"({"filter":{"include_empty":1}})",
        R"({"filter":{"days":1,"days":2}})", R"({"filter":[null,true,1]})", R"({"filter":"x"})",
        R"({"filter":null})", "{}", R"({"filter":{"days":9223372036854775807}})",
        R"({"filter":{"days":-9223372036854775807}})", R"({"filter":{"days":3000000}})"}) {
    EXPECT_EQ(f.error("cairn_map", args).rfind(prefix, 0), 0u) << args;
  }
  // The refused windows left the process and the lock as they were.
  EXPECT_EQ(f.ok("cairn_map", R"({"filter":{"days":null}})"), kEmptyMap);
}

// The cutoff counts back whole days from now and drops the milliseconds, so it is always a whole
// second; negative days move it forward instead. 739982 days back lands on the first day of year
// 0000, and -2912442 lands on the last day of year 9999. One more day either way is refused, as
// are the int64 extremes, rather than wrapped around.
TEST(MapCutoff, IsNowMinusWholeDaysWithinFourDigitYears) {
  const TimePoint now = TimePoint(std::chrono::seconds(1767225600)) +
                        std::chrono::milliseconds(750);  // 2026-01-01T00:00:00.750Z
  struct Case {
    int64_t days;
    const char* cutoff;
  };
  const Case cases[] = {{0, "2026-01-01T00:00:00Z"},
                        {7, "2025-12-25T00:00:00Z"},
                        {-1, "2026-01-02T00:00:00Z"},
                        {739982, "0000-01-01T00:00:00Z"},
                        {-2912442, "9999-12-31T00:00:00Z"}};
  for (const Case& c : cases) {
    auto got = map_cutoff(now, c.days);
    ASSERT_TRUE(got.ok()) << c.days << ": " << got.error().text();
    EXPECT_EQ(*got, c.cutoff) << c.days;
  }
  for (int64_t days : {int64_t{739983}, int64_t{-2912443}, INT64_MAX, INT64_MIN}) {
    EXPECT_FALSE(map_cutoff(now, days).ok()) << days;
  }
}

// Helpers that insert rows straight into the fixture's database. Each project gets a root under
// /work, a fixed creation time and, when given, a removal stamp in hidden_at; chats and memories
// go through the shared test inserters.
class MapCommand : public ::testing::Test {
 protected:
  void project(int64_t id, std::string name, bool is_private = false,
               std::optional<std::string> hidden = std::nullopt) {
    f.run(
        "INSERT INTO projects (id, root, name, private, created_at, hidden_at) "
        "VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00Z', ?5)",
        id, "/work/" + name, name, is_private ? 1 : 0, hidden);
  }
  void chat(ChatRow row) { testing::insert_chat(f.db, f.dir, row); }
  void memory(MemoryRow row) {
    // A row whose name is the text "A name" is renamed to "idea " plus its id, so rows that would
    // share that name get distinct ones.
    if (row.name == "A name") row.name = "idea " + row.id;
    testing::insert_memory(f.db, row);
  }
  CommandFixture f;
};

TEST_F(MapCommand, EmptyDatabase) {
  EXPECT_EQ(f.ok("cairn_map", R"({"filter":{"days":null,"include_empty":false}})"), kEmptyMap);
}

// By default a chat is shown only when at least one accepted idea came from it: pinned and
// reviewed ideas count as accepted, new ones as proposed, and archived ones as neither. Alpha's
// accepted count of 2 is m1 plus the global m2, its proposed count of 1 is m3, and its chats count
// of 2 is c-ideas and c-proposed; the removed c-removed is not counted. Beta is shown for its chat
// alone.
TEST_F(MapCommand, ShowsChatsWithAcceptedIdeasAndCountsTheRest) {
  project(1, "alpha");
  project(2, "beta");
  project(3, "gamma");                                // archived memories only: not shown
  project(4, "gone", false, "2026-01-05T00:00:00Z");  // removed
  chat({.id = "c-ideas", .project_id = 1, .started_at = "2026-01-03T00:00:00Z"});
  chat({.id = "c-proposed",
        .project_id = 1,
        .started_at = "2026-01-02T00:00:00Z",
        .last_active_at = "2026-01-04T00:00:00Z",
        .title = "Proposals only"});
  chat({.id = "c-empty", .project_id = 2, .started_at = "2026-01-01T00:00:00Z"});
  chat({.id = "c-removed", .project_id = 1, .hidden_at = "2026-01-05T00:00:00Z"});
  chat({.id = "c-gone", .project_id = 4});
  memory({.id = "m1",
          .scope = "project",
          .project_id = 1,
          .status = "pinned",
          .origin_session = "c-ideas"});
  memory({.id = "m2",
          .scope = "global",
          .project_id = 1,
          .status = "reviewed",
          .origin_session = "c-ideas"});
  memory({.id = "m3",
          .scope = "project",
          .project_id = 1,
          .status = "new",
          .origin_session = "c-proposed"});
  memory({.id = "m4", .scope = "project", .project_id = 3, .status = "archived"});
  memory({.id = "m5",
          .scope = "project",
          .project_id = 1,
          .status = "archived",
          .origin_session = "c-ideas"});
  f.run("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, 't'), (1, 3, 't')");

  json map = json::parse(f.ok("cairn_map", R"({"filter":{"days":null,"include_empty":false}})"));
  EXPECT_EQ(ids_of(map["projects"]), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(map["projects"][0].dump(),
            R"({"accepted":2,"chats":2,"id":1,"name":"alpha","private":false,"proposed":1,)"
            R"("root":"/work/alpha","shared_in":0,"topics":[]})");
  EXPECT_EQ(map["projects"][1]["chats"], 1);
  EXPECT_EQ(map["projects"][1]["accepted"], 0);
  EXPECT_EQ(ids_of(map["chats"]), (std::vector<std::string>{"c-ideas"}));
  EXPECT_EQ(map["chats"][0].dump(),
            R"({"global_ideas":1,"id":"c-ideas","ideas":2,"last_active_at":)"
            R"("2026-01-03T00:00:00Z","project_id":1,"proposed":0,"started_at":)"
            R"("2026-01-03T00:00:00Z","title":"Chat c-ideas"})");
  EXPECT_EQ(map["links"].dump(), R"([{"a":1,"b":2}])");  // gamma is not on the map
  EXPECT_EQ(map["hidden"], 2);  // c-proposed and c-empty; removed chats and projects count nowhere
  // Proposed and global are counted across the whole map: m3 is the only new idea and m2 the only
  // global one.
  EXPECT_EQ(map["proposed"], 1);
  EXPECT_EQ(map["global"], 1);

  // With include_empty every chat of a shown project is listed and none is left to count as
  // hidden. The list runs from newest activity to oldest: c-proposed's last activity is the latest
  // and c-empty's the earliest.
  json all = json::parse(f.ok("cairn_map", R"({"filter":[null,true]})"));
  EXPECT_EQ(ids_of(all["chats"]), (std::vector<std::string>{"c-proposed", "c-ideas", "c-empty"}));
  EXPECT_EQ(all["hidden"], 0);
}

// Pending counts the chats with transcript bytes and no idea yet, here c-wait and c-asked. C-done
// already has an idea, and c-tried, with two catch-up tries recorded, is not counted. Asked counts
// those pending chats that have ideas_asked_at set, here only c-asked.
TEST_F(MapCommand, CountsChatsAwaitingIdeasAndThoseAskedFor) {
  project(1, "alpha");
  chat({.id = "c-wait", .project_id = 1, .transcript_bytes = 10});
  chat({.id = "c-asked",
        .project_id = 1,
        .transcript_bytes = 10,
        .ideas_asked_at = "2026-01-02T00:00:00Z"});
  chat({.id = "c-done", .project_id = 1, .transcript_bytes = 10});
  chat({.id = "c-tried", .project_id = 1, .transcript_bytes = 10, .catch_up_tries = 2});
  memory({.id = "m1", .scope = "project", .project_id = 1, .origin_session = "c-done"});
  json map = json::parse(f.ok("cairn_map", R"({"filter":{}})"));
  EXPECT_EQ(map["pending"], 2);
  EXPECT_EQ(map["asked"], 1);
}

// With the clock fixed, days 7 puts the cutoff exactly seven days earlier, and a chat is judged by
// its last activity. C-late started long before the cutoff but was active after it, so it is
// shown; c-at falls on the cutoff second and is shown; c-before, one second earlier, is hidden.
// The project's chats count stays 3, so the window hides chats without narrowing that count.
TEST_F(MapCommand, DaysShowChatsActiveAtOrAfterTheCutoffSecond) {
  FakeClock clock(TimePoint(std::chrono::seconds(1767225600)));  // 2026-01-01T00:00:00Z
  ScopedClock scoped(clock);
  project(1, "alpha");
  chat({.id = "c-at", .project_id = 1, .started_at = "2025-12-25T00:00:00Z"});
  chat({.id = "c-before", .project_id = 1, .started_at = "2025-12-24T23:59:59Z"});
  chat({.id = "c-late",
        .project_id = 1,
        .started_at = "2025-01-01T00:00:00Z",
        .last_active_at = "2025-12-31T00:00:00Z"});
  json map = json::parse(f.ok("cairn_map", R"({"filter":{"days":7,"include_empty":true}})"));
  EXPECT_EQ(ids_of(map["chats"]), (std::vector<std::string>{"c-late", "c-at"}));
  EXPECT_EQ(map["hidden"], 1);
  EXPECT_EQ(map["projects"][0]["chats"], 3);
}

// One share entry stands for a shown chat's accepted ideas shared into one shown project: c1's ma
// and mb shared into beta make one entry with ideas 2. The global mglobal, the origin-less
// mnoorigin, the private project's mprivate and the unaccepted mproposed make no entry. Ma's share
// into idle is dropped because idle is not on the map.
TEST_F(MapCommand, SharesOfShownChatsIntoShownProjectsOnly) {
  project(1, "alpha");
  project(2, "beta");
  project(3, "secret", true);
  project(4, "idle");  // no chats, no memories: not shown
  chat({.id = "c1", .project_id = 1});
  chat({.id = "c3", .project_id = 3});
  chat({.id = "c-new", .project_id = 1});
  chat({.id = "c2", .project_id = 2});
  memory({.id = "ma", .scope = "project", .project_id = 1, .origin_session = "c1"});
  memory({.id = "mb", .scope = "project", .project_id = 1, .origin_session = "c1"});
  memory({.id = "mglobal", .scope = "global", .project_id = 1, .origin_session = "c1"});
  memory({.id = "mnoorigin", .scope = "project", .project_id = 1});
  memory({.id = "mprivate", .scope = "project", .project_id = 3, .origin_session = "c3"});
  memory({.id = "mproposed",
          .scope = "project",
          .project_id = 1,
          .status = "new",
          .origin_session = "c-new"});
  memory({.id = "mbeta", .scope = "project", .project_id = 2, .origin_session = "c2"});
  for (const char* id : {"ma", "mb", "mglobal", "mnoorigin", "mprivate", "mproposed"}) {
    testing::insert_share(f.db, id, 2);
  }
  testing::insert_share(f.db, "ma", 4);  // target not shown
  testing::insert_share(f.db, "mbeta", 1);

  json map = json::parse(f.ok("cairn_map", R"({"filter":{}})"));
  ASSERT_EQ(map["shares"].size(), 2u) << map["shares"];
  // The shares are not compared by position, so they are keyed by chat, and the memory list is
  // sorted before comparing.
  std::map<std::string, json> by_chat;
  for (const json& s : map["shares"]) by_chat[s["chat"]] = s;
  EXPECT_EQ(by_chat["c1"]["to"], 2);
  EXPECT_EQ(by_chat["c1"]["ideas"], 2);
  std::vector<std::string> shared = by_chat["c1"]["memories"];
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(shared, (std::vector<std::string>{"ma", "mb"}));
  EXPECT_EQ(by_chat["c2"]["memories"], json::array({"mbeta"}));
  // Accepted ideas shared into beta from public alpha: ma, mb and mnoorigin (the global, private
  // and proposed ones are not).
  EXPECT_EQ(map["projects"][1]["id"], 2);
  EXPECT_EQ(map["projects"][1]["shared_in"], 3);

  // With the chat hidden by the filter, its shares go too.
  f.run("UPDATE memories SET status = 'new' WHERE id = 'mbeta'");
  // Setting mbeta to new leaves c2 with no accepted idea, so the default filter hides c2 and its
  // share entry with it.
  json fewer = json::parse(f.ok("cairn_map", R"({"filter":{}})"));
  EXPECT_EQ(ids_of(fewer["shares"], "chat"), (std::vector<std::string>{"c1"}));
}

// The map read on several connections that began together is the map of the moment they began,
// whatever commits land while its parts are read (chats, their ideas, shares, projects, the
// catch-up's marks), and after those commits the map a single connection reads.
TEST_F(MapCommand, SpreadReadsKeepTheSnapshotOfTheirStart) {
  project(1, "alpha");
  project(2, "beta");
  project(3, "secret", true);
  chat({.id = "c1", .project_id = 1, .started_at = "2026-01-02T00:00:00Z", .title = "First"});
  chat({.id = "c2", .project_id = 2, .started_at = "2026-01-03T00:00:00Z"});
  chat({.id = "c-wait", .project_id = 1, .transcript_bytes = 10});
  chat({.id = "c-quiet", .project_id = 2, .transcript_bytes = 10});
  chat({.id = "c3", .project_id = 3});
  memory({.id = "ma", .scope = "project", .project_id = 1, .origin_session = "c1"});
  memory(
      {.id = "mb", .scope = "project", .project_id = 1, .status = "new", .origin_session = "c1"});
  memory({.id = "mg", .scope = "global", .project_id = 2, .origin_session = "c2"});
  memory({.id = "mc", .scope = "project", .project_id = 2, .origin_session = "c2"});
  memory({.id = "ms", .scope = "project", .project_id = 3, .origin_session = "c3"});
  testing::insert_share(f.db, "ma", 2);
  testing::insert_share(f.db, "mc", 1);
  f.run("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, 't')");
  // Each commit changes something that a different part of the map reads, so any part read outside
  // the snapshot would change the text. The commits accept an idea, archive one, turn a global
  // idea into a project one, add a share, rename and reactivate a chat, remove a chat, mark a chat
  // asked, add a chat, and rename a project and make it private.
  const char* commits[] = {
      "UPDATE memories SET status = 'reviewed' WHERE id = 'mb'",
      "UPDATE memories SET status = 'archived' WHERE id = 'mc'",
      "UPDATE memories SET scope = 'project' WHERE id = 'mg'",
      "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES "
      "('mb', 2, 't')",
      "UPDATE sessions SET title = 'Renamed', last_active_at = '2026-02-01T00:00:00Z' "
      "WHERE id = 'c1'",
      "UPDATE sessions SET hidden_at = '2026-02-01T00:00:00Z' WHERE id = 'c2'",
      "UPDATE sessions SET ideas_asked_at = '2026-02-01T00:00:00Z' WHERE id = 'c-wait'",
      "INSERT INTO sessions (id, project_id, started_at) VALUES ('c-late', 1, "
      "'2026-02-02T00:00:00Z')",
      "UPDATE projects SET name = 'alpha two', private = 1 WHERE id = 1",
  };
  // Turns a built map into the exact text write_cairn_map writes, so that whole maps can be
  // compared; a failed build is recorded as a test failure.
  auto text_of = [](const Result<CairnMap>& map) {
    EXPECT_TRUE(map.ok()) << map.error().text();
    JsonWriter w;
    if (map.ok()) write_cairn_map(w, *map);
    return w.take();
  };
  store::DbConnection* const alone[] = {&f.db};
  // The default filter and include_empty, so that the chats a filter hides and the chats it shows
  // are both covered.
  const MapFilter filters[] = {{}, {.days = std::nullopt, .include_empty = true}};
  // Both filters' maps, read on `readers`.
  auto maps_on = [&](std::span<store::DbConnection* const> readers) {
    std::vector<std::string> texts;
    for (const MapFilter& filter : filters)
      texts.push_back(text_of(build_cairn_map(f.db, readers, filter)));
    return texts;
  };
  // The reference: both maps, read statement by statement on the fixture's own connection before
  // any commit.
  const std::vector<std::string> before = maps_on(alone);
  // Three connections whose read transactions begin together and are handed to the callback.
  testing::SpreadConnections spread(f.dir.path(), 3);
  auto during = spread.read(
      [&](std::span<store::DbConnection* const> readers) -> Result<std::vector<std::string>> {
        // The readers' transactions have begun; every part is read after the commits.
        for (const char* sql : commits) f.run(sql);
        return maps_on(readers);
      });
  ASSERT_TRUE(during.ok()) << during.error().text();
  // Although the commits have landed, the readers still give exactly the maps from before.
  EXPECT_EQ(*during, before);
  const std::vector<std::string> after = maps_on(alone);
  // The commits change both maps on a single connection, so the equality above could not pass
  // merely because nothing changed.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << "filter #" << i;
  auto spread_after = spread.read(
      [&](std::span<store::DbConnection* const> readers) -> Result<std::vector<std::string>> {
        return maps_on(readers);
      });
  ASSERT_TRUE(spread_after.ok()) << spread_after.error().text();
  // Readers begun after the commits agree with the single connection, so reading on several
  // connections changes only which snapshot is seen.
  EXPECT_EQ(*spread_after, after);
}

// Links 1-2 and 2-3 chain all three projects into one unnamed group anchored at project 1. The
// same group is written to project_groups with that anchor and the number the answer shows.
TEST_F(MapCommand, RebuildsTheGroupsOfShownLinksOnEveryCall) {
  project(1, "alpha");
  project(2, "beta");
  project(3, "gamma");
  for (int64_t id : {1, 2, 3}) chat({.id = "c" + std::to_string(id), .project_id = id});
  f.run("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, 't'), (2, 3, 't')");
  json map = json::parse(f.ok("cairn_map", R"({"filter":{}})"));
  EXPECT_EQ(map["links"].dump(), R"([{"a":1,"b":2},{"a":2,"b":3}])");
  ASSERT_EQ(map["groups"].size(), 1u);
  EXPECT_EQ(map["groups"][0]["anchor"], 1);
  EXPECT_EQ(map["groups"][0]["projects"], json::array({1, 2, 3}));
  EXPECT_TRUE(map["groups"][0]["name"].is_null());
  auto stored = f.db.query_row("SELECT anchor || '|' || number FROM project_groups",
                               [](const sql::Row& r) { return r.get_text(0); });
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(*stored, "1|" + map["groups"][0]["number"].dump());

  // The table is rewritten from the links each time.
  f.run("DELETE FROM project_links");
  // With no links nothing is grouped, and the old stored row is deleted, not only left out of the
  // answer.
  EXPECT_EQ(json::parse(f.ok("cairn_map", R"({"filter":{}})"))["groups"], json::array());
  auto left = f.db.query_row("SELECT COUNT(*) FROM project_groups",
                             [](const sql::Row& r) { return r.get_int(0); });
  EXPECT_EQ(*left, 0);
}

}  // namespace
}  // namespace cairn::commands
