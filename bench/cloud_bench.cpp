// The cloud sync on the generated database: the push list (built on every status read for the
// pending count, and on every sync) against the floor of reading the same rows; then a first sync
// of all of it to the loopback stand-in of the service, a second machine's first pull of all of it,
// and a sync with nothing to do, against the floor of the same requests with the same bytes sent
// to the stand-in.
//
// Goals: the pending count within 2x of reading the rows, a full build within 3x; the first push
// and the first pull each within 3x of their requests' floor; the idle sync under 100 ms.
//
// Usage: cloud_bench [--dir DIR] [--runs N]
// CAIRN_BENCH_PUSH_ONLY=1 stops after the push list's figures (no sync): a quick measure of the
// count and the build.
// CAIRN_BENCH_PULL_ONLY=1 measures only the second machine's pull against its floor: the push
// list's figures, the first sync's floor and the idle sync are left out (the first sync still runs,
// to fill the stand-in).
// After the pull's figure, the pulling thread's own processor time (user and system) during it.
// CAIRN_BENCH_KEEP_PULLED=FILE keeps a copy of the second machine's database after its pull (the
// key is then fixed, so that two builds' copies hold the same rows).
// CAIRN_BENCH_UNIT_BUDGET_MS=N lets the apply's units run N ms before they end (50 normally): under
// callgrind a unit would otherwise end after a few items, so set it high there to count the
// instructions of units as full as they are natively.
// The database is the shared generator's "large" one (50,000 memories), or "small" with
// "small" or "medium" as CAIRN_BENCH_SCALE says, made under --dir and deleted afterwards.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "core/cloud/apply.h"
#include "core/cloud/push.h"
#include "core/cloud/sync_run.h"
#include "core/store/db.h"
#include "tests/support/fake_cloud.h"

namespace cairn::bench {
namespace {

constexpr const char* kEmail = "bench@example.com";

template <class R>
R checked(R result, std::string_view what) {
  if (!result.ok()) {
    fmt::print("{} failed: {}\n", what, result.error().text());
    std::exit(1);
  }
  return result;
}

// The snapshot's six queries, every column read: what any build must at least do.
size_t read_rows(store::DbConnection& conn) {
  static constexpr const char* kQueries[] = {
      "SELECT project_id, topic FROM project_topics ORDER BY topic",
      "SELECT id, root, name, private, hidden_at IS NOT NULL FROM projects",
      "SELECT s.id, s.project_id, s.title, s.first_prompt, s.started_at, s.last_active_at, "
      "s.hidden_at IS NOT NULL FROM sessions s WHERE s.project_id IS NOT NULL AND EXISTS (SELECT "
      "1 FROM memories m WHERE m.origin_session = s.id)",
      "SELECT id, name, description, body, type, scope, topic, project_id, status, author, "
      "origin_session, created_at, updated_at, source_path, hidden_status FROM memories",
      "SELECT a, b FROM project_links",
      "SELECT s.memory_id, s.project_id, m.project_id FROM memory_shares s JOIN memories m ON m.id "
      "= s.memory_id"};
  size_t bytes = 0;
  for (const char* sql : kQueries) {
    auto stmt = checked(conn.prepare(sql), "prepare");
    while (checked(stmt->step(), "step").value()) {
      sql::Row row = stmt->row();
      for (int i = 0; i < row.column_count(); ++i) bytes += row.text_view(i).size();
    }
  }
  return bytes;
}

// Sends the logged requests again, same method, path and body, to a fresh stand-in.
double replay(const std::vector<testing::FakeRequest>& log, const cloud::MasterKey& key) {
  testing::FakeCloud cloud;
  testing::FakeCloudServer server(cloud);
  cloud::CloudClient client{server.base_url(), cloud.sign_in(kEmail), cloud::CloudAgent{}};
  checked(cloud::send_cloud_request(client, cloud::Method::kPost, "/v1/me/key",
                                    cloud::Json{{"key_id", cloud::derive_key_id(key)}}),
          "key");
  return time_once([&] {
    for (const auto& r : log) {
      cloud::HttpRequest request;
      request.method = r.method == "GET" ? cloud::Method::kGet : cloud::Method::kPost;
      request.url = client.base + r.path;
      request.headers = {{"authorization", "Bearer " + *client.token},
                         {"content-type", "application/json; charset=utf-8"}};
      request.body = r.body;
      checked(cloud::curl_transport(client.agent, request), "replay");
    }
  });
}

// The calling thread's processor time so far.
struct ThreadTimes {
  double user = 0, system = 0;
  ThreadTimes operator-(const ThreadTimes& o) const { return {user - o.user, system - o.system}; }
};
ThreadTimes thread_times() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The push list's figures against the floor of reading its rows.
void print_push_list_figures(store::DbConnection& a, const cloud::MasterKey& key, int runs) {
  Samples rows = repeat(runs, 1, [&] { (void)read_rows(a); });
  print_figure("reading the rows (floor)", format_seconds(rows.median()), "");
  Samples snapshot =
      repeat(runs, 1, [&] { checked(cloud::snapshot_local_items(a, key), "snapshot"); });
  print_figure("snapshot_local_items", format_seconds(snapshot.median()),
               ratio_text(snapshot.median(), rows.median(), "the floor"));
  Samples count = repeat(runs, 1, [&] { checked(cloud::count_push_items(a, key), "count"); });
  print_figure("pending count (count_push_items)", format_seconds(count.median()),
               ratio_text(count.median(), rows.median(), "the floor") + "; goal 2x");
  Samples build = repeat(runs, 1, [&] { checked(cloud::build_push_items(a, key), "build"); });
  print_figure("build_push_items (all pending)", format_seconds(build.median()),
               ratio_text(build.median(), rows.median(), "the floor") + "; goal 3x");
}

void run(const fs::path& dir, int runs, const std::string& scale_name) {
  Scale scale = scale_named(scale_name);
  fs::path base = make_run_folder(dir, "cloud-bench");
  DbFacts facts = populate_database(base / "a", base / "transcripts", scale);
  store::DbConnection a = checked(store::open_database(facts.data_dir), "open").value();
  const char* keep = std::getenv("CAIRN_BENCH_KEEP_PULLED");
  cloud::MasterKey key = cloud::generate_master_key();
  // Item ids, and so the order in which items are pushed and pulled, follow from the key: a fixed
  // one gives two builds the same rows to compare.
  if (keep && *keep) key.fill(7);
  std::optional<cloud::UnitBudgetForTests> budget;
  if (const char* ms = std::getenv("CAIRN_BENCH_UNIT_BUDGET_MS"); ms && *ms) {
    budget.emplace(std::chrono::milliseconds(std::atoll(ms)));
  }
  size_t pending = checked(cloud::count_push_items(a, key), "count").value();

  print_run_info("cloud_bench (" + scale_name + ")",
                 fmt::format("cairn.db of {} memories, {} projects, {} chats, {} links, {} shares, "
                             "seed {}; {} items pending",
                             format_count(facts.memories), format_count(facts.projects),
                             format_count(facts.chats), format_count(facts.links),
                             format_count(facts.shares), scale.seed, format_count(pending)));

  fmt::print("\n  {:<34} {:>12}  {}\n", fmt::format("({} runs each)", runs), "median", "against");
  const bool pull_only = env_set("CAIRN_BENCH_PULL_ONLY");
  if (!pull_only) print_push_list_figures(a, key, runs);
  if (env_set("CAIRN_BENCH_PUSH_ONLY")) {
    fmt::print("\n");
    std::error_code ec;
    fs::remove_all(base, ec);
    return;
  }

  // Sync over loopback.
  testing::FakeCloud cloud;
  testing::FakeCloudServer server(cloud);
  cloud::CloudClient client_a{server.base_url(), cloud.sign_in(kEmail), cloud::CloudAgent{}};
  checked(cloud::send_cloud_request(client_a, cloud::Method::kPost, "/v1/me/key",
                                    cloud::Json{{"key_id", cloud::derive_key_id(key)}}),
          "key");
  size_t logged = cloud.request_log().size();
  cloud::Report first;
  double push_time =
      time_once([&] { first = checked(cloud::run_sync(a, key, client_a), "push").value(); });
  auto push_log = cloud.request_log();
  push_log.erase(push_log.begin(), push_log.begin() + logged);
  if (!pull_only) {
    double push_floor = replay(push_log, key);
    print_figure(
        fmt::format("first sync, {} pushed", format_count(first.pushed)), format_seconds(push_time),
        ratio_text(push_time, push_floor, fmt::format("{} requests' floor", push_log.size())) +
            "; goal 3x");
  }

  store::DbConnection b = checked(store::open_database(base / "b"), "open b").value();
  cloud::CloudClient client_b{server.base_url(), cloud.sign_in(kEmail, "b"), cloud::CloudAgent{}};
  logged = cloud.request_log().size();
  cloud::Report second;
  ThreadTimes before_pull = thread_times();
  double pull_time =
      time_once([&] { second = checked(cloud::run_sync(b, key, client_b), "pull").value(); });
  ThreadTimes pull_thread = thread_times() - before_pull;
  auto pull_log = cloud.request_log();
  pull_log.erase(pull_log.begin(), pull_log.begin() + logged);
  double pull_floor = 0;
  {
    // The pull floor needs the items stored: replay the pushes untimed, then time the pulls.
    testing::FakeCloud floor_cloud;
    testing::FakeCloudServer floor_server(floor_cloud);
    cloud::CloudClient c{floor_server.base_url(), floor_cloud.sign_in(kEmail), cloud::CloudAgent{}};
    checked(cloud::send_cloud_request(c, cloud::Method::kPost, "/v1/me/key",
                                      cloud::Json{{"key_id", cloud::derive_key_id(key)}}),
            "key");
    auto send = [&](const testing::FakeRequest& r) {
      cloud::HttpRequest request;
      request.method = cloud::Method::kPost;
      request.url = c.base + r.path;
      request.headers = {{"authorization", "Bearer " + *c.token},
                         {"content-type", "application/json; charset=utf-8"}};
      request.body = r.body;
      checked(cloud::curl_transport(c.agent, request), "replay");
    };
    for (const auto& r : push_log) {
      if (r.path == "/v1/sync/push") send(r);
    }
    pull_floor = time_once([&] {
      for (const auto& r : pull_log) send(r);
    });
  }
  if (keep && *keep) {
    // The pulled database for comparing two builds' stored rows.
    checked(b.execute("VACUUM INTO ?1", std::string(keep)), "keep the pulled database");
  }
  print_figure(
      // Items it sends back right after: none when what it pulled settled as pulled.
      fmt::format("second machine, {} pulled, {} pushed", format_count(second.pulled),
                  format_count(second.pushed)),
      format_seconds(pull_time),
      ratio_text(pull_time, pull_floor, fmt::format("{} requests' floor", pull_log.size())) +
          "; goal 3x");
  // What the pulling thread itself spent on the processor (the decoding helpers and the stand-in's
  // threads not counted): it moves much less with the machine's load than the wall time does.
  print_figure("  the pulling thread on the processor",
               format_seconds(pull_thread.user + pull_thread.system),
               fmt::format("user {}, system {}", format_seconds(pull_thread.user),
                           format_seconds(pull_thread.system)));
  if (!pull_only) {
    Samples idle = repeat(runs, 1, [&] { checked(cloud::run_sync(a, key, client_a), "idle"); });
    print_figure("idle sync", format_seconds(idle.median()), goal_text(idle.median(), 0.100));
  }
  fmt::print("\n");
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  using namespace cairn::bench;
  DirAndCount args = parse_dir_and_count(argc, argv, "cloud_bench", "--runs", 5);
  const char* env = std::getenv("CAIRN_BENCH_SCALE");
  const std::string scale = env ? env : "";
  run(args.dir, args.count, scale == "small" || scale == "medium" ? scale : "large");
  return 0;
}
