// The import, the usage scan and edits with write-back killed with SIGKILL at random moments in a
// child process. After each kill the database is sound, every memory file is whole (its old bytes
// or a complete new text), and running the work again reaches the state of a run that was never
// interrupted. CAIRN_RELIABILITY_TRIALS sets the kills per kind of work (default 20);
// CAIRN_RELIABILITY_SEED fixes the moments.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/intake/import.h"
#include "core/intake/memory_files.h"
#include "core/intake/usage_scan.h"
#include "core/intake/write_back.h"
#include "core/store/db.h"
#include "core/store/lifecycle.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/claude_tree.h"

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

}  // namespace
}  // namespace cairn::testing
