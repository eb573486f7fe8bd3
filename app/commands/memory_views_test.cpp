/*
 * Drives list_memories and memory_detail end to end through CommandFixture, passing JSON argument
 * strings and comparing the JSON answers or error strings. ListMemories inserts three memories,
 * one archived, so each filter case is judged by the ids and order it returns. MemoryDetailCommand
 * inserts one memory and a project, and its event helper writes rows straight into the events
 * table. The tests cover both filter forms, refused filters, version and event ordering, exact-id
 * matching of searched events, the 100-event cap, and argument errors that leave the lock count
 * unchanged.
 */
#include "app/commands/memory_views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::MemoryRow;

// Keeps the answer's order, so each expectation checks ordering as well as membership.
std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> out;
  for (const json& m : list) out.push_back(m.at("id").get<std::string>());
  return out;
}

class ListMemories : public ::testing::Test {
 protected:
  // march1 is archived and never appears under the empty filter. mglobal1 has the later updated_at
  // and comes before mproj1 in every expected list.
  void SetUp() override {
    testing::insert_project(f.db, 1, "alpha");
    testing::insert_memory(
        f.db, {.id = "mglobal1", .scope = "global", .updated_at = "2026-01-03T00:00:00Z"});
    testing::insert_memory(f.db, {.id = "mproj1",
                                  .scope = "project",
                                  .project_id = 1,
                                  .updated_at = "2026-01-02T00:00:00Z"});
    testing::insert_memory(f.db, {.id = "march1", .scope = "global", .status = "archived"});
  }
  CommandFixture f;
};

TEST_F(ListMemories, ReadsTheFilterInBothFormsAndIgnoresOtherKeys) {
  struct Case {
    const char* args;
    std::vector<std::string> ids;
  };
  // "x" is an unknown key and is ignored, and null values count as absent.
  // [1,null,null,null,null,5] means project_id 1 with limit 5, and [null,"global"] means scope
  // global.
  const Case cases[] = {
      {R"({"filter":{}})", {"mglobal1", "mproj1"}},
      {R"({"filter":{"scope":"global"}})", {"mglobal1"}},
      {R"({"filter":{"scope":"global","x":1}})", {"mglobal1"}},
      {R"({"filter":{"project_id":1}})", {"mproj1"}},
      {R"({"filter":{"status":"archived"}})", {"march1"}},
      {R"({"filter":{"limit":1}})", {"mglobal1"}},
      {R"({"filter":{"scope":null,"limit":null}})", {"mglobal1", "mproj1"}},
      {R"({"filter":[]})", {"mglobal1", "mproj1"}},
      {R"({"filter":[null,"global"]})", {"mglobal1"}},
      {R"({"filter":[1,null,null,null,null,5]})", {"mproj1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(json::parse(f.ok("list_memories", c.args))), c.ids) << c.args;
  }
}

TEST_F(ListMemories, RefusesFiltersThatCannotBeRead) {
  const std::string prefix = "\"invalid args `filter` for command `list_memories`: ";
  // In order, these are refused: a seven-element array, a duplicate key, a negative limit, a
  // non-integer limit, a string project_id, a numeric query, a bare string and null.
  const char* refused[] = {
      R"({"filter":[1,null,null,null,null,5,0]})",
      R"({"filter":{"scope":"a","scope":"b"}})",
      R"({"filter":{"limit":-1}})",
      R"({"filter":{"limit":2.0}})",
      R"({"filter":{"project_id":"1"}})",
      R"({"filter":{"query":7}})",
      R"({"filter":"global"})",
      R"({"filter":null})",
  };
  for (const char* args : refused) {
    std::string err = f.error("list_memories", args);
    // rfind with position 0 returns 0 only when err starts with prefix.
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << args << ": " << err;
  }
  EXPECT_EQ(f.error("list_memories", "{}"),
            "\"invalid args `filter` for command `list_memories`: command list_memories missing "
            "required key filter\"");
}

class MemoryDetailCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::insert_project(f.db, 3, "gone");
    testing::insert_memory(f.db, {.id = "ma1b2c3d4",
                                  .name = "Name",
                                  .description = "Desc",
                                  .body = "Body",
                                  .created_at = "2026-01-01T00:00:00Z",
                                  .updated_at = "2026-01-02T00:00:00Z"});
  }
  // session_id is always null. Events that share the default time are ordered only by insertion,
  // because the activity query sorts by e.id DESC.
  void event(const std::string& kind, std::optional<std::string> memory,
             std::optional<int64_t> project, std::optional<std::string> detail,
             std::string at = "2026-02-01T00:00:00Z") {
    f.run(
        "INSERT INTO events (at, kind, memory_id, project_id, session_id, detail) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        at, kind, memory, project, std::optional<std::string>(), detail);
  }
  CommandFixture f;
};

TEST_F(MemoryDetailCommand, AnswersTheMemoryItsVersionsAndItsActivity) {
  const std::string memory_json =
      R"({"id":"ma1b2c3d4","name":"Name","description":"Desc","body":"Body","type":"user",)"
      R"("scope":"global","topic":null,"project_id":null,"project_name":null,"status":"reviewed",)"
      R"("author":"user","origin_session":null,"source_path":null,)"
      R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-02T00:00:00Z","use_count":0})";
  // With no history, both lists are written as empty arrays rather than left out.
  EXPECT_EQ(f.ok("memory_detail", R"({"id":"ma1b2c3d4"})"),
            R"({"memory":)" + memory_json + R"(,"versions":[],"events":[]})");

  f.run("INSERT INTO memory_versions VALUES ('ma1b2c3d4', 1, 'N1', 'D1', 'B1', 't1', 'user')");
  f.run("INSERT INTO memory_versions VALUES ('ma1b2c3d4', 2, 'N2', 'D2', 'B2', 't2', 'import')");
  event("edited", "ma1b2c3d4", 3, std::nullopt, "2026-02-01T00:00:00Z");
  // The project is deleted after the edited event is logged, so the LEFT JOIN finds nothing and
  // "project" comes back null.
  f.run("DELETE FROM projects WHERE id = 3");
  event("used", "ma1b2c3d4", std::nullopt, "because");
  // Both events share one timestamp. "used" was inserted later, so it has the higher id and is
  // listed first.
  EXPECT_EQ(f.ok("memory_detail", R"({"id":"ma1b2c3d4"})"),
            R"({"memory":)" + memory_json +
                R"(,"versions":[{"version":2,"name":"N2","description":"D2","body":"B2",)"
                R"("changed_at":"t2","changed_by":"import"},{"version":1,"name":"N1",)"
                R"("description":"D1","body":"B1","changed_at":"t1","changed_by":"user"}],)"
                R"("events":[{"at":"2026-02-01T00:00:00Z","kind":"used","project":null,)"
                R"("session_id":null,"detail":"because"},{"at":"2026-02-01T00:00:00Z",)"
                R"("kind":"edited","project":null,"session_id":null,"detail":null}]})");
}

TEST_F(MemoryDetailCommand, SearchedEventsCountOnlyWhenTheyNameTheIdExactly) {
  // The "_" in this id would be a wildcard under LIKE, so "mabc" would match there but must not
  // match here.
  testing::insert_memory(f.db, {.id = "ma_c"});
  struct Case {
    const char* detail;
    bool listed;
  };
  // ",,ma_c,," wraps to ",,,ma_c,,,", which contains ",ma_c,", so it is listed. "mA_C" is not
  // listed because instr compares case-sensitively.
  const Case cases[] = {
      {"ma_c", true},  {"mx,ma_c", true}, {"ma_c,mx", true}, {"my,ma_c,mz", true}, {"ma_cd", false},
      {"mabc", false}, {"mA_C", false},   {"xma_c", false},  {",,ma_c,,", true},   {"ma%", false},
  };
  for (const Case& c : cases) event("searched", std::nullopt, std::nullopt, c.detail);
  // Its kind is not "searched" and its memory_id is "other", so neither branch of the WHERE
  // matches.
  event("used", "other", std::nullopt, "ma_c");  // not a search: its detail does not count

  json detail = json::parse(f.ok("memory_detail", R"({"id":"ma_c"})"));
  std::vector<std::string> listed;
  for (const json& e : detail["events"]) listed.push_back(e["detail"].get<std::string>());
  std::vector<std::string> expected;
  // Reversed, because the newest events come first.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    if (it->listed) expected.push_back(it->detail);
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(MemoryDetailCommand, KeepsTheHundredNewestEvents) {
  // There are 152 events in all. The newest 100 are the two edits followed by 98 searches, so the
  // 100th entry is still a search.
  for (int i = 0; i < 150; ++i) event("searched", std::nullopt, std::nullopt, "ma1b2c3d4");
  event("edited", "ma1b2c3d4", std::nullopt, "first edit");
  event("edited", "ma1b2c3d4", std::nullopt, "second edit");
  json detail = json::parse(f.ok("memory_detail", R"({"id":"ma1b2c3d4"})"));
  ASSERT_EQ(detail["events"].size(), 100u);
  EXPECT_EQ(detail["events"][0]["detail"], "second edit");
  EXPECT_EQ(detail["events"][1]["detail"], "first edit");
  EXPECT_EQ(detail["events"][99]["kind"], "searched");
}

TEST_F(MemoryDetailCommand, MissingMemoryAndBadArguments) {
  EXPECT_EQ(f.error("memory_detail", R"({"id":"mnothere"})"), "\"memory mnothere not found\"");
  // The count is taken after the not-found call. The two argument errors below must not raise it.
  auto& cairn = f.commands->state().cairn.lock();
  const long locks = cairn.lock_count();
  EXPECT_EQ(f.error("memory_detail", "{}"),
            "\"invalid args `id` for command `memory_detail`: command memory_detail missing "
            "required key id\"");
  EXPECT_EQ(f.error("memory_detail", R"({"id":5})")
                .rfind("\"invalid args `id` for command `memory_detail`: ", 0),
            0u);
  EXPECT_EQ(cairn.lock_count(), locks);
}

}  // namespace
}  // namespace cairn::commands
