// The home page's overview at 1,000 and 5,000 memories, and its costly part, the merge and promote
// suggestions, against the plain all-pairs comparison as the peer measured in the same run.
//
// Build with -DCAIRN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release and run build/bin/overview_bench.
// The data is generated from a fixed seed: memory names and descriptions drawn from a Zipf-shaped
// vocabulary (so a few words are in many memories, as real ones are), one in twenty memories a near
// copy of an earlier one, 30 projects, 2,000 chats and 20,000 use and search events.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory_query.h"
#include "core/views/overview.h"
#include "core/views/suggestions.h"
#include "tests/support/naive_clusters.h"
#include "tests/support/temp_dir.h"

namespace cairn {
namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kProjects = 30;
constexpr int kChats = 2000;
constexpr int kEvents = 20000;

std::string shell_line(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

void print_run_info() {
  std::string source = std::filesystem::path(__FILE__).parent_path().string();
  std::string commit =
      shell_line(fmt::format("git -C '{}' rev-parse --short HEAD 2>/dev/null", source));
  if (!shell_line(fmt::format("git -C '{}' status --porcelain 2>/dev/null", source)).empty()) {
    commit += " (with uncommitted changes)";
  }
  char date[32];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
#if defined(__OPTIMIZE__) && defined(NDEBUG)
  const char* build = "optimised, NDEBUG (Release)";
#elif defined(__OPTIMIZE__)
  const char* build = "optimised with assertions";
#else
  const char* build =
      "NOT OPTIMISED: figures are meaningless, configure with -DCMAKE_BUILD_TYPE=Release";
#endif
  fmt::print("commit:  {}\ndate:    {}\ncpu:     {} ({} threads)\nbuild:   {}\n", commit, date,
             cpu_model(), std::thread::hardware_concurrency(), build);
  fmt::print(
      "data:    1,000 and 5,000 memories (seed {}), {} projects, {} chats, {} events; "
      "names of 3-8 and descriptions of 6-16 words from a Zipf-shaped vocabulary of 4,000 "
      "words, one memory in 20 a near copy\n\n",
      kSeed, kProjects, kChats, kEvents);
#if !defined(__OPTIMIZE__)
  fmt::print(stderr, "WARNING: built without optimisation\n\n");
#endif
}

// Pronounceable words, so that word lengths and the filler-word filter behave as on real text.
std::vector<std::string> make_vocabulary(std::mt19937& rng, size_t size) {
  static const char* kSyllables[] = {"ka", "lo",  "mer", "tin", "sa", "vo",  "rel", "dun",
                                     "pi", "gra", "ste", "qua", "no", "bex", "ul",  "fen",
                                     "ri", "cor", "ma",  "tek", "zu", "ple", "dor", "wi"};
  std::uniform_int_distribution<size_t> syllable(0, std::size(kSyllables) - 1);
  std::uniform_int_distribution<int> length(2, 4);
  std::vector<std::string> words;
  std::map<std::string, bool> taken;
  while (words.size() < size) {
    std::string w;
    for (int k = length(rng); k > 0; --k) w += kSyllables[syllable(rng)];
    if (!taken.emplace(w, true).second) continue;
    words.push_back(std::move(w));
  }
  return words;
}

// Rank k drawn with weight 1 / (k + 30): Zipf's law with the head cut off, as filler words are
// dropped from real names and descriptions; the most common word is in about one memory in ten.
class Zipf {
 public:
  explicit Zipf(size_t n) {
    double sum = 0;
    for (size_t k = 1; k <= n; ++k) cumulative_.push_back(sum += 1.0 / static_cast<double>(k + 30));
    for (double& c : cumulative_) c /= sum;
  }
  size_t operator()(std::mt19937& rng) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) -
                               cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

// A database in a scratch folder with `memories` generated memories and the fixed other rows.
struct Fixture {
  std::unique_ptr<testing::TempDir> dir;
  store::DbConnection conn;
  std::vector<std::vector<std::string>> word_sets;  // of the suggestions' memory list
};

template <class R>
void check(const R& result) {
  if (!result.ok()) {
    fmt::print(stderr, "fixture failed: {}\n", result.error().text());
    std::exit(1);
  }
}

Fixture make_fixture(int memories) {
  Fixture f;
  f.dir = std::make_unique<testing::TempDir>();
  auto opened = store::open_database(f.dir->path() / "data");
  check(opened);
  f.conn = std::move(opened).value();
  store::DbConnection& c = f.conn;

  std::mt19937 rng(kSeed);
  std::vector<std::string> vocabulary = make_vocabulary(rng, 4000);
  Zipf zipf(vocabulary.size());
  auto phrase = [&](int min_words, int max_words) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(min_words, max_words)(rng); k > 0; --k) {
      if (!text.empty()) text += ' ';
      text += vocabulary[zipf(rng)];
    }
    return text;
  };
  auto stamp = [&](int max_days_ago) {
    return fmt::format("strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-{} minutes')",
                       std::uniform_int_distribution<int>(0, max_days_ago * 1440)(rng));
  };

  check(c.exec("BEGIN"));
  for (int p = 1; p <= kProjects; ++p) {
    check(
        c.execute("INSERT INTO projects (id, root, name, created_at, last_seen_at) VALUES "
                  "(?1, ?2, ?3, '2026-01-01T00:00:00Z', '2026-01-02T00:00:00Z')",
                  p, fmt::format("/work/project{}", p), fmt::format("project{}", p)));
  }
  static const char* kStatus[] = {"new", "reviewed", "reviewed", "pinned", "archived"};
  static const char* kScope[] = {"project", "project", "project", "global", "topic"};
  std::uniform_int_distribution<size_t> five(0, 4);
  std::vector<std::pair<std::string, std::string>> texts;
  for (int i = 0; i < memories; ++i) {
    std::string name, description;
    if (i > 0 && i % 20 == 0) {  // a near copy of an earlier memory
      const auto& [n, d] = texts[std::uniform_int_distribution<size_t>(0, texts.size() - 1)(rng)];
      name = n + " " + vocabulary[zipf(rng)];
      description = d;
    } else {
      name = phrase(3, 8);
      description = phrase(6, 16);
    }
    texts.emplace_back(name, description);
    int project = std::uniform_int_distribution<int>(0, kProjects)(rng);  // 0: none
    size_t scope = five(rng);
    check(c.execute(
        fmt::format("INSERT INTO memories (id, name, description, body, type, scope, topic, "
                    "project_id, status, author, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
                    "'project', ?5, ?6, ?7, ?8, 'claude', {0}, {0})",
                    stamp(90)),
        fmt::format("m{:08x}", i), name, description, phrase(20, 60), kScope[scope],
        scope == 4 ? std::optional<std::string>("topic" + std::to_string(i % 7)) : std::nullopt,
        project ? std::optional<int64_t>(project) : std::nullopt, kStatus[five(rng)]));
  }
  for (int s = 0; s < kChats; ++s) {
    check(c.execute(fmt::format("INSERT INTO sessions (id, project_id, started_at) VALUES "
                                "(?1, ?2, {})",
                                stamp(30)),
                    fmt::format("chat{}", s), 1 + s % kProjects));
  }
  for (int e = 0; e < kEvents; ++e) {
    std::string id =
        fmt::format("m{:08x}", std::uniform_int_distribution<int>(0, memories - 1)(rng));
    bool used = e % 3 != 0;
    check(
        c.execute(fmt::format("INSERT INTO events (at, kind, memory_id, project_id, detail) "
                              "VALUES ({}, ?1, ?2, ?3, ?4)",
                              stamp(14)),
                  used ? "used" : "searched", used ? std::optional<std::string>(id) : std::nullopt,
                  1 + e % kProjects,
                  used ? std::nullopt
                       : std::optional<std::string>(fmt::format("{},m{:08x},", id, e % memories))));
  }
  check(c.exec("COMMIT"));

  store::MemoryFilter all;
  all.limit = store::kMaxListLimit;
  auto listed = store::query_memory_list(c, all);
  check(listed);
  for (const store::Memory& m : *listed) {
    f.word_sets.push_back(views::suggestion_words(m.name, m.description));
  }
  return f;
}

Fixture& fixture(int memories) {
  static std::map<int, Fixture> fixtures;
  auto it = fixtures.find(memories);
  if (it == fixtures.end()) it = fixtures.emplace(memories, make_fixture(memories)).first;
  return it->second;
}

void BM_BuildOverview(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto overview = views::build_overview(f.conn);
    if (!overview.ok()) state.SkipWithError(overview.error().text().c_str());
    benchmark::DoNotOptimize(overview);
  }
}

void BM_BuildSuggestions(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto suggestions = views::build_suggestions(f.conn);
    if (!suggestions.ok()) state.SkipWithError(suggestions.error().text().c_str());
    state.counters["suggestions"] = static_cast<double>(suggestions->size());
    benchmark::DoNotOptimize(suggestions);
  }
}

// The parts of build_suggestions: reading the memory list, then the word sets and their clusters.
void BM_MemoryList(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  store::MemoryFilter all;
  all.limit = store::kMaxListLimit;
  for (auto _ : state) benchmark::DoNotOptimize(store::query_memory_list(f.conn, all));
}

// Interning the words and clustering, as build_suggestions does after reading the list.
void BM_ClustersIndexed(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(views::similar_clusters(f.word_sets));
}

// The peer: every pair compared over hash sets, as the plain rule reads.
void BM_ClustersAllPairs(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(testing::naive_similar_clusters(f.word_sets));
}

BENCHMARK(BM_BuildOverview)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSuggestions)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryList)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClustersIndexed)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClustersAllPairs)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cairn

int main(int argc, char** argv) {
  cairn::print_run_info();
  // Each figure is the median of 10 repetitions, with their spread; the same clustering results
  // are checked first, so the peer compares like with like.
  for (int n : {1000, 5000}) {
    auto& f = cairn::fixture(n);
    if (cairn::views::similar_clusters(f.word_sets) !=
        cairn::testing::naive_similar_clusters(f.word_sets)) {
      fmt::print(stderr, "indexed and all-pairs clusters differ at {} memories\n", n);
      return 1;
    }
  }
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=10";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(reps.data());
  args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
