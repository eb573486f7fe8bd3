/*
 * Tests share_ideas, share_chat and unshare through the command fixture over three projects, a
 * chat c1 in project 1, and five ideas in project 1 that differ in status, scope, chat and
 * creation time. add inserts one idea, giving it topic "t" only when its scope is "topic", and
 * shares() lists the memory_shares rows as "memory>project" in order. The tests check the answers,
 * the rows stored and the event log, including that a refused call leaves no row or event behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using testing::CommandFixture;
using testing::event_log;
using testing::read_text;

class SharingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int64_t id : {1, 2, 3}) testing::insert_project(f.db, id, "p" + std::to_string(id));
    f.run("INSERT INTO sessions (id, project_id, started_at) VALUES ('c1', 1, 't')");
    // Only mproposal is still "new"; mreviewed, mpinned and mglobal come from chat c1, and
    // maccepted comes from no chat.
    add("maccepted", "reviewed", "project", std::nullopt, "2026-01-01T00:00:00Z");
    add("mproposal", "new", "project", std::nullopt, "2026-01-01T00:00:00Z");
    add("mreviewed", "reviewed", "project", "c1", "2026-01-01T00:00:00Z");
    add("mpinned", "pinned", "topic", "c1", "2026-02-01T00:00:00Z");
    add("mglobal", "reviewed", "global", "c1", "2025-01-01T00:00:00Z");
  }
  void add(const std::string& id, const std::string& status, const std::string& scope,
           std::optional<std::string> chat, const std::string& created_at) {
    testing::insert_memory(
        f.db, {.id = id,
               .scope = scope,
               .topic = scope == "topic" ? std::optional<std::string>("t") : std::nullopt,
               .project_id = 1,
               .status = status,
               .origin_session = chat,
               .created_at = created_at});
  }
  std::string shares() {
    // Sorted by memory then project, joined by spaces; "" when there are no shares.
    return read_text(f.db,
                     "SELECT COALESCE(group_concat(s, ' '), '') FROM (SELECT memory_id || '>' || "
                     "project_id AS s FROM memory_shares ORDER BY memory_id, project_id)");
  }
  CommandFixture f;
};

TEST_F(SharingCommands, ShareIdeasAnswersOnlyTheNewShares) {
  // maccepted already lives in project 1, so only the share into project 2 is new; repeating the
  // call adds none and answers "[]".
  EXPECT_EQ(f.ok("share_ideas", R"({"ids":["maccepted"],"targets":[1,2]})"),
            R"([{"memory_id":"maccepted","project_id":2}])");
  EXPECT_EQ(f.ok("share_ideas", R"({"ids":["maccepted"],"targets":[1,2]})"), "[]");
  // A single shared event, for the one share that was made.
  EXPECT_EQ(event_log(f.db), std::vector<std::string>{"shared|maccepted|2|-|-"});
}

TEST_F(SharingCommands, ARefusedIdeaSharesNothingOfTheCall) {
  // One unaccepted idea, or one unknown target project, refuses the whole call.
  EXPECT_EQ(f.error("share_ideas", R"({"ids":["maccepted","mproposal"],"targets":[2]})"),
            R"("accept the idea before sharing it")");
  EXPECT_EQ(f.error("share_ideas", R"({"ids":["maccepted"],"targets":[2,9]})"),
            R"("project 9 not found")");
  EXPECT_EQ(shares(), "");
  EXPECT_TRUE(event_log(f.db).empty());
}

TEST_F(SharingCommands, ShareChatSharesTheAcceptedIdeasPinnedFirst) {
  // Of c1's ideas, mproposal is not accepted and mglobal is not shared; mpinned comes before
  // mreviewed.
  EXPECT_EQ(f.ok("share_chat", R"({"id":"c1","targets":[3]})"),
            R"([{"memory_id":"mpinned","project_id":3},{"memory_id":"mreviewed","project_id":3}])");
  EXPECT_EQ(f.error("share_chat", R"({"id":"nochat","targets":[3]})"),
            R"("this chat has no accepted ideas to share")");
}

TEST_F(SharingCommands, UnshareTakesObjectsAndPairs) {
  f.ok("share_ideas", R"({"ids":["maccepted"],"targets":[2,3]})");
  // Pairs and objects may be mixed, an extra key is ignored, and a share given twice is accepted.
  EXPECT_EQ(f.ok("unshare", R"({"shares":[["maccepted",2],)"
                            R"({"memory_id":"maccepted","project_id":3,"x":1},["maccepted",2]]})"),
            "null");
  EXPECT_EQ(shares(), "");
  // An empty list is accepted and answers "null".
  EXPECT_EQ(f.ok("unshare", R"({"shares":[]})"), "null");
  // A single unshared event for each share, even though (maccepted, 2) was given twice.
  EXPECT_EQ(event_log(f.db),
            (std::vector<std::string>{"shared|maccepted|2|-|-", "shared|maccepted|3|-|-",
                                      "unshared|maccepted|2|-|-", "unshared|maccepted|3|-|-"}));
}

TEST_F(SharingCommands, RefusesSharesThatCannotBeRead) {
  f.ok("share_ideas", R"({"ids":["maccepted"],"targets":[2]})");
  const std::string prefix = "invalid args `shares` for command `unshare`: ";
  struct Case {
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {R"({"shares":[["maccepted",2],{"memory_id":"maccepted"}]})",
       prefix + "missing field `project_id`"},
      {R"({"shares":[{"project_id":2}]})", prefix + "missing field `memory_id`"},
      {R"({"shares":[{"memory_id":"a","memory_id":"b","project_id":2}]})",
       prefix + "duplicate field `memory_id` in Share"},
      {R"({"shares":[["maccepted"]]})",
       prefix + "invalid length 1, expected struct Share with 2 elements"},
      {R"({"shares":[["maccepted",2,3]]})",
       prefix + "invalid length 3, expected struct Share with 2 elements"},
      {R"({"shares":[[2,"maccepted"]]})", prefix + "invalid type: integer `2`, expected a string"},
      {R"({"shares":[{"memory_id":"maccepted","project_id":"2"}]})",
       prefix + "field `project_id`: invalid type: string \"2\", expected a signed 64-bit integer"},
      {R"({"shares":["maccepted"]})",
       prefix + "invalid type: string \"maccepted\", expected struct Share"},
      {R"({"shares":{"memory_id":"maccepted","project_id":2}})",
       prefix + "invalid type: map, expected a list"},
      {R"({})", prefix + "command unshare missing required key shares"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.error("unshare", c.args), util::json_string(c.error)) << c.args;
  }
  // After all the refused calls, the one share made at the start is still stored.
  EXPECT_EQ(shares(), "maccepted>2");
}

}  // namespace
}  // namespace cairn::commands
