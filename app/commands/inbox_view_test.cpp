/*
 * Tests the inbox command through the command fixture, and write_inbox directly. An empty store
 * must give empty lists and an empty title object. A small store of one project, two chats, three
 * proposals and one accepted memory must list the proposals newest first, with their chat titles
 * and one merge suggestion. Writing proposals in shares must give the same text as one
 * serialize_memory_list pass at every tested length.
 */
#include "app/commands/inbox_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/records.h"
#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/view_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;

TEST(InboxCommand, EmptyDatabase) {
  CommandFixture f;
  EXPECT_EQ(f.ok("inbox"), R"({"new":[],"chat_titles":{},"suggestions":[]})");
}

TEST(InboxCommand, ProposalsNewestFirstWithTheirChatsAndSuggestions) {
  testing::ScopedTz tz("UTC");
  CommandFixture f;
  testing::insert_project(f.db, 1, "alpha");
  testing::insert_chat(f.db, f.dir, {.id = "c2", .project_id = 1, .title = "Fix the build"});
  testing::insert_chat(f.db, f.dir, {.id = "c1", .project_id = 1, .title = "Plan"});
  auto proposal = [&](std::string id, std::string name, std::string created, std::string updated,
                      std::optional<std::string> origin) {
    testing::insert_memory(f.db, {.id = id,
                                  .name = name,
                                  .scope = "project",
                                  .project_id = 1,
                                  .status = "new",
                                  .origin_session = origin,
                                  .created_at = created,
                                  .updated_at = updated});
  };
  proposal("mold", "Kayak paddle stroke technique", "2026-01-01T00:00:00Z", "2026-01-09T00:00:00Z",
           "c1");
  proposal("mtwin1", "Kayak paddle stroke technique notes", "2026-01-05T00:00:00Z",
           "2026-01-05T00:00:00Z", "c2");
  proposal("mtwin2", "Unrelated garden watering", "2026-01-05T00:00:00Z", "2026-01-06T00:00:00Z",
           std::nullopt);
  // This accepted memory must stay out of the "new" list, which holds only the three proposals.
  testing::insert_memory(f.db, {.id = "maccepted", .name = "Accepted idea"});

  const std::string text = f.ok("inbox");
  json inbox = json::parse(text);
  std::vector<std::string> ids;
  for (const json& m : inbox["new"]) ids.push_back(m["id"]);
  // Equal creation times keep the query's order (the later update first).
  EXPECT_EQ(ids, (std::vector<std::string>{"mtwin2", "mtwin1", "mold"}));
  // The titles are checked as raw text, so their key order counts: c1 comes before c2 even though
  // c2 was inserted first.
  EXPECT_NE(text.find(R"("chat_titles":{"c1":"Plan","c2":"Fix the build"})"), std::string::npos)
      << text;
  ASSERT_EQ(inbox["suggestions"].size(), 1u);
  const json& s = inbox["suggestions"][0];
  EXPECT_EQ(s["key"], "mold,mtwin1");
  EXPECT_EQ(s["kind"], "merge");
  EXPECT_EQ(s["projects"], json::array({"alpha"}));
  // Checks the raw text for the key, kind and memories fields in that order, which the parsed JSON
  // cannot show.
  EXPECT_NE(text.find(R"({"key":"mold,mtwin1","kind":"merge","memories":[{"id":)"),
            std::string::npos);
}

// Long proposal lists are written in shares side by side: the answer must hold, byte for byte, the
// list one pass writes, in its order, at every length around the shares' edges.
TEST(InboxCommand, ProposalsWrittenInSharesAreTheListOnePassWrites) {
  // With shares of 400 and at most 3 of them, 799 is still one pass, 800 makes 2 shares of 400,
  // 1200 makes 3 of 400, 1201 makes shares of 401, 401 and 399, and 4000 makes shares of 1334.
  for (size_t count : {0, 1, 399, 400, 401, 799, 800, 1199, 1200, 1201, 1202, 4000}) {
    views::Inbox inbox;
    for (size_t i = 0; i < count; ++i) {
      store::Memory m;
      m.id = "m" + std::to_string(i);
      // Quotes and a newline in each name make every share escape text just as the single pass
      // does.
      m.name = "Proposal \"" + std::to_string(i) + "\"\n";
      m.body = std::string(i % 7, 'b');
      m.origin_session = i % 3 == 0 ? std::optional<std::string>("c" + std::to_string(i % 5))
                                    : std::nullopt;
      m.use_count = static_cast<int64_t>(i);
      inbox.proposals.push_back(std::move(m));
    }
    JsonWriter one_pass;
    serialize_memory_list(one_pass, inbox.proposals);
    // Only the prefix is compared, since other code writes the rest. The trailing comma makes a
    // list that runs too long or stops too short fail.
    const std::string expected = R"({"new":)" + one_pass.take() + ",";
    JsonWriter w;
    write_inbox(w, inbox);
    const std::string text = w.take();
    EXPECT_EQ(text.substr(0, expected.size()), expected) << count << " proposals";
    EXPECT_EQ(json::parse(text)["new"].size(), count);
  }
}

}  // namespace
}  // namespace cairn::commands
