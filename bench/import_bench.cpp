// The import of Claude Code's data through the dispatcher (`refresh_import`, the page's path: the
// whole run under the Cairn lock) on a generated tree, page cache warm, against floors measured in
// the same run, in process:
//   cold import   into an empty cairn.db (median of the runs, a fresh database each)
//   re-import     again on that database with nothing changed
//   read floor    the bytes the import must read, read with pread into reused buffers: the first
//                 400 lines of every transcript of the project folders and the last 512 KiB of
//                 those over 512 KiB on four threads (the import's readers), every memory file
//                 on the calling thread
//   stat floor    the listings and stats the import makes: every folder listed and stat-ed, its
//                 transcripts stat-ed, its memory folder listed and its memory files lstat-ed
// `cat` of every byte of the tree is printed for context only. Goals: cold import within 2x of the
// read floor, re-import within 1.5x of the stat floor. Also the peak resident size of the cold
// import and of the re-import.
//
// Usage: import_bench [--scale small|medium|large] [--dir DIR] [--runs N] [--keep] [--tree DIR]
// --scale defaults to $CAIRN_BENCH_SCALE, else large. The tree is generated under --dir (default
// the system temporary folder) and deleted afterwards unless --keep; --tree reuses one kept
// earlier.
//
// import_bench --child-import DATA CONFIG_DIR runs one import alone (cold when DATA holds no
// cairn.db yet, else a re-import) and prints its wall and CPU time on stderr: alternating two
// builds this way on a kept tree measures a change against its before on a busy machine.
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "bench/support/bench_report.h"
#include "bench/support/floors.h"
#include "bench/support/scale_data.h"
#include "core/intake/import.h"
#include "core/store/db.h"

namespace cairn::bench {
namespace {

struct Options {
  std::string scale = "large";
  fs::path dir = fs::temp_directory_path();
  int runs = 0;  // 0: 3 at large, 5 otherwise
  bool keep = false;
  std::optional<fs::path> tree;
};

Options parse(int argc, char** argv) {
  Options o;
  if (const char* env = std::getenv("CAIRN_BENCH_SCALE"); env && *env) o.scale = env;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
    } else {
      std::cerr << "usage: import_bench [--scale small|medium|large] [--dir DIR] [--runs N] "
                   "[--keep] [--tree DIR]\n";
      std::exit(2);
    }
  }
  if (o.scale.find(',') != std::string::npos) o.scale = o.scale.substr(o.scale.rfind(',') + 1);
  if (o.runs == 0) o.runs = o.scale == "large" ? 3 : 5;
  return o;
}

// What one run of a shell floor costs; aborts when the command fails, since a broken floor would
// make every ratio a lie.
double time_shell(const std::string& command) {
  double t = time_once([&] {
    if (shell_run(command) != 0) {
      fmt::print("floor command failed: {}\n", command);
      std::exit(1);
    }
  });
  return t;
}

struct Counts {
  uint64_t projects = 0, added = 0, updated = 0, archived = 0, unchanged = 0, chats = 0;
  std::string text;
};

// The reads and stats the import makes on the tree: the project folders' transcripts (scratch
// folders, those of /tmp working directories, are not imported) and their memory files.
struct ImportPlan {
  std::vector<ByteRange> transcripts;
  std::vector<ByteRange> memory_files;
  std::vector<FolderStats> walk;
  uint64_t bytes = 0;
};

constexpr size_t kHeadLines = 400;
constexpr uint64_t kTailBytes = 512 * 1024;
constexpr unsigned kImportReaders = 4;

ImportPlan plan_import(const fs::path& projects) {
  ImportPlan plan;
  FolderStats top{projects.string(), {}, {}};
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(projects)) {
    if (e.is_directory() && !e.path().filename().string().starts_with("-tmp-"))
      folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    top.stat_entries.push_back(folder.filename().string());
    FolderStats listing{folder.string(), {}, {}};
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const fs::path& p : names) {
      if (p.extension() != ".jsonl" || !fs::is_regular_file(p)) continue;
      listing.stat_entries.push_back(p.filename().string());
      const uint64_t size = fs::file_size(p);
      const uint64_t head = prefix_of_lines(p, kHeadLines);
      plan.transcripts.push_back({p.string(), 0, head});
      plan.bytes += head;
      if (size > kTailBytes) {
        plan.transcripts.push_back({p.string(), size - kTailBytes, kTailBytes});
        plan.bytes += kTailBytes;
      }
    }
    plan.walk.push_back(std::move(listing));
    const fs::path memory = folder / "memory";
    std::error_code ec;
    if (!fs::is_directory(memory, ec)) continue;
    FolderStats memories{memory.string(), {}, {}};
    for (const auto& e : fs::directory_iterator(memory)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with(".md") || name == "MEMORY.md") continue;
      memories.lstat_entries.push_back(name);
      plan.memory_files.push_back({e.path().string()});
      plan.bytes += e.file_size();
    }
    plan.walk.push_back(std::move(memories));
  }
  plan.walk.insert(plan.walk.begin(), std::move(top));
  return plan;
}

// CPU time of the whole process so far (every thread), in seconds.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Set when the command table has no refresh_import yet: the run then calls the import itself, the
// same work without the dispatcher's few microseconds.
bool g_direct = false;

std::optional<Counts> import_once(const fs::path& data_dir, double& seconds, std::string& error) {
  auto conn = store::open_database(data_dir);
  if (!conn.ok()) {
    error = conn.error().text();
    return std::nullopt;
  }
  commands::Answer answer;
  if (g_direct) {
    store::DbConnection db = std::move(conn).value();
    Result<intake::ImportCounts> counts = intake::ImportCounts{};
    seconds = time_once([&] { counts = intake::import_claude_projects(db); });
    if (!counts.ok()) {
      error = counts.error().text();
      return std::nullopt;
    }
    const intake::ImportCounts& k = counts.value();
    answer.ok = true;
    answer.json = fmt::format(
        R"({{"projects":{},"added":{},"updated":{},"archived":{},"unchanged":{},"chats":{}}})",
        k.projects, k.added, k.updated, k.archived, k.unchanged, k.chats);
  } else {
    commands::Commands cmds(std::move(conn).value(), data_dir, nullptr);
    seconds = time_once([&] { answer = cmds.invoke_sync("refresh_import", "{}"); });
    if (!answer.ok && answer.json.find("refresh_import not found") != std::string::npos) {
      g_direct = true;
      std::error_code ec;
      fs::remove_all(data_dir, ec);
      return import_once(data_dir, seconds, error);
    }
  }
  if (!answer.ok) {
    error = answer.json;
    return std::nullopt;
  }
  Counts c;
  c.text = answer.json;
  auto j = nlohmann::json::parse(answer.json, nullptr, false);
  if (j.is_object()) {
    c.projects = j.value("projects", 0ull);
    c.added = j.value("added", 0ull);
    c.updated = j.value("updated", 0ull);
    c.archived = j.value("archived", 0ull);
    c.unchanged = j.value("unchanged", 0ull);
    c.chats = j.value("chats", 0ull);
  }
  return c;
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn::bench;
  if (argc == 4 && std::string(argv[1]) == "--child-import") {
    // One import in a fresh process, for its peak resident size.
    setenv("CLAUDE_CONFIG_DIR", argv[3], 1);
    fs::path data = argv[2];
    double seconds = 0;
    std::string error;
    uint64_t before = current_rss_bytes();
    const double cpu_before = process_cpu_seconds();
    if (!import_once(data, seconds, error)) return 1;
    // The run's own time, for measuring a change against its before by hand (see the header).
    std::cerr << fmt::format("import {:.1f} ms wall, {:.1f} ms cpu (all threads)\n", seconds * 1e3,
                             (process_cpu_seconds() - cpu_before) * 1e3);
    report_child_peak(before);
    return 0;
  }
  Options o = parse(argc, argv);
  Scale scale = scale_named(o.scale);

  fs::path base;
  fs::path config_dir;
  if (o.tree) {
    base = *o.tree;
  } else {
    uint64_t needed = scale.tree_bytes + scale.tree_bytes / 4 + (64ull << 20) * o.runs;
    if (free_bytes(o.dir) < needed) {
      fmt::print("not enough free space in {}: the {} tree needs about {}\n", o.dir.string(),
                 o.scale, format_bytes(needed));
      return 1;
    }
    base = make_run_folder(o.dir, "import-bench");
  }
  config_dir = base / "claude";
  TreeFacts tree;
  double generation = 0;
  if (o.tree && fs::exists(base / "tree.done")) {
    std::ifstream(base / "tree.done") >> tree.chats_expected >> tree.transcript_bytes >>
        tree.subagent_bytes >> tree.memory_bytes;
    tree.projects_dir = config_dir / "projects";
    fmt::print("using the tree kept in {}\n", base.string());
  } else {
    generation = time_once([&] { tree = generate_claude_tree(config_dir, scale); });
    // Measured after the disk has taken the new tree: 2 GiB written back in the background made a
    // first import take 3.4 s instead of 1.8 (its commits compete with the writeback).
    ::sync();
    std::ofstream(base / "tree.done") << tree.chats_expected << ' ' << tree.transcript_bytes << ' '
                                      << tree.subagent_bytes << ' ' << tree.memory_bytes << '\n';
  }
  const fs::path projects = config_dir / "projects";
  std::string files =
      shell_output(fmt::format("find {} -type f | wc -l", shell_quote(projects.string())));
  std::string large = shell_output(fmt::format(
      "find {} -maxdepth 2 -name '*.jsonl' -size +512k | wc -l", shell_quote(projects.string())));

  print_run_info(
      "import_bench (" + o.scale + ")",
      fmt::format(
          "Claude Code tree of {} ({} files): {} mapped and {} scratch folders, {} "
          "top-level transcripts ({}, {} over 512 KiB), {} of subagent transcripts, {} "
          "memory files ({}); seed {}{}",
          format_bytes(tree.transcript_bytes + tree.subagent_bytes + tree.memory_bytes), files,
          scale.projects, scale.scratch_folders,
          format_count(scale.transcripts + 3 * scale.scratch_folders),
          format_bytes(tree.transcript_bytes), large, format_bytes(tree.subagent_bytes),
          format_count(scale.memory_files + scale.scratch_folders), format_bytes(tree.memory_bytes),
          scale.seed,
          generation > 0 ? fmt::format(", generated in {}", format_seconds(generation)) : ""));
  setenv("CLAUDE_CONFIG_DIR", config_dir.c_str(), 1);

  // Floors, after one unmeasured cat of the whole tree to warm the page cache.
  const ImportPlan plan = plan_import(projects);
  const std::string cat_floor = fmt::format("find {} -type f -print0 | xargs -0 -r cat >/dev/null",
                                            shell_quote(projects.string()));
  Samples read_s, memory_s, stat_s, cat_s;
  time_shell(cat_floor);
  uint64_t read_bytes = 0, stats = 0;
  for (int i = 0; i < 7; ++i) {
    read_s.add(time_once([&] {
      read_bytes = read_ranges(plan.transcripts, kImportReaders);
      read_bytes += read_ranges(plan.memory_files, 1);
    }));
    memory_s.add(time_once([&] { (void)read_ranges(plan.memory_files, 1); }));
    stat_s.add(time_once([&] { stats = stat_folders(plan.walk); }));
    if (i < 3) cat_s.add(time_shell(cat_floor));
  }

  // Cold imports, each into a fresh database.
  Samples cold;
  Samples again;
  std::optional<Counts> first, repeat_counts;
  fs::path last_data;
  for (int i = 0; i < o.runs; ++i) {
    fs::path data = base / fmt::format("data-{}", i);
    std::error_code gone;
    fs::remove_all(data, gone);  // a kept tree may hold the database of an earlier run
    double seconds = 0;
    std::string error;
    std::optional<Counts> counts = import_once(data, seconds, error);
    if (!counts) {
      fmt::print("  refresh_import: {}\n",
                 error.find("not found") != std::string::npos ? "not on this commit" : error);
      break;
    }
    cold.add(seconds);
    if (!first) first = counts;
    if (i + 1 < o.runs) {
      std::error_code ec;
      fs::remove_all(data, ec);
    }
    last_data = data;
  }
  if (first) {
    for (int i = 0; i < std::max(o.runs, 5); ++i) {
      double seconds = 0;
      std::string error;
      repeat_counts = import_once(last_data, seconds, error);
      if (!repeat_counts) {
        fmt::print("  re-import failed: {}\n", error);
        break;
      }
      again.add(seconds);
    }
  }

  fmt::print("\n");
  print_figure("read floor (pread, 4 threads)", format_seconds(read_s.median()),
               fmt::format("{} in {} ranges and {} memory files; spread {:.0f}%",
                           format_bytes(read_bytes), format_count(plan.transcripts.size()),
                           format_count(plan.memory_files.size()), read_s.spread() * 100));
  print_figure("of which memory files", format_seconds(memory_s.median()),
               "read whole on one thread (a re-import reads them again)");
  print_figure("stat floor (the import's walk)", format_seconds(stat_s.median()),
               fmt::format("{} folders listed, {} entries stat-ed; spread {:.0f}%",
                           format_count(plan.walk.size()), format_count(stats),
                           stat_s.spread() * 100));
  print_figure("(context) cat of every byte", format_seconds(cat_s.median()),
               ratio_text(cat_s.median(), read_s.median(), "read floor") +
                   "; process and buffer set-up, not a floor");
  if (first) {
    print_figure(
        fmt::format("cold import (median of {})", cold.size()), format_seconds(cold.median()),
        fmt::format("{}; spread {:.0f}%", floor_goal_text(cold.median(), read_s.median(), 2,
                                                          "read floor"),
                    cold.spread() * 100));
    print_figure("", "", "counts " + first->text);
    if (g_direct)
      print_figure("", "", "(import_claude_projects called directly: no refresh_import)");
    if (first->chats != tree.chats_expected && tree.chats_expected > 0) {
      fmt::print("  NOTE: {} chats imported, the tree holds {} chat transcripts\n", first->chats,
                 tree.chats_expected);
    }
  }
  if (repeat_counts) {
    print_figure(fmt::format("re-import (median of {})", again.size()),
                 format_seconds(again.median()),
                 fmt::format("{}; {}; spread {:.0f}%",
                             floor_goal_text(again.median(), stat_s.median(), 1.5, "stat floor"),
                             ratio_text(again.median(), stat_s.median() + memory_s.median(),
                                        "stat floor + memory files read"),
                             again.spread() * 100));
    print_figure("", "", "counts " + repeat_counts->text);
  }
  if (first) {
    // Peak resident sizes in fresh processes that only run the import: a first import into a new
    // database, then the re-import of that database.
    fs::path data = base / "data-peak";
    std::string args = fmt::format("--child-import {} {}", shell_quote(data.string()),
                                   shell_quote(config_dir.string()));
    for (const char* label : {"cold import peak resident size", "re-import peak resident size"}) {
      ChildPeak peak = measure_in_child(args);
      if (!peak.ok) continue;
      print_figure(label, format_bytes(peak.peak),
                   fmt::format("+{} over the {} of the fresh process before it",
                               format_bytes(peak.peak - std::min(peak.peak, peak.before)),
                               format_bytes(peak.before)));
    }
  }

  if (!o.keep && !o.tree) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else {
    fmt::print("kept the tree in {} (rerun with --tree {})\n", base.string(), base.string());
  }
  return 0;
}
