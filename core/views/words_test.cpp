/*
 * Checks the word model against hand-worked numbers: the run splitter and tokenize on ASCII and
 * Unicode text, the stop-word set, idea_text, the IDF weights, vector norms and the order of
 * shared words, then the related-idea and search scorers, including scores that land exactly on
 * kMinScore. The numbered paths (WordNumbers, a WordTable built from sets or by of_ideas, and
 * score_search_candidates) are held to SearchScorer's answer bit for bit. Small helpers build
 * token sets and bare memories so each case states only the words it needs. Lists of over a
 * thousand ideas exercise the tokenizing done on several threads.
 */
#include "core/views/words.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/util/text.h"
#include "core/views/word_runs.h"

namespace cairn::views {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Copies a set into a std::set so a comparison ignores the hash set's iteration order; used only
// where contents matter and the scorers' order does not.
std::set<std::string> sorted(const TokenSet& tokens) { return {tokens.begin(), tokens.end()}; }

// Duplicates collapse, so words({"a", "a"}) holds one word.
TokenSet words(std::initializer_list<const char*> list) {
  TokenSet out;
  for (const char* w : list) out.insert(w);
  return out;
}

// Only id and name are set; every other field keeps its default, so the idea text of such a memory
// carries only the name's words.
store::Memory idea(std::string id, std::string name = "") {
  store::Memory m;
  m.id = std::move(id);
  m.name = std::move(name);
  return m;
}

// Each run as written, its lower-case form and its length in characters, whether the run is
// lower-case ASCII (given as it stands), has capitals, or goes past ASCII; the lower-case form
// must be the Unicode layer's for every run, and the written run a view into the text.
TEST(WordRuns, GiveEachRunWithItsLowerCaseForm) {
  struct Run {
    std::string written, lowered;
    size_t chars;
  };
  struct Case {
    const char* text;
    std::vector<Run> runs;
  };
  // for_each_run filters nothing: "a", "b2" and "Z9" come through although tokenize would drop
  // them. Character counts differ from byte lengths past ASCII ("naïve" is 5 characters in 6
  // bytes), and a repeated run ("low") is reported each time it occurs.
  const Case cases[] = {
      {"", {}},
      {"kayak paddle", {{"kayak", "kayak", 5}, {"paddle", "paddle", 6}}},
      {"Kayak PADDLE heLLo",
       {{"Kayak", "kayak", 5}, {"PADDLE", "paddle", 6}, {"heLLo", "hello", 5}}},
      {"--a--b2 Z9,", {{"a", "a", 1}, {"b2", "b2", 2}, {"Z9", "z9", 2}}},
      {"naïve Ärger über x",
       {{"naïve", "naïve", 5}, {"Ärger", "ärger", 5}, {"über", "über", 4}, {"x", "x", 1}}},
      {"low Up low", {{"low", "low", 3}, {"Up", "up", 2}, {"low", "low", 3}}},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    std::vector<Run> got;
    std::string scratch;
    internal::for_each_run(
        text, scratch, [&](std::string_view written, std::string_view lowered, size_t chars) {
          // The pointer range check proves that the written run is a view into the text itself,
          // not into scratch or a copy.
          EXPECT_TRUE(written.data() >= text.data() &&
                      written.data() + written.size() <= text.data() + text.size())
              << c.text;
          // Comparing with util::to_lower and util::count_chars ties every run to the shared text
          // layer, not only to the values listed in the table.
          EXPECT_EQ(std::string(lowered), util::to_lower(written)) << c.text;
          EXPECT_EQ(chars, util::count_chars(lowered)) << c.text;
          got.push_back({std::string(written), std::string(lowered), chars});
        });
    // Stops before the loop below could index past the end of the shorter list.
    ASSERT_EQ(got.size(), c.runs.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].written, c.runs[i].written) << c.text << " #" << i;
      EXPECT_EQ(got[i].lowered, c.runs[i].lowered) << c.text << " #" << i;
      EXPECT_EQ(got[i].chars, c.runs[i].chars) << c.text << " #" << i;
    }
  }
}

TEST(Tokenize, SplitsLowerCasesAndDropsShortNumericAndStopWords) {
  struct Case {
    const char* name;
    std::string text;
    std::set<std::string> expected;
  };
  // The first text splits at the apostrophe, the hyphen, the underscore and the blank, so every
  // piece other than api and cache must be under 3 characters or a stop word. In "ÉTÉ Straße ñu",
  // été is 3 characters (5 bytes) and stays, ß is not expanded, and ñu is 2 characters in 3 bytes
  // and goes. The ill-formed bytes case splits its literal so that \xff cannot take "def" into its
  // hex escape.
  const Case cases[] = {
      {"punctuation, short pieces and stop words",
       "Don't re-use the API_db cache!!",
       {"api", "cache"}},
      {"all-digit pieces go, mixed ones stay", "2024 ab 1234x", {"1234x"}},
      {"accents and sharp s are letters; length counts characters",
       "ÉTÉ Straße ñu",
       {"été", "straße"}},
      {"every case of a stop word", "THE The the", {}},
      {"accented Spanish stop words", "Después AÑOS aquí", {}},
      {"a capital sigma at the end becomes final", "ΚΟΣΜΟΣ ΣΟΦΙΑ", {"κοσμος", "σοφια"}},
      {"other numerals are words, not digits", "²³⁴ ⅫⅫⅫ", {"²³⁴", "ⅻⅻⅻ"}},
      {"letters without case", "東京都 大阪", {"東京都"}},
      {"a repeated word is kept once", "Cache cache CACHE", {"cache"}},
      {"ill-formed bytes split",
       "abc\xff"
       "def",
       {"abc", "def"}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(tokenize(c.text)), c.expected) << c.name;
  }
}

TEST(TokenizeIdeas, GivesEachIdeaTheSetTokenizeGivesInTheSameOrder) {
  // Long lists are tokenized on several threads; each set must still equal, element for element
  // and in iteration order, what tokenize gives, since the scorers sum in that order.
  for (size_t n : {0u, 1u, 300u, 1030u}) {
    std::vector<store::Memory> ideas(n);
    for (size_t i = 0; i < n; ++i) {
      ideas[i].id = "m" + std::to_string(i);
      ideas[i].name = "Idea " + std::to_string(i) + " about caching builds";
      // The body varies with i % 97, i % 13 and i % 5, so the sets differ in size and content;
      // when i % 5 is 0, "yz" alone has 2 characters and is dropped.
      ideas[i].body = "Word" + std::to_string(i % 97) + " and shader" + std::to_string(i % 13) +
                      " with Ünïcode " + std::string(i % 5, 'x') + "yz";
    }
    std::vector<TokenSet> sets = tokenize_ideas(ideas);
    ASSERT_EQ(sets.size(), n);
    for (size_t i = 0; i < n; ++i) {
      TokenSet one = tokenize(idea_text(ideas[i]));
      // Compares vectors rather than sets, so the iteration order is checked as well as the
      // contents.
      EXPECT_EQ(std::vector<std::string>(sets[i].begin(), sets[i].end()),
                std::vector<std::string>(one.begin(), one.end()))
          << "idea " << i << " of " << n;
    }
  }
}

TEST(StopWords, HoldTheListOnceEachInLowerCase) {
  const TextSet& stop = build_stop_words();
  EXPECT_EQ(stop.size(), 331u);  // 333 listed, "why" and "how" twice
  for (const char* w :
       {"the", "usuario", "why", "how", "más", "sólo", "después", "años", "words"}) {
    EXPECT_TRUE(stop.contains(std::string(w))) << w;
  }
  // The length check shows that each word vanishes because of the stop-word lookup, not because of
  // the 3-character rule.
  for (const std::string& w : stop) {
    EXPECT_EQ(tokenize(w).size(), 0u) << w;  // lower case and at least 3 characters, so dropped
    EXPECT_GE(w.size(), 3u) << w;
  }
  // The same address on a second call shows that the set is built once and then shared.
  EXPECT_EQ(&stop, &build_stop_words());
}

TEST(IdeaText, JoinsTheFieldsWithBlanks) {
  store::Memory m = idea("m1", "Name");
  m.description = "desc";
  m.body = "body";
  EXPECT_EQ(idea_text(m), "Name desc body ");
  m.topic = "deploy";
  EXPECT_EQ(idea_text(m), "Name desc body deploy");
}

TEST(IdfWeights, WeighWordsByTheirRarity) {
  // Ten sets hold "common", two hold "pair" and one holds "single", so N = 10: pair gets ln(10/2)
  // ≈ 1.609, single gets ln(10/1) ≈ 2.303, and common gets ln(10/10) = 0.
  std::vector<TokenSet> sets(10, words({"common"}));
  sets[0].insert("pair");
  sets[1].insert("pair");
  sets[2].insert("single");
  WeightMap weights = idf_weights(sets);
  EXPECT_EQ(weights.size(), 3u);
  EXPECT_DOUBLE_EQ(weights.at("pair"), std::log(5.0));
  EXPECT_DOUBLE_EQ(weights.at("single"), std::log(10.0));
  EXPECT_EQ(weights.at("common"), 0.05);  // in every set: the floor, never 0

  // With no sets, N is floored to 1 but no word occurs; two empty sets likewise yield no words.
  EXPECT_TRUE(idf_weights({}).empty());
  EXPECT_TRUE(idf_weights({TokenSet{}, TokenSet{}}).empty());
  EXPECT_EQ(idf_weights({words({"only"})}).at("only"), 0.05);  // ln(1/1) = 0 is floored too
}

TEST(VectorNorm, UsesOneForMissingWords) {
  WeightMap weights{{"a", 3.0}, {"b", 4.0}};
  // sqrt(3² + 4²) is exactly 5, so an exact comparison holds; zzz weighs 1.0, which gives sqrt(9 +
  // 1).
  EXPECT_EQ(vector_norm(weights, words({"a", "b"})), 5.0);
  EXPECT_DOUBLE_EQ(vector_norm(weights, words({"a", "zzz"})), std::sqrt(10.0));
  EXPECT_EQ(vector_norm(weights, {}), 0.0);
  EXPECT_EQ(word_weight(weights, "zzz"), 1.0);
}

TEST(CompareByScore, OrdersHeavierFirstThenByBytes) {
  WeightMap weights{{"alpha", 2.0}, {"beta", 2.0}, {"zeta", 3.0}, {"light", 0.5}};
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  // A missing word (1.0) goes before light (0.5) but after alpha (2.0). Equal weights fall back to
  // bytes, and é's lead byte is above 0x7F, so it sorts after z. A word is never before itself, so
  // the order is strict.
  const Case cases[] = {
      {"zeta", "alpha", true},     {"alpha", "zeta", false},   {"alpha", "beta", true},
      {"beta", "alpha", false},    {"missing", "light", true},  // a missing word weighs 1.0
      {"missing", "alpha", false}, {"ab", "abc", true},         // a proper prefix first
      {"Zeta2", "zeta2", true},  // both missing: upper-case bytes sort first
      {"é", "z", false},         // bytes compare unsigned
      {"alpha", "alpha", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_by_score(weights, c.a, c.b), c.before) << c.a << " vs " << c.b;
  }
  // A NaN weight compares neither less nor greater, so the pair is ordered by bytes: "x" before
  // "y".
  WeightMap nan_weights{{"x", std::nan("")}, {"y", 1.0}};
  EXPECT_TRUE(compare_by_score(nan_weights, "x", "y"));  // incomparable weights: by text
  EXPECT_FALSE(compare_by_score(nan_weights, "y", "x"));
}

// Drains the generator into a vector so that a test can index the results.
std::vector<ScoredIdea> all_related(const std::vector<store::Memory>& ideas,
                                    const std::vector<TokenSet>& sets, size_t target,
                                    const WeightMap& weights) {
  std::vector<ScoredIdea> out;
  RelatedIdeas related = find_related_ideas(ideas, sets, target, weights);
  while (auto next = related.next()) out.push_back(std::move(*next));
  return out;
}

TEST(RelatedIdeas, ScoresByCosineInListOrderAndSkipsTheTarget) {
  std::vector<store::Memory> ideas{idea("m0"), idea("m1"), idea("m2"), idea("m3"), idea("m4")};
  // Over these five sets, deploy and staging get ln 2.5 ≈ 0.916, docker gets ln(5/3) ≈ 0.511 and
  // compose gets ln 5 ≈ 1.609. m4 then scores 0.261 / (1.393 × 1.689) ≈ 0.111, just above
  // kMinScore, while m1 shares nothing and m3 is empty.
  std::vector<TokenSet> sets{words({"deploy", "staging", "docker"}),  //
                             words({"unrelated", "words"}),           //
                             words({"deploy", "staging", "docker"}),  //
                             {},                                      //
                             words({"docker", "compose"})};
  WeightMap weights = idf_weights(sets);
  auto related = all_related(ideas, sets, 0, weights);
  ASSERT_EQ(related.size(), 2u);
  EXPECT_EQ(related[0].memory.id, "m2");
  EXPECT_NEAR(related[0].score, 1.0, 1e-12);  // identical sets
  EXPECT_EQ(related[1].memory.id, "m4");
  double w_docker = weights.at("docker"), w_deploy = weights.at("deploy");
  double w_compose = weights.at("compose");
  double expected = w_docker * w_docker /
                    (std::sqrt(2 * w_deploy * w_deploy + w_docker * w_docker) *
                     std::sqrt(w_docker * w_docker + w_compose * w_compose));
  EXPECT_NEAR(related[1].score, expected, 1e-12);
  EXPECT_THAT(related[1].shared, ElementsAre("docker"));

  EXPECT_TRUE(all_related(ideas, sets, 3, weights).empty());  // an empty set has no related ideas
  EXPECT_TRUE(all_related(ideas, sets, 9, weights).empty());  // a target outside the list
}

TEST(RelatedIdeas, ProducesAScoreOfExactlyTheThreshold) {
  // Target {x, a, b, c} has length 2; candidate {x, p, q, r} has length 5; they share x (1.0):
  // 1 / (2 x 5) is exactly the double 0.1.
  WeightMap weights{{"p", 4.0}, {"q", 2.0}, {"r", 2.0}, {"tiny", 0.05}};
  std::vector<store::Memory> ideas{idea("target"), idea("at"), idea("below")};
  std::vector<TokenSet> sets{words({"x", "a", "b", "c"}), words({"x", "p", "q", "r"}),
                             words({"x", "p", "q", "r", "tiny"})};
  auto related = all_related(ideas, sets, 0, weights);
  ASSERT_EQ(related.size(), 1u);
  EXPECT_EQ(related[0].memory.id, "at");
  // An exact comparison: a score equal to kMinScore is kept.
  EXPECT_EQ(related[0].score, 0.1);
}

TEST(RelatedIdeas, WordsInEveryIdeaAddLittle) {
  // "shared" is in every idea (weight 0.05); each idea has a rare word of its own (ln 3).
  std::vector<store::Memory> ideas{idea("m0"), idea("m1"), idea("m2")};
  std::vector<TokenSet> sets{words({"shared", "one"}), words({"shared", "two"}),
                             words({"shared", "three"})};
  WeightMap weights = idf_weights(sets);
  EXPECT_EQ(weights.at("shared"), 0.05);
  EXPECT_TRUE(all_related(ideas, sets, 0, weights).empty());  // 0.0025 / 1.2 is far below 0.1
}

TEST(RelatedIdeas, ListsAtMostThreeSharedWordsHeaviestFirst) {
  WeightMap weights{{"alpha", 2.0}, {"beta", 2.0}, {"zeta", 3.0}, {"omega", 0.5}};
  std::vector<store::Memory> ideas{idea("m0"), idea("m1")};
  // Target m1 is scored against m0, which comes before it in the list. "own" belongs only to m0,
  // so the shared words are zeta (3), then alpha and beta (2, ordered by bytes), and omega (0.5)
  // is cut by the limit of three.
  std::vector<TokenSet> sets{words({"beta", "alpha", "zeta", "omega", "own"}),
                             words({"omega", "zeta", "alpha", "beta"})};
  auto related = all_related(ideas, sets, 1, weights);
  ASSERT_EQ(related.size(), 1u);
  EXPECT_THAT(related[0].shared, ElementsAre("zeta", "alpha", "beta"));
}

TEST(SharedTokens, YieldsQueryWordsWithTheirContribution) {
  WeightMap weights{{"alpha", 2.0}};
  TokenSet tokens = words({"alpha", "beta", "gamma"});
  // alpha gives 0.5 × 2.0 = 1.0, beta weighs 1.0 as a missing word and gives 3.0 × 1.0, gamma is
  // absent from the query and delta is absent from the tokens. Results go into a std::map because
  // the set's iteration order is unspecified.
  QueryVector query{{"alpha", 0.5}, {"beta", 3.0}, {"delta", 1.0}};
  std::map<std::string, double> got;
  SharedTokens shared(tokens, query, weights);
  while (auto t = shared.next_shared_token()) got.emplace(std::string(t->word), t->value);
  EXPECT_EQ(got, (std::map<std::string, double>{{"alpha", 1.0}, {"beta", 3.0}}));

  SharedTokens none(tokens, QueryVector{}, weights);
  EXPECT_FALSE(none.next_shared_token().has_value());
}

std::vector<ScoredIdea> all_scored(const std::vector<store::Memory>& candidates,
                                   const TextSet& pass_over, const TokenMap& tokens,
                                   const WeightMap& weights, const QueryVector& query,
                                   double query_norm) {
  std::vector<ScoredIdea> out;
  SearchScorer scorer(candidates, pass_over, tokens, weights, query, query_norm);
  while (auto next = scorer.next_scored_idea()) out.push_back(std::move(*next));
  return out;
}

TEST(SearchScorer, ScoresCandidatesAgainstTheQueryVector) {
  // "match" is passed over by id, "no-tokens" has no entry in the TokenMap, and "empty" and
  // "other" share no query word.
  std::vector<store::Memory> candidates{idea("match"), idea("no-tokens"), idea("good"),
                                        idea("empty"), idea("other"),     idea("edge")};
  // "edge" shares only docker (3 x 1.0) and has 36 words of weight 1.0: 3 / (6 x 5) is exactly
  // the double 0.1.
  TokenSet edge = words({"docker"});
  for (int i = 0; i < 35; ++i) edge.insert("filler" + std::to_string(i));
  TokenMap tokens{{"match", words({"deploy", "docker"})},
                  {"good", words({"deploy", "docker", "extra"})},
                  {"empty", {}},
                  {"other", words({"unrelated"})},
                  {"edge", edge}};
  // docker is missing from the weights, so it weighs 1.0; query_norm is sqrt(4² + 3²) = 5, given
  // directly.
  WeightMap weights{{"deploy", 2.0}};
  QueryVector query{{"deploy", 4.0}, {"docker", 3.0}};
  double query_norm = 5.0;
  auto scored = all_scored(candidates, TextSet{"match"}, tokens, weights, query, query_norm);
  ASSERT_EQ(scored.size(), 2u);
  EXPECT_EQ(scored[0].memory.id, "good");
  // (4 x 2 + 3 x 1) / (sqrt(4 + 1 + 1) x 5)
  EXPECT_NEAR(scored[0].score, 11.0 / (std::sqrt(6.0) * 5.0), 1e-12);
  // deploy contributes 4 × 2 = 8 and docker 3 × 1 = 3; extra is not in the query.
  EXPECT_THAT(scored[0].shared, ElementsAre("deploy", "docker"));
  EXPECT_EQ(scored[1].memory.id, "edge");
  EXPECT_EQ(scored[1].score, 0.1);

  // One more word of weight 1.0 puts "edge" just under the threshold.
  tokens["edge"].insert("one-more");
  // With 37 words, edge scores 3 / (sqrt(37) × 5) ≈ 0.0986 and drops out, while match now scores
  // 11 / (sqrt(5) × 5) ≈ 0.984.
  auto without_pass_over = all_scored(candidates, {}, tokens, weights, query, query_norm);
  ASSERT_EQ(without_pass_over.size(), 2u);
  EXPECT_EQ(without_pass_over[0].memory.id, "match");
  EXPECT_EQ(without_pass_over[1].memory.id, "good");

  // A zero query norm, or an empty query, yields nothing.
  EXPECT_TRUE(all_scored(candidates, {}, tokens, weights, query, 0.0).empty());
  EXPECT_TRUE(all_scored(candidates, {}, tokens, weights, {}, query_norm).empty());
}

TEST(SearchScorer, OrdersSharedWordsByValueThenWord) {
  std::vector<store::Memory> candidates{idea("m")};
  TokenMap tokens{{"m", words({"beta", "alpha", "gamma", "delta"})}};
  // Empty weights make every word weigh 1.0, so the shared order follows the query values alone:
  // gamma (3), then alpha and beta (1, by bytes), and delta (0.5) is cut.
  WeightMap weights{};
  QueryVector query{{"alpha", 1.0}, {"beta", 1.0}, {"gamma", 3.0}, {"delta", 0.5}};
  auto scored = all_scored(candidates, {}, tokens, weights, query, 1.0);
  ASSERT_EQ(scored.size(), 1u);
  EXPECT_THAT(scored[0].shared, ElementsAre("gamma", "alpha", "beta"));
}

// The numbered words must give SearchScorer's answer bit for bit: the same candidates in the same
// order, the same scores (sums taken term by term in each set's iteration order) and shared words.
// Numbers follow the order words are first met, and every word keeps its number and bytes however
// often the table grows: many words, words longer than a block, repeats, the empty word, look-ups
// of words never numbered, and a table moved to another owner.
TEST(WordNumbers, NumberWordsInTheOrderMetThroughEveryGrowth) {
  std::vector<std::string> met;
  // 7919 shares no factor with 40000, so i × 7919 % 40000 visits every value below 40000 once; all
  // 40,000 words are distinct, they arrive out of numeric order, and each carries a two-byte ß.
  for (int i = 0; i < 40000; ++i) met.push_back(fmt::format("w{}ß{}", i * 7919 % 40000, i % 13));
  met.push_back(std::string(200 * 1024, 'x'));  // longer than a block of kept words
  met.push_back("");
  met.push_back("日本語");
  std::map<std::string, uint32_t> expected;  // the plain rule: first meeting gives the next number
  WordNumbers numbers;
  for (int round = 0; round < 2; ++round) {  // the second round meets only repeats
    for (const std::string& word : met) {
      // emplace inserts only on a first meeting, so on a repeat it->second is the number already
      // given.
      const auto [it, added] = expected.emplace(word, static_cast<uint32_t>(expected.size()));
      ASSERT_EQ(numbers.number(word), it->second) << word.substr(0, 20);
    }
  }
  ASSERT_EQ(numbers.size(), expected.size());
  // The kept bytes live in heap blocks owned by unique_ptrs, which move with the table, so the
  // views in words_ stay valid in the new owner.
  const WordNumbers moved = std::move(numbers);
  for (const auto& [word, number] : expected) {
    EXPECT_EQ(moved.find(word), number);
    EXPECT_EQ(moved.word(number), word);
  }
  // The absent words include a prefix of a numbered word and near misses of numbered ones.
  for (const char* absent : {"w0", "w1ß2x", "日本", "x"}) {
    EXPECT_EQ(moved.find(absent), WordNumbers::kNoWord) << absent;
  }
  // A default table has no slots yet, and find must still answer kNoWord.
  EXPECT_EQ(WordNumbers().find("anything"), WordNumbers::kNoWord);
}

TEST(ScoreSearchCandidates, GivesTheSearchScorersAnswerExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // one idea each
    std::vector<size_t> feedback;    // the ideas whose words make the query vector, best first
    std::vector<size_t> passed_over;
  };
  // The texts include an empty one, one made of short, stop and all-digit pieces, accented and
  // caseless words, and one word repeated in several cases, so some ideas give small or empty
  // sets.
  const std::vector<std::string> kitchen = {
      "sourdough starter feeding flour water rye",
      "bread baking sourdough loaves crust oven",
      "starter jar flour lid",
      "rye bread flour caraway",
      "python packaging wheel setuptools pyproject",
      "",
      "the and for with 12 345",
      "oven temperature bread stone steam crust",
      "Cañón café naïve résumé café ÇA",
      "日本語 テキスト 東京 café",
      "flour flour FLOUR Flour water water",
  };
  std::vector<std::string> many;
  // Words recur every 7, 3 or 101 ideas, or in every idea, so the weights span many values across
  // 1100 sets.
  for (int i = 0; i < 1100; ++i) {
    many.push_back(fmt::format("note{} topic{} shared common{} deploy docker k{}", i, i % 7, i % 3,
                               i * 31 % 101));
  }
  const Case cases[] = {
      {"one match", kitchen, {0}, {0}},
      {"three matches weigh less each", kitchen, {0, 1, 3}, {0, 1, 3}},
      {"unicode words", kitchen, {8, 9}, {8}},
      {"a match with no words", kitchen, {5}, {5}},
      {"no feedback, nothing scores", kitchen, {}, {}},
      {"nothing passed over", kitchen, {7, 1}, {}},
      {"many ideas over several threads, eight feedback",
       many,
       {0, 5, 9, 13, 40, 777, 950, 1099},
       {0, 5, 9, 13, 1099}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<store::Memory> ideas;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      store::Memory m = idea(fmt::format("m{:03}", i));
      m.body = c.texts[i];
      ideas.push_back(std::move(m));
    }
    const std::vector<TokenSet> sets = tokenize_ideas(ideas);
    const WeightMap weights = idf_weights(sets);
    const WordTable table(sets);
    // Both the table and the weights hold exactly the words that occur in some set, so their sizes
    // must match.
    ASSERT_EQ(table.size(), weights.size());
    for (const auto& [word, weight] : weights) {
      const uint32_t number = table.find(word);
      ASSERT_NE(number, WordTable::kNoWord) << word;
      EXPECT_EQ(table.word(number), word);
      EXPECT_EQ(table.weight(number), weight) << word;
    }
    EXPECT_EQ(table.find("absent-word"), WordTable::kNoWord);

    TokenMap tokens;
    for (size_t i = 0; i < ideas.size(); ++i) tokens.emplace(ideas[i].id, sets[i]);
    QueryVector query;
    for (size_t k = 0; k < c.feedback.size(); ++k) {
      // Feedback idea k weighs 1 / (0.3k + 1): 1, about 0.769, 0.625, and so on, so earlier
      // feedback counts more.
      const double w = 1.0 / (static_cast<double>(k) * 0.3 + 1.0);
      for (const std::string& word : sets[c.feedback[k]]) {
        query[word] += w * word_weight(weights, word);
      }
    }
    double squares = 0;
    for (const auto& [word, value] : query) squares += value * value;
    const double norm = std::sqrt(squares);

    TextSet pass_over;
    // The same pass-over is given two ways: by id for SearchScorer and by position for
    // score_search_candidates.
    std::vector<bool> passed(ideas.size(), false);
    for (size_t i : c.passed_over) {
      pass_over.insert(ideas[i].id);
      passed[i] = true;
    }
    std::vector<ScoredCandidate> expected;
    // SearchScorer over the hashed sets is the reference that both numbered tables must match.
    SearchScorer scorer(ideas, pass_over, tokens, weights, query, norm);
    while (auto next = scorer.next_scored_candidate()) expected.push_back(std::move(*next));
    // The table built from the sets, and the one numbered on the tokenizing threads.
    const WordTable threaded = WordTable::of_ideas(ideas);
    ASSERT_EQ(threaded.size(), table.size());
    for (size_t i = 0; i < ideas.size(); ++i) {
      SCOPED_TRACE(ideas[i].id);
      // of_ideas keeps no sets, so the numbers for each idea are mapped back to words and
      // compared, in order, with that idea's set.
      std::vector<std::string_view> in_set(sets[i].begin(), sets[i].end());
      std::vector<std::string_view> numbered;
      for (uint32_t w : threaded.words_of(i)) {
        numbered.push_back(threaded.word(w));
        EXPECT_EQ(threaded.weight(w), weights.at(std::string(threaded.word(w))));
      }
      EXPECT_EQ(numbered, in_set);
    }
    for (const WordTable* t : {&table, &threaded}) {
      const std::vector<ScoredCandidate> got = score_search_candidates(*t, passed, query, norm);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].index, expected[i].index);
        EXPECT_EQ(got[i].score, expected[i].score);  // exact, not near
        EXPECT_EQ(got[i].shared, expected[i].shared);
      }
    }
    // Guards against a case passing only because every path returns nothing.
    if (c.feedback.size() > 1) EXPECT_FALSE(expected.empty()) << "the case must score something";
  }
}

}  // namespace
}  // namespace cairn::views
