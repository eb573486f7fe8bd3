// The usage scan and the usage page's commands on the generated Claude Code tree of a scale, page
// cache warm, each against its floor measured in this run, in process:
//   read floor    every transcript the scan reads, whole, with pread into reused buffers on four
//                 threads (the scan's readers): the floor of the cold scan
//   stat floor    the scan's walk: every folder it lists listed, every transcript stat-ed: the
//                 floor of the rescan
//   rows floor    the usage rows a report answers, read by a plain SELECT of usage_daily over the
//                 report's window: the floor of usage_report
//   cold scan     scan_usage into an empty cairn.db (every transcript read and written)
//   rescan        scan_usage again with nothing changed
//   usage_refresh through the dispatcher (scan and report), into an empty cairn.db and then with
//                 nothing changed; usage_report for all days and for 30 days (answered from the
//                 report kept while nothing changed), and build_usage_report built afresh
//   accumulate    the line accumulator alone (simdjson) over each transcript already in memory
//   ccusage       `ccusage daily --json --offline` over the same tree (once at large, else three
//                 times), with both tools' totals
// `cat` of every transcript is printed for context only. Goals: cold scan within 2x of the read
// floor, rescan within 1.5x of the stat floor, usage_refresh with nothing changed under 50 ms (at
// about 100,000 usage rows), ccusage at least 10x slower than the cold scan. The rows of the cold
// scan are checked, file by file, against the plain nlohmann reading of the same files, so a fast
// path that counts differently fails the run.
//
// Usage: usage_scan_bench [--scale small|medium|large] [--dir DIR] [--runs N] [--keep]
//                         [--tree DIR] [--ccusage PATH] [--ccusage-version V]
// --scale defaults to $CAIRN_BENCH_SCALE, else large. The tree is generated under --dir (default
// the system temporary folder) and deleted afterwards unless --keep; --tree reuses one kept
// earlier. bench/run.sh installs ccusage and passes --ccusage.
//
// usage_scan_bench --child-scan DATA PROJECTS runs one scan_usage alone (cold when DATA holds no
// cairn.db yet, else a rescan) and prints its wall and CPU time on stderr: alternating two builds
// this way on a kept tree measures a change against its before on a busy machine, and a profiler
// sees nothing but the scan. With --units-by-count after PROJECTS its write units close by their
// count of files alone (as a real run's do at full speed), for instruction counts under callgrind.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "bench/support/bench_report.h"
#include "bench/support/floors.h"
#include "bench/support/scale_data.h"
#include "core/intake/transcripts.h"
#include "core/intake/usage_report.h"
#include "core/intake/usage_scan.h"
#include "core/store/db.h"
#include "core/util/paths.h"

namespace cairn::bench {
namespace {

// CPU time of the whole process so far (every thread), in seconds.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of the calling thread so far, user and system apart, in seconds: the scan's database
// work all runs on the caller's thread, so this is the writing thread's share.
struct ThreadTimes {
  double user = 0;
  double system = 0;
};
ThreadTimes thread_times() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(u.ru_utime), seconds(u.ru_stime)};
}

using intake::UsageAccumulator;
using intake::UsageJsonParser;

// The scan reads on this many threads of its own.
constexpr unsigned kScanReaders = 4;

struct Options {
  std::string scale = "large";
  fs::path dir = fs::temp_directory_path();
  int runs = 0;  // 0: 3 at large, 5 otherwise
  bool keep = false;
  std::optional<fs::path> tree;
  std::optional<fs::path> ccusage;
  std::string ccusage_version = "(version not given)";
};

Options parse(int argc, char** argv) {
  Options o;
  if (const char* env = std::getenv("CAIRN_BENCH_SCALE"); env && *env) o.scale = env;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--scale") {
      o.scale = value();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--runs") {
      o.runs = std::max(1, std::stoi(value()));
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--tree") {
      o.tree = fs::path(value());
    } else if (a == "--ccusage") {
      o.ccusage = fs::path(value());
    } else if (a == "--ccusage-version") {
      o.ccusage_version = value();
    } else {
      std::cerr << "usage: usage_scan_bench [--scale small|medium|large] [--dir DIR] [--runs N] "
                   "[--keep] [--tree DIR] [--ccusage PATH] [--ccusage-version V]\n";
      std::exit(2);
    }
  }
  if (o.runs == 0) o.runs = o.scale == "large" ? 3 : 5;
  return o;
}

// The transcripts the scan reads and the listings and stats its walk makes: every folder but the
// scratch ones, its top-level transcripts and its sessions' subagent transcripts.
struct ScanPlan {
  std::vector<ByteRange> transcripts;
  std::vector<FolderStats> walk;
  uint64_t bytes = 0;
};

bool is_jsonl(const fs::path& p) { return p.extension() == ".jsonl"; }

ScanPlan plan_scan(const fs::path& projects, size_t scratch_folders_last,
                   const std::vector<fs::path>& folders) {
  ScanPlan plan;
  plan.walk.push_back({projects.string(), {}, {}});
  for (size_t f = 0; f + scratch_folders_last < folders.size(); ++f) {
    const fs::path& folder = folders[f];
    FolderStats listing{folder.string(), {}, {}};
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const fs::path& p : names) {
      const std::string stem = p.stem().string();
      if (!intake::is_uuid_text(stem)) continue;
      if (fs::is_directory(p)) {
        const fs::path sub = p / "subagents";
        std::error_code ec;
        if (!fs::is_directory(sub, ec)) continue;
        FolderStats subs{sub.string(), {}, {}};
        for (const auto& e : fs::directory_iterator(sub)) {
          if (!is_jsonl(e.path())) continue;
          subs.stat_entries.push_back(e.path().filename().string());
          plan.transcripts.push_back({e.path().string()});
          plan.bytes += e.file_size();
        }
        plan.walk.push_back(std::move(subs));
      } else if (is_jsonl(p)) {
        listing.stat_entries.push_back(p.filename().string());
        plan.transcripts.push_back({p.string()});
        plan.bytes += fs::file_size(p);
      }
    }
    plan.walk.push_back(std::move(listing));
  }
  return plan;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Sums {
  int64_t input = 0, output = 0, cache_write = 0, cache_read = 0, calls = 0;
  std::string text() const {
    return fmt::format("{} {} {} {} {}", input, output, cache_write, cache_read, calls);
  }
};

Sums sums_of(const std::vector<intake::UsageRow>& rows) {
  Sums s;
  for (const auto& r : rows) {
    s.input += r.input, s.output += r.output, s.cache_write += r.cache_write;
    s.cache_read += r.cache_read, s.calls += r.calls;
  }
  return s;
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
  if (stored->size() != expected.size()) {
    return fmt::format("{} files stored, {} read", stored->size(), expected.size());
  }
  for (const auto& [path, sums] : *stored) {
    auto it = expected.find(path);
    if (it == expected.end() || it->second != sums) {
      return fmt::format("{}: scan {}, plain {}", path, sums,
                         it == expected.end() ? "(not read)" : it->second);
    }
  }
  return "";
}

Sums stored_totals(store::DbConnection& db) {
  return db
      .query_row(
          "SELECT COALESCE(SUM(input), 0), COALESCE(SUM(output), 0), "
          "COALESCE(SUM(cache_write), 0), COALESCE(SUM(cache_read), 0), "
          "COALESCE(SUM(calls), 0) FROM usage_daily",
          [](const sql::Row& r) -> Result<Sums> {
            Sums s;
            CAIRN_TRY(s.input, r.get_int(0));
            CAIRN_TRY(s.output, r.get_int(1));
            CAIRN_TRY(s.cache_write, r.get_int(2));
            CAIRN_TRY(s.cache_read, r.get_int(3));
            CAIRN_TRY(s.calls, r.get_int(4));
            return s;
          })
      .value();
}

int64_t count(store::DbConnection& db, const char* sql) {
  return db.query_row(sql, [](const sql::Row& r) { return r.get_int(0); }).value();
}

// "%Y-%m-%d" of the day `back` days before today (the process runs in UTC).
std::string day_before_today(int back) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(back) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string percent_apart(int64_t a, int64_t b) {
  if (b == 0) return a == 0 ? "equal" : "ccusage 0";
  const double d = (static_cast<double>(a) - static_cast<double>(b)) / static_cast<double>(b);
  return d == 0 ? "equal" : fmt::format("scan {:+.3f}%", d * 100);
}

std::string spread(const Samples& s) { return fmt::format("spread {:.0f}%", s.spread() * 100); }

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn;
  using namespace cairn::bench;
  if ((argc == 4 || (argc == 5 && std::string(argv[4]) == "--units-by-count")) &&
      std::string(argv[1]) == "--child-scan") {
    // Under a profiler the scan runs tens of times slower, so units bounded by time would hold a
    // few files each; bounded by their count alone they hold what a real run's units hold.
    intake::WriteUnits::Limits units;
    if (argc == 5) units.time = std::chrono::hours(1);
    auto db = store::open_database(argv[2]);
    if (!db.ok()) {
      std::cerr << "open_database: " << db.error().text() << "\n";
      return 1;
    }
    const double cpu_before = process_cpu_seconds();
    const ThreadTimes writer_before = thread_times();
    Result<intake::UsageScanCounts> counts = intake::UsageScanCounts{};
    const double seconds = time_once([&] { counts = intake::scan_usage_in_units(*db, argv[3], units); });
    const ThreadTimes writer_after = thread_times();
    if (!counts.ok()) {
      std::cerr << "scan_usage: " << counts.error().text() << "\n";
      return 1;
    }
    std::cerr << fmt::format("scan {:.1f} ms wall, {:.1f} ms cpu (all threads), writing thread "
                             "{:.1f} ms user + {:.1f} ms system; examined {}, changed {}\n",
                             seconds * 1e3, (process_cpu_seconds() - cpu_before) * 1e3,
                             (writer_after.user - writer_before.user) * 1e3,
                             (writer_after.system - writer_before.system) * 1e3, counts->examined,
                             counts->changed);
    return 0;
  }
  const Options o = parse(argc, argv);
  setenv("TZ", "UTC", 1);
  tzset();
  const Scale scale = scale_named(o.scale);

  // The tree: generated into a folder of this run, or one kept earlier.
  fs::path base;
  double generation = 0;
  if (o.tree) {
    base = *o.tree;
  } else {
    const uint64_t needed = scale.tree_bytes + scale.tree_bytes / 4 + (256ull << 20);
    if (free_bytes(o.dir) < needed) {
      fmt::print("not enough free space in {}: the {} tree needs about {}\n", o.dir.string(),
                 o.scale, format_bytes(needed));
      return 1;
    }
    base = make_run_folder(o.dir, "usage-bench");
  }
  const fs::path config_dir = base / "claude";
  const fs::path projects = config_dir / "projects";
  if (!o.tree || !fs::exists(base / "usage-tree.done")) {
    generation = time_once([&] { (void)generate_claude_tree(config_dir, scale); });
    ::sync();  // measured once the disk has taken the new tree, not while it writes it back
    std::ofstream(base / "usage-tree.done") << o.scale << '\n';
  }
  // The folders in the generator's order: the scratch ones are those of /tmp working directories.
  std::vector<fs::path> folders, scratch;
  for (const auto& e : fs::directory_iterator(projects)) {
    (e.path().filename().string().starts_with("-tmp-") ? scratch : folders).push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  const size_t scratch_count = scratch.size();
  folders.insert(folders.end(), scratch.begin(), scratch.end());
  const ScanPlan plan = plan_scan(projects, scratch_count, folders);

  print_run_info(
      "usage_scan_bench (" + o.scale + ")",
      fmt::format("Claude Code tree: {} in {} transcripts (subagents included) in {} folders, "
                  "and {} scratch folders the scan skips; seed {}{}",
                  format_bytes(plan.bytes), format_count(plan.transcripts.size()),
                  folders.size() - scratch_count, scratch_count, scale.seed,
                  generation > 0 ? fmt::format(", generated in {}", format_seconds(generation))
                                 : ""));

  // Floors, after one unmeasured read to warm the page cache.
  (void)read_ranges(plan.transcripts, kScanReaders);
  uint64_t read_bytes = 0, entries = 0;
  const Samples read_s = repeat(o.runs + 2, 0, [&] {
    read_bytes = read_ranges(plan.transcripts, kScanReaders);
  });
  const Samples stat_s = repeat(o.runs + 2, 1, [&] { entries = stat_folders(plan.walk); });
  const fs::path list = base / "transcripts.list";
  {
    std::ofstream out(list, std::ios::binary);
    for (const ByteRange& r : plan.transcripts) out << r.path << '\0';
  }
  const std::string cat =
      fmt::format("xargs -0 -r cat < {} > /dev/null", shell_quote(list.string()));
  const Samples cat_s = repeat(3, 0, [&] { (void)shell_run(cat); });

  // The accumulator alone over each transcript in memory (one file held at a time); the plain
  // nlohmann reading gives the rows the scan must match.
  std::map<std::string, std::string> expected;  // path text -> sums
  double accumulate_seconds = 0;
  {
    UsageAccumulator fast(UsageJsonParser::kSimdjson), plain(UsageJsonParser::kNlohmann);
    std::string text;
    for (const ByteRange& r : plan.transcripts) {
      text = read_file(r.path);
      accumulate_seconds += time_once([&] {
        fast.clear();
        fast.add_bytes(text);
        fast.finish_bytes();
      });
      plain.clear();
      plain.add_bytes(text);
      plain.finish_bytes();
      expected[util::path_text(fs::path(r.path))] = sums_of(plain.rows()).text();
    }
  }
  // The scratch folders' usage, which ccusage counts and the scan skips, so that the totals of the
  // two tools can be set side by side.
  Sums scratch_sums;
  {
    UsageAccumulator acc;
    for (const fs::path& folder : scratch) {
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().extension() != ".jsonl") continue;
        acc.clear();
        acc.add_bytes(read_file(e.path().string()));
        acc.finish_bytes();
        const Sums s = sums_of(acc.rows());
        scratch_sums.input += s.input, scratch_sums.output += s.output;
        scratch_sums.cache_write += s.cache_write, scratch_sums.cache_read += s.cache_read;
      }
    }
  }

  // Cold scans, each into a fresh database, each followed by a rescan.
  Samples cold_s, rescan_s;
  intake::UsageScanCounts cold_counts, rescan_counts;
  std::string mismatch;
  Sums scan_totals;
  int64_t usage_rows = 0, usage_days = 0;
  for (int i = 0; i < o.runs; ++i) {
    const fs::path data = base / "scan-data";
    std::error_code ec;
    fs::remove_all(data, ec);
    auto db = store::open_database(data);
    if (!db.ok()) {
      fmt::print("open_database: {}\n", db.error().text());
      return 1;
    }
    cold_s.add(time_once([&] {
      auto counts = intake::scan_usage(*db, projects);
      if (!counts.ok()) mismatch = "cold scan failed: " + counts.error().text();
      if (counts.ok()) cold_counts = *counts;
    }));
    for (int r = 0; r < 2; ++r) {
      rescan_s.add(time_once([&] {
        auto counts = intake::scan_usage(*db, projects);
        if (counts.ok()) rescan_counts = *counts;
      }));
    }
    if (i == 0) {
      if (mismatch.empty()) mismatch = compare_rows(*db, expected);
      scan_totals = stored_totals(*db);
      usage_rows = count(*db, "SELECT COUNT(*) FROM usage_daily");
      usage_days = count(*db, "SELECT COUNT(DISTINCT day) FROM usage_daily");
    }
  }

  // The page's commands through the dispatcher, on a data folder of their own.
  setenv("CLAUDE_CONFIG_DIR", config_dir.c_str(), 1);
  const fs::path data = base / "command-data";
  Samples refresh_cold_s, refresh_again_s, report_all_s, report_30_s, rows_all_s, rows_30_s,
      report_built_s;
  std::string command_problem;
  size_t report_bytes = 0;
  int64_t rows_all = 0, rows_30 = 0;
  const int calls = 20;
  for (int i = 0; i < o.runs && command_problem.empty(); ++i) {
    std::error_code ec;
    fs::remove_all(data, ec);
    auto conn = store::open_database(data);
    if (!conn.ok()) return 1;
    commands::Commands cmds(std::move(conn).value(), data, nullptr);
    commands::Answer answer;
    refresh_cold_s.add(
        time_once([&] { answer = cmds.invoke_sync("usage_refresh", R"({"days":null})"); }));
    if (!answer.ok) command_problem = "usage_refresh failed: " + answer.json.substr(0, 200);
    if (i + 1 < o.runs || !command_problem.empty()) continue;

    refresh_again_s = repeat(calls, 1, [&] {
      answer = cmds.invoke_sync("usage_refresh", R"({"days":null})");
    });
    report_all_s = repeat(calls, 1, [&] {
      answer = cmds.invoke_sync("usage_report", R"({"days":null})");
    });
    report_bytes = answer.json.size();
    report_30_s = repeat(calls, 1, [&] { (void)cmds.invoke_sync("usage_report", R"({"days":30})"); });
    auto floor_db = store::open_database(data);
    if (!floor_db.ok()) return 1;
    const std::string plain =
        "SELECT path, day, model, input, output, cache_write, cache_read, calls FROM usage_daily";
    const std::string window = plain + " WHERE day >= '" + day_before_today(29) + "'";
    rows_all_s = repeat(calls, 1, [&] { rows_all = read_rows(*floor_db, plain); });
    rows_30_s = repeat(calls, 1, [&] { rows_30 = read_rows(*floor_db, window); });
    // The commands answer a report kept from an earlier call while nothing changed; this is the
    // cost of building it, which every change pays.
    report_built_s = repeat(calls, 1, [&] {
      if (!intake::build_usage_report(*floor_db, std::nullopt).ok()) {
        command_problem = "build_usage_report failed";
      }
    });
  }

  std::optional<Samples> peer_s;
  std::optional<nlohmann::json> peer_totals;
  if (o.ccusage) {
    const fs::path out = base / "ccusage.json";
    const std::string cmd = fmt::format("CLAUDE_CONFIG_DIR={} {} daily --json --offline > {}",
                                        shell_quote(config_dir.string()),
                                        shell_quote(o.ccusage->string()), shell_quote(out.string()));
    // Once at large, where one run takes minutes and its distance from the goal is far beyond
    // the spread of runs.
    peer_s = repeat(o.scale == "large" ? 1 : std::min(o.runs, 3), 0, [&] {
      if (shell_run(cmd) != 0) fmt::print("  ccusage failed: {}\n", cmd);
    });
    const auto totals = nlohmann::json::parse(std::ifstream(out), nullptr, false)["totals"];
    if (totals.is_object()) peer_totals = totals;
  }

  const auto speed = [&](const Samples& s) {
    return fmt::format("{:.2f} GiB/s", static_cast<double>(plan.bytes) / s.median() / (1ull << 30));
  };
  fmt::print("\n");
  print_figure("read floor (pread, 4 threads)", format_seconds(read_s.median()),
               fmt::format("{} read; {}; {}", format_bytes(read_bytes), speed(read_s),
                           spread(read_s)));
  print_figure("stat floor (the scan's walk)", format_seconds(stat_s.median()),
               fmt::format("{} folders listed, {} transcripts stat-ed; {}",
                           format_count(plan.walk.size()), format_count(entries), spread(stat_s)));
  print_figure("(context) cat of every transcript", format_seconds(cat_s.median()),
               ratio_text(cat_s.median(), read_s.median(), "read floor") +
                   "; process and buffer set-up, not a floor");
  print_figure(fmt::format("cold scan (median of {})", cold_s.size()),
               format_seconds(cold_s.median()),
               fmt::format("{}; {}; {}", floor_goal_text(cold_s.median(), read_s.median(), 2,
                                                         "read floor"),
                           speed(cold_s), spread(cold_s)));
  print_figure("", "",
               fmt::format("examined {}, changed {}; {} usage_daily rows over {} days; rows {}",
                           cold_counts.examined, cold_counts.changed, format_count(usage_rows),
                           usage_days,
                           mismatch.empty() ? "match the plain reading" : "MISMATCH " + mismatch));
  print_figure(fmt::format("rescan (median of {})", rescan_s.size()),
               format_seconds(rescan_s.median()),
               fmt::format("{}; examined {}, changed {}; {}",
                           floor_goal_text(rescan_s.median(), stat_s.median(), 1.5, "stat floor"),
                           rescan_counts.examined, rescan_counts.changed, spread(rescan_s)));
  print_figure("accumulate alone, simdjson", format_seconds(accumulate_seconds),
               fmt::format("{}; files in memory",
                           ratio_text(accumulate_seconds, read_s.median(), "read floor")));
  if (!command_problem.empty()) {
    print_figure("usage_refresh", "-", command_problem);
  } else {
    print_figure(fmt::format("usage_refresh, cold (median of {})", refresh_cold_s.size()),
                 format_seconds(refresh_cold_s.median()),
                 fmt::format("{}; {}",
                             floor_goal_text(refresh_cold_s.median(), read_s.median(), 2,
                                             "read floor"),
                             spread(refresh_cold_s)));
    print_figure(fmt::format("rows floor, all days ({} calls)", calls),
                 format_seconds(rows_all_s.median()),
                 fmt::format("{} usage_daily rows", format_count(rows_all)));
    print_figure(fmt::format("rows floor, 30 days ({} calls)", calls),
                 format_seconds(rows_30_s.median()),
                 fmt::format("{} usage_daily rows", format_count(rows_30)));
    const double unchanged_floor = stat_s.median() + rows_all_s.median();
    print_figure(
        "usage_refresh, nothing changed", format_seconds(refresh_again_s.median()),
        fmt::format("{}; {} (stat + rows floors); worst {}",
                    goal_text(refresh_again_s.median(), 0.050),
                    ratio_text(refresh_again_s.median(), unchanged_floor, "floor"),
                    format_seconds(refresh_again_s.worst())));
    print_figure("usage_report, all days", format_seconds(report_all_s.median()),
                 fmt::format("{}; worst {}; answer {}",
                             ratio_text(report_all_s.median(), rows_all_s.median(), "rows floor"),
                             format_seconds(report_all_s.worst()), format_bytes(report_bytes)));
    print_figure("usage_report, 30 days", format_seconds(report_30_s.median()),
                 fmt::format("{}; worst {}",
                             ratio_text(report_30_s.median(), rows_30_s.median(), "rows floor"),
                             format_seconds(report_30_s.worst())));
    print_figure("build_usage_report, all days", format_seconds(report_built_s.median()),
                 fmt::format("{}; built afresh (the commands above answer a kept report); worst {}",
                             ratio_text(report_built_s.median(), rows_all_s.median(), "rows floor"),
                             format_seconds(report_built_s.worst())));
  }
  const std::string peer_label = "ccusage " + o.ccusage_version;
  if (peer_s) {
    print_figure(peer_label, format_seconds(peer_s->median()),
                 fmt::format("{:.1f}x the cold scan (goal 10x: {}); {}",
                             peer_s->median() / cold_s.median(),
                             peer_s->median() >= 10 * cold_s.median() ? "met" : "MISSED",
                             spread(*peer_s)));
    if (peer_totals) {
      auto peer = [&](const char* key) { return peer_totals->value(key, int64_t{0}); };
      const int64_t pi = peer("inputTokens"), pw = peer("cacheCreationTokens"),
                    pr = peer("cacheReadTokens"), po = peer("outputTokens");
      // The scan's rows plus the scratch folders' usage: what ccusage reads.
      Sums scan = scan_totals;
      scan.input += scratch_sums.input, scan.output += scratch_sums.output;
      scan.cache_write += scratch_sums.cache_write, scan.cache_read += scratch_sums.cache_read;
      fmt::print("  {:<34} {:>16} {:>16}  {}\n", "totals (tokens)", "scan", "ccusage", "");
      fmt::print("  {:<34} {:>16} {:>16}  {}\n", "input", format_count(scan.input),
                 format_count(pi), percent_apart(scan.input, pi));
      fmt::print("  {:<34} {:>16} {:>16}  {}\n", "cache write",
                 format_count(scan.cache_write), format_count(pw),
                 percent_apart(scan.cache_write, pw));
      fmt::print("  {:<34} {:>16} {:>16}  {}\n", "cache read", format_count(scan.cache_read),
                 format_count(pr), percent_apart(scan.cache_read, pr));
      fmt::print("  {:<34} {:>16} {:>16}  {}\n", "output (differs by design)",
                 format_count(scan.output), format_count(po),
                 "ccusage keeps a streamed message's first line, the scan its largest output");
      fmt::print(
          "  (the scan's column adds the usage of the {} scratch folders, which the scan skips "
          "and ccusage reads)\n",
          scratch_count);
    } else {
      print_figure("", "", "ccusage printed no totals");
    }
  } else {
    print_figure(peer_label, "not run",
                 "bench/run.sh installs it; by hand pass --ccusage PATH");
  }

  if (!o.keep && !o.tree) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else {
    fmt::print("kept the tree in {} (rerun with --tree {})\n", base.string(), base.string());
  }
  return mismatch.empty() && command_problem.empty() ? 0 : 1;
}
