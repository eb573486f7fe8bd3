/*
 * Exercises search_ideas and related_ideas through a command fixture and its database, checking
 * both the JSON text the commands answer and the structured SearchResult. Small helpers pull ids
 * out of answer lists, and expect_well_formed checks what any list of scored ideas must satisfy:
 * the cap, descending scores of at least 0.1, one to three shared words taken from the idea, and
 * decimal score text. The SearchCommands fixture inserts ideas with a chosen status and update
 * time, and adds filler ideas so that the words a test cares about stay rare enough to carry
 * weight. reference_search recomputes search_ideas from an id-keyed token map, and one test
 * requires identical answers over a 120-idea corpus with non-ASCII words and full-text syntax. The
 * other tests cover empty answers, the eight-match limit on the query vector, tie order at the
 * cut, the neighbours of one idea, and argument type errors.
 */
#include "app/commands/search_views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "core/store/memory_query.h"
#include "tests/support/command_fixture.h"
#include "tests/support/memory_rows.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;

// Collects the "id" of each idea in a JSON list, in list order; at() throws on a missing key,
// which fails the test.
std::vector<std::string> ids_of(const json& list) {
  std::vector<std::string> out;
  for (const json& m : list) out.push_back(m.at("id").get<std::string>());
  return out;
}
// Scored ideas nest the idea under "memory", so the id is read one level down.
std::vector<std::string> related_ids(const json& list) {
  std::vector<std::string> out;
  for (const json& s : list) out.push_back(s.at("memory").at("id").get<std::string>());
  return out;
}

// What every list of scored ideas must satisfy, whatever the corpus.
void expect_well_formed(const std::string& text, const json& scored, size_t cap) {
  EXPECT_LE(scored.size(), cap);
  // Starts at 2.0 so that the first score passes the ordering check unless it is above 2.0; each
  // later score is compared with the one before it.
  double previous = 2.0;
  for (const json& s : scored) {
    // ASSERT ends the helper here, because get<double> on a non-number would throw.
    ASSERT_TRUE(s.at("score").is_number()) << s;
    double score = s["score"].get<double>();
    EXPECT_GE(score, 0.1);
    EXPECT_LE(score, previous) << "scores must come highest first";
    previous = score;
    ASSERT_TRUE(s.at("shared").is_array());
    EXPECT_GE(s["shared"].size(), 1u);
    EXPECT_LE(s["shared"].size(), 3u);
    // Shared words are lower-cased words of the idea (the corpora here are ASCII).
    std::string body = s["memory"]["name"].get<std::string>() + " " +
                       s["memory"]["description"].get<std::string>() + " " +
                       s["memory"]["body"].get<std::string>();
    std::transform(body.begin(), body.end(), body.begin(), ::tolower);
    // A plain substring search, so a shared word also passes when it sits inside a longer word of
    // the idea.
    for (const json& word : s["shared"]) {
      EXPECT_NE(body.find(word.get<std::string>()), std::string::npos) << word;
    }
  }
  // Scores are plain decimals with a fraction: "0.4472135954999579", never "1" or "4e-1".
  static const std::regex kScore(R"("score":(-?\d+\.\d+|null)[,}])");
  // Counts the "score": occurrences in the raw text that have the decimal-with-fraction form; a
  // score written as "1" or "4e-1" makes the count fall short of the list size.
  auto begin = std::sregex_iterator(text.begin(), text.end(), kScore);
  EXPECT_EQ(static_cast<size_t>(std::distance(begin, std::sregex_iterator())), scored.size());
}

class SearchCommands : public ::testing::Test {
 protected:
  // Every idea gets the same update time unless a test passes one, so any newest-first order in a
  // test comes only from the times it chooses.
  void idea(const std::string& id, const std::string& name, const std::string& body,
            std::string status = "reviewed", std::string updated = "2026-01-01T00:00:00Z") {
    testing::insert_memory(
        f.db, {.id = id, .name = name, .body = body, .status = status, .updated_at = updated});
  }
  // Ideas with words of their own, so that the words the tests care about are rare enough to weigh.
  void fillers(int n) {
    // Ids and names come from one letter per filler ('a' + i), so n beyond 26 runs past the
    // letters; i = 0 gives id "mfilla" and name "fillerax", dated a year before the default time.
    for (int i = 0; i < n; ++i) {
      std::string tag(1, static_cast<char>('a' + i));
      idea("mfill" + tag, "filler" + tag + "x", "", "reviewed", "2025-01-01T00:00:00Z");
    }
  }
  // gtest builds a new fixture object for each test, so each test gets its own CommandFixture.
  CommandFixture f;
};

TEST_F(SearchCommands, MatchesComeInRankOrderAndRelatedIdeasLeaveThemOut) {
  // "sourdough" is in msour's name and mbread's body, and the related ideas are reached through
  // words the two matches share with mjar and mrye; mpy shares none of them.
  fillers(20);
  idea("msour", "Sourdough starter feeding", "flour water");
  idea("mbread", "Bread baking", "sourdough loaves");
  idea("mjar", "Starter jar", "flour");
  idea("mrye", "Rye bread", "flour");
  idea("mpy", "Python packaging", "wheel setuptools pyproject metadata");

  const std::string text = f.ok("search_ideas", R"({"query":"sourdough"})");
  json answer = json::parse(text);
  EXPECT_EQ(ids_of(answer["matches"]), (std::vector<std::string>{"msour", "mbread"}));
  std::vector<std::string> related = related_ids(answer["related"]);
  // The related ideas are sorted by id before comparing, so only membership is checked here, not
  // order.
  std::sort(related.begin(), related.end());
  EXPECT_EQ(related, (std::vector<std::string>{"mjar", "mrye"}));
  expect_well_formed(text, answer["related"], kSearchRelated);
}

// search_ideas as it was computed before its words were numbered: a map of every candidate's
// token set by id, idf_weights and SearchScorer. The answers must not change by a bit.
SearchResult reference_search(store::DbConnection& conn, std::string_view query) {
  SearchResult result;
  store::MemoryFilter filter;
  filter.query = std::string(query);
  // At most kSearchMatches (40) full-text matches.
  filter.limit = kSearchMatches;
  result.matches = store::query_memory_list(conn, filter).value();
  // With no match there is nothing to relate, so the candidates are never loaded.
  if (result.matches.empty()) return result;
  store::MemoryFilter all;
  // Candidates are every listed idea, up to kCandidateLimit (5000).
  all.limit = kCandidateLimit;
  const std::vector<store::Memory> ideas = store::query_memory_list(conn, all).value();
  std::vector<views::TokenSet> sets = views::tokenize_ideas(ideas);
  const views::WeightMap weights = views::idf_weights(sets);
  views::TokenMap tokens;
  // Moves each token set into the map under its idea's id, leaving the entries of sets empty; for
  // a repeated id, emplace keeps the first set.
  for (size_t i = 0; i < ideas.size(); ++i) tokens.emplace(ideas[i].id, std::move(sets[i]));
  views::TextSet pass_over;
  // Matches are passed over when scoring, so no match is also a related idea.
  for (const store::Memory& m : result.matches) pass_over.insert(m.id);
  views::QueryVector vector;
  // Only the first min(matches, 8) matches shape the vector, with a weight falling by rank: i = 0
  // gives 1, i = 1 gives 1/1.3 ≈ 0.769, and i = 7 gives 1/3.1 ≈ 0.323.
  for (size_t i = 0; i < std::min(result.matches.size(), kQueryVectorMatches); ++i) {
    const double w = 1.0 / (static_cast<double>(i) * 0.3 + 1.0);
    auto it = tokens.find(result.matches[i].id);
    // A match that has no token set among the candidates adds nothing to the vector.
    if (it == tokens.end()) continue;
    // A word found in several matches adds up its weighted idf from each of them.
    for (const std::string& word : it->second)
      vector[word] += w * views::word_weight(weights, word);
  }
  // The Euclidean length of the query vector is handed to the scorer with the vector.
  double sum = 0;
  for (const auto& [word, value] : vector) sum += value * value;
  views::SearchScorer scorer(ideas, pass_over, tokens, weights, vector, std::sqrt(sum));
  while (auto next = scorer.next_scored_idea()) result.related.push_back(std::move(*next));
  // A stable sort, so ideas of equal score keep the order the scorer gave them before the list is
  // cut to kSearchRelated (8).
  std::stable_sort(
      result.related.begin(), result.related.end(),
      [](const views::ScoredIdea& a, const views::ScoredIdea& b) { return a.score > b.score; });
  if (result.related.size() > kSearchRelated) result.related.resize(kSearchRelated);
  return result;
}

TEST_F(SearchCommands, AnswersEqualTheWordMapComputationForAnyQuery) {
  const char* const kWords[] = {"sourdough", "flour", "café", "naïve", "東京",   "docker",
                                "deploy",    "rye",   "oven", "crust", "résumé", "kubernetes"};
  // Each body is six words at index (i*7 + k*5) % 12; for i = 1 this gives rye, sourdough, docker,
  // résumé, naïve, oven. Every tenth idea is pinned, and update times vary by day and second.
  for (int i = 0; i < 120; ++i) {
    std::string body;
    for (int k = 0; k < 6; ++k) body += std::string(kWords[(i * 7 + k * 5) % 12]) + " ";
    idea(fmt::format("m{:03}", i), fmt::format("note {} {}", i % 9, kWords[i % 12]), body,
         i % 10 == 0 ? "pinned" : "reviewed",
         fmt::format("2026-01-{:02}T00:00:{:02}Z", 1 + i % 28, i % 60));
  }
  // The queries include quoting, operators, prefixes, column filters, unbalanced syntax and the
  // empty string, and each one must still succeed and match the reference.
  const char* const queries[] = {
      "sourdough",
      "café",
      "CAFE",
      "東京",
      "\"flour\" oven",
      "rye OR crust",
      "NEAR(rye oven)",
      "deploy*",
      "name:rye",
      "-docker",
      "naïve's",
      "'quoted'",
      "kubernetes ^2",
      "(oven) AND",
      "\"unclosed",
      "nothing-like-it",
      "",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    auto got = search_ideas(f.db, q);
    // Malformed query syntax must not make search_ideas fail.
    ASSERT_TRUE(got.ok()) << got.error().text();
    const SearchResult expected = reference_search(f.db, q);
    EXPECT_EQ(got->matches, expected.matches);
    ASSERT_EQ(got->related.size(), expected.related.size());
    for (size_t i = 0; i < got->related.size(); ++i) {
      EXPECT_EQ(got->related[i], expected.related[i]) << i;
    }
  }
  // Guards the comparison: if the corpus gave no related ideas, equal empty lists would prove
  // nothing.
  const SearchResult some = reference_search(f.db, "sourdough");
  EXPECT_FALSE(some.related.empty()) << "the corpus must give related ideas";
}

TEST_F(SearchCommands, NoMatchAnswersEmptyLists) {
  idea("msour", "Sourdough starter", "flour");
  // An unmatched query answers both lists empty, and related_ideas answers "[]" both for an idea
  // with no other ideas and for an unknown id, rather than an error.
  EXPECT_EQ(f.ok("search_ideas", R"({"query":"kayak"})"), R"({"matches":[],"related":[]})");
  EXPECT_EQ(f.ok("related_ideas", R"({"id":"msour"})"), "[]");
  EXPECT_EQ(f.ok("related_ideas", R"({"id":"mnone"})"), "[]");
}

TEST_F(SearchCommands, OnlyTheFirstEightMatchesShapeTheRelatedIdeas) {
  // Eight short matches, then a longer ninth that ranks last and alone carries "quokka wombat".
  for (int i = 0; i < 8; ++i) {
    idea("mz" + std::to_string(i), "zebra stripes", "savanna");
  }
  // The ninth match ranks ninth (index 8), outside the first kQueryVectorMatches, so "quokka
  // wombat marsupial burrow" never enter the query vector; mquokka shares only those words, so it
  // cannot be related, and mzninth is itself a match.
  idea("mzninth", "zebra", "quokka wombat marsupial burrow savanna dusk stripes grass");
  idea("mquokka", "quokka wombat", "marsupial burrow");

  json nine = json::parse(f.ok("search_ideas", R"({"query":"zebra"})"));
  ASSERT_EQ(nine["matches"].size(), 9u);
  ASSERT_EQ(nine["matches"][8]["id"], "mzninth");
  std::vector<std::string> related = related_ids(nine["related"]);
  EXPECT_EQ(std::count(related.begin(), related.end(), "mquokka"), 0);
  EXPECT_EQ(std::count(related.begin(), related.end(), "mzninth"), 0);

  // The control: with the ninth match among the first eight, its words do reach the idea.
  f.run("DELETE FROM memories WHERE id IN ('mz0', 'mz1')");
  json seven = json::parse(f.ok("search_ideas", R"({"query":"zebra"})"));
  ASSERT_EQ(seven["matches"].size(), 7u);
  EXPECT_EQ(related_ids(seven["related"]), (std::vector<std::string>{"mquokka"}));
}

// Related ideas of equal score keep the candidates' order (newest first) when the list is cut.
TEST_F(SearchCommands, EqualScoresKeepTheCandidateOrderUpToTheCut) {
  fillers(20);
  idea("msour", "Sourdough starter", "flour water");
  for (int i = 0; i < 12; ++i) {
    // Twelve ideas share msour's body words, with update seconds 10 to 21, so mr11 is the newest.
    idea(fmt::format("mr{:02}", i), "Kitchen note", "flour water", "reviewed",
         fmt::format("2026-01-01T00:00:{:02}Z", 10 + i));
  }
  json answer = json::parse(f.ok("search_ideas", R"({"query":"sourdough"})"));
  EXPECT_EQ(ids_of(answer["matches"]), (std::vector<std::string>{"msour"}));
  std::vector<std::string> expected;
  // Expects the eight newest, mr11 down to mr04, in that order.
  for (int i = 11; i > 11 - static_cast<int>(kSearchRelated); --i) {
    expected.push_back(fmt::format("mr{:02}", i));
  }
  EXPECT_EQ(related_ids(answer["related"]), expected);
  std::set<double> scores;
  for (const json& r : answer["related"]) scores.insert(r["score"].get<double>());
  // The order check only means something if every score is equal; otherwise the score would decide
  // the order.
  EXPECT_EQ(scores.size(), 1u) << "the case needs equal scores";
}

TEST_F(SearchCommands, RelatedIdeasAreTheNearestSixOfTheListedIdeas) {
  fillers(20);
  idea("mtarget", "tomato garden watering", "");
  // Eight equally near ideas, each with one word of its own; the newest are listed first.
  for (int i = 0; i < 8; ++i) {
    std::string n = std::to_string(i);
    // Update days 01 to 08 make mnear7 the newest; each idea's own word ("worda" to "wordh") keeps
    // the ideas distinct without changing how near they are.
    idea("mnear" + n, "tomato garden", std::string("word") + static_cast<char>('a' + i), "reviewed",
         "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z");
  }
  idea("mfar", "tax forms", "quarterly filing deadline");
  // mgone has exactly the target's words, so the exact list below also shows that an archived idea
  // is not offered as a neighbour.
  idea("mgone", "tomato garden watering", "", "archived");

  const std::string text = f.ok("related_ideas", R"({"id":"mtarget"})");
  json related = json::parse(text);
  // Equal scores keep the list's order: the six most recently updated.
  EXPECT_EQ(related_ids(related),
            (std::vector<std::string>{"mnear7", "mnear6", "mnear5", "mnear4", "mnear3", "mnear2"}));
  expect_well_formed(text, related, kRelatedIdeas);
  // An archived idea is not among the listed ideas: it has no neighbours to show.
  EXPECT_EQ(f.ok("related_ideas", R"({"id":"mgone"})"), "[]");
}

TEST_F(SearchCommands, TheOnlyIdeaHasNoRelatedIdeas) {
  idea("monly", "lonely idea", "nothing else here");
  // A sole idea has no other candidate, so its answer is an empty list, not an error.
  EXPECT_EQ(f.ok("related_ideas", R"({"id":"monly"})"), "[]");
}

TEST_F(SearchCommands, ArgumentsMustBeTexts) {
  // A number, null and a missing key are each refused; f.error returns the error as JSON string
  // text, so the expected prefix begins with a quote, and rfind(..., 0) == 0 tests only the
  // prefix.
  for (const char* args : {R"({"query":5})", R"({"query":null})", "{}"}) {
    EXPECT_EQ(f.error("search_ideas", args)
                  .rfind("\"invalid args `query` for command "
                         "`search_ideas`: ",
                         0),
              0u)
        << args;
  }
  EXPECT_EQ(f.error("related_ideas", R"({"id":["m"]})")
                .rfind("\"invalid args `id` for command `related_ideas`: ", 0),
            0u);
}

}  // namespace
}  // namespace cairn::commands
