// The import, the usage scan, edits with write-back and a sync with the cloud service killed with
// SIGKILL at random moments in a child process. After each kill the database is sound, every memory
// file is whole (its old bytes or a complete new text), and running the work again reaches the
// state of a run that was never interrupted (for the sync: on this machine and in the service). CAIRN_RELIABILITY_TRIALS sets the kills per kind of work (default 20);
// CAIRN_RELIABILITY_SEED fixes the moments.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cloud/client.h"
#include "core/cloud/keys.h"
#include "core/cloud/push.h"
#include "core/cloud/sync_run.h"
#include "core/intake/import.h"
#include "core/intake/memory_files.h"
#include "core/intake/usage_scan.h"
#include "core/intake/write_back.h"
#include "core/store/db.h"
#include "core/store/lifecycle.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/claude_tree.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/sync_fixture.h"

namespace cairn::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The work of one trial, run in the child on a connection of its own.
using Work = std::function<Status(store::DbConnection&)>;

// Runs the work to its end in this process and returns how long it took.
std::chrono::microseconds run_whole(const fs::path& data, const Work& work) {
  auto db = store::open_database(data);
  EXPECT_TRUE(db.ok()) << db.error().text();
  const auto start = Clock::now();
  const Status done = work(db.value());
  EXPECT_TRUE(done.ok()) << done.error().text();
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// Forks a child that runs the work and kills it after `delay` (unless it ended first). Returns
// whether the kill landed before the work ended.
bool run_killed(const fs::path& data, const Work& work, std::chrono::microseconds delay) {
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (child == 0) {
    auto db = store::open_database(data);
    if (!db.ok() || !work(db.value()).ok()) _exit(1);
    _exit(0);
  }
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the work failed on its own";
  }
  return WIFSIGNALED(status);
}

unsigned trial_seed() {
  const long fixed = env_count("CAIRN_RELIABILITY_SEED", 0);
  const unsigned seed = fixed ? static_cast<unsigned>(fixed) : std::random_device{}();
  std::printf("kill moments from seed %u (CAIRN_RELIABILITY_SEED)\n", seed);
  return seed;
}

TreeSpec trial_tree() {
  TreeSpec spec;
  spec.seed = 7;
  spec.folders = 6;
  spec.sessions_per_folder = 5;
  spec.lines_per_session = 120;
  spec.subagents_per_session = 1;
  spec.memories_per_folder = 5;
  return spec;
}

intake::ImportPlaces places_in(const ScratchHome& home) {
  return {home.projects(), std::string("/nonexistent-cairn-temp"), home.home()};
}

// What the import leaves, without times and generated ids.
std::string import_state(const store::DbConnection& db) {
  return dump_rows(db, "SELECT root, name, private FROM projects ORDER BY root") +
         dump_rows(db,
                   "SELECT n.dir, n.cwd, p.root FROM native_dirs n "
                   "LEFT JOIN projects p ON p.id = n.project_id ORDER BY n.dir") +
         dump_rows(db,
                   "SELECT m.source_path, m.name, m.description, m.body, m.type, m.scope, "
                   "m.status, m.author, m.origin_session, m.source_hash, p.root FROM memories m "
                   "LEFT JOIN projects p ON p.id = m.project_id ORDER BY m.source_path") +
         dump_rows(db,
                   "SELECT s.id, p.root, s.started_at, s.title, s.first_prompt, s.cwd, "
                   "s.transcript_path, s.transcript_mark FROM sessions s "
                   "LEFT JOIN projects p ON p.id = s.project_id ORDER BY s.id") +
         dump_rows(db,
                   "SELECT e.kind, m.source_path, p.root, e.session_id, e.detail, COUNT(*) "
                   "FROM events e LEFT JOIN memories m ON m.id = e.memory_id "
                   "LEFT JOIN projects p ON p.id = e.project_id "
                   "GROUP BY 1, 2, 3, 4, 5 ORDER BY 1, 2, 3, 4, 5");
}

std::string usage_state(const store::DbConnection& db) {
  return dump_rows(db,
                   "SELECT path, dir, session_id, is_sub, mark FROM usage_files ORDER BY path") +
         dump_rows(db, "SELECT * FROM usage_daily ORDER BY path, day, model");
}

// Kills `work` `trials` times, each in a fresh data folder prepared by `prepare`, and checks each
// folder against the uninterrupted reference.
void kill_trials(const ScratchHome& home, const char* what, const Work& prepare, const Work& work,
                 const std::function<std::string(const store::DbConnection&)>& state) {
  const fs::path reference = home.root() / fmt::format("{}-reference", what);
  run_whole(reference, prepare);
  const auto whole = run_whole(reference, work);
  auto ref_db = store::open_database(reference);
  ASSERT_TRUE(ref_db.ok());
  const std::string expected = state(ref_db.value());

  std::mt19937 random(trial_seed());
  const long trials = env_count("CAIRN_RELIABILITY_TRIALS", 20);
  long landed = 0;
  for (long t = 0; t < trials; ++t) {
    const fs::path data = home.root() / fmt::format("{}-{}", what, t);
    run_whole(data, prepare);
    std::uniform_int_distribution<long> moment(0, whole.count() * 3 / 2);
    if (run_killed(data, work, std::chrono::microseconds(moment(random)))) ++landed;
    auto db = store::open_database(data);
    ASSERT_TRUE(db.ok()) << what << " trial " << t << ": " << db.error().text();
    EXPECT_EQ(integrity_check(db.value()), "ok") << what << " trial " << t;
    const Status again = work(db.value());
    ASSERT_TRUE(again.ok()) << what << " trial " << t << ": " << again.error().text();
    EXPECT_EQ(state(db.value()), expected) << what << " trial " << t << " did not catch up";
    db.value() = store::DbConnection();
    fs::remove_all(data);
  }
  std::printf("%s: %ld kills, %ld during the work (whole run %lld us)\n", what, trials, landed,
              static_cast<long long>(whole.count()));
}

TEST(KilledRuns, ImportCatchesUpAfterAKill) {
  ScratchHome home;
  generate_tree(ClaudeTree(home.claude()), trial_tree());
  const FileSnapshot files = snapshot_files(home.claude());
  kill_trials(
      home, "import", [](store::DbConnection&) { return Status{}; },
      [&](store::DbConnection& db) -> Status {
        CAIRN_CHECK(intake::import_claude_projects(db, places_in(home)));
        return {};
      },
      import_state);
  EXPECT_EQ(snapshot_files(home.claude()), files) << "the import changed Claude Code's files";
}

TEST(KilledRuns, UsageScanCatchesUpAfterAKill) {
  ScratchHome home;
  TreeSpec spec = trial_tree();
  spec.lines_per_session = 400;
  generate_tree(ClaudeTree(home.claude()), spec);
  kill_trials(
      home, "usage", [](store::DbConnection&) { return Status{}; },
      [&](store::DbConnection& db) -> Status {
        CAIRN_CHECK(intake::scan_usage(db, home.projects()));
        return {};
      },
      usage_state);
}

// Each trial edits every imported memory with a long body, writing each one back into its file.
class KilledEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = generate_tree(ClaudeTree(home_.claude()), trial_tree());
    for (const auto& path : tree_.memory_files)
      originals_.push_back(*intake::read_memory_text(path));
  }

  // Puts the memory files back as generated (each trial starts from them).
  void restore_files() const {
    for (size_t i = 0; i < tree_.memory_files.size(); ++i) {
      ClaudeTree::write_file(tree_.memory_files[i], originals_[i]);
    }
  }

  // Edits every imported memory; with `unfinished_only`, only those whose edit is not stored yet
  // (what a user does after a crash: make again the edits the window does not show).
  Status edit_all(store::DbConnection& db, bool unfinished_only = false) const {
    intake::WriteBackOptions options = intake::system_write_back_options();
    options.projects_dir = home_.projects();
    CAIRN_TRY(auto rows,
              db.query_all("SELECT id, name FROM memories WHERE source_path IS NOT NULL "
                           "ORDER BY source_path",
                           [](const sql::Row& row) -> Result<std::pair<std::string, std::string>> {
                             CAIRN_TRY(std::string id, row.get_text(0));
                             CAIRN_TRY(std::string name, row.get_text(1));
                             return std::pair(id, name);
                           }));
    for (size_t i = 0; i < rows.size(); ++i) {
      store::Edit edit;
      edit.name = fmt::format("Edited idea {}", i);
      if (unfinished_only && rows[i].second == *edit.name) continue;
      edit.body = fmt::format("Rewritten body {}\n{}", i, std::string(7000, 'x'));
      CAIRN_CHECK(store::update_memory(db, rows[i].first, edit,
                                       [&](store::DbConnection& conn, const store::Memory& m) {
                                         intake::write_back_memory_with(conn, m, options);
                                       }));
    }
    return {};
  }

  // The database after the edits and a later import, with each memory file's text (its
  // "modified:" line, a time, left out) and whether the stored hash still matches the file.
  std::string state(const store::DbConnection& db) const {
    std::string files;
    for (const auto& path : tree_.memory_files) {
      const std::string text = intake::read_memory_text(path).value_or("(unreadable)");
      std::string kept;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (!text.substr(at, end - at).starts_with("modified:")) kept += text.substr(at, end - at);
        at = end;
      }
      files += path.filename().string() + ":\n" + kept + "\n";
    }
    return import_state(db) +
           dump_rows(db,
                     "SELECT m.source_path, v.version, v.name, v.changed_by FROM "
                     "memory_versions v JOIN memories m ON m.id = v.memory_id "
                     "ORDER BY 1, 2") +
           files;
  }

  void run_trials(bool check_catch_up);

  ScratchHome home_;
  GeneratedTree tree_;
  std::vector<std::string> originals_;
};

void KilledEdits::run_trials(bool check_catch_up) {
  const auto import = [&](store::DbConnection& db) -> Status {
    CAIRN_CHECK(intake::import_claude_projects(db, places_in(home_)));
    return {};
  };
  const auto edits = [&](store::DbConnection& db) { return edit_all(db); };

  // The reference: import, edit, import again (which must find nothing changed outside).
  const fs::path reference = home_.root() / "edit-reference";
  run_whole(reference, import);
  const auto whole = run_whole(reference, edits);
  run_whole(reference, import);
  auto ref_db = store::open_database(reference);
  ASSERT_TRUE(ref_db.ok());
  const std::string expected = state(ref_db.value());
  std::vector<std::string> edited;
  for (const auto& path : tree_.memory_files) edited.push_back(*intake::read_memory_text(path));

  std::mt19937 random(trial_seed());
  const long trials = env_count("CAIRN_RELIABILITY_TRIALS", 20);
  long landed = 0;
  for (long t = 0; t < trials; ++t) {
    restore_files();
    const fs::path data = home_.root() / fmt::format("edit-{}", t);
    run_whole(data, import);
    std::uniform_int_distribution<long> moment(0, whole.count() * 3 / 2);
    if (run_killed(data, edits, std::chrono::microseconds(moment(random)))) ++landed;

    // Every file is whole: its old text, or the new text of its edit.
    for (size_t i = 0; i < tree_.memory_files.size(); ++i) {
      const auto text = intake::read_memory_text(tree_.memory_files[i]);
      ASSERT_TRUE(text.has_value()) << "trial " << t << ": " << tree_.memory_files[i];
      const intake::MemoryFile now = intake::parse_memory_file(*text, "x.md");
      const intake::MemoryFile old_file = intake::parse_memory_file(originals_[i], "x.md");
      const intake::MemoryFile new_file = intake::parse_memory_file(edited[i], "x.md");
      EXPECT_TRUE(now.body == old_file.body || now.body == new_file.body)
          << "trial " << t << ": " << tree_.memory_files[i] << " is half-written";
    }
    auto db = store::open_database(data);
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ(integrity_check(db.value()), "ok") << "trial " << t;
    // The user sees the edit did not finish and makes it again; a later import follows.
    ASSERT_TRUE(edit_all(db.value(), /*unfinished_only=*/true).ok());
    ASSERT_TRUE(import(db.value()).ok());
    if (check_catch_up) {
      EXPECT_EQ(state(db.value()), expected) << "trial " << t << " did not catch up";
    }
    db.value() = store::DbConnection();
    fs::remove_all(data);
  }
  std::printf("edit: %ld kills, %ld during the work (whole run %lld us)\n", trials, landed,
              static_cast<long long>(whole.count()));
}

TEST_F(KilledEdits, LeaveEveryFileWholeAndTheDatabaseSound) { run_trials(false); }

// The file is written before the edit commits: a kill between the two leaves the file with the
// edit and the row without it, and the edit made again finds its text already in the file.
TEST_F(KilledEdits, EditsWithWriteBackCatchUpAfterAKill) { run_trials(true); }

// ---- A sync killed ----
//
// Each trial starts from a fresh service that holds a second machine's items and a fresh database
// of this machine with its own (several push batches of them). The service runs in this process
// over loopback HTTP, so it outlives the child that syncs with it and is killed; the run again
// happens here, over the same HTTP.

constexpr const char* kSyncEmail = "u@example.com";

// Projects under the test home folder, each with memories of its own; neighbouring projects
// linked, the first memory of each shared into the next project. Both machines hold one project
// with the same root and name.
Status fill_machine(store::DbConnection& db, const std::string& who, int projects,
                    int memories_per_project) {
  const char* kAt = "2026-01-01T00:00:00Z";
  CAIRN_CHECK(db.exec("BEGIN IMMEDIATE"));
  CAIRN_CHECK(db.execute(
      "INSERT INTO projects (root, name, private, created_at) VALUES ('/home/u/shared', "
      "'shared', 0, ?1) ON CONFLICT DO NOTHING",
      kAt));
  for (int p = 0; p < projects; ++p) {
    const std::string root = fmt::format("/home/u/{}/project-{}", who, p);
    CAIRN_CHECK(db.execute(
        "INSERT INTO projects (root, name, private, created_at) VALUES (?1, ?2, 0, ?3)", root,
        fmt::format("{} {}", who, p), kAt));
    CAIRN_TRY(int64_t project, db.query_row("SELECT id FROM projects WHERE root = ?1",
                                            [](const sql::Row& r) { return r.get_int(0); }, root));
    CAIRN_CHECK(db.execute("INSERT INTO project_topics (project_id, topic) VALUES (?1, ?2)",
                           project, fmt::format("topic {}", p % 3)));
    const std::string chat = fmt::format("{}-chat-{}", who, p);
    CAIRN_CHECK(db.execute(
        "INSERT INTO sessions (id, project_id, started_at, title) VALUES (?1, ?2, ?3, ?4)", chat,
        project, kAt, fmt::format("Chat {} of {}", p, who)));
    for (int m = 0; m < memories_per_project; ++m) {
      CAIRN_CHECK(db.execute(
          "INSERT INTO memories (id, name, description, body, type, scope, project_id, status, "
          "author, origin_session, created_at, updated_at) VALUES (?1, ?2, 'one line', ?3, "
          "'project', 'project', ?4, 'reviewed', 'claude', ?5, ?6, ?6)",
          fmt::format("{}-m-{}-{}", who, p, m), fmt::format("Idea {} of {} {}", m, who, p),
          fmt::format("The body of idea {} in project {} of {}.\n{}", m, p, who,
                      std::string(300, 'b')),
          project, chat, kAt));
    }
    if (p > 0) {
      CAIRN_CHECK(db.execute(
          "INSERT INTO project_links (a, b, created_at) VALUES (?1 - 1, ?1, ?2)", project, kAt));
      CAIRN_CHECK(db.execute(
          "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES (?1, ?2, ?3)",
          fmt::format("{}-m-{}-0", who, p - 1), project, kAt));
    }
  }
  return db.exec("COMMIT");
}

// This machine's side, without times, revisions and the cursor (which counts this machine's own
// items pulled back when a kill came between a push and its record).
std::string synced_local_state(const store::DbConnection& db) {
  return dump_rows(db, "SELECT root, name, private, hidden_at IS NULL FROM projects ORDER BY root") +
         dump_rows(db,
                   "SELECT p.root, t.topic FROM project_topics t JOIN projects p "
                   "ON p.id = t.project_id ORDER BY 1, 2") +
         dump_rows(db,
                   "SELECT s.id, p.root, s.started_at, s.title FROM sessions s "
                   "LEFT JOIN projects p ON p.id = s.project_id ORDER BY s.id") +
         dump_rows(db,
                   "SELECT m.id, m.name, m.description, m.body, m.type, m.scope, m.topic, p.root, "
                   "m.status, m.author, m.origin_session, m.hidden_status, m.created_at "
                   "FROM memories m LEFT JOIN projects p ON p.id = m.project_id ORDER BY m.id") +
         dump_rows(db,
                   "SELECT pa.root, pb.root FROM project_links l JOIN projects pa ON pa.id = l.a "
                   "JOIN projects pb ON pb.id = l.b ORDER BY 1, 2") +
         dump_rows(db,
                   "SELECT s.memory_id, p.root FROM memory_shares s JOIN projects p "
                   "ON p.id = s.project_id ORDER BY 1, 2") +
         dump_rows(db, "SELECT item_id, kind, natkey, hash FROM sync_state ORDER BY item_id") +
         dump_rows(db,
                   "SELECT e.kind, e.memory_id, p.root, e.detail, COUNT(*) FROM events e "
                   "LEFT JOIN projects p ON p.id = e.project_id GROUP BY 1, 2, 3, 4 "
                   "ORDER BY 1, 2, 3, 4");
}

// The service's side: every stored item by id, deleted or not, with its plaintext (payloads are
// sealed with a fresh nonce each time, so the sealed bytes differ from run to run).
std::string cloud_state(FakeCloud& service, const std::string& token,
                        const cloud::MasterKey& key) {
  cloud::CloudClient client{"http://127.0.0.1", token, cloud::CloudAgent{}};
  client.agent.transport = service.transport();
  std::vector<std::string> lines;
  int64_t since = 0;
  while (true) {
    auto answer = cloud::send_cloud_request(client, cloud::Method::kPost, "/v1/sync/pull",
                                            cloud::Json{{"limit", 1000}, {"since", since}});
    if (!answer.ok()) return "pull failed: " + answer.error().text();
    for (const auto& item : (*answer)["items"]) {
      const std::string id = item["id"];
      since = std::max(since, item["rev"].get<int64_t>());
      auto plain = cloud::decrypt_item(key, id, item["payload"].get<std::string>());
      // Without the change time sealed in it, which follows the clock.
      std::string text = plain.ok() ? *plain : "(sealed) " + plain.error().text();
      if (plain.ok()) {
        auto envelope = cloud::read_envelope(*plain);
        auto without_time = envelope.ok() ? cloud::envelope_to_json(*envelope)
                                          : Result<std::string>(envelope.error());
        if (without_time.ok()) text = *without_time;
      }
      lines.push_back(fmt::format("{}|{}|{}", id, item["deleted"].get<bool>(), text));
    }
    if (!(*answer)["more"].get<bool>()) break;
  }
  std::sort(lines.begin(), lines.end());
  std::string out = fmt::format("stored {}, live {}\n", service.stored_items(kSyncEmail),
                                service.live_items(kSyncEmail));
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// A fresh service with the second machine's items in it.
class SyncTrial {
 public:
  explicit SyncTrial(const fs::path& other_data) {
    server_ = std::make_unique<FakeCloudServer>(service_);
    service_.set_base(server_->base_url());
    token_ = service_.sign_in(kSyncEmail, "this");
    cloud::CloudClient other{"http://127.0.0.1", service_.sign_in(kSyncEmail, "other"),
                             cloud::CloudAgent{}};
    other.agent.transport = service_.transport();
    auto registered = cloud::send_cloud_request(other, cloud::Method::kPost, "/v1/me/key",
                                                cloud::Json{{"key_id", cloud::derive_key_id(key_)}});
    EXPECT_TRUE(registered.ok()) << registered.error().text();
    auto db = store::open_database(other_data);
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(fill_machine(db.value(), "other", 2, 75).ok());
    auto synced = cloud::run_sync(db.value(), key_, other, kSyncHome);
    EXPECT_TRUE(synced.ok()) << synced.error().text();
  }

  // This machine's client, over loopback HTTP.
  cloud::CloudClient client() const {
    return cloud::CloudClient{server_->base_url(), token_, cloud::CloudAgent{}};
  }
  Status sync(store::DbConnection& db) const {
    CAIRN_TRY(cloud::Report report, cloud::run_sync(db, key_, client(), kSyncHome));
    if (report.errors > 0) return CoreError(report.last_problem.value_or("an item failed"));
    return {};
  }
  std::string service_state() { return cloud_state(service_, token_, key_); }

 private:
  FakeCloud service_;
  std::unique_ptr<FakeCloudServer> server_;
  std::string token_;
  cloud::MasterKey key_ = sync_test_key();
};

TEST(KilledRuns, SyncCatchesUpAfterAKill) {
  ScratchHome home;
  const auto fill = [](store::DbConnection& db) { return fill_machine(db, "this", 3, 110); };

  std::chrono::microseconds whole{};
  std::string expected_local, expected_service;
  {
    SyncTrial reference(home.root() / "sync-other-reference");
    const fs::path data = home.root() / "sync-reference";
    run_whole(data, fill);
    whole = run_whole(data, [&](store::DbConnection& db) { return reference.sync(db); });
    auto db = store::open_database(data);
    ASSERT_TRUE(db.ok());
    expected_local = synced_local_state(db.value());
    expected_service = reference.service_state();
  }
  ASSERT_NE(expected_service.find("\"kind\":\"memory\""), std::string::npos) << "nothing reached the service";

  std::mt19937 random(trial_seed());
  const long trials = env_count("CAIRN_RELIABILITY_TRIALS", 20);
  long landed = 0;
  for (long t = 0; t < trials; ++t) {
    SyncTrial trial(home.root() / fmt::format("sync-other-{}", t));
    const fs::path data = home.root() / fmt::format("sync-{}", t);
    run_whole(data, fill);
    std::uniform_int_distribution<long> moment(0, whole.count() * 3 / 2);
    if (run_killed(data, [&](store::DbConnection& db) { return trial.sync(db); },
                   std::chrono::microseconds(moment(random)))) {
      ++landed;
    }
    auto db = store::open_database(data);
    ASSERT_TRUE(db.ok()) << "sync trial " << t << ": " << db.error().text();
    EXPECT_EQ(integrity_check(db.value()), "ok") << "sync trial " << t;
    const Status again = trial.sync(db.value());
    ASSERT_TRUE(again.ok()) << "sync trial " << t << ": " << again.error().text();
    EXPECT_EQ(synced_local_state(db.value()), expected_local)
        << "sync trial " << t << ": this machine did not catch up";
    EXPECT_EQ(trial.service_state(), expected_service)
        << "sync trial " << t << ": the service did not catch up";
    db.value() = store::DbConnection();
    fs::remove_all(data);
    fs::remove_all(home.root() / fmt::format("sync-other-{}", t));
  }
  std::printf("sync: %ld kills, %ld during the work (whole run %lld us)\n", trials, landed,
              static_cast<long long>(whole.count()));
}

}  // namespace
}  // namespace cairn::testing
