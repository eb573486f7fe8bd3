/*
 * Produces deterministic pseudo-random benchmark text from a seed. Rng is a SplitMix64 generator
 * whose unit(), below() and log_between() draws feed everything else. Vocabulary::shared() builds
 * one fixed word list and one name list on first use, each with harmonic running sums that word()
 * and name() search to get Zipf-ranked picks. The append_* helpers and uuid_text() pull from a
 * caller's Rng, so the same seed and the same order of calls give the same bytes; the time
 * formatters use no randomness.
 */
#include "bench/support/scale_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <set>

namespace cairn::bench {
namespace {

// The hand-picked words take the top Zipf ranks, in this order; a repeated entry is dropped when
// the vocabulary is built.
constexpr const char* kCommonWords[] = {
    "build",      "cache",     "linker",     "parser",  "review",   "deploy",      "branch",
    "schema",     "query",     "index",      "thread",  "socket",   "buffer",      "config",
    "window",     "render",    "module",     "package", "commit",   "merge",       "shader",
    "runtime",    "signal",    "memory",     "release", "test",     "fixture",     "migration",
    "endpoint",   "token",     "session",    "client",  "server",   "worker",      "queue",
    "timeout",    "retry",     "logging",    "metrics", "alert",    "docker",      "image",
    "volume",     "cluster",   "node",       "pod",     "secret",   "vault",       "compiler",
    "warning",    "error",     "stack",      "trace",   "profile",  "latency",     "budget",
    "layout",     "component", "state",      "store",   "reducer",  "hook",        "effect",
    "router",     "database",  "table",      "column",  "row",      "transaction", "lock",
    "mutex",      "async",     "await",      "promise", "future",   "channel",     "stream",
    "batch",      "import",    "export",     "format",  "lint",     "style",       "naming",
    "refactor",   "rename",    "split",      "inline",  "header",   "source",      "binary",
    "script",     "pipeline",  "runner",     "job",     "artifact", "coverage",    "benchmark",
    "regression", "flaky",     "mock",       "stub",    "fake",     "snapshot",    "upgrade",
    "version",    "semver",    "changelog",  "tag",     "rebase",   "squash",      "hotfix",
    "payment",    "invoice",   "customer",   "account", "billing",  "refund",      "ledger",
    "report",     "upload",    "download",   "storage", "bucket",   "object",      "blob",
    "archive",    "backup",    "permission", "role",    "policy",   "audit",       "login",
    "password",   "oauth",     "cookie",     "request", "response", "header",      "payload",
    "json",       "yaml",      "toml",       "proto",
};

// Pieces joined two or three at a time to fill the vocabulary, and two at a time to fill the name
// list.
constexpr const char* kSyllables[] = {
    "ka", "lo",  "ri", "ven", "tor", "mi",  "sa",  "del", "por", "qua", "zen", "bri", "ta",  "nu",
    "fe", "gor", "li", "mon", "ra",  "sel", "ti",  "vo",  "wen", "xi",  "yar", "zo",  "an",  "el",
    "ix", "om",  "ur", "bar", "cin", "dra", "fin", "gal", "hel", "jor", "kel", "lum", "mar", "nor",
};

// Names are ranked in this order after the listed words, so the first entries are drawn most
// often.
constexpr const char* kNames[] = {
    "Orion",   "Postgres", "Kafka",  "Redis",     "Vega",  "Lyra",   "Nginx",    "Grafana",
    "Stripe",  "Sentry",   "Vercel", "Terraform", "Helm",  "Vite",   "Webpack",  "Jest",
    "Pytest",  "Django",   "Rails",  "Tokio",     "Axum",  "Tauri",  "Electron", "Qt",
    "Android", "Xcode",    "Gradle", "Maven",     "Cargo", "Bazel",  "Ninja",    "CMake",
    "Alice",   "Bob",      "Marta",  "Jonas",     "Priya", "Kenji",  "Lucia",    "Omar",
    "Atlas",   "Beacon",   "Comet",  "Delta",     "Ember", "Falcon", "Granite",  "Harbor",
};

// Drawn uniformly by append_prose, not by Zipf rank.
constexpr const char* kFunctionWords[] = {
    "the",  "and",  "to",    "we",     "it",    "is",  "for", "with", "when",
    "that", "this", "in",    "on",     "of",    "a",   "so",  "not",  "but",
    "use",  "from", "after", "before", "every", "our", "you",
};

// Whole lines with quotes, tabs, backslashes and newlines, copied verbatim by append_code.
constexpr const char* kCodeLines[] = {
    "    if (err != nil) {\n        return fmt.Errorf(\"open %s: %w\", path, err)\n    }\n",
    "  const result = await fetch(`${base}/api/v1/items?limit=${limit}`);\n",
    "def handle(request):\n    payload = json.loads(request.body)\n    return Response(payload)\n",
    "\tfor (size_t i = 0; i < items.size(); ++i) total += items[i].weight;\n",
    "-rw-r--r--  1 dev  staff   4096 May  1 12:00 package.json\n",
    "error[E0502]: cannot borrow `state` as mutable because it is also borrowed as immutable\n",
    "  \"dependencies\": { \"react\": \"^18.2.0\", \"vite\": \"^5.0.0\" },\n",
    "SELECT id, name FROM users WHERE created_at > '2024-01-01' ORDER BY id;\n",
    "    at Object.<anonymous> (/home/dev/src/app/test/runner.test.ts:42:17)\n",
    "PASS  src/components/Button.test.tsx (1.204 s)\n",
    "#include <vector>\n#include \"core/store/db.h\"\n",
    "    \\\\ escaped backslash and a tab\there\n",
};

}  // namespace

// Each call adds the SplitMix64 increment to the state and mixes the sum with shifts and
// multiplies, so the output depends only on the seed and the call count.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The top 53 bits of next() scaled by 2^-53 give a double in [0, 1) with every step exactly
// representable.
double Rng::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// A zero lo would make the log ratio infinite, so it is raised to 1. With lo 1024, hi 4096 and
// unit() 0.5, the result is 1024 * exp(0.5 * ln 4) = 2048.
uint64_t Rng::log_between(uint64_t lo, uint64_t hi) {
  if (lo == 0) lo = 1;
  if (hi <= lo) return lo;
  double l = static_cast<double>(lo);
  double h = static_cast<double>(hi);
  double v = l * __builtin_exp(unit() * __builtin_log(h / l));
  // Clamping keeps double rounding from landing just outside [lo, hi].
  return std::clamp(static_cast<uint64_t>(v), lo, hi);
}

uint64_t derive_seed(uint64_t seed, uint64_t stream, uint64_t index) {
  // Stream and index are scaled by different odd constants before the XOR, so neighbouring
  // (stream, index) pairs start from far-apart states; the first output is discarded before one is
  // returned.
  Rng r(seed ^ (stream * 0x9E3779B97F4A7C15ULL) ^ (index * 0xD1B54A32D192ED03ULL));
  r.next();
  return r.next();
}

const Vocabulary& Vocabulary::shared() {
  // A function-local static is built once, thread-safely, on first call.
  static const Vocabulary v;
  return v;
}

Vocabulary::Vocabulary() {
  std::set<std::string> seen;
  for (const char* w : kCommonWords) {
    // The shared seen set rejects duplicates, among the common words and among the generated words
    // alike.
    if (seen.insert(w).second) words_.push_back(w);
  }
  // A fixed seed makes the generated words and names identical in every run, whatever seed the
  // benchmark uses.
  Rng rng(0xCA1257);
  while (words_.size() < 4000) {
    std::string w;
    size_t parts = 2 + rng.below(2);
    for (size_t i = 0; i < parts; ++i) w += kSyllables[rng.below(std::size(kSyllables))];
    if (seen.insert(w).second) words_.push_back(w);
  }
  double sum = 0;
  // Rank r gets weight 1/(r+1); after three words the sums are 1, 1.5 and 1.833.
  for (size_t r = 0; r < words_.size(); ++r) {
    sum += 1.0 / static_cast<double>(r + 1);
    cumulative_.push_back(sum);
  }
  for (const char* n : kNames) names_.push_back(n);
  while (names_.size() < 160) {
    std::string w = kSyllables[rng.below(std::size(kSyllables))];
    w += kSyllables[rng.below(std::size(kSyllables))];
    // Every syllable starts with a lower-case letter, so shifting by 'A' - 'a' capitalises it.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (seen.insert(w).second) names_.push_back(w);
  }
  sum = 0;
  for (size_t r = 0; r < names_.size(); ++r) {
    sum += 1.0 / static_cast<double>(r + 1);
    name_cumulative_.push_back(sum);
  }
}

std::string_view Vocabulary::word(Rng& rng) const {
  // With sums 1, 1.5, 1.833, an x of 1.2 has its first larger sum at index 1, so the second word
  // is returned; the first word wins whenever x is below 1.
  double x = rng.unit() * cumulative_.back();
  size_t i = std::upper_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin();
  // upper_bound could return end only if x reached the last sum; min keeps the index inside words_
  // anyway.
  return words_[std::min(i, words_.size() - 1)];
}

std::string_view Vocabulary::name(Rng& rng) const {
  double x = rng.unit() * name_cumulative_.back();
  size_t i = std::upper_bound(name_cumulative_.begin(), name_cumulative_.end(), x) -
             name_cumulative_.begin();
  return names_[std::min(i, names_.size() - 1)];
}

// Words are separated by single blanks, with none before the first or after the last.
void append_words(Rng& rng, std::string& out, size_t count) {
  const Vocabulary& v = Vocabulary::shared();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += v.word(rng);
  }
}

void append_prose(Rng& rng, std::string& out, size_t words) {
  const Vocabulary& v = Vocabulary::shared();
  size_t in_sentence = 0;
  size_t sentence_length = 6 + rng.below(12);
  for (size_t i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    size_t start = out.size();
    // A name is tried only after the first word of a sentence, so sentences open with a function
    // word or a vocabulary word.
    if (in_sentence > 0 && rng.chance(0.08)) {
      out += v.name(rng);
    } else if (rng.chance(0.35)) {
      out += kFunctionWords[rng.below(std::size(kFunctionWords))];
    } else {
      out += v.word(rng);
    }
    // Only a sentence's first word is capitalised, and only when it starts with a lower-case ASCII
    // letter.
    if (in_sentence == 0 && out[start] >= 'a' && out[start] <= 'z') out[start] -= 'a' - 'A';
    // The last word always gets a full stop, even in a short sentence; each new sentence draws a
    // length from 6 to 17.
    if (++in_sentence >= sentence_length || i + 1 == words) {
      out += '.';
      in_sentence = 0;
      sentence_length = 6 + rng.below(12);
    }
  }
}

void append_code(Rng& rng, std::string& out, size_t bytes) {
  const Vocabulary& v = Vocabulary::shared();
  // The loop stops after the first line that reaches the target, so the text can overshoot by one
  // line.
  size_t target = out.size() + bytes;
  while (out.size() < target) {
    if (rng.chance(0.5)) {
      out += kCodeLines[rng.below(std::size(kCodeLines))];
    } else {
      // Indents of 0, 2, 4 or 6 spaces.
      out.append(2 * rng.below(4), ' ');
      out += v.word(rng);
      out += '_';
      out += v.word(rng);
      out += " = \"";
      out += v.word(rng);
      out += "\";  // ";
      out += v.word(rng);
      out += '\n';
    }
  }
}

std::string uuid_text(Rng& rng) {
  uint64_t hi = rng.next();
  uint64_t lo = rng.next();
  // This forces the version nibble, the top nibble of the third group, to 4.
  hi = (hi & ~0xF000ULL) | 0x4000ULL;
  // This sets the variant bits, the top two bits of the fourth group, to binary 10.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  // 36 characters and a terminating NUL fit in 40 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

std::string utc_seconds_text(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r is the POSIX reentrant form, so threads can format times concurrently.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string utc_millis_text(int64_t unix_millis) {
  std::time_t t = static_cast<std::time_t>(unix_millis / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  // strftime returns how many characters it wrote, which is where the milliseconds suffix starts.
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // unix_millis 5123 is formatted from second 5 and gets the suffix .123Z.
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(unix_millis % 1000));
  return buf;
}

}  // namespace cairn::bench
