// The home page's overview (build_overview) on generated databases of 1,000 and 5,000 memories,
// with its costly part, the merge and promote suggestions, taken apart: reading the memory list,
// then finding the similar memories through the prefix index against the plain all-pairs
// comparison as the peer measured in the same run on the same word sets. Median, best and worst
// of repeated runs after warm-up runs. The goal: the overview under 50 ms at 5,000 memories.
//
// Usage: overview_bench [--dir DIR] [--runs N]
// The databases are those of the shared generator ("small" has 1,000 memories, "medium" 5,000;
// with CAIRN_BENCH_SCALE=small only the first is measured), made under --dir (default the system
// temporary folder) and deleted afterwards.
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "core/store/db.h"
#include "core/store/memory_query.h"
#include "core/views/overview.h"
#include "core/views/suggestions.h"
#include "tests/support/naive_clusters.h"

namespace cairn::bench {
namespace {

constexpr double kOverviewGoal = 0.050;  // seconds, at 5,000 memories

struct Options {
  fs::path dir = fs::temp_directory_path();
  int runs = 20;
};

Options parse(int argc, char** argv) {
  DirAndCount args = parse_dir_and_count(argc, argv, "overview_bench", "--runs", 20);
  return {args.dir, args.count};
}

template <class R>
const R& checked(const R& result, std::string_view what) {
  if (!result.ok()) {
    fmt::print("{} failed: {}\n", what, result.error().text());
    std::exit(1);
  }
  return result;
}

std::string timing(const Samples& s) {
  return fmt::format("best {}, worst {}", format_seconds(s.best()), format_seconds(s.worst()));
}

void run_scale(const Options& o, const std::string& scale_name) {
  Scale scale = scale_named(scale_name);
  fs::path base = make_run_folder(o.dir, "overview-bench");
  DbFacts facts = populate_database(base / "data", base / "transcripts", scale);

  auto opened = store::open_database(facts.data_dir);
  checked(opened, "opening the database");
  store::DbConnection conn = std::move(opened).value();
  store::MemoryFilter all;
  all.limit = store::kMaxListLimit;
  std::vector<store::Memory> listed =
      checked(store::query_memory_list(conn, all), "the list").value();
  std::vector<std::vector<std::string>> word_sets;
  for (const store::Memory& m : listed) {
    word_sets.push_back(views::suggestion_words(m.name, m.description));
  }
  size_t suggestions = checked(views::build_suggestions(conn), "build_suggestions")->size();

  print_run_info(
      "overview_bench (" + scale_name + ")",
      fmt::format("cairn.db of {} memories ({} open, {} proposals), {} projects, {} chats, {} "
                  "events, seed {}; {} suggestions",
                  format_count(facts.memories), format_count(facts.open_memories),
                  format_count(facts.proposals), format_count(facts.projects),
                  format_count(facts.chats), format_count(facts.events), scale.seed, suggestions));

  // The peer must find the same clusters, or the comparison means nothing.
  if (views::similar_clusters(word_sets) != testing::naive_similar_clusters(word_sets)) {
    fmt::print("the indexed and all-pairs clusters differ\n");
    std::exit(1);
  }

  fmt::print("\n  {:<34} {:>12}  {}\n", fmt::format("({} runs each)", o.runs), "median", "against");
  Samples overview = repeat(o.runs, 3, [&] { checked(views::build_overview(conn), "overview"); });
  print_figure(
      "build_overview", format_seconds(overview.median()),
      scale.memories == 5000
          ? fmt::format("{}; {}", goal_text(overview.median(), kOverviewGoal), timing(overview))
          : timing(overview));
  Samples suggest =
      repeat(o.runs, 3, [&] { checked(views::build_suggestions(conn), "build_suggestions"); });
  print_figure("  of which build_suggestions", format_seconds(suggest.median()),
               ratio_text(suggest.median(), overview.median(), "the overview"));
  Samples list = repeat(o.runs, 3, [&] { checked(store::query_memory_list(conn, all), "list"); });
  print_figure("    reading the memory list", format_seconds(list.median()),
               ratio_text(list.median(), suggest.median(), "the suggestions"));

  Samples indexed = repeat(o.runs, 3, [&] { (void)views::similar_clusters(word_sets); });
  print_figure("    clusters, prefix index", format_seconds(indexed.median()), timing(indexed));
  // The all-pairs peer takes seconds at 5,000 memories: fewer runs.
  int peer_runs = std::max(1, o.runs / 5);
  Samples pairs = repeat(peer_runs, 1, [&] { (void)testing::naive_similar_clusters(word_sets); });
  print_figure("    clusters, all pairs (peer)", format_seconds(pairs.median()),
               fmt::format("{}; {} runs", ratio_text(pairs.median(), indexed.median(), "the index"),
                           peer_runs));
  fmt::print("\n");

  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn::bench;
  Options o = parse(argc, argv);
  const char* env = std::getenv("CAIRN_BENCH_SCALE");
  bool small_only = env && std::string(env) == "small";
  run_scale(o, "small");
  if (!small_only) run_scale(o, "medium");
  return 0;
}
