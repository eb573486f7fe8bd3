/*
 * Turns idea text into sets of lower-cased words, dropping stop words, words under three
 * characters and digit-only words. Each word is weighed by inverse document frequency, and ideas
 * are scored against a query or a target idea by cosine similarity. One path keys everything by
 * string (idf_weights, SearchScorer, RelatedIdeas). The other, WordTable with
 * score_search_candidates, gives each distinct word a dense number so that weights and query
 * values become vector lookups. Tokenizing runs in parallel chunks; WordTable::of_ideas numbers
 * words per chunk and merges the chunks in order. The scorers hold references to their inputs and
 * hand out one result per call.
 */
#include "core/views/words.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <system_error>
#include <thread>

#include "core/util/text.h"
#include "core/views/word_runs.h"

namespace cairn::views {
namespace {

// English and Spanish words too common to say what an idea is about. "why" and "how" appear twice,
// so the set holds 331 of the 333 words.
constexpr std::string_view kStopWordsText = R"(
the and for with that this from are was were not but you your use used uses using user users usuario
project projects proyecto proyectos what when where which who whom whose why how than then them they
their there these those its into onto over under about above below after before again also always
never only just still even ever each every all any both few more most other some such same own very
can could should would will shall may might must need needs needed want wants wanted make makes made
get gets got give gives take takes put keep keeps let lets say says said see seen show shows know
knows think tell tells ask asks work works worked working does done doing did has have had having been
being here instead without within through while until once twice first second last next new old good
bad real live like way ways thing things time times day days week weeks month year years now today
later soon already yet one two three four five lot lots much many part side kind sort case cases point
points fact facts idea ideas note notes rule rules because since though although whether either
neither nor per via etc check checks written lives open opens main published status review plan local
text copy why how apply applies applying run runs running set sets file files
doesn don isn aren wasn won nothing anything something everything application support library accept
word words
los las del con por para que una uno unos unas como sin sus más mas pero cuando donde porque sobre
entre desde hasta hacia este esta estos estas ese esa esos esas eso esto aquí allí antes después
siempre nunca solo sólo cada todo todos toda todas otro otra otros otras mismo misma muy puede pueden
debe deben hay ser estar tiene tienen hace hacer usa usar uso nuevo nueva primero primera ahora también
días dias semana semanas mes meses año años
)";

// These overloads let first_words take both plain words and scored pairs.
std::string_view word_of(std::string_view word) { return word; }
std::string_view word_of(const SharedToken& token) { return token.word; }

// The words of the first `limit` items in the given order.
template <class T, class Less>
std::vector<std::string> first_words(std::vector<T> items, size_t limit, Less less) {
  // Capping n at the list size makes a limit larger than the list harmless; partial_sort orders
  // only the first n items.
  size_t n = std::min(limit, items.size());
  std::partial_sort(items.begin(), items.begin() + static_cast<ptrdiff_t>(n), items.end(), less);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.emplace_back(word_of(items[i]));
  return out;
}

constexpr size_t kSharedWords = 3;

// Runs work(chunk, begin, end) over [0, n) cut into consecutive chunks, one per thread, the caller
// taking the first; prepare(chunks) runs first. Tokenizing is a third of a search over 3,000 ideas
// (bench/commands_bench); below a few hundred ideas starting threads costs more than it saves.
template <class Prepare, class Work>
void for_chunks(size_t n, Prepare&& prepare, Work&& work) {
  constexpr size_t kMinPerThread = 256;
  // The thread count is the smallest of 4, the hardware count (raised to 1 when it reports 0) and
  // n/256 (at least 1). For n=1000 on 8 cores that is min(4, 8, 3) = 3 threads, a chunk of 334 and
  // 3 chunks: [0,334), [334,668) and [668,1000).
  const size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()),
                                           std::max<size_t>(1, n / kMinPerThread)});
  const size_t chunk = std::max<size_t>(1, (n + threads - 1) / threads);
  // With no items there are no chunks, so neither work nor any thread runs.
  const size_t chunks = n == 0 ? 0 : (n + chunk - 1) / chunk;
  // prepare runs before any thread starts, so it can size per-chunk storage that the workers then
  // index without locking.
  prepare(chunks);
  std::vector<std::thread> helpers;
  for (size_t c = 1; c < chunks; ++c) {
    const size_t begin = c * chunk;
    const size_t end = std::min(n, begin + chunk);
    try {
      helpers.emplace_back(work, c, begin, end);
    } catch (const std::system_error&) {
      // Every chunk still runs exactly once, only without a thread of its own.
      work(c, begin, end);  // no thread to be had: this chunk on the caller
    }
  }
  // The caller takes chunk 0 after starting the helpers, so it works alongside them.
  if (chunks > 0) work(0, 0, std::min(chunk, n));
  // Joining before returning keeps the references captured by work valid for as long as any thread
  // uses them.
  for (std::thread& t : helpers) t.join();
}

}  // namespace

// A missing topic leaves a trailing space, which the tokenizer skips as a separator.
std::string idea_text(const store::Memory& idea) {
  return fmt::format("{} {} {} {}", idea.name, idea.description, idea.body,
                     idea.topic.value_or(""));
}

const TextSet& build_stop_words() {
  // A function-local static is built exactly once, and concurrent first callers wait for it.
  static const TextSet words = [] {
    TextSet set;
    std::string word;
    size_t pos = 0;
    while (pos < kStopWordsText.size()) {
      size_t start = pos;
      char32_t c = util::next_char(kStopWordsText, pos);
      if (util::is_white_space(c)) {
        if (!word.empty()) set.insert(std::move(word));
        word.clear();
      } else {
        word.append(kStopWordsText.substr(start, pos - start));
      }
    }
    // Keeps the last word when the text does not end in white space.
    if (!word.empty()) set.insert(std::move(word));
    return set;
  }();
  return words;
}

namespace internal {

// The stop words again as an open-addressing table with a short hash: tokenizing 5,000 ideas looks
// up every word, and std::unordered_set's lookup was a fifth of build_themes in overview_bench.
class StopTable {
 public:
  explicit StopTable(const TextSet& words) {
    for (const std::string& w : words) {
      // Linear probing from the hash's low bits. The table is larger than the fixed word set, so
      // an empty slot is always reached.
      size_t slot = hash(w) & kMask;
      while (!slots_[slot].empty()) slot = (slot + 1) & kMask;
      slots_[slot] = w;
    }
  }
  bool contains(std::string_view word) const {
    for (size_t slot = hash(word) & kMask;; slot = (slot + 1) & kMask) {
      // Nothing is ever removed, so a word cannot sit beyond the first empty slot on its probe
      // path.
      if (slots_[slot].empty()) return false;
      if (slots_[slot] == word) return true;
    }
  }

 private:
  static constexpr size_t kSlots = 1024;  // over three times the 331 words: short probe runs
  static constexpr size_t kMask = kSlots - 1;
  static size_t hash(std::string_view word) {
    uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (char c : word) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  std::string_view slots_[kSlots];  // views into the stop-word set, which lives for the process
};

bool is_stop_word(std::string_view word) {
  // Built once on first use; its views point into the static set that build_stop_words returns.
  static const StopTable table(build_stop_words());
  return table.contains(word);
}

}  // namespace internal

TokenSet tokenize(std::string_view text) {
  TokenSet out;
  out.reserve(text.size() / 8);
  std::string scratch;
  internal::for_each_run(text, scratch, [&](std::string_view, std::string_view word, size_t chars) {
    // chars counts characters of the lower-case form, so a three-letter word with a two-byte
    // letter passes the length check. Words such as "123" and stop words are dropped.
    if (chars < 3 || internal::all_ascii_digits(word) || internal::is_stop_word(word)) return;
    // word may point into scratch, which the next run overwrites, so the set stores its own
    // string.
    out.emplace(word);
  });
  return out;
}

std::vector<TokenSet> tokenize_ideas(const std::vector<store::Memory>& ideas) {
  std::vector<TokenSet> sets(ideas.size());
  for_chunks(
      ideas.size(), [](size_t) {},
      [&](size_t, size_t begin, size_t end) {
        // Each chunk writes only its own indexes of sets, so threads never share an element.
        for (size_t i = begin; i < end; ++i) sets[i] = tokenize(idea_text(ideas[i]));
      });
  return sets;
}

WeightMap idf_weights(const std::vector<TokenSet>& token_sets) {
  // Keys are views into the strings of token_sets, which outlives this map.
  std::unordered_map<std::string_view, size_t> df;
  for (const TokenSet& tokens : token_sets) {
    for (const std::string& word : tokens) ++df[word];
  }
  double n = static_cast<double>(std::max<size_t>(token_sets.size(), 1));
  WeightMap weights;
  weights.reserve(df.size());
  for (const auto& [word, count] : df) {
    // The weight is ln(n/df) with a floor of 0.05, and n is at least 1. With 10 sets, a word in
    // one set weighs ln 10 ≈ 2.30. A word in all ten would weigh ln 1 = 0 and is raised to 0.05,
    // so it still counts a little.
    weights.emplace(word, std::max(std::log(n / static_cast<double>(count)), 0.05));
  }
  return weights;
}

double word_weight(const WeightMap& weights, std::string_view word) {
  auto it = weights.find(word);
  // A word that has no weight, such as a query word no idea holds, weighs 1.0.
  return it == weights.end() ? 1.0 : it->second;
}

double vector_norm(const WeightMap& weights, const TokenSet& tokens) {
  double sum = 0;
  for (const std::string& word : tokens) {
    double w = word_weight(weights, word);
    sum += w * w;
  }
  return std::sqrt(sum);
}

bool compare_by_score(const WeightMap& weights, std::string_view a, std::string_view b) {
  double wa = word_weight(weights, a);
  double wb = word_weight(weights, b);
  // Heavier words sort first. Equal weights fall back to byte order, so the order is total and the
  // same on every run.
  if (wa > wb) return true;
  if (wa < wb) return false;
  return a < b;  // string_view compares bytes as unsigned, a proper prefix first
}

SharedTokens::SharedTokens(const TokenSet& tokens, const QueryVector& query,
                           const WeightMap& weights)
    : it_(query.empty() ? tokens.end() : tokens.begin()),
      end_(tokens.end()),
      query_(query),
      weights_(weights) {}

std::optional<SharedToken> SharedTokens::next_shared_token() {
  while (it_ != end_) {
    const std::string& word = *it_++;
    auto q = query_.find(word);
    // The pair's value is the query's value for the word times the word's idf weight.
    if (q != query_.end()) return SharedToken{word, q->second * word_weight(weights_, word)};
  }
  return std::nullopt;
}

SearchScorer::SearchScorer(const std::vector<store::Memory>& candidates, const TextSet& pass_over,
                           const TokenMap& tokens, const WeightMap& weights,
                           const QueryVector& query, double query_norm)
    : candidates_(candidates),
      pass_over_(pass_over),
      tokens_(tokens),
      weights_(weights),
      query_(query),
      query_norm_(query_norm) {}

std::optional<ScoredIdea> SearchScorer::next_scored_idea() {
  auto scored = next_scored_candidate();
  if (!scored) return std::nullopt;
  return ScoredIdea{candidates_[scored->index], scored->score, std::move(scored->shared)};
}

std::optional<ScoredCandidate> SearchScorer::next_scored_candidate() {
  // Resumes where the last call stopped and returns the next candidate, in candidates order, that
  // passes every check.
  while (next_ < candidates_.size()) {
    const size_t index = next_++;
    const store::Memory& candidate = candidates_[index];
    // Candidates that are passed over or have no token set are skipped. So are candidates with a
    // zero norm, and all of them when the query norm is zero.
    if (pass_over_.contains(candidate.id)) continue;
    auto found = tokens_.find(candidate.id);
    if (found == tokens_.end()) continue;
    const TokenSet& tokens = found->second;
    double norm = vector_norm(weights_, tokens);
    if (norm == 0 || query_norm_ == 0) continue;

    std::vector<SharedToken> pairs;
    SharedTokens shared(tokens, query_, weights_);
    double sum = 0;
    while (auto pair = shared.next_shared_token()) {
      sum += pair->value;
      pairs.push_back(*pair);
    }
    if (pairs.empty()) continue;
    // This is the cosine: the dot product over shared words divided by both norms.
    double score = sum / (norm * query_norm_);
    // The negated test also drops a NaN score.
    if (!(score >= kMinScore)) continue;

    // The words of one set are distinct, so (value, word) orders the pairs totally.
    auto best =
        first_words(std::move(pairs), kSharedWords, [](const SharedToken& a, const SharedToken& b) {
          if (a.value > b.value) return true;
          if (a.value < b.value) return false;
          return a.word < b.word;
        });
    return ScoredCandidate{index, score, std::move(best)};
  }
  return std::nullopt;
}

uint64_t WordNumbers::hash_of(std::string_view word) {
  // The low bits pick the slot, and the high 32 bits serve as a tag that rules out most string
  // comparisons.
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, then a final mix for the low bits
  for (unsigned char c : word) h = (h ^ c) * 0x100000001b3ull;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 32);
}

void WordNumbers::reserve(size_t words) {
  // At least twice the words: short probe runs.
  size_t slots = 1024;
  while (slots < 2 * words) slots *= 2;
  // Only ever grows; a smaller request keeps the current table.
  if (slots > slots_.size()) rehash(slots);
}

void WordNumbers::rehash(size_t count) {
  std::vector<Slot> slots(count);
  const size_t mask = count - 1;
  for (uint32_t n = 0; n < words_.size(); ++n) {
    const uint64_t h = hash_of(words_[n]);
    size_t at = h & mask;
    while (slots[at].number != 0) at = (at + 1) & mask;
    // Numbers are stored plus one, so 0 marks an empty slot.
    slots[at] = {n + 1, static_cast<uint32_t>(h >> 32)};
  }
  slots_ = std::move(slots);
}

std::string_view WordNumbers::keep(std::string_view word) {
  constexpr size_t kBlockBytes = 64 * 1024;
  // Words are copied into 64 KiB blocks, and a longer word gets a block of its own size. Earlier
  // blocks stay allocated, so the views in words_ stay valid. When a new block starts, the rest of
  // the old one goes unused.
  if (word.size() > left_) {
    const size_t bytes = std::max(kBlockBytes, word.size());
    blocks_.push_back(std::make_unique<char[]>(bytes));
    free_ = blocks_.back().get();
    left_ = bytes;
  }
  std::copy(word.begin(), word.end(), free_);
  const std::string_view kept(free_, word.size());
  free_ += word.size();
  left_ -= word.size();
  return kept;
}

uint32_t WordNumbers::number(std::string_view word) {
  // Growing before the insert keeps the table at most half full. That guarantees an empty slot, so
  // the probe loop below ends.
  if (2 * (words_.size() + 1) > slots_.size()) rehash(slots_.empty() ? 1024 : 2 * slots_.size());
  const uint64_t h = hash_of(word);
  const auto tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.number == 0) {
      const auto n = static_cast<uint32_t>(words_.size());
      words_.push_back(keep(word));
      slot = {n + 1, tag};
      return n;
    }
    if (slot.tag == tag && words_[slot.number - 1] == word) return slot.number - 1;
  }
}

uint32_t WordNumbers::find(std::string_view word) const {
  // With no slots nothing was ever numbered, and the mask below would have no table to probe.
  if (slots_.empty()) return kNoWord;
  const uint64_t h = hash_of(word);
  const auto tag = static_cast<uint32_t>(h >> 32);
  const size_t mask = slots_.size() - 1;
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.number == 0) return kNoWord;
    if (slot.tag == tag && words_[slot.number - 1] == word) return slot.number - 1;
  }
}

// The word's number, a new one when it is new; adds `count` to its document count.
uint32_t WordTable::add(std::string_view word, size_t count, std::vector<size_t>& df) {
  const uint32_t number = words_.number(word);
  // Numbers are handed out densely from 0, so a number equal to df.size() means the word is new.
  if (number == df.size()) df.push_back(0);
  df[number] += count;
  return number;
}

// As idf_weights computes them.
void WordTable::set_weights(const std::vector<size_t>& df, size_t sets) {
  const double n = static_cast<double>(std::max<size_t>(sets, 1));
  weights_.reserve(df.size());
  for (size_t count : df) {
    weights_.push_back(std::max(std::log(n / static_cast<double>(count)), 0.05));
  }
}

// The serial path: words are numbered in set order and in each set's iteration order, one document
// count per set.
WordTable::WordTable(const std::vector<TokenSet>& token_sets) {
  size_t tokens = 0;
  for (const TokenSet& set : token_sets) tokens += set.size();
  // The total of all set sizes is an upper bound on the number of distinct words.
  words_.reserve(tokens);
  std::vector<size_t> df;
  sets_.resize(token_sets.size());
  for (size_t i = 0; i < token_sets.size(); ++i) {
    sets_[i].reserve(token_sets[i].size());
    for (const std::string& word : token_sets[i]) sets_[i].push_back(add(word, 1, df));
  }
  set_weights(df, token_sets.size());
}

namespace {

// One thread's ideas with their words numbered in that thread: its own words, how many of its
// sets hold each, and each idea's numbers in its set's iteration order.
struct LocalWords {
  // A deque keeps earlier strings in place as more are pushed, so number_locally can key its map
  // on views into them.
  std::deque<std::string> words;
  std::vector<size_t> df;
  std::vector<std::vector<uint32_t>> sets;
};

void number_locally(const std::vector<store::Memory>& ideas, size_t begin, size_t end,
                    LocalWords& out) {
  std::unordered_map<std::string_view, uint32_t, TextHash> numbers;
  out.sets.resize(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const TokenSet set = tokenize(idea_text(ideas[i]));
    std::vector<uint32_t>& own = out.sets[i - begin];
    own.reserve(set.size());
    for (const std::string& word : set) {
      auto it = numbers.find(word);
      if (it == numbers.end()) {
        out.words.push_back(word);
        out.df.push_back(0);
        // The key views the deque's copy, not the token set, which is destroyed after each idea.
        it = numbers.emplace(out.words.back(), static_cast<uint32_t>(out.words.size() - 1)).first;
      }
      ++out.df[it->second];
      own.push_back(it->second);
    }
  }
}

}  // namespace

WordTable WordTable::of_ideas(const std::vector<store::Memory>& ideas) {
  std::vector<LocalWords> parts;
  for_chunks(
      ideas.size(), [&](size_t chunks) { parts.resize(chunks); },
      [&](size_t chunk, size_t begin, size_t end) {
        number_locally(ideas, begin, end, parts[chunk]);
      });
  WordTable table;
  size_t words = 0;
  for (const LocalWords& part : parts) words += part.words.size();
  table.words_.reserve(words);
  std::vector<size_t> df;
  table.sets_.reserve(ideas.size());
  // Parts merge in chunk order, and each chunk covers a later index range than the one before it.
  // So sets_ ends up in idea order, and the global numbers do not depend on thread timing.
  for (LocalWords& part : parts) {
    std::vector<uint32_t> global(part.words.size());
    for (size_t l = 0; l < part.words.size(); ++l)
      global[l] = table.add(part.words[l], part.df[l], df);
    for (std::vector<uint32_t>& set : part.sets) {
      // Rewrites local numbers to global ones in place before moving the set into the table.
      for (uint32_t& number : set) number = global[number];
      table.sets_.push_back(std::move(set));
    }
  }
  table.set_weights(df, ideas.size());
  return table;
}

std::vector<ScoredCandidate> score_search_candidates(const WordTable& table,
                                                     const std::vector<bool>& passed_over,
                                                     const QueryVector& query, double query_norm) {
  std::vector<ScoredCandidate> out;
  if (query.empty() || query_norm == 0) return out;
  // query[word] by number; a word no set holds can share nothing.
  std::vector<double> query_value(table.size(), 0);
  std::vector<bool> in_query(table.size(), false);
  for (const auto& [word, value] : query) {
    const uint32_t number = table.find(word);
    if (number == WordTable::kNoWord) continue;
    query_value[number] = value;
    in_query[number] = true;
  }
  std::vector<SharedToken> pairs;
  // Index i names both the idea and the table's set. The length of passed_over decides how many
  // sets are scored, so it must not exceed the table's set count.
  for (size_t i = 0; i < passed_over.size(); ++i) {
    if (passed_over[i]) continue;
    const std::vector<uint32_t>& words = table.words_of(i);
    // vector_norm and SharedTokens, term by term in the same order.
    double squares = 0;
    for (uint32_t w : words) squares += table.weight(w) * table.weight(w);
    const double norm = std::sqrt(squares);
    if (norm == 0) continue;
    pairs.clear();
    double sum = 0;
    for (uint32_t w : words) {
      if (!in_query[w]) continue;
      const double value = query_value[w] * table.weight(w);
      sum += value;
      pairs.push_back(SharedToken{table.word(w), value});
    }
    if (pairs.empty()) continue;
    const double score = sum / (norm * query_norm);
    if (!(score >= kMinScore)) continue;
    // pairs is copied into first_words, so it can be cleared and reused for the next set.
    auto best = first_words(pairs, kSharedWords, [](const SharedToken& a, const SharedToken& b) {
      if (a.value > b.value) return true;
      if (a.value < b.value) return false;
      return a.word < b.word;
    });
    out.push_back(ScoredCandidate{i, score, std::move(best)});
  }
  return out;
}

RelatedIdeas::RelatedIdeas(const std::vector<store::Memory>& ideas,
                           const std::vector<TokenSet>& token_sets, size_t target,
                           const WeightMap& weights)
    : ideas_(ideas), token_sets_(token_sets), target_(target), weights_(weights) {
  // Only an in-range target gets a norm. next() answers none while the norm is zero, which also
  // covers a target with no words.
  if (target_ < token_sets_.size()) target_norm_ = vector_norm(weights_, token_sets_[target_]);
}

std::optional<ScoredIdea> RelatedIdeas::next() {
  if (target_norm_ == 0) return std::nullopt;
  const TokenSet& target = token_sets_[target_];
  // Only indexes present in both ideas_ and token_sets_ are scored.
  size_t count = std::min(ideas_.size(), token_sets_.size());
  while (next_ < count) {
    size_t i = next_++;
    if (i == target_) continue;
    const TokenSet& candidate = token_sets_[i];
    double norm = vector_norm(weights_, candidate);
    if (norm == 0) continue;

    // Walking the smaller set and looking words up in the larger keeps the cost proportional to
    // the smaller set.
    const TokenSet& small = candidate.size() < target.size() ? candidate : target;
    const TokenSet& large = &small == &candidate ? target : candidate;
    double dot = 0;
    std::vector<std::string_view> shared;
    for (const std::string& word : small) {
      if (!large.contains(word)) continue;
      double w = word_weight(weights_, word);
      // Both vectors use the same idf weights, so each shared word adds w*w; a shared word
      // weighted 2 adds 4.
      dot += w * w;
      shared.push_back(word);
    }
    double score = dot / (target_norm_ * norm);
    if (!(score >= kMinScore)) continue;
    // The best shared words are ordered by weight, with ties broken by bytes, as compare_by_score
    // does.
    auto best = first_words(
        std::move(shared), kSharedWords,
        [&](std::string_view a, std::string_view b) { return compare_by_score(weights_, a, b); });
    return ScoredIdea{ideas_[i], score, std::move(best)};
  }
  return std::nullopt;
}

}  // namespace cairn::views
