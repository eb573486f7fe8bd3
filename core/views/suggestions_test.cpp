#include "core/views/suggestions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "core/store/memory_query.h"
#include "tests/support/naive_clusters.h"
#include "tests/support/temp_dir.h"

namespace cairn::views {
namespace {

using ::testing::ElementsAre;
using Clusters = std::vector<std::vector<size_t>>;

std::vector<std::string> letters(std::string_view s) {
  std::vector<std::string> out;
  for (char c : s) out.push_back(std::string(3, c));  // 'a' -> "aaa", so sets read as "abcd"
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SuggestionWords, SplitsLowerCasesAndDropsShortAndFillerWords) {
  struct Case {
    const char* name;
    const char* title;
    const char* description;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"underscore and hyphen split", "alpha_beta-gamma", "", {"alpha", "beta", "gamma"}},
      {"one and two characters are too short", "ab 12 x abc", "", {"abc"}},
      {"filler words after lower-casing", "Project USER notes", "The plan", {"notes", "plan"}},
      {"characters, not bytes", "Año más", "", {"año"}},
      {"name and description are separate words", "alpha", "beta", {"alpha", "beta"}},
      {"numbers are words", "123 2024", "", {"123", "2024"}},
      {"a repeated word counts once, sorted", "Zeta deploy", "DEPLOY zeta", {"deploy", "zeta"}},
      {"nothing", "", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggestion_words(c.title, c.description), c.expected) << c.name;
  }
}

TEST(UfFind, PointsThePathAtTheRoot) {
  std::vector<size_t> parents{1, 2, 3, 3, 4};
  EXPECT_EQ(uf_find(parents, 0), 3u);
  EXPECT_EQ(parents, (std::vector<size_t>{3, 3, 3, 3, 4}));
  EXPECT_EQ(uf_find(parents, 4), 4u);
}

TEST(SimilarClusters, JoinPairsSharingHalfOfTheLargerSet) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> sets;
    Clusters expected;
  };
  const Case cases[] = {
      {"4 and 3 sharing 2", {letters("abcd"), letters("abx")}, {{0, 1}}},
      {"5 and 3 sharing 2", {letters("abcde"), letters("abx")}, {}},
      {"4 and 2 sharing 2", {letters("abcd"), letters("ab")}, {{0, 1}}},
      {"5 and 2 sharing 2", {letters("abcde"), letters("ab")}, {}},
      {"a single shared word never", {letters("a"), letters("a")}, {}},
      {"one of two shared", {letters("ab"), letters("ax")}, {}},
      {"identical pairs", {letters("ab"), letters("ab")}, {{0, 1}}},
      {"empty sets", {{}, {}, letters("ab")}, {}},
      {"a chain is one cluster", {letters("abcd"), letters("cdef"), letters("efgh")}, {{0, 1, 2}}},
      // 0 hangs under 3 and 1 under 2: clusters come in the order of their roots.
      {"ordered by root",
       {letters("ab"), letters("cd"), letters("cd"), letters("ab")},
       {{1, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(similar_clusters(c.sets), c.expected) << c.name;
    EXPECT_EQ(testing::naive_similar_clusters(c.sets), c.expected) << c.name << " (reference)";
  }
}

TEST(SimilarClusters, MatchThePlainPairwiseRuleOnRandomSets) {
  struct Shape {
    size_t sets;
    size_t vocabulary;
    size_t max_words;
    bool skewed;  // a few words far more common than the rest
  };
  const Shape shapes[] = {
      {200, 12, 6, false},  // dense: long chains and big clusters
      {400, 40, 8, false},
      {400, 200, 10, true},
      {300, 30, 30, true},  // large sets among small ones
  };
  std::mt19937 rng(20240611);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 10; ++round) {
      std::vector<std::vector<std::string>> sets;
      for (size_t i = 0; i < shape.sets; ++i) {
        size_t size = std::uniform_int_distribution<size_t>(0, shape.max_words)(rng);
        std::vector<std::string> words;
        for (size_t k = 0; k < size; ++k) {
          size_t w = std::uniform_int_distribution<size_t>(0, shape.vocabulary - 1)(rng);
          if (shape.skewed) w = w * w / shape.vocabulary;
          words.push_back("w" + std::to_string(w));
        }
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        sets.push_back(std::move(words));
      }
      ASSERT_EQ(similar_clusters(sets), testing::naive_similar_clusters(sets))
          << "sets " << shape.sets << ", vocabulary " << shape.vocabulary << ", round " << round;
    }
  }
}

// The groups made from the memories' texts (their words numbered as they are read, filler words
// dropped by the same look-up) must be those of the plain rule over suggestion_words, whatever the
// texts hold: filler words in any case, words of two characters, letters past ASCII, and enough
// distinct words that the numbering's table grows many times over, alone and kept in the memo.
TEST(OpenClusters, MatchThePlainRuleOverTheWordsOfRandomTexts) {
  const std::vector<std::string> common = {"The",   "and",   "USER",  "Project", "más",   "Más",
                                           "MAS",   "los",   "ab",    "x1",      "año",   "Año",
                                           "ÉCOLE", "école", "naïve", "deploy",  "Deploy"};
  struct Shape {
    size_t memories;
    size_t vocabulary;  // distinct generated words besides the common ones
    size_t max_words;
  };
  const Shape shapes[] = {
      {300, 40, 8},       // few words: large groups
      {600, 900, 12},     // sparse
      {1200, 30000, 20},  // more words than the table first holds, many times over
  };
  std::mt19937 rng(20261217);
  WordSetsMemo memo;
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> ids, names, descriptions;
      std::vector<std::vector<std::string>> words;
      auto text = [&](size_t count) {
        std::string out;
        for (size_t k = 0; k < count; ++k) {
          const size_t pick = std::uniform_int_distribution<size_t>(0, shape.vocabulary)(rng);
          if (pick == shape.vocabulary || pick % 7 == 0) {
            out += common[std::uniform_int_distribution<size_t>(0, common.size() - 1)(rng)];
          } else {
            out += (pick % 3 == 0 ? "Word" : "word") + std::to_string(pick);
            if (pick % 5 == 0) out += fmt::format("_ß{}", pick);
          }
          out += k % 4 == 3 ? ", " : " ";
        }
        return out;
      };
      for (size_t i = 0; i < shape.memories; ++i) {
        ids.push_back(fmt::format("m{}", i));
        names.push_back(text(std::uniform_int_distribution<size_t>(0, shape.max_words / 2)(rng)));
        descriptions.push_back(
            text(std::uniform_int_distribution<size_t>(0, shape.max_words)(rng)));
        words.push_back(suggestion_words(names.back(), descriptions.back()));
      }
      std::vector<ListedWords> list;
      for (size_t i = 0; i < ids.size(); ++i) list.push_back({ids[i], names[i], descriptions[i]});
      const Clusters plain = testing::naive_similar_clusters(words);
      auto members = [](const std::vector<OpenCluster>& groups) {
        Clusters out;
        for (const OpenCluster& g : groups) out.push_back(g.members);
        return out;
      };
      const std::string where = fmt::format("{} memories, round {}", shape.memories, round);
      EXPECT_EQ(members(open_clusters(list, {})), plain) << where;
      EXPECT_EQ(members(memo.open_clusters(list, {})), plain) << where << " (memo)";
      if (shape.vocabulary == 40) {
        EXPECT_FALSE(plain.empty()) << where;
      }
    }
  }
}

store::Memory memory(std::string id, std::string name, std::optional<std::string> project,
                     std::string scope = "project") {
  store::Memory m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.scope = std::move(scope);
  m.project_name = std::move(project);
  return m;
}

TEST(SuggestionsFor, CallsSpreadGroupsPromotionsAndTheRestMerges) {
  const char* kTitle = "Deploy staging with docker compose";
  struct Case {
    const char* name;
    std::vector<store::Memory> memories;
    std::string kind;
    std::vector<std::string> projects;
  };
  const Case cases[] = {
      {"one project", {memory("m1", kTitle, "api"), memory("m2", kTitle, "api")}, "merge", {"api"}},
      {"two projects",
       {memory("m1", kTitle, "web"), memory("m2", kTitle, "api")},
       "promote",
       {"api", "web"}},
      {"two global memories of two projects",
       {memory("m1", kTitle, "web", "global"), memory("m2", kTitle, "api", "global")},
       "merge",
       {"api", "web"}},
      {"a global and a project memory",
       {memory("m1", kTitle, "web", "global"), memory("m2", kTitle, "api")},
       "promote",
       {"api", "web"}},
      {"a member without a project adds no name",
       {memory("m1", kTitle, "api"), memory("m2", kTitle, std::nullopt),
        memory("m3", kTitle, "api")},
       "merge",
       {"api"}},
      {"two projects of one name",
       {memory("m1", kTitle, "api"), memory("m2", kTitle, "api", "topic")},
       "merge",
       {"api"}},
  };
  for (const Case& c : cases) {
    auto suggestions = suggestions_for(c.memories, {});
    ASSERT_EQ(suggestions.size(), 1u) << c.name;
    EXPECT_EQ(suggestions[0].kind, c.kind) << c.name;
    EXPECT_EQ(suggestions[0].projects, c.projects) << c.name;
    EXPECT_EQ(suggestions[0].memories, c.memories) << c.name;
  }
}

TEST(SuggestionsFor, KeysSortedIdsAndLeavesDismissedGroupsOut) {
  std::vector<store::Memory> memories{
      memory("m2", "Deploy staging docker", "api"), memory("x1", "Unrelated words here", "api"),
      memory("m10", "Deploy staging docker", "api"), memory("m1", "Deploy staging docker", "api")};
  auto suggestions = suggestions_for(memories, {});
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].key, "m1,m10,m2");
  std::vector<std::string> order;
  for (const auto& m : suggestions[0].memories) order.push_back(m.id);
  EXPECT_THAT(order, ElementsAre("m2", "m10", "m1"));  // the list's order

  EXPECT_TRUE(suggestions_for(memories, {"m1,m10,m2"}).empty());
  EXPECT_EQ(suggestions_for(memories, {"m1,m2"}).size(), 1u);  // only the exact key

  // A further member changes the key, so the group is offered again.
  memories.push_back(memory("m3", "Deploy staging docker", "api"));
  auto again = suggestions_for(memories, {"m1,m10,m2"});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].key, "m1,m10,m2,m3");
}

// The memo keeps word sets between calls; after every kind of change its groups must be exactly
// those of a fresh open_clusters, and it must make again only the sets whose texts changed, and
// cluster again only when a memory of the list changed or moved.
TEST(WordSetsMemo, KeptGroupsEqualAFreshBuildAfterEachChange) {
  struct Entry {
    std::string id, name, description;
  };
  std::vector<Entry> list;
  for (int i = 0; i < 90; ++i) {
    list.push_back({fmt::format("m{:03}", i),
                    fmt::format("alpha{} beta{} gamma{}", i / 3, i / 4, i / 5),
                    i % 4 == 0 ? fmt::format("delta{} docker", i / 6) : ""});
  }
  TextSet dismissed;
  WordSetsMemo memo;
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t made;       // word sets the memo makes in this call
    size_t clustered;  // times it clusters in this call
  };
  const Step steps[] = {
      {"first call", [] {}, 90, 1},
      {"nothing changed", [] {}, 0, 0},
      {"one moves to the top (an approval)",
       [&] { std::rotate(list.begin(), list.begin() + 40, list.begin() + 41); }, 0, 1},
      {"one renamed into another group", [&] { list[7].name = "alpha20 beta15 gamma12"; }, 1, 1},
      {"a description edited", [&] { list[12].description = "alpha1 beta1 gamma1"; }, 1, 1},
      {"one added",
       [&] {
         list.push_back({"n1", "alpha2 beta2 gamma1", "delta0"});
       },
       1, 1},
      {"one removed and one falls off the end",
       [&] {
         std::erase_if(list, [](const Entry& e) { return e.id == "m050"; });
         list.pop_back();
       },
       0, 1},
      {"a group dismissed",
       [&] {
         std::vector<OpenCluster> now = open_clusters(
             [&] {
               std::vector<ListedWords> words;
               for (const Entry& e : list) words.push_back({e.id, e.name, e.description});
               return words;
             }(),
             dismissed);
         ASSERT_FALSE(now.empty());
         dismissed.insert(now.front().key);
       },
       0, 0},
      {"a text rewritten as it was", [&] { list[3].name = std::string(list[3].name); }, 0, 0},
      {"a removed memory comes back with other words",
       [&] {
         list.push_back({"m050", "unrelated words entirely", ""});
       },
       1, 1},
      {"the same id twice", [&] { list.push_back(list.front()); }, 91, 1},
      {"the duplicate gone again", [&] { list.pop_back(); }, 0, 1},
      {"nothing changed after the duplicate", [] {}, 0, 0},
      {"two swap places", [&] { std::swap(list[10], list[11]); }, 0, 1},
      {"everything forgotten", [&] { memo.forget(); }, 90, 1},
      {"nothing changed after forgetting", [] {}, 0, 0},
      {"forgotten, then one renamed into another group",
       [&] {
         memo.forget();
         list[8].name = "alpha21 beta16 gamma13";
       },
       90, 1},
      {"every text new, 4,500 words more: the next call numbers afresh",
       [&] {
         for (size_t i = 0; i < list.size(); ++i) {
           list[i].name = fmt::format("w{}x w{}x w{}x", i / 2, i / 3, i / 4);
           list[i].description.clear();
           for (size_t k = 0; i % 2 == 0 && k < 100; ++k)
             list[i].description += fmt::format(" u{}y", i * 100 + k);
         }
       },
       90, 1},
      {"and again: every text new",
       [&] {
         for (size_t i = 0; i < list.size(); ++i) {
           list[i].name = fmt::format("q{0}z q{1}z q{2}z", i * 7, i / 2, i / 3);
           list[i].description.clear();
         }
       },
       90, 1},
      {"back to nothing changed", [] {}, 0, 0},
  };
  for (const Step& step : steps) {
    step.change();
    std::vector<ListedWords> words;
    for (const Entry& e : list) words.push_back({e.id, e.name, e.description});
    const size_t before = memo.sets_made();
    const size_t clustered = memo.clusterings();
    const std::vector<OpenCluster> kept = memo.open_clusters(words, dismissed);
    EXPECT_EQ(memo.sets_made() - before, step.made) << step.name;
    EXPECT_EQ(memo.clusterings() - clustered, step.clustered) << step.name;
    const std::vector<OpenCluster> fresh = open_clusters(words, dismissed);
    ASSERT_EQ(kept.size(), fresh.size()) << step.name;
    EXPECT_FALSE(fresh.empty()) << step.name;
    for (size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(kept[i].key, fresh[i].key) << step.name << " #" << i;
      EXPECT_EQ(kept[i].members, fresh[i].members) << step.name << " #" << i;
    }
  }
}

// A call stopped before its clustering (the page dropped the inbox's read) gives no groups and
// leaves the memo to cluster on the next call, which gives the groups of a fresh build: the kept
// groups were the last list's, and the stopped call had already taken in the new list's places.
TEST(WordSetsMemo, AStoppedCallLeavesTheNextGroupsThoseOfAFreshBuild) {
  // The list holds views of these texts.
  std::vector<std::string> ids, texts;
  for (int i = 0; i < 60; ++i) {
    ids.push_back(fmt::format("m{:03}", i));
    texts.push_back(fmt::format("alpha{} beta{} gamma{}", i / 3, i / 4, i / 5));
  }
  ids.push_back("n1");
  std::vector<ListedWords> list;
  for (int i = 0; i < 60; ++i) list.push_back({ids[i], texts[i], ""});
  const TextSet dismissed;
  WordSetsMemo memo;
  util::StopFlag stopped;
  stopped.stop();
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"the first call", [] {}},
      {"one moves to the top (an approval)",
       [&] { std::rotate(list.begin(), list.begin() + 30, list.begin() + 31); }},
      {"one renamed into another group", [&] { list[7].name = texts[45]; }},
      {"one added",
       [&] {
         list.push_back({"n1", texts[2], ""});
       }},
      {"two swap places", [&] { std::swap(list[10], list[11]); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const size_t clustered = memo.clusterings();
    EXPECT_TRUE(memo.open_clusters(list, dismissed, &stopped).empty());
    EXPECT_EQ(memo.clusterings(), clustered) << "clustered although stopped";
    const std::vector<OpenCluster> kept = memo.open_clusters(list, dismissed);
    const std::vector<OpenCluster> fresh = open_clusters(list, dismissed);
    ASSERT_FALSE(fresh.empty());
    ASSERT_EQ(kept.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(kept[i].key, fresh[i].key) << "#" << i;
      EXPECT_EQ(kept[i].members, fresh[i].members) << "#" << i;
    }
    // A flag set once the list is the last call's does not hold back its kept groups.
    EXPECT_EQ(memo.open_clusters(list, dismissed, &stopped).size(), fresh.size());
  }
}

// The overview counts suggestions from the list's ids, names and descriptions alone; the count
// must be that of the full suggestions, over the same 5,000-row cut of the memory list.
TEST(CountSuggestions, MatchesTheFullSuggestionsAcrossTheListCut) {
  testing::TempDir tmp;
  auto opened = store::open_database(tmp / "data");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  store::DbConnection conn = std::move(opened).value();
  // 5,200 memories in groups of 4 sharing a name; one update time for most, so the cut at 5,000
  // falls among ties. Some archived, some hidden, a few pinned, one description per 7.
  ASSERT_TRUE(conn.exec("BEGIN").ok());
  for (int i = 0; i < 5200; ++i) {
    const std::string status = i % 11 == 0 ? "archived" : i % 97 == 0 ? "pinned" : "reviewed";
    const std::string updated = i % 13 == 0 ? "2026-02-01T00:00:00Z" : "2026-01-01T00:00:00Z";
    auto added = conn.execute(
        "INSERT INTO memories (id, name, description, type, scope, status, author, created_at, "
        "updated_at, hidden_status) VALUES (?1, ?2, ?3, 'project', 'project', ?4, 'user', "
        "'2026-01-01T00:00:00Z', ?5, ?6)",
        fmt::format("m{:05}", i), fmt::format("Group{0} alpha{0} beta{0}", i / 4),
        i % 7 == 0 ? "docker compose" : "", status, updated,
        i % 17 == 0 ? std::optional<std::string>("chat") : std::nullopt);
    ASSERT_TRUE(added.ok()) << added.error().text();
  }
  ASSERT_TRUE(conn.exec("COMMIT").ok());

  auto compare = [&](const char* when) -> size_t {
    auto full = build_suggestions(conn);
    EXPECT_TRUE(full.ok()) << full.error().text();
    auto count = count_suggestions(conn);
    EXPECT_TRUE(count.ok()) << count.error().text();
    if (!full.ok() || !count.ok()) return 0;
    EXPECT_EQ(*count, full->size()) << when;
    return *count;
  };
  const size_t all = compare("nothing dismissed");
  EXPECT_GT(all, 1000u);
  ASSERT_TRUE(conn.exec("INSERT INTO dismissed_suggestions (key, dismissed_at) SELECT "
                        "group_concat(id, ','), 'x' FROM (SELECT id, name FROM memories WHERE "
                        "status = 'reviewed' AND hidden_status IS NULL ORDER BY id) GROUP BY name "
                        "LIMIT 300")
                  .ok());
  EXPECT_LT(compare("some groups dismissed"), all);
}

// The overview passes the number of memories that are not archived; within the list's cut the
// memories are read in no order. The count must stay that of the full suggestions over the list's
// cut whatever that number says: pairs of memories sharing a name, some archived or hidden (pairs
// of their own, so that reading them would add suggestions), and the memory the cut leaves out (the
// oldest) in a pair whose other half is listed.
TEST(CountSuggestions, AnyBoundGivesTheCountOfTheFullSuggestions) {
  struct Case {
    const char* what;
    int open;                      // memories the list can show
    int archived, hidden;          // more memories, in pairs, that it cannot
    std::optional<int64_t> bound;  // the number given (none: not given)
    int dismissed;                 // pairs dismissed
  };
  const Case cases[] = {
      {"few, no number", 60, 10, 6, std::nullopt, 0},
      {"few, their number", 60, 10, 6, 70, 0},
      {"few, a number over the cut", 60, 10, 6, 6000, 0},
      {"few, some dismissed", 60, 10, 6, 70, 5},
      {"as many as the cut, their number", 5000, 4, 4, 5004, 3},
      {"one over the cut, a number counted before it grew", 5001, 4, 4, 100, 3},
      {"one over the cut, no number", 5001, 4, 4, std::nullopt, 0},
      {"one over the cut, their number", 5001, 4, 4, 5005, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    auto opened = store::open_database(tmp / "data");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store::DbConnection conn = std::move(opened).value();
    ASSERT_TRUE(conn.exec("BEGIN").ok());
    auto add = [&](int i, int pair, const char* status, const char* updated, bool hidden) {
      auto added = conn.execute(
          "INSERT INTO memories (id, name, description, type, scope, status, author, created_at, "
          "updated_at, hidden_status) VALUES (?1, ?2, '', 'project', 'project', ?3, 'user', "
          "'2026-01-01T00:00:00Z', ?4, ?5)",
          fmt::format("m{:05}", i), fmt::format("Pair{0} alpha{0} beta{0}", pair), status, updated,
          hidden ? std::optional<std::string>("chat") : std::nullopt);
      ASSERT_TRUE(added.ok()) << added.error().text();
    };
    // The open memories in pairs, rows of one pair far apart; the first is the oldest, so a cut
    // leaves it out, and its partner is among the newest.
    for (int i = 0; i < c.open; ++i) {
      const int pair = i < c.open / 2 ? i : c.open - 1 - i;
      add(i, pair, i % 9 == 8 ? "pinned" : "reviewed",
          i == 0            ? "2025-01-01T00:00:00Z"
          : i == c.open - 1 ? "2026-03-01T00:00:00Z"
                            : "2026-02-01T00:00:00Z",
          false);
    }
    for (int i = 0; i < c.archived + c.hidden; ++i) {
      add(c.open + i, 100000 + i / 2, i < c.archived ? "archived" : "reviewed",
          "2026-02-01T00:00:00Z", i >= c.archived);
    }
    ASSERT_TRUE(conn.exec("COMMIT").ok());
    if (c.dismissed > 0) {
      ASSERT_TRUE(
          conn.exec(fmt::format(
                        "INSERT INTO dismissed_suggestions (key, dismissed_at) "
                        "SELECT group_concat(id, ','), 'x' FROM (SELECT id, name "
                        "FROM memories WHERE hidden_status IS NULL AND status != "
                        "'archived' ORDER BY id) GROUP BY name HAVING COUNT(*) = 2 AND name != "
                        "'Pair0 alpha0 beta0' LIMIT {}",
                        c.dismissed))
              .ok());
    }

    auto full = build_suggestions(conn);
    ASSERT_TRUE(full.ok()) << full.error().text();
    auto count = count_suggestions(conn, c.bound);
    ASSERT_TRUE(count.ok()) << count.error().text();
    EXPECT_EQ(*count, full->size());
    // No memory beyond the list's pairs makes a suggestion, and the cut drops the oldest one's.
    const int pairs = c.open / 2 - (c.open > static_cast<int>(store::kMaxListLimit) ? 1 : 0);
    EXPECT_EQ(full->size(), static_cast<size_t>(pairs - c.dismissed));
  }
}

}  // namespace
}  // namespace cairn::views
