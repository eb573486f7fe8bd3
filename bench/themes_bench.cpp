// The idea themes (build_themes) of every open idea, as the ideas page asks for them, on generated
// databases of 1,000 and 5,000 memories, against the floor of tokenizing the same ideas (which
// every word-model caller pays, and which build_themes needs at least once). Median, best and
// worst of repeated runs after warm-up runs.
//
// Usage: themes_bench [--dir DIR] [--runs N]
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
#include "core/views/themes.h"
#include "core/views/words.h"

namespace cairn::bench {
namespace {

struct Options {
  fs::path dir = fs::temp_directory_path();
  int runs = 20;
};

Options parse(int argc, char** argv) {
  DirAndCount args = parse_dir_and_count(argc, argv, "themes_bench", "--runs", 20);
  return {args.dir, args.count};
}

void run_scale(const Options& o, const std::string& scale_name) {
  Scale scale = scale_named(scale_name);
  fs::path base = make_run_folder(o.dir, "themes-bench");
  DbFacts facts = populate_database(base / "data", base / "transcripts", scale);
  auto opened = store::open_database(facts.data_dir);
  if (!opened.ok()) {
    fmt::print("cannot open the database: {}\n", opened.error().text());
    std::exit(1);
  }
  store::DbConnection conn = std::move(opened).value();
  store::MemoryFilter all;
  all.limit = store::kMaxListLimit;
  auto listed = store::query_memory_list(conn, all);
  if (!listed.ok()) {
    fmt::print("listing failed: {}\n", listed.error().text());
    std::exit(1);
  }
  std::vector<store::Memory> ideas = std::move(listed).value();
  store::sort_newest_first(ideas);
  size_t bytes = 0;
  for (const store::Memory& m : ideas) bytes += views::idea_text(m).size();
  auto themes = views::build_themes(conn, ideas);
  if (!themes.ok()) {
    fmt::print("build_themes failed: {}\n", themes.error().text());
    std::exit(1);
  }

  print_run_info("themes_bench (" + scale_name + ")",
                 fmt::format("{} open ideas of a cairn.db of {} memories ({} of idea text), seed "
                             "{}; {} themes",
                             format_count(ideas.size()), format_count(facts.memories),
                             format_bytes(bytes), scale.seed, themes->size()));

  fmt::print("\n  {:<34} {:>12}  {}\n", fmt::format("({} runs each)", o.runs), "median", "against");
  Samples floor = repeat(o.runs, 3, [&] {
    for (const store::Memory& m : ideas) (void)views::tokenize(views::idea_text(m));
  });
  print_figure("tokenize every idea (floor)", format_seconds(floor.median()),
               fmt::format("best {}, worst {}", format_seconds(floor.best()),
                           format_seconds(floor.worst())));
  Samples build = repeat(o.runs, 3, [&] { (void)views::build_themes(conn, ideas); });
  print_figure(
      "build_themes", format_seconds(build.median()),
      fmt::format("{}; best {}, worst {}", ratio_text(build.median(), floor.median(), "floor"),
                  format_seconds(build.best()), format_seconds(build.worst())));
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
