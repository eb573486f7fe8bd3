// Seeded text for the generated data sets (scale_tree.cpp, scale_db.cpp): a small fast random
// source, a vocabulary whose words are drawn with a Zipf-shaped frequency (a few words in many
// texts, most in few, as in real notes), prose with capitalised names in mid-sentence (what the
// idea themes look for), code-like tool output with quotes and line breaks (what JSON escaping
// costs), ids and time stamps. Internal to bench/support.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::bench {

// SplitMix64: the same sequence on every platform and compiler, unlike <random>'s distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
  // In [lo, hi].
  uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
  double unit();  // in [0, 1)
  bool chance(double p) { return unit() < p; }
  // Log-uniform in [lo, hi]: as many small values per octave as large ones.
  uint64_t log_between(uint64_t lo, uint64_t hi);

 private:
  uint64_t state_;
};

// A seed for item `index` of stream `stream`, independent of the order items are made in.
uint64_t derive_seed(uint64_t seed, uint64_t stream, uint64_t index);

class Vocabulary {
 public:
  // The same words for every caller: the vocabulary is built once from a fixed seed.
  static const Vocabulary& shared();

  // A lower-case word, Zipf-ranked: rank 0 is the most frequent.
  std::string_view word(Rng& rng) const;
  std::string_view word_at(size_t rank) const { return words_[rank]; }
  // A capitalised name (a product, a service, a person) for the middle of a sentence.
  std::string_view name(Rng& rng) const;
  size_t size() const { return words_.size(); }

 private:
  Vocabulary();
  std::vector<std::string> words_;
  std::vector<double> cumulative_;  // Zipf weights, summed
  std::vector<std::string> names_;
  std::vector<double> name_cumulative_;
};

// `count` words joined by blanks.
void append_words(Rng& rng, std::string& out, size_t count);
// Sentences of `words` words in all: capitalised starts, full stops, a name now and then.
void append_prose(Rng& rng, std::string& out, size_t words);
// Lines of source code and command output, about `bytes` bytes.
void append_code(Rng& rng, std::string& out, size_t bytes);

// A version-4 UUID in its hyphenated lower-case form.
std::string uuid_text(Rng& rng);
// "2025-05-01T12:00:00Z" and "2025-05-01T12:00:00.123Z" for Unix time.
std::string utc_seconds_text(int64_t unix_seconds);
std::string utc_millis_text(int64_t unix_millis);

}  // namespace cairn::bench
