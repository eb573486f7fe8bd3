#include "core/views/themes.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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


// A list shaped like the ideas page's: the newest first, an accepted idea moving to the top and
// the oldest falling off the end. Words come from a small set so that themes, pairs and plural
// members all occur; some ideas share a chat, some have a topic.
class IdeaMaker {
 public:
  explicit IdeaMaker(uint32_t seed) : state_(seed) {}

  store::Memory next() {
    store::Memory m;
    m.id = fmt::format("m{}", made_++);
    m.name = fmt::format("Note {}", word());
    m.description = sentence(6);
    m.body = roll(3) == 0 ? "" : sentence(20);
    if (roll(5) == 0) m.topic = roll(2) ? "Deploy" : "orion";
    if (roll(4) != 0) m.origin_session = fmt::format("s{}", roll(6));
    return m;
  }
  uint32_t roll(uint32_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % n;
  }

 private:
  template <size_t N>
  const char* pick(const char* const (&list)[N]) {
    return list[roll(N)];
  }
  std::string sentence(uint32_t count) {
    std::string out = "We";
    for (uint32_t k = 0; k < count; ++k) {
      out += pick(kGaps);
      out += word();
    }
    return out;
  }
  // Mostly one of 96 made-up names, capitalised four times in five and now and then plural; some
  // fixed pairs of names; some plain words.
  std::string word() {
    uint32_t kind = roll(10);
    if (kind < 2) return pick(kPairs);
    if (kind == 2) return pick(kPlain);
    std::string name = fmt::format("{}{}", pick(kStarts), pick(kEnds));
    if (roll(5) == 0) name[0] = static_cast<char>(name[0] - 'A' + 'a');
    if (roll(10) == 0) name += "s";
    return name;
  }

  static constexpr const char* kStarts[] = {"Or", "Ve", "Ly", "De", "Al", "Ri", "Si", "Po"};
  static constexpr const char* kEnds[] = {"ion", "ga",   "ra",  "neb", "tair", "gel",
                                          "rius", "laris", "don", "mar", "thos", "wyn"};
  static constexpr const char* kPairs[] = {"Vega Lyra", "Deploy Cache", "Orion Logs",
                                           "Rigel Sirius", "Polaris Build"};
  static constexpr const char* kPlain[] = {"cache", "deploy", "logs", "build", "with", "every"};
  static constexpr const char* kGaps[] = {" ", " ", " ", ", ", ". ", "\n", ": "};

  uint32_t state_;
  size_t made_ = 0;
};

// Themes derived from the kept scans of the ideas that stayed must be those of a fresh build, to
// the byte, after every kind of change the list sees; and only the ideas that are new or changed
// are read again.
TEST(ThemesMemo, DerivedThemesEqualAFreshBuildAfterAddsRemovesAndEdits) {
  IdeaMaker maker(7);
  std::vector<store::Memory> ideas;
  for (int i = 0; i < 120; ++i) ideas.push_back(maker.next());
  store::Memory gone;
  struct Change {
    const char* name;
    size_t rescans;  // ideas the memo must read again
    std::function<void(std::vector<store::Memory>&)> apply;
  };
  ThemesMemo memo;
  const Change changes[] = {
      {"nothing", 0, [](auto&) {}},
      {"an accepted idea moves to the top, the oldest leaves", 0,
       [&](auto& list) {
         std::rotate(list.begin(), list.begin() + 40, list.begin() + 41);
         gone = list.back();
         list.pop_back();
       }},
      {"a new idea at the top", 1, [&](auto& list) { list.insert(list.begin(), maker.next()); }},
      {"an idea in the middle removed", 0, [](auto& list) { list.erase(list.begin() + 60); }},
      {"a body edited", 1, [](auto& list) { list[10].body += " with Orion and Vega"; }},
      {"a description edited", 1, [](auto& list) { list[11].description = "We ship Lyra."; }},
      {"a name edited", 1, [](auto& list) { list[12].name = "About Deneb"; }},
      {"a topic set", 1, [](auto& list) { list[13].topic = "Rigel"; }},
      {"a chat changed", 1, [](auto& list) { list[14].origin_session = "s9"; }},
      {"the idea that left comes back", 1, [&](auto& list) { list.push_back(gone); }},
      {"reversed", 0, [](auto& list) { std::reverse(list.begin(), list.end()); }},
      {"everything forgotten", 120, [&](auto&) { memo.forget(); }},
      {"nothing after forgetting", 0, [](auto&) {}},
      {"forgotten, then a body edited", 120,
       [&](auto& list) {
         memo.forget();
         list[20].body += " near Altair";
       }},
      {"the same id with other text", 1,
       [](auto& list) {
         list[3].name = list[4].name + " again";
         list[3].description = list[4].description;
       }},
  };
  store::DbConnection conn = topics_db({"deploy"});
  ASSERT_TRUE(memo.build(conn, ideas).ok());
  EXPECT_EQ(memo.ideas_scanned(), ideas.size());
  for (const Change& change : changes) {
    change.apply(ideas);
    size_t before = memo.ideas_scanned();
    auto kept = memo.build(conn, ideas);
    auto fresh = build_themes(conn, ideas);
    ASSERT_TRUE(kept.ok() && fresh.ok()) << change.name;
    EXPECT_GT(fresh->size(), 3u) << change.name;
    EXPECT_EQ(*kept, *fresh) << change.name;
    EXPECT_EQ(memo.ideas_scanned() - before, change.rescans) << change.name;
  }
}

// A call stopped by its flag (the page dropped the table's read) ends with the drop's error before
// it scans, leaving the memo as it was: the next call gives the themes of a fresh build, reading
// the ideas the stopped call did not.
TEST(ThemesMemo, AStoppedCallLeavesTheNextThemesThoseOfAFreshBuild) {
  IdeaMaker maker(11);
  std::vector<store::Memory> ideas;
  for (int i = 0; i < 120; ++i) ideas.push_back(maker.next());
  ThemesMemo memo;
  util::StopFlag stopped;
  stopped.stop();
  struct Change {
    const char* name;
    size_t rescans;  // ideas the call after the stopped one reads
    std::function<void(std::vector<store::Memory>&)> apply;
  };
  const Change changes[] = {
      {"the first call", 120, [](auto&) {}},
      {"a new idea at the top", 1, [&](auto& list) { list.insert(list.begin(), maker.next()); }},
      {"a body edited", 1, [](auto& list) { list[10].body += " with Orion and Vega"; }},
      {"an idea moved up", 0,
       [](auto& list) { std::rotate(list.begin(), list.begin() + 9, list.begin() + 10); }},
      {"600 new ideas, read on several threads", 600,
       [&](auto& list) {
         for (int i = 0; i < 600; ++i) list.insert(list.begin() + 50, maker.next());
       }},
  };
  store::DbConnection conn = topics_db({"deploy"});
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(ideas);
    const size_t before = memo.ideas_scanned();
    auto cut = memo.build(conn, ideas, &stopped);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().text(), util::kCallDropped);
    EXPECT_EQ(memo.ideas_scanned(), before);
    auto kept = memo.build(conn, ideas);
    auto fresh = build_themes(conn, ideas);
    ASSERT_TRUE(kept.ok() && fresh.ok());
    EXPECT_GT(fresh->size(), 3u);
    EXPECT_EQ(*kept, *fresh);
    EXPECT_EQ(memo.ideas_scanned() - before, change.rescans);
  }
}

// Many steps of random changes, including enough new words that the memo's word list starts
// afresh: after every step the memo's themes are those of a fresh build.
TEST(ThemesMemo, StaysEqualToAFreshBuildOverManyRandomChanges) {
  IdeaMaker maker(11);
  std::vector<store::Memory> ideas;
  for (int i = 0; i < 200; ++i) ideas.push_back(maker.next());
  store::DbConnection conn = topics_db({"orion", "vega"});
  ThemesMemo memo;
  bool started_afresh = false;
  for (int step = 0; step < 150; ++step) {
    const size_t scanned = memo.ideas_scanned();
    for (uint32_t k = 0, n = 1 + maker.roll(4); k < n; ++k) {
      switch (maker.roll(4)) {
        case 0:
          ideas.insert(ideas.begin(), maker.next());
          break;
        case 1:
          if (ideas.size() > 50) ideas.erase(ideas.begin() + maker.roll(ideas.size()));
          break;
        case 2: {
          // Many new words every time: the kept word list grows until it starts afresh.
          store::Memory& m = ideas[maker.roll(ideas.size())];
          for (int w = 0; w < 100; ++w) m.body += fmt::format(" Word{}x{}x{}", step, k, w);
          break;
        }
        default: {
          size_t from = maker.roll(ideas.size());
          std::rotate(ideas.begin(), ideas.begin() + from, ideas.begin() + from + 1);
        }
      }
    }
    auto kept = memo.build(conn, ideas);
    auto fresh = build_themes(conn, ideas);
    ASSERT_TRUE(kept.ok() && fresh.ok()) << step;
    ASSERT_EQ(*kept, *fresh) << "step " << step;
    started_afresh = started_afresh || (step > 0 && memo.ideas_scanned() - scanned == ideas.size());
  }
  EXPECT_TRUE(started_afresh);
}

// The same id twice in one list is not a list the store gives, but the themes must still be
// those of a fresh build.
TEST(ThemesMemo, TheSameIdTwiceGivesAFreshBuild) {
  IdeaMaker maker(3);
  std::vector<store::Memory> ideas;
  for (int i = 0; i < 40; ++i) ideas.push_back(maker.next());
  store::DbConnection conn = topics_db();
  ThemesMemo memo;
  ASSERT_TRUE(memo.build(conn, ideas).ok());
  store::Memory twin = ideas[5];
  twin.description = "We moved Orion to Vega, then Orion, Vega and Orion.";
  ideas.push_back(twin);
  auto kept = memo.build(conn, ideas);
  auto fresh = build_themes(conn, ideas);
  ASSERT_TRUE(kept.ok() && fresh.ok());
  EXPECT_EQ(*kept, *fresh);
  ideas.pop_back();
  kept = memo.build(conn, ideas);
  fresh = build_themes(conn, ideas);
  ASSERT_TRUE(kept.ok() && fresh.ok());
  EXPECT_EQ(*kept, *fresh);
}

// A call with hundreds of ideas to read scans them in stretches side by side, each stretch with
// words of its own that then join the kept ones: the themes are those of a fresh build, on that
// call and on the later ones that reuse those scans.
TEST(ThemesMemo, ManyIdeasReadAtOnceGiveTheThemesOfAFreshBuild) {
  IdeaMaker maker(23);
  std::vector<store::Memory> ideas;
  ThemesMemo memo;
  struct Step {
    const char* name;
    // Changes the list (or the memo) and answers how many ideas the memo must read again.
    std::function<size_t(std::vector<store::Memory>&)> apply;
  };
  const Step steps[] = {
      {"a first call over 1,300 ideas",
       [&](auto& list) {
         for (int i = 0; i < 1300; ++i) list.push_back(maker.next());
         return list.size();
       }},
      {"one new idea at the top",
       [&](auto& list) {
         list.insert(list.begin(), maker.next());
         return size_t{1};
       }},
      {"600 new ideas between kept ones",
       [&](auto& list) {
         for (size_t i = 0; i < 600; ++i) list.insert(list.begin() + 2 * i, maker.next());
         return size_t{600};
       }},
      {"every third body given words never met before",
       [&](auto& list) {
         size_t edited = 0;
         for (size_t i = 0; i < list.size(); i += 3, ++edited) {
           list[i].body += fmt::format(" with Kestrel{} and Vega, then Kestrel{}.", i % 97, i % 89);
         }
         return edited;
       }},
      {"the list reversed",
       [](auto& list) {
         std::reverse(list.begin(), list.end());
         return size_t{0};
       }},
      {"everything forgotten",
       [&](auto& list) {
         memo.forget();
         return list.size();
       }},
      {"an accepted idea moves to the top, the oldest leaves",
       [](auto& list) {
         std::rotate(list.begin(), list.begin() + 700, list.begin() + 701);
         list.pop_back();
         return size_t{0};
       }},
      {"520 ideas gone, 520 new at the end",
       [&](auto& list) {
         list.erase(list.begin() + 100, list.begin() + 620);
         for (int i = 0; i < 520; ++i) list.push_back(maker.next());
         return size_t{520};
       }},
  };
  store::DbConnection conn = topics_db({"deploy", "kestrel3"});
  for (const Step& step : steps) {
    const size_t rescans = step.apply(ideas);
    const size_t before = memo.ideas_scanned();
    auto kept = memo.build(conn, ideas);
    auto fresh = build_themes(conn, ideas);
    ASSERT_TRUE(kept.ok() && fresh.ok()) << step.name;
    EXPECT_GT(fresh->size(), 3u) << step.name;
    EXPECT_EQ(*kept, *fresh) << step.name;
    EXPECT_EQ(memo.ideas_scanned() - before, rescans) << step.name;
  }
}

}  // namespace
}  // namespace cairn::views
