/*
 * Tests project_card and project_detail through a CommandFixture over a small store, and
 * query_count on its own. SetUp adds three projects, including ALPHA, whose name differs from
 * alpha's only in case, so that the name-matched pending count takes in its chat. It also adds
 * four chats (one hidden), five memories across statuses, an idea of beta shared into alpha, and a
 * link between alpha and beta. The tests check key order, counts, private projects, and failures
 * for missing projects and malformed ids.
 */
#include "app/commands/project_views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"
#include "tests/support/view_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::ChatRow;
using testing::CommandFixture;

class ProjectCardCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    project(1, "alpha");
    project(2, "beta");
    project(5, "ALPHA");  // another project whose name differs only in case
    // Every memory is project-scoped; only mpin gets an origin session, c-kept.
    auto memory = [&](std::string id, std::string status, int64_t project_id,
                      std::optional<std::string> origin = std::nullopt) {
      testing::insert_memory(f.db, {.id = id,
                                    .name = "idea " + id,
                                    .scope = "project",
                                    .project_id = project_id,
                                    .status = status,
                                    .origin_session = origin});
    };
    chat({.id = "c-kept", .project_id = 1, .transcript_bytes = 10});
    chat({.id = "c-waiting", .project_id = 1, .transcript_bytes = 10});
    chat({.id = "c-removed",
          .project_id = 1,
          .transcript_bytes = 10,
          .hidden_at = "2026-01-02T00:00:00Z"});
    chat({.id = "c-other", .project_id = 5, .transcript_bytes = 10});
    memory("mpin", "pinned", 1, "c-kept");
    memory("mrev", "reviewed", 1);
    memory("mnew", "new", 1);
    memory("march", "archived", 1);
    memory("mbeta", "reviewed", 2);
    testing::insert_share(f.db, "mbeta", 1);
    f.run("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, 't')");
  }
  // The root is "/work/<id>", which the card's expected prefix spells out for project 1.
  void project(int64_t id, std::string name) {
    f.run("INSERT INTO projects (id, root, name, created_at) VALUES (?1, ?2, ?3, 't')", id,
          "/work/" + std::to_string(id), name);
  }
  void chat(ChatRow row) { testing::insert_chat(f.db, f.dir, row); }
  CommandFixture f;
};

TEST_F(ProjectCardCommand, AnswersTheCardInFieldOrder) {
  const std::string text = f.ok("project_card", R"({"id":1})");
  json card = json::parse(text);
  // rfind(prefix, 0) == 0 is a prefix test. The counts work out as follows: chats 2 (c-kept,
  // c-waiting; c-removed has hidden_at), proposed 1 (mnew), accepted 2 (mpin, mrev; march is
  // archived), and shared_in starts with mbeta from beta.
  EXPECT_EQ(text.rfind(R"({"project":{"id":1,"root":"/work/1","name":"alpha","private":false,)"
                       R"("topics":[]},"connected":[{"id":2,"name":"beta"}],"chats":2,)"
                       R"("pending":2,"proposed":1,"accepted":2,"shared_in":[{"id":"mbeta",)",
                       0),
            0u)
      << text;
  // Pending goes by the project's name: ALPHA's waiting chat counts too.
  EXPECT_EQ(card["pending"], 2);
  ASSERT_EQ(card["shared_in"].size(), 1u);
  EXPECT_EQ(card["shared_in"][0]["project_name"], "beta");
}

TEST_F(ProjectCardCommand, ThePageHasEveryFieldInOrderAndTheCardsSharedIdeas) {
  const std::string text = f.ok("project_detail", R"({"id":1})");
  size_t at = 0;
  // Each key is searched for from the previous match onward, so a key written before the one
  // listed ahead of it fails here.
  for (const char* key : {R"({"project":{"id":1,)", R"(,"memories":[)", R"(,"proposed":[)",
                          R"(,"chat_titles":{)", R"(,"shared_in":[)", R"(,"connected":[)",
                          R"(,"shared_with":[)", R"(,"sessions":[)", R"(,"briefing":{"text":)"}) {
    size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
    at = found;
  }
  json page = json::parse(text);
  json card = json::parse(f.ok("project_card", R"({"id":1})"));
  // The card's shared_in must equal the page's shared_with, and both records must list the same
  // connected projects.
  EXPECT_EQ(card["shared_in"], page["shared_with"]);
  EXPECT_EQ(card["connected"], page["connected"]);
  std::vector<std::string> memories;
  for (const json& m : page["memories"]) memories.push_back(m["id"]);
  // Sorted because the page's memory order is not asserted; only the pinned and reviewed ideas
  // appear, not mnew or march.
  std::sort(memories.begin(), memories.end());
  EXPECT_EQ(memories, (std::vector<std::string>{"mpin", "mrev"}));
  EXPECT_EQ(page["proposed"].size(), 1u);
  EXPECT_EQ(page["sessions"].size(), 2u);  // the removed chat is left out
  // Errors come back as JSON strings, hence the quotes. A string id is rejected before any read.
  EXPECT_EQ(f.error("project_detail", R"({"id":999})"), R"("Query returned no rows")");
  EXPECT_EQ(f.error("project_detail", R"({"id":"1"})")
                .rfind("\"invalid args `id` for command `project_detail`: ", 0),
            0u);
}

TEST_F(ProjectCardCommand, PrivateProjectsHaveNoConnections) {
  f.run("UPDATE projects SET private = 1 WHERE id = 1");
  json card = json::parse(f.ok("project_card", R"({"id":1})"));
  // Making project 1 private empties connected on both ends of the link, since beta's card below
  // lists no connection either.
  EXPECT_EQ(card["connected"], json::array());
  EXPECT_EQ(json::parse(f.ok("project_detail", R"({"id":1})"))["connected"], json::array());
  json other = json::parse(f.ok("project_card", R"({"id":2})"));
  EXPECT_EQ(other["connected"], json::array());
  EXPECT_EQ(other["chats"], 0);
  EXPECT_EQ(other["pending"], 0);
}

TEST_F(ProjectCardCommand, MissingProjectAndBadIds) {
  EXPECT_EQ(f.error("project_card", R"({"id":999})"), R"("Query returned no rows")");
  // Each of these is rejected as `id`: a numeric string, a float, 2^63 (one past the largest
  // int64), null, and a missing key.
  for (const char* args : {R"({"id":"12"})", R"({"id":1.0})", R"({"id":9223372036854775808})",
                           R"({"id":null})", "{}"}) {
    EXPECT_EQ(
        f.error("project_card", args).rfind("\"invalid args `id` for command `project_card`: ", 0),
        0u)
        << args;
  }
}

TEST(QueryCount, NeedsExactlyOneParameterAndARow) {
  testing::TempDir dir;
  auto conn = store::open_database(dir.path());
  ASSERT_TRUE(conn.ok());
  // With ?1 bound to 4, "?1 + 1" gives 5. "SELECT 1" has no parameter and "?1 + ?2" has two, so
  // both fail the count check. A query matching no row fails with the store's no-rows text.
  EXPECT_EQ(*query_count(*conn, 4, "SELECT ?1 + 1"), 5);
  EXPECT_FALSE(query_count(*conn, 4, "SELECT 1").ok());
  EXPECT_FALSE(query_count(*conn, 4, "SELECT ?1 + ?2").ok());
  EXPECT_EQ(query_count(*conn, 4, "SELECT id FROM projects WHERE id = ?1").error().text(),
            "Query returned no rows");
}

}  // namespace
}  // namespace cairn::commands
