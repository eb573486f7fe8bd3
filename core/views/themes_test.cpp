#include "core/views/themes.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace cairn::views {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The one table build_themes reads.
store::DbConnection topics_db(const std::vector<std::string>& topics = {}) {
  auto conn = sql::Connection::open_memory();
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("CREATE TABLE project_topics (project_id INTEGER NOT NULL, "
                         "topic TEXT NOT NULL, PRIMARY KEY (project_id, topic))")
                  .ok());
  for (const std::string& topic : topics) {
    EXPECT_TRUE(conn->execute("INSERT INTO project_topics VALUES (1, ?1)", topic).ok());
  }
  return std::move(conn).value();
}

struct Idea {
  std::string description;
  std::optional<std::string> chat;
  std::optional<std::string> topic = std::nullopt;
  std::string name = "Note";
  std::string body = "";
};

// The given ideas (ids "i1", "i2", ...) followed by filler ideas up to `total`. The fillers' words
// are never capitalised mid-sentence, so they make no themes of their own.
std::vector<store::Memory> ideas_of(const std::vector<Idea>& ideas, size_t total = 20) {
  std::vector<store::Memory> out;
  for (size_t i = 0; i < ideas.size(); ++i) {
    store::Memory m;
    m.id = "i" + std::to_string(i + 1);
    m.name = ideas[i].name;
    m.description = ideas[i].description;
    m.body = ideas[i].body;
    m.topic = ideas[i].topic;
    m.origin_session = ideas[i].chat;
    out.push_back(std::move(m));
  }
  while (out.size() < total) {
    store::Memory m;
    m.id = "f" + std::to_string(out.size() + 1);
    m.name = "Filler";
    m.description = "plain filler sentence about nothing";
    m.origin_session = "filler-chat";
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Idea> repeat(size_t count, std::string description,
                         std::vector<std::optional<std::string>> chats = {"s1", "s2"}) {
  std::vector<Idea> out;
  for (size_t i = 0; i < count; ++i) out.push_back({description, chats[i % chats.size()]});
  return out;
}

std::vector<std::string> names(const std::vector<Theme>& themes) {
  std::vector<std::string> out;
  for (const Theme& t : themes) out.push_back(t.name);
  return out;
}

std::vector<Theme> themes_of(const std::vector<store::Memory>& ideas,
                             const std::vector<std::string>& topics = {}) {
  store::DbConnection conn = topics_db(topics);
  auto themes = build_themes(conn, ideas);
  EXPECT_TRUE(themes.ok()) << themes.error().text();
  return themes.ok() ? *themes : std::vector<Theme>{};
}

TEST(BuildThemes, MakesACapitalisedMidSentenceWordATheme) {
  const char* kMid = "We moved to Orion today";
  struct Case {
    const char* name;
    std::vector<Idea> ideas;
    std::vector<std::string> expected;
  };
  std::vector<Idea> half = repeat(2, kMid);
  for (const Idea& i : repeat(2, "We moved to orion today")) half.push_back(i);
  std::vector<Idea> quarter = repeat(1, kMid);
  for (const Idea& i : repeat(3, "We moved to orion today")) quarter.push_back(i);
  std::vector<Idea> plural = repeat(3, kMid);
  plural.push_back({"Several orions were seen", "s3"});
  const Case cases[] = {
      {"four ideas from two chats", repeat(4, kMid), {"Orion"}},
      {"ideas of one chat only", repeat(4, kMid, {"s1"}), {}},
      {"six of twenty ideas is the most", repeat(6, kMid), {"Orion"}},
      {"seven of twenty ideas is too common", repeat(7, kMid), {}},
      {"two ideas are too few", repeat(2, "We moved to Orion with Orion"), {}},
      {"capitalised in half of its uses", half, {"Orion"}},
      {"capitalised in one of four uses", quarter, {}},
      {"ideas without a chat are sources of their own", repeat(3, kMid, {std::nullopt}), {"Orion"}},
      {"the first word starts a sentence", repeat(3, "The Orion project ships soon"), {"Orion"}},
      {"a comma does not end a sentence", repeat(3, "We keep orion, Orion works"), {"Orion"}},
      {"a full stop does", repeat(3, "We keep orion. Orion works"), {}},
      {"an exclamation mark does", repeat(3, "We keep orion! Orion works"), {}},
      {"a colon does", repeat(3, "We keep orion: Orion works"), {}},
      {"a question mark does", repeat(3, "We keep orion? Orion works"), {}},
      {"a line feed does", repeat(3, "We keep orion\nOrion works"), {}},
      {"a plural does not count as the word", plural, {"Orion"}},
      {"a word beside itself makes no two-word theme",
       repeat(3, "We saw Orion Orion Orion Orion"),
       {"Orion"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(themes_of(ideas_of(c.ideas))), c.expected) << c.name;
  }

  auto themes = themes_of(ideas_of(plural));
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0], (Theme{"Orion", false, {"i1", "i2", "i3", "i4"}}));  // "orions" belongs
}

TEST(BuildThemes, CountsOnlyTextsWithABlank) {
  std::vector<Idea> slugs, tabs, prose;
  for (const char* chat : {"s1", "s2", "s1"}) {
    slugs.push_back({"", chat, std::nullopt, "moved-to-Orion"});
    tabs.push_back({"", chat, std::nullopt, "Note", "moved\tto\tOrion"});
    prose.push_back({"", chat, std::nullopt, "moved to Orion"});
  }
  EXPECT_EQ(names(themes_of(ideas_of(slugs))), std::vector<std::string>{});
  EXPECT_EQ(names(themes_of(ideas_of(tabs))), std::vector<std::string>{});
  EXPECT_EQ(names(themes_of(ideas_of(prose))), std::vector<std::string>{"Orion"});
  // A slug's words still make it a member of a theme found elsewhere.
  std::vector<Idea> mixed = repeat(3, "We moved to Orion today");
  mixed.push_back(slugs[0]);
  auto themes = themes_of(ideas_of(mixed));
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_THAT(themes[0].ids, ElementsAre("i1", "i2", "i3", "i4"));
}

TEST(BuildThemes, JoinsWordsThatStandSideBySide) {
  // vega is written mid-sentence 4 times, lyra 5 times; side by side c times: a theme of its own
  // when 10c >= 7 x 4.
  auto sky = [](int together, const char* between) {
    std::vector<Idea> ideas;
    for (int i = 0; i < together; ++i) {
      ideas.push_back({fmt::format("We saw Vega{}Lyra tonight", between), i % 2 ? "s1" : "s2"});
    }
    for (int i = together; i < 4; ++i) ideas.push_back({"We saw Vega tonight", "s3"});
    for (int i = together; i < 5; ++i) ideas.push_back({"We saw Lyra tonight", "s4"});
    return ideas_of(ideas);
  };
  auto three = themes_of(sky(3, " "));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0], (Theme{"Vega Lyra", false, {"i1", "i2", "i3"}}));
  EXPECT_EQ(names(themes_of(sky(2, " "))), (std::vector<std::string>{"Lyra", "Vega"}));
  // A stop word between them breaks the pair.
  EXPECT_EQ(names(themes_of(sky(3, " project "))), (std::vector<std::string>{"Lyra", "Vega"}));
}

TEST(BuildThemes, ShowsTheMostFrequentWrittenForm) {
  std::vector<Idea> tie = repeat(3, "We like Orion with ORION");
  EXPECT_EQ(names(themes_of(ideas_of(tie))), std::vector<std::string>{"ORION"});
  std::vector<Idea> more = tie;
  more.push_back({"We like Orion here", "s3"});
  EXPECT_EQ(names(themes_of(ideas_of(more))), std::vector<std::string>{"Orion"});
}

TEST(BuildThemes, MakesOneThemePerTopicName) {
  std::vector<Idea> ideas = repeat(4, "We moved to Orion today");
  ideas.push_back({"Release notes", "s5", "Deploy"});
  ideas.push_back({"Ship it", "s5", "DEPLOY"});
  ideas.push_back({"Friday deploys stay small", "s6"});
  ideas.push_back({"Several orions were seen", "s6"});
  ideas.push_back({"Rate limits of the api gateway", "s7"});
  auto themes = themes_of(ideas_of(ideas), {"api", "deploy", "orion", "to-do"});
  // "to-do" has no word of three characters; the topic "orion" takes the name of the word theme.
  ASSERT_EQ(themes.size(), 3u);
  EXPECT_EQ(themes[0], (Theme{"orion", true, {"i1", "i2", "i3", "i4", "i8"}}));
  EXPECT_EQ(themes[1], (Theme{"deploy", true, {"i5", "i6", "i7"}}));
  EXPECT_EQ(themes[2], (Theme{"api", true, {"i9"}}));  // a word of three characters
}

TEST(BuildThemes, SortsLargestFirstThenTopicsThenNames) {
  std::vector<Idea> ideas = repeat(3, "We moved to Orion today");
  for (const Idea& i : repeat(3, "We saw Vega tonight", {"s3", "s4"})) ideas.push_back(i);
  ideas.push_back({"One", "s5", "zulu"});
  ideas.push_back({"Two", "s5", "zulu"});
  ideas.push_back({"Three", "s5", "zulu"});
  ideas.push_back({"Other", "s5", "alpha"});
  auto themes = themes_of(ideas_of(ideas), {"alpha"});
  EXPECT_EQ(names(themes), (std::vector<std::string>{"zulu", "Orion", "Vega", "alpha"}));

  ideas.push_back({"More", "s5", "alpha"});
  ideas.push_back({"Most", "s5", "alpha"});
  themes = themes_of(ideas_of(ideas), {"alpha"});
  EXPECT_EQ(names(themes), (std::vector<std::string>{"alpha", "zulu", "Orion", "Vega"}));
}

TEST(BuildThemes, KeepsTheFirstForty) {
  std::vector<std::string> topics;
  std::vector<Idea> ideas;
  for (int i = 0; i < 45; ++i) {
    std::string topic = fmt::format("topic{:02}", 44 - i);
    topics.push_back(topic);
    ideas.push_back({"Note", "s1", topic});
  }
  ideas.push_back({"Second", "s1", "topic44"});
  auto themes = themes_of(ideas_of(ideas, 0), topics);
  ASSERT_EQ(themes.size(), kMaxThemes);
  EXPECT_EQ(themes[0].name, "topic44");
  EXPECT_EQ(themes[0].ids.size(), 2u);
  EXPECT_EQ(themes[1].name, "topic00");
  EXPECT_EQ(themes[39].name, "topic38");
}

TEST(BuildThemes, ReadsTopicsOnlyForIdeas) {
  auto bare = sql::Connection::open_memory();  // no project_topics table
  ASSERT_TRUE(bare.ok());
  auto none = build_themes(*bare, {});
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_TRUE(none->empty());

  auto failed = build_themes(*bare, ideas_of({}, 1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no such table: project_topics");
}

// The memo answers from its last call only while every input the themes read is unchanged: each
// edit below changes the themes or could, and the memo must then build them again.
TEST(ThemesMemo, AnswersAsBuildThemesAfterEveryKindOfEdit) {
  std::vector<Idea> base = repeat(4, "We deploy with Orion every day.");
  for (const Idea& idea : repeat(3, "The Vega cache and Orion logs.", {"s3", "s4"})) {
    base.push_back(idea);
  }
  struct Edit {
    const char* name;
    std::function<void(std::vector<store::Memory>&, store::DbConnection&)> apply;
  };
  const Edit edits[] = {
      {"nothing changed", [](auto&, auto&) {}},
      {"a description", [](auto& ideas, auto&) { ideas[0].description = "Vega runs with Vega."; }},
      {"a name", [](auto& ideas, auto&) { ideas[1].name = "About Orion"; }},
      {"a body", [](auto& ideas, auto&) { ideas[2].body = "Then Vega, then Orion."; }},
      {"a chat", [](auto& ideas, auto&) { ideas[4].origin_session = "s1"; }},
      {"no chat", [](auto& ideas, auto&) { ideas[5].origin_session.reset(); }},
      {"a topic", [](auto& ideas, auto&) { ideas[3].topic = "Deploy"; }},
      {"an id", [](auto& ideas, auto&) { ideas[6].id = "i99"; }},
      {"the order", [](auto& ideas, auto&) { std::swap(ideas[0], ideas[6]); }},
      {"one idea fewer", [](auto& ideas, auto&) { ideas.pop_back(); }},
      {"a project topic",
       [](auto&, auto& conn) {
         ASSERT_TRUE(conn.exec("INSERT INTO project_topics VALUES (2, 'Orion')").ok());
       }},
      {"text moved between fields",
       [](auto& ideas, auto&) {
         ideas[0].name = "Note Vega";
         ideas[0].description = "runs with Vega.";
       }},
  };
  store::DbConnection conn = topics_db();
  std::vector<store::Memory> ideas = ideas_of(base, 40);
  ThemesMemo memo;
  std::optional<std::vector<Theme>> before;
  bool themes_changed = false;
  for (const Edit& edit : edits) {
    edit.apply(ideas, conn);
    auto fresh = build_themes(conn, ideas);
    ASSERT_TRUE(fresh.ok()) << edit.name;
    EXPECT_FALSE(fresh->empty()) << edit.name;
    auto kept = memo.build(conn, ideas);
    ASSERT_TRUE(kept.ok()) << edit.name;
    EXPECT_EQ(*kept, *fresh) << edit.name;
    themes_changed = themes_changed || (before && *fresh != *before);
    before = *fresh;
  }
  EXPECT_TRUE(themes_changed);
  ASSERT_TRUE(memo.build(conn, {}).ok());
  EXPECT_TRUE(memo.build(conn, {})->empty());
}

}  // namespace
}  // namespace cairn::views
