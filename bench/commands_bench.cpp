// Latency of the page's read commands through the dispatcher, the path every click takes
// (Commands::invoke_sync: a task, the Cairn lock, the core work, the JSON answer), on a populated
// cairn.db of 5,000 memories ("medium") and of 50,000 ("large"): median and worst of 20 calls after
// one warm-up call, against the goal of each command and against two floors measured in the same
// run: the dispatch floor (a command that only takes the lock and answers null) and the command's
// rows floor (the rows its answer is made of, read by the plainest SQL that returns them, on a
// connection of its own: every column of every row read as the type it holds). Goals: overview,
// ideas, cairn_map and search_ideas under 50 ms at 5,000 memories and 250 ms at 50,000, every view
// command within 3x of its rows floor at 50,000. Also the peak resident size of cairn_map.
//
// Usage: commands_bench [--scale small|medium|large|medium,large] [--dir DIR] [--runs N] [--keep]
//                       [--data DIR] [--only TEXT] [--dump DIR] [--mmap BYTES]
//                       [--commit-between] [--approve-between] [--forget-between]
//                       [--beside NAME]
// --scale defaults to $CAIRN_BENCH_SCALE, else medium,large. Data is generated under --dir (default
// the system temporary folder) and deleted afterwards unless --keep. --data reuses a database
// kept earlier (one scale only); --only measures the commands whose label holds TEXT; --dump
// writes each command's first answer into DIR, to check that a change kept every answer. --mmap
// sets PRAGMA mmap_size on the command's and the floor's connections (open_database's setting
// otherwise); --commit-between has another connection commit before each timed call (untimed), as
// the hooks do while Claude Code runs: SQLite then drops its map and page cache of the file;
// --approve-between makes that commit an approval of one proposal, as the review's A does (it
// changes the data given with --data: use a copy). --forget-between drops the program's memos of
// the ideas' themes and the inbox's word sets before each timed call (untimed), as the window does
// once it has rested after a large screen: with --approve-between, the first approval after a rest.
// --beside NAME starts the command NAME (no arguments) on another thread 5 ms before each timed
// call and waits for it after (untimed), as the window's page asks for the frame's overview at
// every refresh, just before the screen's own read: whether the timed call waits behind it.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "bench/support/bench_report.h"
#include "bench/support/floors.h"
#include "bench/support/scale_data.h"
#include "core/store/db.h"
#include "core/util/json_writer.h"

namespace cairn::bench {
namespace {

constexpr const char* kFloorCommand = "bench_lock_only";

// What the other connection commits before each timed call: nothing a view shows, or what the
// review's A does to the memories table (the proposal moves to the list's top).
constexpr const char* kRenameNothing = "UPDATE projects SET name = name WHERE id = 1";
constexpr const char* kApproveOne =
    "UPDATE memories SET status = 'reviewed', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
    "WHERE seq = (SELECT min(seq) FROM memories WHERE status = 'new' AND hidden_status IS NULL)";

struct Options {
  std::vector<std::string> scales;
  fs::path dir = fs::temp_directory_path();
  int runs = 20;
  bool keep = false;
  std::optional<fs::path> data;
  std::string only;              // measure only the commands whose label holds this text
  std::optional<fs::path> dump;  // where to write each command's first answer
  std::optional<int64_t> mmap;   // PRAGMA mmap_size for the connections, when given
  bool commit_between = false;   // another connection commits before each timed call
  bool approve_between = false;  // that commit approves a proposal instead of renaming nothing
  bool forget_between = false;   // the memos are dropped before each timed call
  std::string beside;            // a command started just before each timed call, when given
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  const char* env = std::getenv("CAIRN_BENCH_SCALE");
  std::string scales = env && *env ? env : "medium,large";
  if (scales == "large") scales = "medium,large";  // the goals are set at both sizes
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
      scales = value();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--runs") {
      o.runs = std::max(1, std::stoi(value()));
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--data") {
      o.data = fs::path(value());
    } else if (a == "--only") {
      o.only = value();
    } else if (a == "--dump") {
      o.dump = fs::path(value());
    } else if (a == "--mmap") {
      o.mmap = std::stoll(value());
    } else if (a == "--commit-between") {
      o.commit_between = true;
    } else if (a == "--approve-between") {
      o.commit_between = true;
      o.approve_between = true;
    } else if (a == "--forget-between") {
      o.forget_between = true;
    } else if (a == "--beside") {
      o.beside = value();
    } else {
      std::cerr << "usage: commands_bench [--scale small|medium|large|medium,large] [--dir DIR] "
                   "[--runs N] [--keep] [--data DIR] [--only TEXT] [--dump DIR] [--mmap BYTES] "
                   "[--commit-between] [--approve-between] [--forget-between] [--beside NAME]\n";
      std::exit(2);
    }
  }
  o.scales = split(scales);
  return o;
}

struct Call {
  std::string name;
  std::string label;
  std::string args;
  double goal;                    // seconds
  std::vector<std::string> rows;  // the rows floor: statements read one after the other
};

struct Measured {
  Samples samples;
  double cpu_per_call = 0;  // seconds of processor time of the whole process, per call
  double floor_cpu = 0;     // the same for one read of the rows floor
  Samples floor;
  int64_t floor_rows = 0;
  size_t answer_bytes = 0;
  std::string problem;  // set when the command could not be measured
};

commands::CommandTable table_with_floor() {
  commands::CommandTable table = commands::default_command_table();
  table.add(kFloorCommand, commands::Where::kCairn,
            [](commands::AppState& state, const commands::Args&) -> Result<std::string> {
              return state.cairn.with(
                  [](store::DbConnection&) -> Result<std::string> { return std::string("null"); });
            });
  return table;
}

// A text as an SQL literal.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Processor time used so far by every thread of this process, in seconds.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// "%Y-%m-%dT%H:%M:%S" of `days` days ago, UTC: the start of a window of recent activity.
std::string days_ago(int days) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

Measured measure(commands::Commands& cmds, store::DbConnection& floor_db, const Call& call,
                 int runs, const std::optional<fs::path>& dump, store::DbConnection* committer,
                 const std::string& commit_sql, bool forget_memos, const std::string& beside) {
  Measured m;
  commands::Answer first = cmds.invoke_sync(call.name, call.args);
  if (dump) {
    std::string file = call.label;
    for (char& c : file) {
      if (c == ' ' || c == '(' || c == ')') c = '_';
    }
    fs::create_directories(*dump);
    std::ofstream(*dump / (file + ".json"), std::ios::binary) << first.json;
  }
  if (!first.ok) {
    m.problem = first.json.find("not found") != std::string::npos &&
                        first.json.find(call.name) != std::string::npos
                    ? "not on this commit"
                    : "failed: " + first.json.substr(0, 200);
    return m;
  }
  m.answer_bytes = first.json.size();
  const double cpu_before = process_cpu_seconds();
  for (int i = 0; i < runs; ++i) {
    if (committer) {
      auto touched = committer->execute(commit_sql);
      if (!touched.ok()) {
        m.problem = "the other connection's commit failed: " + touched.error().text();
        return m;
      }
    }
    if (forget_memos) {
      cmds.state().idea_themes.forget();
      cmds.state().inbox_words.forget();
    }
    std::future<void> other;
    if (!beside.empty()) {
      other = std::async(std::launch::async, [&] { (void)cmds.invoke_sync(beside, "{}"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m.samples.add(time_once([&] { (void)cmds.invoke_sync(call.name, call.args); }));
    if (other.valid()) other.get();
  }
  m.cpu_per_call = (process_cpu_seconds() - cpu_before) / runs;
  if (!call.rows.empty()) {
    const double floor_before = process_cpu_seconds();
    m.floor = repeat(runs, 1, [&] {
      m.floor_rows = 0;
      for (const std::string& sql : call.rows) m.floor_rows += read_rows(floor_db, sql);
    });
    m.floor_cpu = (process_cpu_seconds() - floor_before) / (runs + 1);
  }
  return m;
}

struct ScaleResult {
  std::map<std::string, Measured> by_label;
};

ScaleResult run_scale(const Options& o, const std::string& scale_name) {
  Scale scale = scale_named(scale_name);
  fs::path base;
  DbFacts facts;
  bool generated = false;
  if (o.data) {
    base = *o.data;
    facts.data_dir = base / "data";
    fmt::print("using the database kept in {}\n", facts.data_dir.string());
  } else {
    uint64_t needed = (scale.memories * 12 + scale.chats * 2) * 1024;
    if (free_bytes(o.dir) < needed * 2) {
      fmt::print("not enough free space in {} for the {} database\n", o.dir.string(), scale_name);
      std::exit(1);
    }
    base = make_run_folder(o.dir, "commands-bench");
    double t =
        time_once([&] { facts = populate_database(base / "data", base / "transcripts", scale); });
    generated = true;
    // Measured after the disk has taken the new file: writing it back in the background would
    // compete with the commands' own reads and writes.
    ::sync();
    fmt::print("generated in {}\n", format_seconds(t));
  }

  // Command arguments come from the data itself: the busiest project, the most used memory.
  {
    auto conn = store::open_database(facts.data_dir);
    if (!conn.ok()) {
      fmt::print("cannot open {}: {}\n", facts.data_dir.string(), conn.error().text());
      std::exit(1);
    }
    const auto fail = [&](const char* sql, const CoreError& e) {
      fmt::print("cannot read {} from {}: {}\n", sql, facts.data_dir.string(), e.text());
      std::exit(1);
    };
    auto count = [&](const char* sql) {
      auto n = conn.value().query_row(sql, [](const sql::Row& r) { return r.get_int(0); });
      if (!n.ok()) fail(sql, n.error());
      return n.value();
    };
    facts.memories = count("SELECT COUNT(*) FROM memories");
    facts.open_memories = count("SELECT COUNT(*) FROM memories WHERE status != 'archived'");
    facts.proposals = count("SELECT COUNT(*) FROM memories WHERE status = 'new'");
    facts.projects = count("SELECT COUNT(*) FROM projects");
    facts.chats = count("SELECT COUNT(*) FROM sessions");
    facts.events = count("SELECT COUNT(*) FROM events");
    facts.links = count("SELECT COUNT(*) FROM project_links");
    facts.shares = count("SELECT COUNT(*) FROM memory_shares");
    facts.versions = count("SELECT COUNT(*) FROM memory_versions");
    if (!generated) {
      facts.busiest_project = count(
          "SELECT project_id FROM memories WHERE status != 'archived' AND project_id IS NOT NULL "
          "GROUP BY project_id ORDER BY COUNT(*) DESC LIMIT 1");
      // The memory with the most events; a database without events (one a pull or an import
      // filled) gives its most used memory instead.
      constexpr const char* kBusiestMemory =
          "SELECT COALESCE((SELECT memory_id FROM events WHERE memory_id IS NOT NULL GROUP BY "
          "memory_id ORDER BY COUNT(*) DESC LIMIT 1), (SELECT id FROM memories ORDER BY "
          "use_count DESC, seq LIMIT 1))";
      auto busiest =
          conn.value().query_row(kBusiestMemory, [](const sql::Row& r) { return r.get_text(0); });
      if (!busiest.ok()) fail(kBusiestMemory, busiest.error());
      facts.busiest_memory = std::move(busiest).value();
      facts.common_word = "cache";
    }
    std::error_code ec;
    facts.file_bytes = fs::file_size(facts.data_dir / "cairn.db", ec);
  }

  print_run_info(
      "commands_bench (" + scale_name + ")",
      fmt::format("cairn.db of {} ({} memories: {} open, {} proposals; {} projects, {} chats, "
                  "{} links, {} shares, {} versions, {} events), seed {}",
                  format_bytes(facts.file_bytes), format_count(facts.memories),
                  format_count(facts.open_memories), format_count(facts.proposals),
                  format_count(facts.projects), format_count(facts.chats),
                  format_count(facts.links), format_count(facts.shares),
                  format_count(facts.versions), format_count(facts.events), scale.seed));

  double view_goal = facts.memories <= 5000 ? 0.050 : 0.250;
  // The rows each answer is made of. Projects, chats and memories are read whole where the answer
  // shows them, by their counted columns where it only counts them.
  const std::string week = sql_text(days_ago(7));
  const std::string project = std::to_string(facts.busiest_project);
  const std::string memory = sql_text(facts.busiest_memory);
  const std::string projects = "SELECT * FROM projects";
  // The counted columns, which their indexes hold.
  const std::string counted_scope = "SELECT scope, status FROM memories";
  const std::string counted_project = "SELECT project_id FROM memories";
  // The lists hold at most 5,000 memories, pinned first, then the latest updated: the cut is made
  // on the row ids and the rows read after it (sorting whole rows, bodies included, would cost
  // more than the answer's own reading and make no floor).
  const auto listed = [](const std::string& where) {
    return "SELECT m.* FROM (SELECT seq FROM memories WHERE hidden_status IS NULL AND " + where +
           " ORDER BY status = 'pinned' DESC, updated_at DESC LIMIT 5000) AS cut "
           "CROSS JOIN memories m ON m.seq = cut.seq";
  };
  const std::string open_ideas = listed("status != 'archived'");
  // The map counts every memory by project and by chat, status and scope.
  const std::string map_counted = "SELECT project_id, origin_session, status, scope FROM memories";
  const std::string chats = "SELECT * FROM sessions";
  const std::string latest_chats_of_project =
      " FROM sessions WHERE project_id = " + project +
      " AND hidden_at IS NULL ORDER BY COALESCE(last_active_at, started_at) DESC LIMIT 30";
  // The chats no open memory names, with their projects, latest first.
  const std::string candidate_chats =
      "SELECT s.*, p.name, p.private FROM sessions s JOIN projects p ON p.id = s.project_id "
      "WHERE s.transcript_path IS NOT NULL AND s.hidden_at IS NULL AND p.hidden_at IS NULL AND "
      "s.id NOT IN (SELECT origin_session FROM memories WHERE origin_session IS NOT NULL AND "
      "status != 'archived') ORDER BY COALESCE(s.last_active_at, s.started_at) DESC";
  std::vector<Call> calls = {
      {"change_marker", "change_marker", "{}", 0.001, {}},
      {"overview",
       "overview",
       "{}",
       view_goal,
       {projects, counted_scope, counted_project, open_ideas,
        "SELECT id, project_id, started_at FROM sessions WHERE started_at >= " + week,
        "SELECT memory_id, project_id FROM events WHERE at >= " + week}},
      {"inbox",
       "inbox",
       "{}",
       view_goal,
       {listed("status = 'new'"),
        "SELECT * FROM sessions WHERE id IN (SELECT origin_session FROM memories WHERE status = "
        "'new')",
        open_ideas}},
      {"ideas", "ideas", "{}", view_goal, {open_ideas}},
      {"cairn_map",
       "cairn_map (map page)",
       R"({"filter":{"days":null,"include_empty":false}})",
       view_goal,
       {projects, chats, map_counted, candidate_chats, "SELECT * FROM project_links",
        "SELECT * FROM memory_shares"}},
      {"cairn_map",
       "cairn_map (table view)",
       R"({"filter":{"include_empty":true}})",
       view_goal,
       {projects, chats, map_counted, candidate_chats, "SELECT * FROM project_links",
        "SELECT * FROM memory_shares"}},
      {"search_ideas",
       "search_ideas",
       fmt::format(R"({{"query":{}}})", util::json_string(facts.common_word)),
       view_goal,
       // The matches (all of them are ranked before the best 40 are kept), then the candidates
       // the related ideas are weighed from: the open list.
       {"SELECT m.* FROM memories_fts JOIN memories m ON m.seq = memories_fts.rowid WHERE "
        "memories_fts MATCH " +
            sql_text("\"" + facts.common_word + "\"*") +
            " AND m.status != 'archived' AND m.hidden_status IS NULL",
        open_ideas}},
      {"project_detail",
       "project_detail",
       fmt::format(R"({{"id":{}}})", facts.busiest_project),
       view_goal,
       {"SELECT * FROM projects WHERE id = " + project,
        "SELECT * FROM project_topics WHERE project_id = " + project,
        listed("status != 'archived' AND project_id = " + project),
        // Other projects' ideas on the project's topics.
        "SELECT m.* FROM memories m LEFT JOIN projects p ON p.id = m.project_id WHERE m.scope = "
        "'topic' AND m.status != 'archived' AND m.project_id IS NOT " +
            project +
            " AND COALESCE(p.private, 0) = 0 AND m.topic IN (SELECT topic FROM project_topics "
            "WHERE project_id = " +
            project + ")",
        // The 30 latest chats and the events that count their saved and used ideas.
        "SELECT *" + latest_chats_of_project,
        "SELECT session_id, kind FROM events WHERE session_id IN (SELECT id" +
            latest_chats_of_project + ")",
        // The briefing: every accepted memory (the other projects' counts and the sections),
        // the body only where the description is empty.
        "SELECT id, name, type, description, CASE WHEN description = '' THEN body END, scope, "
        "topic, project_id, author, status, use_count, updated_at FROM memories WHERE status "
        "NOT IN ('archived', 'new')",
        "SELECT * FROM memory_shares WHERE project_id = " + project,
        "SELECT * FROM project_links"}},
      {"memory_detail",
       "memory_detail",
       fmt::format(R"({{"id":{}}})", util::json_string(facts.busiest_memory)),
       view_goal,
       {"SELECT * FROM memories WHERE id = " + memory,
        "SELECT * FROM memory_versions WHERE memory_id = " + memory,
        "SELECT * FROM events WHERE memory_id = " + memory +
            " OR (kind = 'searched' AND instr(detail, " + memory +
            ") > 0) ORDER BY id DESC LIMIT 100"}},
      {"recent_chats",
       "recent_chats",
       R"({"limit":12})",
       view_goal,
       // Every candidate chat: a later chat of the same title counts as a repeat of a shown one.
       {candidate_chats}},
  };

  ScaleResult result;
  {
    auto conn = store::open_database(facts.data_dir);
    if (!conn.ok()) std::exit(1);
    auto floor_db = store::open_database(facts.data_dir);
    if (!floor_db.ok()) std::exit(1);
    if (o.mmap) {
      const std::string pragma = fmt::format("PRAGMA mmap_size={}", *o.mmap);
      if (!conn->exec(pragma).ok() || !floor_db->exec(pragma).ok()) std::exit(1);
      fmt::print("PRAGMA mmap_size={} on the command's and the floor's connections\n", *o.mmap);
    }
    std::optional<store::DbConnection> committer;
    if (o.commit_between) {
      auto other = store::open_database(facts.data_dir);
      if (!other.ok()) std::exit(1);
      committer = std::move(other).value();
      fmt::print("another connection commits before each timed call\n");
    }
    if (o.forget_between) fmt::print("the memos are dropped before each timed call\n");
    if (!o.beside.empty()) fmt::print("{} is started 5 ms before each timed call\n", o.beside);
    commands::Commands cmds(std::move(conn).value(), facts.data_dir, nullptr, table_with_floor());

    Samples floor = repeat(o.runs, 3, [&] { (void)cmds.invoke_sync(kFloorCommand, "{}"); });
    fmt::print("\n  {:<34} {:>12} {:>12} {:>10}  {}\n", fmt::format("command ({} calls)", o.runs),
               "median", "worst", "answer", "against");
    print_figure("dispatch floor (lock, answer null)", format_seconds(floor.median()),
                 fmt::format("worst {}", format_seconds(floor.worst())));
    for (const Call& call : calls) {
      if (call.label.find(o.only) == std::string::npos) continue;
      Measured m =
          measure(cmds, *floor_db, call, o.runs, o.dump, committer ? &*committer : nullptr,
                  o.approve_between ? kApproveOne : kRenameNothing, o.forget_between, o.beside);
      if (!m.problem.empty()) {
        print_figure(call.label, "-", m.problem);
      } else {
        std::string rows;
        if (m.floor.size() > 0) {
          // The rows goal is set at 50,000 memories; at other sizes the ratio is shown alone.
          rows = facts.memories >= 50000
                     ? floor_goal_text(m.samples.median(), m.floor.median(), 3, "rows floor")
                     : ratio_text(m.samples.median(), m.floor.median(), "rows floor");
          rows = fmt::format("; {} ({} rows in {}, processor {})", rows, format_count(m.floor_rows),
                             format_seconds(m.floor.median()), format_seconds(m.floor_cpu));
        }
        fmt::print("  {:<34} {:>12} {:>12} {:>10}  {}; {}{}; processor {} per call\n", call.label,
                   format_seconds(m.samples.median()), format_seconds(m.samples.worst()),
                   format_bytes(m.answer_bytes), goal_text(m.samples.median(), call.goal),
                   ratio_text(m.samples.median(), floor.median(), "dispatch floor"), rows,
                   format_seconds(m.cpu_per_call));
      }
      result.by_label[call.label] = std::move(m);
    }
  }
  // Peak resident size of one cairn_map call (the table view, the larger answer), in a process
  // that only opened the database: this one still holds the generated data.
  ChildPeak peak = measure_in_child("--child-map " + shell_quote(facts.data_dir.string()));
  if (peak.ok) {
    print_figure("cairn_map peak resident size", format_bytes(peak.peak),
                 fmt::format("+{} over the {} of the fresh process before it",
                             format_bytes(peak.peak - std::min(peak.peak, peak.before)),
                             format_bytes(peak.before)));
  }
  if (!o.data && !o.keep) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else if (!o.data) {
    fmt::print("kept the data in {} (rerun with --data {})\n", base.string(), base.string());
  }
  fmt::print("\n");
  return result;
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn::bench;
  if (argc == 3 && std::string(argv[1]) == "--child-map") {
    fs::path data = argv[2];
    auto conn = cairn::store::open_database(data);
    if (!conn.ok()) return 1;
    cairn::commands::Commands cmds(std::move(conn).value(), data, nullptr);
    (void)cmds.invoke_sync("change_marker", "{}");  // the pools and the connection are up
    uint64_t before = current_rss_bytes();
    auto answer = cmds.invoke_sync("cairn_map", R"({"filter":{"include_empty":true}})");
    if (!answer.ok) return 1;
    report_child_peak(before);
    return 0;
  }
  Options o = parse(argc, argv);
  std::vector<std::pair<std::string, ScaleResult>> results;
  for (const std::string& s : o.scales) results.emplace_back(s, run_scale(o, s));

  // The peer of each figure at the larger size is the same command at the smaller size.
  if (results.size() == 2) {
    const auto& [small_name, small] = results[0];
    const auto& [large_name, large] = results[1];
    fmt::print("== growth from {} to {} (median against median)\n", small_name, large_name);
    for (const auto& [label, m] : large.by_label) {
      auto it = small.by_label.find(label);
      if (it == small.by_label.end() || !m.problem.empty() || !it->second.problem.empty()) continue;
      print_figure(label, format_seconds(m.samples.median()),
                   ratio_text(m.samples.median(), it->second.samples.median(),
                              "the " + small_name + " figure"));
    }
  }
  return 0;
}
