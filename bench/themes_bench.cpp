// The idea themes (build_themes) of every open idea, as the ideas page asks for them, on generated
// databases of 1,000 and 5,000 memories, against the floor of tokenizing the same ideas (which
// every word-model caller pays, and which build_themes needs at least once). Median, best and
// worst of repeated runs after warm-up runs.
//
// Usage: themes_bench [--dir DIR] [--runs N]
//        themes_bench --data DIR [--runs N]
// The databases are those of the shared generator ("small" has 1,000 memories, "medium" 5,000;
// with CAIRN_BENCH_SCALE=small only the first is measured), made under --dir (default the system
// temporary folder) and deleted afterwards. --data measures the cairn.db in DIR instead (it is
// only read; e.g. a copy of `cairn-bench-data --scale large`) as the `ideas` command sees it: its
// list (the 5,000 newest open ideas), the themes built afresh, the themes of the memo after one
// idea was accepted (it moves to the top and the oldest leaves the list, as in the inbox), the
// memo with nothing changed, and the answer's JSON; the list is timed both as the list's query
// and as the command reads it (the cut made in memory, checked equal to the query's first); the
// memo's themes are checked against a fresh build each time.
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "core/store/db.h"
#include "core/store/memory_query.h"
#include "app/commands/home_views.h"
#include "app/commands/records.h"
#include "core/util/json_writer.h"
#include "core/views/list_order.h"
#include "core/views/themes.h"
#include "core/views/words.h"

namespace cairn::bench {
namespace {

struct Options {
  fs::path dir = fs::temp_directory_path();
  int runs = 20;
  std::optional<fs::path> data;
};

Options parse(int argc, char** argv) {
  std::optional<fs::path> data;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  DirAndCount args =
      parse_dir_and_count(static_cast<int>(rest.size()), rest.data(), "themes_bench", "--runs", 20);
  return {args.dir, args.count, data};
}

void check(bool same, std::string_view what) {
  if (same) return;
  fmt::print("the memo's themes differ from a fresh build: {}\n", what);
  std::exit(1);
}

// The ideas command's parts on an existing cairn.db.
void run_data(const Options& o) {
  auto opened = store::open_database(*o.data);
  if (!opened.ok()) {
    fmt::print("cannot open the database: {}\n", opened.error().text());
    std::exit(1);
  }
  store::DbConnection conn = std::move(opened).value();
  auto list = [&](uint64_t limit) {
    store::MemoryFilter filter;
    filter.limit = limit;
    auto listed = store::query_memory_list(conn, filter);
    if (!listed.ok()) {
      fmt::print("listing failed: {}\n", listed.error().text());
      std::exit(1);
    }
    std::vector<store::Memory> ideas = std::move(listed).value();
    store::sort_newest_first(ideas);
    return ideas;
  };
  // The answer's list, and the same list after one more idea was accepted: the idea past the
  // list's end comes first and the last one leaves.
  std::vector<store::Memory> before = list(commands::kHomeListLimit + 1);
  store::Memory accepted = before.back();
  before.pop_back();
  std::vector<store::Memory> after = before;
  after.pop_back();
  after.insert(after.begin(), accepted);
  size_t bytes = 0;
  for (const store::Memory& m : before) bytes += views::idea_text(m).size();
  auto fresh = views::build_themes(conn, before);
  auto fresh_after = views::build_themes(conn, after);
  if (!fresh.ok() || !fresh_after.ok()) {
    fmt::print("build_themes failed\n");
    std::exit(1);
  }
  print_run_info("themes_bench (data)",
                 fmt::format("{}: the ideas command's {} ideas ({} of idea text); {} themes",
                             o.data->string(), format_count(before.size()), format_bytes(bytes),
                             fresh->size()));

  fmt::print("\n  {:<44} {:>12}  {}\n", fmt::format("({} runs each)", o.runs), "median", "against");
  auto figure = [&](std::string_view label, const Samples& s, const Samples* floor) {
    std::string against = floor ? ratio_text(s.median(), floor->median(), "floor") + "; " : "";
    print_figure(label, format_seconds(s.median()),
                 fmt::format("{}best {}, worst {}", against, format_seconds(s.best()),
                             format_seconds(s.worst())));
  };
  Samples floor = repeat(o.runs, 3, [&] {
    for (const store::Memory& m : before) (void)views::tokenize(views::idea_text(m));
  });
  figure("tokenize every idea (floor)", floor, nullptr);
  Samples query = repeat(o.runs, 1, [&] { (void)list(commands::kHomeListLimit); });
  figure("the list: query_memory_list, sorted", query, nullptr);
  auto cut = views::read_list_newest_first(conn, commands::kHomeListLimit);
  if (!cut.ok() || *cut != list(commands::kHomeListLimit)) {
    fmt::print("the list cut in memory differs from the list's query\n");
    std::exit(1);
  }
  Samples in_memory = repeat(o.runs, 1, [&] {
    (void)views::read_list_newest_first(conn, commands::kHomeListLimit);
  });
  print_figure("the list cut in memory (read_list_newest_first)",
               format_seconds(in_memory.median()),
               fmt::format("{}; best {}, worst {}",
                           ratio_text(in_memory.median(), query.median(), "the query"),
                           format_seconds(in_memory.best()), format_seconds(in_memory.worst())));
  Samples build = repeat(o.runs, 1, [&] { (void)views::build_themes(conn, before); });
  figure("build_themes (afresh)", build, &floor);

  views::ThemesMemo memo;
  bool flip = false;
  Samples accept = repeat(o.runs, 2, [&] {
    flip = !flip;
    auto themes = memo.build(conn, flip ? after : before);
    check(themes.ok() && *themes == (flip ? *fresh_after : *fresh), "after an accept");
  });
  figure("ThemesMemo after one idea accepted", accept, &floor);
  Samples same = repeat(o.runs, 1, [&] {
    auto themes = memo.build(conn, before);
    check(themes.ok() && *themes == *fresh, "nothing changed");
  });
  figure("ThemesMemo, nothing changed", same, &floor);

  commands::IdeaThemes answer{before, *fresh};
  std::string json;
  Samples write = repeat(o.runs, 1, [&] {
    util::JsonWriter w;
    commands::write_idea_themes(w, answer);
    json = w.take();
  });
  figure(fmt::format("the answer's JSON ({})", format_bytes(json.size())), write, nullptr);
  fmt::print("\n");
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
  if (o.data) {
    run_data(o);
    return 0;
  }
  const char* env = std::getenv("CAIRN_BENCH_SCALE");
  bool small_only = env && std::string(env) == "small";
  run_scale(o, "small");
  if (!small_only) run_scale(o, "medium");
  return 0;
}
