// The briefing (build_briefing), built at every session start in a project and for every project
// page, on the shared generator's database of 50,000 memories over 220 projects with 24 topics,
// links and shares. Goal: under 10 ms a briefing.
//
// Every project's briefing is timed on its own, several rounds over all projects, and reported as
// the median, best and worst briefing. Measured in the same run: the peer, the same text gathered
// the plain way (one statement per section, whole memory rows, then the other-projects statement;
// tests/support/plain_briefing.h), and a floor, one read of the accepted memories' ids and update
// times, which an exact other-projects list needs at least (no index holds the update time). Both
// ways are first checked to give the same bytes for every project. build_briefing keeps its pass
// over the memories on the connection until the file changes, so it is also timed as the first
// briefing after another connection's commit.
//
// Usage: briefing_bench [--dir DIR] [--rounds N] [--data DIR]
// The database is made under --dir (default the system temporary folder) and deleted afterwards;
// CAIRN_BENCH_SCALE=small or medium picks that scale (1,000 or 5,000 memories). --data uses the
// cairn.db in DIR instead (a copy: the second connection commits to it), e.g. one made by
// `cairn-bench-data`, and leaves it in place.
// CAIRN_BENCH_MMAP=BYTES sets PRAGMA mmap_size on the timed connection (open_database's otherwise),
// to weigh the map against reading through SQLite's page cache.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "core/store/db.h"
#include "core/store/projects.h"
#include "core/views/briefing.h"
#include "tests/support/plain_briefing.h"

namespace cairn::bench {
namespace {

constexpr double kGoalSeconds = 0.010;

[[noreturn]] void fail(const std::string& what, const CoreError& error) {
  fmt::print("{}: {}\n", what, error.text());
  std::exit(1);
}

struct Options {
  fs::path dir = fs::temp_directory_path();
  int rounds = 5;
  std::optional<fs::path> data;  // a folder holding the cairn.db to use
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--data" && i + 1 < argc) {
      o.data = fs::path(argv[++i]);
    } else {
      std::cerr << "usage: briefing_bench [--dir DIR] [--rounds N] [--data DIR]\n";
      std::exit(2);
    }
  }
  return o;
}

// The facts the report names, counted in a database made earlier.
DbFacts count_facts(const fs::path& data_dir) {
  auto opened = store::open_database(data_dir);
  if (!opened.ok()) fail("cannot open the database", opened.error());
  auto count = [&](const char* sql) -> size_t {
    auto n = opened->query_row(sql, [](const sql::Row& r) { return r.get_int(0); });
    if (!n.ok()) fail(sql, n.error());
    return static_cast<size_t>(*n);
  };
  DbFacts facts;
  facts.data_dir = data_dir;
  facts.memories = count("SELECT COUNT(*) FROM memories");
  facts.open_memories = count("SELECT COUNT(*) FROM memories WHERE status != 'archived'");
  facts.projects = count("SELECT MAX(id) FROM projects");
  facts.links = count("SELECT COUNT(*) FROM project_links");
  facts.shares = count("SELECT COUNT(*) FROM memory_shares");
  std::error_code ec;
  facts.file_bytes = fs::file_size(data_dir / "cairn.db", ec);
  return facts;
}

// Times of single calls of `work(project)`, every project once per round, after one warm-up round;
// `before(project)` runs untimed before each call.
template <class Work, class Before>
Samples per_project(const std::vector<store::ProjectSummary>& projects, int rounds, Work work,
                    Before before) {
  for (const auto& p : projects) work(p);
  Samples s;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : projects) {
      before(p);
      s.add(time_once([&] { work(p); }));
    }
  }
  return s;
}

template <class Work>
Samples per_project(const std::vector<store::ProjectSummary>& projects, int rounds, Work work) {
  return per_project(projects, rounds, work, [](const store::ProjectSummary&) {});
}

void print_samples(std::string_view label, const Samples& s, std::string comparison) {
  print_figure(label, format_seconds(s.median()),
               fmt::format("{}best {}, worst {}", comparison.empty() ? "" : comparison + "; ",
                           format_seconds(s.best()), format_seconds(s.worst())));
}

void run(const Options& o, const std::string& scale_name) {
  const Scale scale = scale_named(scale_name);
  const fs::path base = o.data ? fs::path() : make_run_folder(o.dir, "briefing-bench");
  const DbFacts facts =
      o.data ? count_facts(*o.data) : populate_database(base / "data", base / "transcripts", scale);
  auto opened = store::open_database(facts.data_dir);
  if (!opened.ok()) fail("cannot open the database", opened.error());
  store::DbConnection conn = std::move(opened).value();
  unsetenv("CAIRNSTONE_BRIEFING_CHARS");
  if (const char* mmap = std::getenv("CAIRN_BENCH_MMAP")) {
    auto set = conn.exec(fmt::format("PRAGMA mmap_size={}", std::stoll(mmap)));
    if (!set.ok()) fail("setting the map size", set.error());
    fmt::print("PRAGMA mmap_size={} on the timed connection\n", mmap);
  }

  std::vector<store::ProjectSummary> projects;
  for (size_t id = 1; id <= facts.projects; ++id) {
    auto p = store::load_project_summary(conn, static_cast<int64_t>(id));
    if (!p.ok()) fail("loading a project", p.error());
    projects.push_back(std::move(p).value());
  }

  // The same bytes both ways, before anything is timed: twice, the second time from the pass
  // kept on the connection.
  uint64_t lines = 0, omitted = 0, bytes = 0;
  size_t with_topics = 0;
  for (size_t i = 0; i < 2 * projects.size(); ++i) {
    const store::ProjectSummary& p = projects[i % projects.size()];
    auto fast = views::build_briefing(conn, p);
    auto plain = testing::plain_briefing(conn, p);
    if (!fast.ok()) fail("build_briefing", fast.error());
    if (!plain.ok()) fail("the plain briefing", plain.error());
    if (!(*fast == *plain)) {
      fmt::print("the two briefings of project {} differ\n", p.id);
      std::exit(1);
    }
    if (i >= projects.size()) continue;
    lines += fast->included;
    omitted += fast->omitted;
    bytes += fast->text.size();
    if (!p.topics.empty()) ++with_topics;
  }

  print_run_info(
      "briefing_bench (" + scale_name + ")",
      fmt::format("cairn.db of {} ({} memories, {} open, {} projects of which {} have topics, {} "
                  "links, {} shares), seed {}; budget 6000; the {} briefings write {} lines "
                  "(mean {} bytes) and leave out {}; same bytes both ways",
                  format_bytes(facts.file_bytes), format_count(facts.memories),
                  format_count(facts.open_memories), facts.projects, with_topics, facts.links,
                  facts.shares, scale.seed, projects.size(), format_count(lines),
                  bytes / projects.size(), format_count(omitted)));

  fmt::print("\n  {:<44} {:>12}  {}\n",
             fmt::format("(one briefing; {} projects x {} rounds)", projects.size(), o.rounds),
             "median", "against");
  Samples floor = per_project(projects, o.rounds, [&](const store::ProjectSummary&) {
    auto stmt = conn.prepare(
        "SELECT m.project_id, m.updated_at FROM memories m NOT INDEXED WHERE m.status NOT IN "
        "('archived', 'new')");
    if (!stmt.ok()) fail("the floor", stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) fail("the floor", row.error());
      if (!*row) break;
    }
  });
  print_samples("read accepted rows' update times (floor)", floor, "");
  Samples plain = per_project(projects, o.rounds, [&](const store::ProjectSummary& p) {
    (void)testing::plain_briefing(conn, p);
  });
  print_samples("plain gathering (peer)", plain,
                ratio_text(plain.median(), floor.median(), "floor"));
  Samples built = per_project(projects, o.rounds, [&](const store::ProjectSummary& p) {
    (void)views::build_briefing(conn, p);
  });
  print_samples("build_briefing", built,
                fmt::format("{}, {}; {}", ratio_text(built.median(), floor.median(), "floor"),
                            ratio_text(built.median(), plain.median(), "peer"),
                            goal_text(built.median(), kGoalSeconds)));
  // The first briefing after another process committed (the hooks write the event log all the
  // time): the kept pass is read again. The commit rewrites a project's name unchanged.
  auto other = store::open_database(facts.data_dir);
  if (!other.ok()) fail("cannot open a second connection", other.error());
  Samples after_commit = per_project(
      projects, o.rounds,
      [&](const store::ProjectSummary& p) { (void)views::build_briefing(conn, p); },
      [&](const store::ProjectSummary&) {
        auto touched = other->execute("UPDATE projects SET name = name WHERE id = 1");
        if (!touched.ok()) fail("the second connection's commit", touched.error());
      });
  print_samples("build_briefing, first after another's commit", after_commit,
                fmt::format("{}, {}", ratio_text(after_commit.median(), floor.median(), "floor"),
                            ratio_text(after_commit.median(), plain.median(), "peer")));
  fmt::print("\n");

  if (!o.data) {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn::bench;
  const Options o = parse(argc, argv);
  const char* env = std::getenv("CAIRN_BENCH_SCALE");
  const std::string scale = env ? env : "";
  run(o, scale == "small" || scale == "medium" ? scale : "large");
  return 0;
}
