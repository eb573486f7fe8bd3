// cairn-bench-data: writes the benchmarks' generated data where you want it, to look at or to
// point the program at by hand (CLAUDE_CONFIG_DIR=<tree>, CAIRNSTONE_HOME=<db>).
//
// Usage: cairn-bench-data --scale small|medium|large [--tree DIR] [--db DIR]
// --tree writes the Claude Code tree into DIR (DIR/projects/...); --db writes DIR/cairn.db and the
// chats' transcript files into DIR/transcripts. Both folders must be new or empty.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"

int main(int argc, char** argv) {
  using namespace cairn::bench;
  std::string scale_name;
  std::optional<fs::path> tree_dir, db_dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) break;
    if (a == "--scale")
      scale_name = argv[++i];
    else if (a == "--tree")
      tree_dir = fs::path(argv[++i]);
    else if (a == "--db")
      db_dir = fs::path(argv[++i]);
  }
  if (scale_name.empty() || (!tree_dir && !db_dir)) {
    std::cerr << "usage: cairn-bench-data --scale small|medium|large [--tree DIR] [--db DIR]\n";
    return 2;
  }
  for (const auto& dir : {tree_dir, db_dir}) {
    std::error_code ec;
    if (dir && fs::exists(*dir, ec) && !fs::is_empty(*dir, ec)) {
      std::cerr << dir->string() << " is not empty\n";
      return 1;
    }
  }
  Scale scale = scale_named(scale_name);
  if (tree_dir) {
    if (free_bytes(*tree_dir) < scale.tree_bytes + scale.tree_bytes / 4) {
      std::cerr << "not enough free space for " << format_bytes(scale.tree_bytes) << "\n";
      return 1;
    }
    TreeFacts t;
    double s = time_once([&] { t = generate_claude_tree(*tree_dir, scale); });
    fmt::print("tree: {} transcripts ({}), {} subagent files ({}), {} memory files in {}: {}\n",
               format_count(t.transcripts.size()), format_bytes(t.transcript_bytes),
               format_count(t.subagent_files), format_bytes(t.subagent_bytes),
               format_count(t.memory_files.size()), format_seconds(s), t.projects_dir.string());
  }
  if (db_dir) {
    DbFacts d;
    double s = time_once([&] { d = populate_database(*db_dir, *db_dir / "transcripts", scale); });
    fmt::print("cairn.db: {} memories, {} projects, {} chats, {} events, {} in {}: {}\n",
               format_count(d.memories), format_count(d.projects), format_count(d.chats),
               format_count(d.events), format_bytes(d.file_bytes), format_seconds(s),
               (d.data_dir / "cairn.db").string());
  }
  return 0;
}
