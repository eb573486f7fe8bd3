// The word model behind idea themes, related ideas and idea search.
//
// An idea becomes a set of lower-cased words (`tokenize` of its `idea_text`); words are weighed by
// inverse document frequency over a collection of ideas, and ideas are scored against each other
// with the cosine of their weighted word vectors. Everything here is a pure computation on values
// the caller owns; nothing reads the database. The stop-word set is built once per process under a
// once-only guard and then only read, so any thread may tokenize at any time. The scorers hold
// references to the caller's data and must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/store/memory.h"

namespace cairn::views {

// Lets the word containers below be searched with a string_view without building a string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// A set of distinct words, or of memory ids.
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using TokenSet = TextSet;
// Word -> weight; a word missing from the map weighs 1.0 wherever a weight is looked up.
using WeightMap = std::unordered_map<std::string, double, TextHash, std::equal_to<>>;
// Word -> value, the search side of a cosine score.
using QueryVector = WeightMap;
// Memory id -> the token set of its idea text.
using TokenMap = std::unordered_map<std::string, TokenSet, TextHash, std::equal_to<>>;

// "{name} {description} {body} {topic}"; an idea without a topic ends with the blank.
std::string idea_text(const store::Memory& idea);

// The distinct words of a text: maximal runs of Alphabetic or numeric (Nd, Nl, No) characters, each
// fully lower-cased, keeping those of 3 or more characters that are not all ASCII digits and not
// stop words.
TokenSet tokenize(std::string_view text);

// tokenize of the idea text of each idea, in list order. Long lists are split over up to four
// threads: each set is built exactly as tokenize builds it, so its contents and its iteration
// order (which the scorers' sums follow) do not depend on the thread.
std::vector<TokenSet> tokenize_ideas(const std::vector<store::Memory>& ideas);

// The process-wide stop-word set (331 words), built on first use.
const TextSet& build_stop_words();

// weight(w) = max(ln(N / df(w)), 0.05) with N = max(number of sets, 1); holds exactly the words
// that occur in some set.
WeightMap idf_weights(const std::vector<TokenSet>& token_sets);

// The weight of a word: its map value, 1.0 when the map lacks it.
double word_weight(const WeightMap& weights, std::string_view word);

// The length of a token set's vector under the weights; 0 for an empty set.
double vector_norm(const WeightMap& weights, const TokenSet& tokens);

// The order of shared words: heavier first, equal (or incomparable) weights by UTF-8 bytes.
bool compare_by_score(const WeightMap& weights, std::string_view a, std::string_view b);

// Ideas produced by the scorers score at least this.
inline constexpr double kMinScore = 0.1;

// One related or search result.
struct ScoredIdea {
  store::Memory memory;
  double score = 0;
  std::vector<std::string> shared;  // at most 3 words shared with the other side, best first

  bool operator==(const ScoredIdea&) const = default;
};

// A scored candidate named by its position in the candidate list, for callers that keep a few of
// many: copying every candidate's memory took a tenth of a search (bench/commands_bench).
struct ScoredCandidate {
  size_t index = 0;
  double score = 0;
  std::vector<std::string> shared;
};

// One word of a token set that the query vector holds, with query[word] x weight(word).
struct SharedToken {
  std::string_view word;
  double value = 0;
};

// Walks a token set and yields its words that are keys of the query vector; yields nothing when the
// query vector is empty.
class SharedTokens {
 public:
  SharedTokens(const TokenSet& tokens, const QueryVector& query, const WeightMap& weights);
  std::optional<SharedToken> next_shared_token();

 private:
  TokenSet::const_iterator it_, end_;
  const QueryVector& query_;
  const WeightMap& weights_;
};

// The search scorer: yields, in candidate order, every candidate that scores at least kMinScore
// against the query vector. Candidates whose id is in `pass_over` or has no entry in `tokens` are
// passed over.
class SearchScorer {
 public:
  SearchScorer(const std::vector<store::Memory>& candidates, const TextSet& pass_over,
               const TokenMap& tokens, const WeightMap& weights, const QueryVector& query,
               double query_norm);
  std::optional<ScoredIdea> next_scored_idea();
  // The same sequence, without the memories.
  std::optional<ScoredCandidate> next_scored_candidate();

 private:
  const std::vector<store::Memory>& candidates_;
  const TextSet& pass_over_;
  const TokenMap& tokens_;
  const WeightMap& weights_;
  const QueryVector& query_;
  double query_norm_;
  size_t next_ = 0;
};

// Words numbered 0, 1, 2, ... in the order they are first met, in one open table: each slot holds a
// word's number and half of its hash, and the words' bytes are copied into large blocks that stay
// put while the table lives. The word sets of a large inbox and the themes' counts number hundreds
// of thousands of words a call; a node and a copy a word (std::unordered_map) was a third of the
// inbox's word sets (bench/README.md, "The inbox's first paint: the word sets' numbering in one
// table"). Blocks and slots are few large allocations, so a thread numbering words beside others
// asks little of a heap they share.
class WordNumbers {
 public:
  static constexpr uint32_t kNoWord = UINT32_MAX;

  WordNumbers() = default;
  WordNumbers(WordNumbers&&) noexcept = default;
  WordNumbers& operator=(WordNumbers&&) noexcept = default;

  // The number of the word: its own, or the next one when the word is new.
  uint32_t number(std::string_view word);
  // Its number, kNoWord when the word was never numbered.
  uint32_t find(std::string_view word) const;
  std::string_view word(uint32_t number) const { return words_[number]; }
  size_t size() const { return words_.size(); }
  // Room for this many words without growing the table.
  void reserve(size_t words);

 private:
  struct Slot {
    uint32_t number = 0;  // the word's number plus one; 0 for a free slot
    uint32_t tag = 0;     // the high half of its hash
  };

  static uint64_t hash_of(std::string_view word);
  void rehash(size_t slots);
  std::string_view keep(std::string_view word);

  std::vector<Slot> slots_;
  std::vector<std::string_view> words_;  // by number, into blocks_
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

// The words of a list of token sets, numbered, for scoring many ideas against one query without
// hashing a word again: a search over 5,000 ideas looked every word of every candidate up twice by
// its text (its weight, then the query), a third of the search (bench/commands_bench). Each idea
// keeps its words' numbers in its set's iteration order, the order the scorers' sums follow, so
// sums over the numbers are the sums over the sets, bit for bit.
class WordTable {
 public:
  explicit WordTable(const std::vector<TokenSet>& token_sets);
  // The table of tokenize_ideas(ideas) without keeping the sets: each of its threads numbers the
  // words of its own ideas and frees their sets, and only each thread's distinct words are merged
  // here. Numbers may differ from the other constructor's; words, weights and orders do not.
  static WordTable of_ideas(const std::vector<store::Memory>& ideas);

  static constexpr uint32_t kNoWord = WordNumbers::kNoWord;
  // The number of a word, kNoWord when no set holds it.
  uint32_t find(std::string_view word) const { return words_.find(word); }
  std::string_view word(uint32_t number) const { return words_.word(number); }
  // The word's weight exactly as idf_weights gives it for the same sets.
  double weight(uint32_t number) const { return weights_[number]; }
  size_t size() const { return words_.size(); }
  // The numbers of the words of set i, in the set's iteration order.
  const std::vector<uint32_t>& words_of(size_t i) const { return sets_[i]; }

 private:
  WordTable() = default;
  uint32_t add(std::string_view word, size_t count, std::vector<size_t>& df);
  void set_weights(const std::vector<size_t>& df, size_t sets);

  WordNumbers words_;
  std::vector<double> weights_;
  std::vector<std::vector<uint32_t>> sets_;
};

// What SearchScorer yields for the same query, in the same order with the same scores and shared
// words, for candidates numbered as the table's sets: candidate i has the words of set i and is
// left out when passed_over[i].
std::vector<ScoredCandidate> score_search_candidates(const WordTable& table,
                                                     const std::vector<bool>& passed_over,
                                                     const QueryVector& query, double query_norm);

// The related-idea scorer: yields, in list order, every idea other than the target that scores at
// least kMinScore against it. `token_sets[i]` belongs to `ideas[i]`.
class RelatedIdeas {
 public:
  RelatedIdeas(const std::vector<store::Memory>& ideas, const std::vector<TokenSet>& token_sets,
               size_t target, const WeightMap& weights);
  std::optional<ScoredIdea> next();

 private:
  const std::vector<store::Memory>& ideas_;
  const std::vector<TokenSet>& token_sets_;
  size_t target_;
  const WeightMap& weights_;
  double target_norm_ = 0;
  size_t next_ = 0;
};

inline RelatedIdeas find_related_ideas(const std::vector<store::Memory>& ideas,
                                       const std::vector<TokenSet>& token_sets, size_t target,
                                       const WeightMap& weights) {
  return RelatedIdeas(ideas, token_sets, target, weights);
}

}  // namespace cairn::views
