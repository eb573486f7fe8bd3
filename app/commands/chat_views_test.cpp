/*
 * Exercises the chat commands through CommandFixture: each test inserts project, chat and memory
 * rows directly, calls a command by name with JSON arguments, and checks either the answer text or
 * the rows left in `sessions`. SetUp seeds project 1, so every chat row can point at it. `marks()`
 * folds each chat's asked-for-ideas mark and its catch-up fields into one string per id, so a
 * single map comparison covers every row at once. Answers are compared as raw text wherever field
 * order matters, because parsing them with nlohmann::json loses that order.
 */
#include "app/commands/chat_views.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/util/clock.h"
#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"
#include "tests/support/view_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::ChatRow;
using testing::CommandFixture;

class ChatCommands : public ::testing::Test {
 protected:
  // Chat rows refer to project 1, so it must exist before any test inserts one.
  void SetUp() override { testing::insert_project(f.db, 1, "alpha"); }
  void chat(ChatRow row) { testing::insert_chat(f.db, f.dir, row); }
  // id -> "asked_at|catch_up_at|tries" with "-" for NULL.
  std::map<std::string, std::string> marks() {
    // COALESCE is needed because a NULL operand makes the whole `||` concatenation NULL; mapping
    // NULL to "-" keeps each row a readable string.
    auto rows = f.db.query_all(
        "SELECT id, COALESCE(ideas_asked_at, '-') || '|' || COALESCE(catch_up_at, '-') || '|' || "
        "catch_up_tries FROM sessions ORDER BY id",
        [](const sql::Row& r) -> Result<std::pair<std::string, std::string>> {
          CAIRN_TRY(std::string id, r.get_text(0));
          CAIRN_TRY(std::string v, r.get_text(1));
          return std::make_pair(id, v);
        });
    EXPECT_TRUE(rows.ok());
    return {rows->begin(), rows->end()};
  }
  CommandFixture f;
};

// Trace: c1 has a transcript and is listed, so it is marked with the pinned clock time and its
// catch-up fields end up cleared. c2 is hidden and c3 has no transcript, so neither is marked. c4
// is not listed, so it loses its old mark. "nochat" matches no row. That gives a count of 1.
TEST_F(ChatCommands, AskChatIdeasReplacesTheMarksAndCountsWhatItMarked) {
  // Pinning the clock makes c1's new mark a known value.
  FakeClock clock(TimePoint(std::chrono::seconds(1767225600)));  // 2026-01-01T00:00:00Z
  ScopedClock scoped(clock);
  chat({.id = "c1",
        .project_id = 1,
        .transcript_bytes = 10,
        .catch_up_tries = 2,
        .catch_up_at = "2025-12-01T00:00:00Z"});
  chat({.id = "c2", .project_id = 1, .transcript_bytes = 10, .hidden_at = "2025-12-02T00:00:00Z"});
  chat({.id = "c3", .project_id = 1, .ideas_asked_at = "2025-11-01T00:00:00Z"});  // no transcript
  chat({.id = "c4",
        .project_id = 1,
        .transcript_bytes = 10,
        .ideas_asked_at = "2025-11-01T00:00:00Z"});

  EXPECT_EQ(f.ok("ask_chat_ideas", R"({"ids":["c1","c2","nochat"]})"), "1");
  EXPECT_EQ(
      marks(),
      (std::map<std::string, std::string>{
          {"c1", "2026-01-01T00:00:00Z|-|0"}, {"c2", "-|-|0"}, {"c3", "-|-|0"}, {"c4", "-|-|0"}}));
  // Listing c4 twice runs two updates that each mark it, so the answer is 2 although only one row
  // changed.
  EXPECT_EQ(f.ok("ask_chat_ideas", R"({"ids":["c4","c4"]})"), "2");
  // An empty list still clears every mark; the loop below checks that no asked_at survives.
  EXPECT_EQ(f.ok("ask_chat_ideas", R"({"ids":[]})"), "0");
  // A mark string starting with "-|" means ideas_asked_at is NULL.
  for (const auto& [id, mark] : marks()) EXPECT_EQ(mark.substr(0, 2), "-|") << id;
  // Marks are bookkeeping: no event is written.
  auto events =
      f.db.query_row("SELECT COUNT(*) FROM events", [](const sql::Row& r) { return r.get_int(0); });
  EXPECT_EQ(*events, 0);
}

// c9's old mark would be removed by the clearing step, so finding it unchanged shows that the
// clear was rolled back as well as c1's mark.
TEST_F(ChatCommands, AskChatIdeasChangesNothingWhenAnUpdateFails) {
  chat({.id = "c1", .project_id = 1, .transcript_bytes = 10});
  chat({.id = "c2", .project_id = 1, .transcript_bytes = 10});
  chat({.id = "c9",
        .project_id = 1,
        .transcript_bytes = 10,
        .ideas_asked_at = "2025-11-01T00:00:00Z"});
  // The trigger fires only when c2 is being marked, not cleared. The clear and c1's update
  // therefore succeed first, and the abort arrives in the middle of the transaction.
  f.run(
      "CREATE TRIGGER refuse_c2 BEFORE UPDATE OF ideas_asked_at ON sessions "
      "WHEN NEW.id = 'c2' AND NEW.ideas_asked_at IS NOT NULL "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  const auto before = marks();
  // The trigger's RAISE message comes through as the command's error, quoted as a JSON string.
  EXPECT_EQ(f.error("ask_chat_ideas", R"({"ids":["c1","c2"]})"), R"("refused by the test")");
  EXPECT_EQ(marks(), before);
  // The shared connection is usable afterwards: no transaction was left open.
  EXPECT_EQ(f.ok("ask_chat_ideas", R"({"ids":["c1"]})"), "1");
}

TEST_F(ChatCommands, AskChatIdeasWantsAListOfTexts) {
  // A bare string, a list with a number, null and a missing key are all refused by the argument
  // reader. rfind with position 0 acts as a starts-with test.
  for (const char* args : {R"({"ids":"c1"})", R"({"ids":["c1",2]})", R"({"ids":null})", "{}"}) {
    EXPECT_EQ(f.error("ask_chat_ideas", args)
                  .rfind("\"invalid args `ids` for command `ask_chat_ideas`: ", 0),
              0u)
        << args;
  }
}

TEST_F(ChatCommands, RecentChatsAnswersAtMostTheLimitAndNeverMoreThanAHundred) {
  // Wrapping the 105 inserts in one transaction makes them commit together.
  ASSERT_TRUE(f.db.exec("BEGIN").ok());
  for (int i = 0; i < 105; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "c%03d", i);
    char at[32];
    // i / 60 and i % 60 give minutes and seconds, so i = 104 starts at 00:01:44, the latest of
    // all; that is why c104 comes first.
    std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    chat({.id = id, .project_id = 1, .started_at = at, .transcript_bytes = 10});
  }
  ASSERT_TRUE(f.db.exec("COMMIT").ok());
  struct Case {
    const char* args;
    size_t entries;
  };
  // 1000 and the largest uint64 are both cut to kRecentChatsCap (100). The uint64 maximum shows
  // that the full unsigned range is read without overflow.
  const Case cases[] = {{R"({"limit":0})", 0},
                        {R"({"limit":12})", 12},
                        {R"({"limit":1000})", 100},
                        {R"({"limit":18446744073709551615})", 100}};
  for (const Case& c : cases) {
    json list = json::parse(f.ok("recent_chats", c.args));
    ASSERT_EQ(list.size(), c.entries) << c.args;
    if (c.entries) EXPECT_EQ(list[0]["id"], "c104") << "newest activity first";
  }
  // A negative, fractional, text or missing limit is refused with the same message prefix.
  for (const char* args : {R"({"limit":-1})", R"({"limit":1.5})", R"({"limit":"12"})", "{}"}) {
    EXPECT_EQ(f.error("recent_chats", args)
                  .rfind("\"invalid args `limit` for command `recent_chats`: ", 0),
              0u)
        << args;
  }
}

TEST_F(ChatCommands, RecentChatWrittenInFieldOrder) {
  f.run("UPDATE projects SET private = 1 WHERE id = 1");
  chat({.id = "c1",
        .project_id = 1,
        .started_at = "2026-01-02T00:00:00Z",
        .title = "Fix the build",
        .transcript_bytes = 2048,
        .catch_up_tries = 5,
        .ideas_asked_at = "2026-01-03T00:00:00Z"});
  // size_kb is 2048 / 1024 = 2. "asked" is true because ideas_asked_at is set, and "private" comes
  // from the UPDATE above. Here last_active_at equals started_at.
  EXPECT_EQ(f.ok("recent_chats", R"({"limit":12})"),
            R"([{"id":"c1","title":"Fix the build","project":"alpha","private":true,)"
            R"("last_active_at":"2026-01-02T00:00:00Z","repeats":0,"size_kb":2,"asked":true}])");
}

TEST_F(ChatCommands, ChatDetailSplitsIdeasFromProposalsAndListsTheirShares) {
  testing::insert_project(f.db, 2, "beta");
  testing::insert_project(f.db, 3, "Alpha");
  // The leading blank line of first_prompt is skipped and only its first non-blank line becomes
  // the title. The chat is hidden, yet chat_detail still finds it.
  chat({.id = "c1",
        .project_id = 1,
        .started_at = "2026-01-01T00:00:00Z",
        .first_prompt = "  \nHow do I fix the build?\nmore",
        .hidden_at = "2026-02-01T00:00:00Z"});
  auto memory = [&](std::string id, std::string status, std::string created) {
    testing::insert_memory(f.db, {.id = id,
                                  .name = "idea " + id,
                                  .scope = "project",
                                  .project_id = 1,
                                  .status = status,
                                  .origin_session = "c1",
                                  .created_at = created,
                                  .updated_at = created});
  };
  // Reviewed and pinned memories land in `ideas`, the new one in `proposed`, and the archived one
  // in neither list.
  memory("mrev", "reviewed", "2026-01-01T00:00:00Z");
  memory("mpin", "pinned", "2026-01-05T00:00:00Z");
  memory("mnew", "new", "2026-01-02T00:00:00Z");
  memory("march", "archived", "2026-01-03T00:00:00Z");
  testing::insert_share(f.db, "mrev", 2);
  testing::insert_share(f.db, "mrev", 3);
  // mnew is a proposal, so its share to project 2 does not appear in `shares`, which covers only
  // the ideas.
  testing::insert_share(f.db, "mnew", 2);

  json d = json::parse(f.ok("chat_detail", R"({"id":"c1"})"));
  EXPECT_EQ(d["id"], "c1");
  EXPECT_EQ(d["project"].dump(),
            R"({"id":1,"name":"alpha","private":false,"root":"C:/work/alpha","topics":[]})");
  EXPECT_EQ(d["title"], "How do I fix the build?");
  EXPECT_EQ(d["last_active_at"], "2026-01-01T00:00:00Z");
  auto ids = [](const json& list) {
    std::vector<std::string> out;
    for (const json& m : list) out.push_back(m["id"]);
    return out;
  };
  EXPECT_EQ(ids(d["ideas"]), (std::vector<std::string>{"mpin", "mrev"}));
  EXPECT_EQ(ids(d["proposed"]), (std::vector<std::string>{"mnew"}));
  // Within mrev, the share to project 3 "Alpha" comes before project 2 "beta", following the
  // project name rather than the id.
  EXPECT_EQ(d["shares"].dump(), R"([{"memory_id":"mrev","project_id":3,"project_name":"Alpha"},)"
                                R"({"memory_id":"mrev","project_id":2,"project_name":"beta"}])");
  // nlohmann sorts keys; the field order is checked on the text.
  const std::string text = f.ok("chat_detail", R"({"id":"c1"})");
  EXPECT_EQ(text.rfind(R"({"id":"c1","project":{)", 0), 0u);
  EXPECT_NE(text.find(R"(},"title":"How do I fix the build?","started_at":"2026-01-01T00:00:00Z",)"
                      R"("last_active_at":"2026-01-01T00:00:00Z","ideas":[)"),
            std::string::npos);
}

// A missing row and a row without a project give the same "not found" error. A bare chat with no
// title or prompt falls back to "Chat <id>" and empty lists.
TEST_F(ChatCommands, ChatDetailOfAChatWithoutRowOrProject) {
  chat({.id = "cfree", .project_id = std::nullopt});
  EXPECT_EQ(f.error("chat_detail", R"({"id":"nochat"})"), R"("chat nochat not found")");
  EXPECT_EQ(f.error("chat_detail", R"({"id":"cfree"})"), R"("chat cfree not found")");
  chat({.id = "cbare", .project_id = 1});
  EXPECT_EQ(f.ok("chat_detail", R"({"id":"cbare"})"),
            R"({"id":"cbare","project":{"id":1,"root":"C:/work/alpha","name":"alpha",)"
            R"("private":false,"topics":[]},"title":"Chat cbare","started_at":)"
            R"("2026-01-01T00:00:00Z","last_active_at":"2026-01-01T00:00:00Z","ideas":[],)"
            R"("proposed":[],"shares":[]})");
}

}  // namespace
}  // namespace cairn::commands
