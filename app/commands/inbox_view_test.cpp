#include "app/commands/inbox_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
  testing::insert_memory(f.db, {.id = "maccepted", .name = "Accepted idea"});

  const std::string text = f.ok("inbox");
  json inbox = json::parse(text);
  std::vector<std::string> ids;
  for (const json& m : inbox["new"]) ids.push_back(m["id"]);
  // Equal creation times keep the query's order (the later update first).
  EXPECT_EQ(ids, (std::vector<std::string>{"mtwin2", "mtwin1", "mold"}));
  EXPECT_NE(text.find(R"("chat_titles":{"c1":"Plan","c2":"Fix the build"})"), std::string::npos)
      << text;
  ASSERT_EQ(inbox["suggestions"].size(), 1u);
  const json& s = inbox["suggestions"][0];
  EXPECT_EQ(s["key"], "mold,mtwin1");
  EXPECT_EQ(s["kind"], "merge");
  EXPECT_EQ(s["projects"], json::array({"alpha"}));
  EXPECT_NE(text.find(R"({"key":"mold,mtwin1","kind":"merge","memories":[{"id":)"),
            std::string::npos);
}

}  // namespace
}  // namespace cairn::commands
