// The usage scan on a generated Claude Code tree (1 GiB by default, the line mix Claude Code
// writes), against its floors and its peer, all measured in this one run, page cache warm:
//   cat floor     `cat` of every transcript to /dev/null: the floor of the cold scan
//   stat floor    walking the tree and stat-ing every entry, as the scan does: the floor of the
//   rescan cold scan     scan_usage into an empty cairn.db (every transcript read and written)
//   rescan        scan_usage again with nothing changed
//   accumulate    the line accumulator alone over the transcripts in memory, with each JSON parser
//   ccusage       `ccusage daily --json --offline` over the same tree: the tool users run today
// Goals: the cold scan within 2x of cat, at least 10x faster than ccusage, the rescan close to the
// stat floor. The rows of the cold scan are checked, file by file, against the plain nlohmann
// reading of the same files, so a fast path that counts differently fails the run.
//
// Usage: usage_scan_bench [--gib G] [--tree DIR] [--fresh] [--repeat N] [--ccusage PATH]
// The tree is generated once per size into DIR (default $TMPDIR/cairn-usage-bench) and kept for
// later runs; --fresh makes it again. ccusage is looked for beside the build (where
// bench/usage_scan_bench.sh installs it) unless --ccusage names it.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "core/intake/usage_scan.h"
#include "core/store/db.h"
#include "core/util/paths.h"

namespace cairn::bench {
namespace {

using intake::UsageAccumulator;
using intake::UsageJsonParser;

struct Options {
  double gib = 1.0;
  fs::path tree = fs::temp_directory_path() / "cairn-usage-bench";
  bool fresh = false;
  int repeat = 5;
  std::optional<fs::path> ccusage;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--gib") {
      o.gib = std::stod(value());
    } else if (a == "--tree") {
      o.tree = value();
    } else if (a == "--fresh") {
      o.fresh = true;
    } else if (a == "--repeat") {
      o.repeat = std::max(1, std::stoi(value()));
    } else if (a == "--ccusage") {
      o.ccusage = fs::path(value());
    } else {
      std::cerr << "usage: usage_scan_bench [--gib G] [--tree DIR] [--fresh] [--repeat N] "
                   "[--ccusage PATH]\n";
      std::exit(2);
    }
  }
  if (!o.ccusage) {
    // bench/usage_scan_bench.sh installs it into the build folder, beside bin/.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path beside = self.parent_path().parent_path() / "ccusage/node_modules/.bin/ccusage";
    if (!ec && fs::exists(beside)) o.ccusage = beside;
  }
  return o;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The large scale's proportions (5,000 transcripts and 110 projects per GiB), at `gib` GiB.
Scale scale_of(double gib) {
  Scale s = scale_named("large");
  const double share = gib / 2.0;  // "large" is 2 GiB
  s.name = fmt::format("{:g} GiB", gib);
  s.tree_bytes = static_cast<uint64_t>(gib * (1ull << 30));
  s.transcripts = std::max<size_t>(20, std::lround(s.transcripts * share));
  s.projects = std::max<size_t>(4, std::lround(s.projects * share));
  s.scratch_folders = std::max<size_t>(1, std::lround(s.scratch_folders * share));
  s.memory_files = std::max<size_t>(4, std::lround(s.memory_files * share));
  return s;
}

// Makes the tree, or finds the one kept from an earlier run of the same size.
TreeFacts tree_for(const Options& o, const Scale& scale, double* generation) {
  const fs::path done = o.tree / "tree.done";
  const std::string stamp = fmt::format("{} {}", scale.tree_bytes, scale.seed);
  TreeFacts facts;
  facts.config_dir = o.tree / "claude";
  facts.projects_dir = facts.config_dir / "projects";
  if (!o.fresh && fs::exists(done)) {
    std::string kept;
    std::getline(std::ifstream(done), kept);
    if (kept == stamp) return facts;
  }
  std::error_code ec;
  fs::remove_all(o.tree, ec);
  fs::create_directories(o.tree);
  *generation = time_once([&] { facts = generate_claude_tree(facts.config_dir, scale); });
  std::ofstream(done) << stamp << '\n';
  return facts;
}

std::vector<fs::path> transcripts_below(const fs::path& projects) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(projects)) {
    if (e.is_regular_file() && e.path().extension() == ".jsonl") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rescan's floor: every folder listed and every entry stat-ed, as the scan walks them.
uint64_t walk(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  uint64_t n = 0;
  while (const dirent* e = readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;
    ++n;
    if (S_ISDIR(st.st_mode)) n += walk(dirfd(dir), e->d_name);
  }
  closedir(dir);
  return n;
}

// "input output cache_write cache_read calls" of some rows.
std::string sums_text(const std::vector<intake::UsageRow>& rows) {
  int64_t s[5] = {0, 0, 0, 0, 0};
  for (const auto& r : rows) {
    s[0] += r.input, s[1] += r.output, s[2] += r.cache_write, s[3] += r.cache_read;
    s[4] += r.calls;
  }
  return fmt::format("{} {} {} {} {}", s[0], s[1], s[2], s[3], s[4]);
}

// The first file whose stored sums differ from the plain reading's, or "".
std::string compare_rows(store::DbConnection& db,
                         const std::map<std::string, std::string>& expected) {
  auto stored = db.query_all(
      "SELECT f.path, COALESCE(SUM(d.input), 0), COALESCE(SUM(d.output), 0), "
      "COALESCE(SUM(d.cache_write), 0), COALESCE(SUM(d.cache_read), 0), COALESCE(SUM(d.calls), 0) "
      "FROM usage_files f LEFT JOIN usage_daily d ON d.path = f.path GROUP BY f.path",
      [](const sql::Row& r) -> Result<std::pair<std::string, std::string>> {
        CAIRN_TRY(std::string path, r.get_text(0));
        std::string sums;
        for (int c = 1; c < 6; ++c) {
          CAIRN_TRY(int64_t v, r.get_int(c));
          sums += (c > 1 ? " " : "") + std::to_string(v);
        }
        return std::pair(std::move(path), std::move(sums));
      });
  if (!stored.ok()) return stored.error().text();
  for (const auto& [path, sums] : *stored) {
    auto it = expected.find(path);
    if (it == expected.end() || it->second != sums) {
      return fmt::format("{}: scan {}, plain {}", path, sums,
                         it == expected.end() ? "(not read)" : it->second);
    }
  }
  return "";
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn;
  using namespace cairn::bench;
  const Options o = parse(argc, argv);
  setenv("TZ", "UTC", 1);
  tzset();

  const Scale scale = scale_of(o.gib);
  double generation = 0;
  const TreeFacts tree = tree_for(o, scale, &generation);
  const std::vector<fs::path> files = transcripts_below(tree.projects_dir);
  uint64_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);

  print_run_info(
      "usage_scan_bench",
      fmt::format(
          "Claude Code tree of {} in {} transcripts (subagents included), {} project and "
          "{} scratch folders; seed {}; kept in {}{}",
          format_bytes(bytes), format_count(files.size()), scale.projects, scale.scratch_folders,
          scale.seed, o.tree.string(),
          generation > 0 ? fmt::format(", generated in {}", format_seconds(generation)) : ""));

  // Floors, after one unmeasured cat to warm the page cache.
  const fs::path list = o.tree / "transcripts.list";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& f : files) out << f.string() << '\0';
  }
  const std::string cat = fmt::format("xargs -0 -r cat < {} > /dev/null", quoted(list.string()));
  if (shell_run(cat) != 0) {
    fmt::print("the cat floor failed: {}\n", cat);
    return 1;
  }
  const Samples cat_s = repeat(o.repeat, 0, [&] { (void)shell_run(cat); });
  uint64_t entries = 0;
  const Samples stat_s =
      repeat(o.repeat, 1, [&] { entries = walk(AT_FDCWD, tree.projects_dir.c_str()); });

  // The accumulator alone over the transcripts in memory; the plain reading also gives the rows
  // that the scan must match.
  std::map<std::string, std::string> expected;  // path text -> sums
  Samples simd_s, plain_s;
  {
    std::vector<std::string> texts;
    for (const auto& f : files) texts.push_back(read_file(f));
    auto accumulate = [&](UsageJsonParser parser, bool keep) {
      UsageAccumulator acc(parser);
      for (size_t i = 0; i < texts.size(); ++i) {
        acc.clear();
        acc.add_bytes(texts[i]);
        acc.finish_bytes();
        if (keep) expected[util::path_text(files[i])] = sums_text(acc.rows());
      }
    };
    simd_s = repeat(o.repeat, 0, [&] { accumulate(UsageJsonParser::kSimdjson, false); });
    plain_s =
        repeat(std::min(o.repeat, 3), 0, [&] { accumulate(UsageJsonParser::kNlohmann, true); });
  }

  // Cold scans, each into a fresh database, each followed by a rescan.
  Samples cold_s, rescan_s;
  intake::UsageScanCounts cold_counts, rescan_counts;
  std::string mismatch;
  int64_t stored_output = 0;
  for (int i = 0; i < o.repeat; ++i) {
    const fs::path data = o.tree / "data";
    std::error_code ec;
    fs::remove_all(data, ec);
    auto db = store::open_database(data);
    if (!db.ok()) {
      fmt::print("open_database: {}\n", db.error().text());
      return 1;
    }
    cold_s.add(time_once([&] {
      auto counts = intake::scan_usage(*db, tree.projects_dir);
      if (!counts.ok()) mismatch = "cold scan failed: " + counts.error().text();
      if (counts.ok()) cold_counts = *counts;
    }));
    rescan_s.add(time_once([&] {
      auto counts = intake::scan_usage(*db, tree.projects_dir);
      if (counts.ok()) rescan_counts = *counts;
    }));
    if (i == 0 && mismatch.empty()) mismatch = compare_rows(*db, expected);
    if (i == 0) {
      stored_output = *db->query_row("SELECT COALESCE(SUM(output), 0) FROM usage_daily",
                                     [](const sql::Row& r) { return r.get_int(0); });
    }
  }

  std::optional<Samples> peer_s;
  std::string peer_totals;
  if (o.ccusage) {
    const fs::path out = o.tree / "ccusage.json";
    const std::string cmd = fmt::format("CLAUDE_CONFIG_DIR={} {} daily --json --offline > {}",
                                        quoted(tree.config_dir.string()),
                                        quoted(o.ccusage->string()), quoted(out.string()));
    peer_s = repeat(std::min(o.repeat, 3), 0, [&] {
      if (shell_run(cmd) != 0) fmt::print("  ccusage failed: {}\n", cmd);
    });
    const auto totals = nlohmann::json::parse(std::ifstream(out), nullptr, false)["totals"];
    if (totals.is_object()) {
      peer_totals = fmt::format("its totals: {} output, {} input tokens",
                                format_count(totals.value("outputTokens", uint64_t{0})),
                                format_count(totals.value("inputTokens", uint64_t{0})));
    }
  }

  const auto spread = [](const Samples& s) {
    return fmt::format("spread {:.0f}%", s.spread() * 100);
  };
  const auto speed = [&](const Samples& s) {
    return fmt::format("{:.2f} GiB/s", bytes / s.median() / (1ull << 30));
  };
  fmt::print("\n");
  print_figure("cat floor", format_seconds(cat_s.median()), speed(cat_s) + "; " + spread(cat_s));
  print_figure("stat floor", format_seconds(stat_s.median()),
               fmt::format("{} entries; {}", format_count(entries), spread(stat_s)));
  print_figure(
      fmt::format("cold scan (median of {})", cold_s.size()), format_seconds(cold_s.median()),
      fmt::format(
          "{} (goal 2x: {}); {}; {}", ratio_text(cold_s.median(), cat_s.median(), "cat floor"),
          cold_s.median() <= 2 * cat_s.median() ? "met" : "MISSED", speed(cold_s), spread(cold_s)));
  print_figure(
      "", "",
      fmt::format("examined {}, changed {}; {} output tokens; rows {}", cold_counts.examined,
                  cold_counts.changed, format_count(static_cast<uint64_t>(stored_output)),
                  mismatch.empty() ? "match the plain reading" : "MISMATCH " + mismatch));
  print_figure(fmt::format("rescan (median of {})", rescan_s.size()),
               format_seconds(rescan_s.median()),
               fmt::format("{} (goal close to 1x); examined {}, changed {}; {}",
                           ratio_text(rescan_s.median(), stat_s.median(), "stat floor"),
                           rescan_counts.examined, rescan_counts.changed, spread(rescan_s)));
  print_figure("accumulate, simdjson", format_seconds(simd_s.median()),
               speed(simd_s) + "; " + spread(simd_s));
  print_figure("accumulate, nlohmann", format_seconds(plain_s.median()),
               fmt::format("{}; {}; {}", ratio_text(plain_s.median(), simd_s.median(), "simdjson"),
                           speed(plain_s), spread(plain_s)));
  if (peer_s) {
    print_figure("ccusage 18.0.11", format_seconds(peer_s->median()),
                 fmt::format("{}x the cold scan (goal 10x: {}); {}; {}",
                             fmt::format("{:.1f}", peer_s->median() / cold_s.median()),
                             peer_s->median() >= 10 * cold_s.median() ? "met" : "MISSED",
                             spread(*peer_s), peer_totals));
  } else {
    print_figure("ccusage 18.0.11", "not run",
                 "install it with bench/usage_scan_bench.sh, or pass --ccusage PATH");
  }
  return mismatch.empty() ? 0 : 1;
}
