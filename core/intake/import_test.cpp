/*
 * Tests of import_claude_projects against a real database: each test builds a projects tree under
 * a temporary folder (by hand with ClaudeTree and TranscriptBuilder, or with the sample or
 * generated trees), runs the import through the ImportRun fixture, then reads projects,
 * native_dirs, sessions, memories and events back to check what was written. Each test gets its
 * own fresh database from SetUp. Repeated runs check that cached mappings and stored transcript
 * marks make later runs write nothing. Triggers that RAISE(ABORT) make chosen writes fail, to
 * check what a failed run keeps. The last test checks that the tree generator is deterministic.
 */
#include "core/intake/import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/intake/claude_paths.h"
#include "core/intake/memory_files.h"
#include "core/intake/transcripts.h"
#include "core/store/db.h"
#include "tests/support/claude_tree.h"
#include "tests/support/temp_dir.h"

// Counts are written with designated initializers naming only the counts that are not 0.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;
using cairn::testing::ClaudeTree;
using cairn::testing::TranscriptBuilder;
using Opt = std::optional<std::string>;

// A folder outside every scratch location, for working directories that must exist on disk
// (everything under /tmp counts as scratch).
class DiskDir {
 public:
  // mkdtemp replaces the six X's in the string's own buffer with the created folder's unique name,
  // so templ holds the real path afterwards; no test here can go on without the folder, hence the
  // abort.
  DiskDir() {
    std::string templ = "/var/tmp/cairn-intake-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    path_ = templ;
  }
  // The error_code overload of remove_all reports failure in ec instead of throwing, which a
  // destructor must not do.
  ~DiskDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One native_dirs row as read back, with nullopt for SQL NULL; the defaulted == lets whole
// expected vectors be compared at once.
struct NativeDirRow {
  std::string dir;
  Opt cwd;
  std::optional<int64_t> project_id;

  bool operator==(const NativeDirRow&) const = default;
};

class ImportRun : public ::testing::Test {
 protected:
  // Each test opens its own database file inside its own TempDir; the ASSERT ends the test before
  // conn_ is ever used unopened.
  void SetUp() override {
    auto db = store::open_database(tmp_ / "db");
    ASSERT_TRUE(db.ok()) << db.error().text();
    conn_ = std::move(*db);
  }

  // Leaves temp_dir and home unset, unlike default_import_places, which fills both from the
  // machine.
  ImportPlaces places(const fs::path& projects_dir) {
    return {projects_dir, std::nullopt, std::nullopt};
  }

  // A failed run records a test failure and returns all-zero counts, so the comparison that
  // follows fails as well rather than reading an error.
  ImportCounts run(const fs::path& projects_dir) {
    auto counts = import_claude_projects(conn_, places(projects_dir));
    EXPECT_TRUE(counts.ok()) << counts.error().text();
    return counts.ok() ? *counts : ImportCounts{};
  }

  // Gives nullopt both when no project has that root and when the query fails, the latter also
  // recorded as a failure.
  std::optional<int64_t> project_of_root(const std::string& root) {
    auto id = conn_.query_optional(
        "SELECT id FROM projects WHERE root = ?1",
        [](const sql::Row& row) { return row.get_int(0); }, root);
    EXPECT_TRUE(id.ok()) << id.error().text();
    return id.ok() ? *id : std::nullopt;
  }

  std::vector<std::string> roots() {
    auto r = conn_.query_all("SELECT root FROM projects ORDER BY root",
                             [](const sql::Row& row) { return row.get_text(0); });
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<std::string>{};
  }

  // The row reader returns a Result so that CAIRN_TRY passes a column-read error up; cwd and
  // project_id may be NULL.
  std::vector<NativeDirRow> native_dirs() {
    auto r = conn_.query_all("SELECT dir, cwd, project_id FROM native_dirs ORDER BY dir",
                             [](const sql::Row& row) -> Result<NativeDirRow> {
                               NativeDirRow d;
                               CAIRN_TRY(d.dir, row.get_text(0));
                               CAIRN_TRY(d.cwd, row.get_opt_text(1));
                               CAIRN_TRY(d.project_id, row.get_opt_int(2));
                               return d;
                             });
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<NativeDirRow>{};
  }

  // Returns -1 on failure, a value no COUNT(*) gives, so a failed query can never match an
  // expected count.
  int64_t count(const std::string& sql) {
    auto n = conn_.query_row(sql, [](const sql::Row& row) { return row.get_int(0); });
    EXPECT_TRUE(n.ok()) << n.error().text();
    return n.ok() ? *n : -1;
  }

  testing::TempDir tmp_;
  store::DbConnection conn_;
};

TEST_F(ImportRun, ImportsTheSampleTreeAndFindsItUnchangedTheSecondTime) {
  DiskDir disk;
  auto sample = testing::build_sample_tree(tmp_ / "claude", {.disk_root = disk.path()});
  const std::string decoded_cwd = sample.decoded_dir->string();
  const uint64_t memories = sample.alpha_memories.size() + 1;  // the decoded folder has one

  // On the first run every memory file is new and every transcript gives a chat; projects counts
  // the mapped folders, not the distinct projects.
  EXPECT_EQ(run(sample.projects_dir), (ImportCounts{.projects = sample.mapped_folders(),
                                                    .added = memories,
                                                    .chats = sample.chat_count()}));

  auto alpha = project_of_root("/nonexistent-cairn/alpha");
  auto decoded = project_of_root(decoded_cwd);
  auto linked = project_of_root("/nonexistent-cairn/linked");
  ASSERT_TRUE(alpha && decoded && linked);
  EXPECT_EQ(roots(), (std::vector<std::string>{"/nonexistent-cairn/alpha",
                                               "/nonexistent-cairn/linked", decoded_cwd}));
  // The scratch folder gets a bare row with NULL cwd and project; the decoded folder's cwd is a
  // real folder under DiskDir, found on disk.
  std::vector<NativeDirRow> expected = {
      {sample.alpha.string(), "/nonexistent-cairn/alpha", alpha},
      {sample.linked.string(), "/nonexistent-cairn/linked", linked},
      {sample.decoded->string(), decoded_cwd, decoded},
      {sample.scratch.string(), std::nullopt, std::nullopt},
  };
  // native_dirs() returns rows ordered by dir, while the sample's folder paths come in no known
  // order.
  std::sort(expected.begin(), expected.end(),
            [](const NativeDirRow& a, const NativeDirRow& b) { return a.dir < b.dir; });
  EXPECT_EQ(native_dirs(), expected);

  // Chats land in their folder's project, through the link too.
  auto chats_of = [&](int64_t project) {
    return count("SELECT COUNT(*) FROM sessions WHERE project_id = " + std::to_string(project));
  };
  EXPECT_EQ(chats_of(*alpha), static_cast<int64_t>(sample.alpha_chats.size()));
  EXPECT_EQ(chats_of(*decoded), 1);
  EXPECT_EQ(chats_of(*linked), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE project_id = " + std::to_string(*alpha)),
            static_cast<int64_t>(sample.alpha_memories.size()));

  // The second run takes every mapping from the cache and finds nothing new.
  EXPECT_EQ(run(sample.projects_dir),
            (ImportCounts{.projects = sample.mapped_folders(), .unchanged = memories}));
  // The second run rewrites no mapping and creates no project: still the same three.
  EXPECT_EQ(native_dirs(), expected);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 3);
}

TEST_F(ImportRun, ScratchFolderLeavesBareMapping) {
  ClaudeTree tree(tmp_ / "claude");
  // Three scratch shapes: under /tmp, a per-user temporary folder under /private/var/folders, and
  // a scratch-workspaces folder; each has a transcript and a memory file, yet none is imported.
  const std::vector<std::string> scratch_cwds = {
      "/tmp/scratch", "/private/var/folders/xy/T/w",
      "/Users/me/Library/Application Support/Claude/scratch-workspaces/s1"};
  for (const std::string& cwd : scratch_cwds) {
    fs::path folder = tree.folder(cwd);
    TranscriptBuilder t("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
    t.cwd(cwd).user("Quick try");
    tree.write_transcript(folder, t);
    tree.write_memory(folder, "note.md", "Throwaway\n");
  }
  // An earlier row keeps its values: a scratch cwd stored for a folder is never used.
  fs::path stored = tree.folder("/tmp/stored");
  // Project 7 is inserted with an explicit id so the stored native_dirs row can name it.
  ASSERT_TRUE(conn_
                  .execute("INSERT INTO projects (id, root, name, created_at) VALUES (7, "
                           "'/src/kept', 'kept', 'x')")
                  .ok());
  ASSERT_TRUE(conn_
                  .execute("INSERT INTO native_dirs (dir, cwd, project_id) VALUES (?1, "
                           "'/tmp/stored', 7)",
                           stored.string())
                  .ok());

  // All-zero counts: scratch folders map no project and give no chat, and the stored row with a
  // scratch cwd is not counted either.
  EXPECT_EQ(run(tree.projects_dir()), ImportCounts{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 0);
  EXPECT_EQ(roots(), std::vector<std::string>{"/src/kept"});
  // The stored row stays exactly as inserted; every other row is bare.
  for (const NativeDirRow& row : native_dirs()) {
    if (row.dir == stored.string()) {
      EXPECT_EQ(row, (NativeDirRow{stored.string(), "/tmp/stored", 7}));
    } else {
      EXPECT_EQ(row.cwd, std::nullopt) << row.dir;
      EXPECT_EQ(row.project_id, std::nullopt) << row.dir;
    }
  }
  // One row per scratch folder plus the stored one.
  EXPECT_EQ(native_dirs().size(), scratch_cwds.size() + 1);
}

TEST_F(ImportRun, EmptyScratchProjectsArePrunedWithAnEvent) {
  ClaudeTree tree(tmp_ / "claude");
  // /tmp/x is empty and scratch, so it is pruned; /src/empty is empty but not scratch, and
  // /tmp/busy has a session: both stay. The projects folder is empty, so the pruning runs even
  // when no folder is mapped.
  ASSERT_TRUE(conn_
                  .execute("INSERT INTO projects (root, name, created_at) VALUES "
                           "('/tmp/x', 'x', 'x'), ('/src/empty', 'e', 'x'), "
                           "('/tmp/busy', 'b', 'x')")
                  .ok());
  ASSERT_TRUE(conn_
                  .execute("INSERT INTO sessions (id, project_id, started_at) SELECT 's', id, "
                           "'x' FROM projects WHERE root = '/tmp/busy'")
                  .ok());

  EXPECT_EQ(run(tree.projects_dir()), ImportCounts{});
  EXPECT_EQ(roots(), (std::vector<std::string>{"/src/empty", "/tmp/busy"}));
  // COALESCE turns NULLs into 'none' so each event row compares as one string; the pruned
  // project's id is no longer referenced, only its root in detail.
  auto events = conn_.query_all(
      "SELECT kind || '|' || COALESCE(detail, '') || '|' || COALESCE(project_id, 'none') || '|' "
      "|| COALESCE(memory_id, 'none') FROM events",
      [](const sql::Row& row) { return row.get_text(0); });
  ASSERT_TRUE(events.ok());
  EXPECT_EQ(*events, std::vector<std::string>{"project_pruned|/tmp/x|none|none"});
}

TEST_F(ImportRun, TheCwdComesFromTheFirstMatchingLineWithinTwoHundredLines) {
  DiskDir disk;
  fs::create_directories(disk.path() / "my.app");
  ClaudeTree tree(tmp_ / "claude");
  const std::string real = (disk.path() / "my.app").string();
  // my.app and my-app give the same projects-folder name, so only the disk can tell them apart.
  const std::string look_alike = (disk.path() / "my-app").string();  // same folder name

  // Line 201 names a cwd that encodes to the folder name: too late, decoding finds the disk's.
  fs::path late = tree.folder(real);
  TranscriptBuilder t("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
  t.user("Prompt");
  while (t.line_count() < 200) t.assistant("no working directory here");
  t.cwd(look_alike).user("Late");
  tree.write_transcript(late, t);
  // A FIFO sorting first must not block the search.
  ASSERT_EQ(::mkfifo((late / "0-fifo.jsonl").c_str(), 0600), 0);
  // Only my.app exists on disk, so decoding picks it and the late look-alike cwd is ignored.
  EXPECT_EQ(run(tree.projects_dir()).projects, 1u);
  EXPECT_TRUE(project_of_root(real).has_value());

  // A cwd that encodes differently is passed over; a later line with a matching one wins.
  ClaudeTree other(tmp_ / "claude2");
  fs::path folder = other.folder(look_alike);
  TranscriptBuilder u("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
  // /somewhere/else does not give this folder's name and is passed over; the next cwd does, and is
  // used though it does not exist on disk.
  u.cwd("/somewhere/else").user("First").cwd(look_alike).user("Second");
  other.write_transcript(folder, u);
  EXPECT_EQ(run(other.projects_dir()).projects, 1u);
  EXPECT_TRUE(project_of_root(look_alike).has_value());
}

TEST_F(ImportRun, TwoFoldersOfOneProjectBothCount) {
  DiskDir disk;
  // The .git folder makes repo the root that both subfolders' searches reach, so one project is
  // reached from two folders.
  fs::create_directories(disk.path() / "repo/.git");
  fs::create_directories(disk.path() / "repo/a");
  fs::create_directories(disk.path() / "repo/b");
  ClaudeTree tree(tmp_ / "claude");
  for (const char* sub : {"repo/a", "repo/b"}) {
    std::string cwd = (disk.path() / sub).string();
    TranscriptBuilder t(std::string(sub) == "repo/a" ? "11111111-1111-4111-8111-111111111111"
                                                     : "22222222-2222-4222-8222-222222222222");
    t.cwd(cwd).user("Work in " + cwd);
    tree.write_transcript(tree.folder(cwd), t);
  }
  // projects counts each folder that reached a project, so 2, while roots shows the one project.
  EXPECT_EQ(run(tree.projects_dir()), (ImportCounts{.projects = 2, .chats = 2}));
  EXPECT_EQ(roots(), std::vector<std::string>{(disk.path() / "repo").string()});
}

TEST_F(ImportRun, AChatInTwoFoldersIsDecidedAsLookingUpEachFolderInTurnDecidesIt) {
  // The run looks up every folder's transcripts before it writes anything. A session id whose
  // transcript sits in two folders is rewritten by the first before the second is written: the
  // second must be skipped or written as a lookup made just before its folder's rows would say.
  ClaudeTree tree(tmp_ / "claude");
  const std::string id = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
  std::vector<fs::path> paths;
  for (const char* cwd : {"/nonexistent-cairn/a", "/nonexistent-cairn/b"}) {
    TranscriptBuilder t(id);
    t.cwd(cwd).user("Hello");  // the same size in both folders
    paths.push_back(tree.write_transcript(tree.folder(cwd), t));
    ClaudeTree::set_mtime(paths.back(), 1741000000);
  }
  struct Step {
    const char* what;
    std::optional<int64_t> first_mtime;  // set before the run
    uint64_t chats;
    size_t written_from;  // the folder whose transcript the row names after the run
  };
  // Both transcripts start with equal size and mtime, so the same mark. Step one: the first folder
  // writes the row, the second finds its own mark stored and skips (1 chat, from 0). Step three:
  // the first's new mark differs, so it is rewritten; the second's mark then differs from that, so
  // it is rewritten too (2, from 1). Step four: the marks still differ (2, from 1). Step five:
  // both marks equal the stored one, so both skip and the row stays the second's.
  const Step steps[] = {
      {"both new with one mark: the second finds the first's", std::nullopt, 1, 0},
      {"nothing changed", std::nullopt, 0, 0},
      {"the first touched: the second differs from the first's new mark", 1741000100, 2, 1},
      {"the marks differ: each rewrites the other's", std::nullopt, 2, 1},
      {"the first back to the stored mark: both unchanged", 1741000000, 0, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.first_mtime) ClaudeTree::set_mtime(paths[0], *step.first_mtime);
    EXPECT_EQ(run(tree.projects_dir()).chats, step.chats);
    auto path = conn_.query_row(
        "SELECT transcript_path FROM sessions WHERE id = ?1",
        [](const sql::Row& row) { return row.get_text(0); }, id);
    ASSERT_TRUE(path.ok()) << path.error().text();
    EXPECT_EQ(*path, paths[step.written_from].string());
  }
}

TEST_F(ImportRun, ATranscriptIsSkippedExactlyWhenItsStoredMarkIsItsOwn) {
  // The run reads every stored mark at once and falls back to a lookup per transcript when that
  // read fails: both ways must skip a transcript only when its own row holds its current mark.
  ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/nonexistent-cairn/app");
  const std::vector<std::string> ids = {"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b",
                                        "22222222-2222-4222-8222-222222222222"};
  std::vector<std::string> marks;
  for (const std::string& id : ids) {
    TranscriptBuilder t(id);
    t.cwd("/nonexistent-cairn/app").user("Hello from " + id);
    fs::path path = tree.write_transcript(folder, t);
    ClaudeTree::set_mtime(path, 1741000000);
    // The mark each row must hold, built from the file's size and mtime with the same function the
    // run uses.
    marks.push_back(transcript_mark(fs::file_size(path), 1741000000));
  }
  ASSERT_EQ(run(tree.projects_dir()).chats, 2u);
  const std::string first = "'" + ids[0] + "'";
  struct Step {
    const char* what;
    std::string sql;  // run before the import
    uint64_t chats;
  };
  // Clearing or changing the first mark rewrites that one chat. Upper-casing its id leaves the
  // stored row under another id, so the original id is written again. A blob mark on an unrelated
  // row makes the all-marks read fail, so transcripts are looked up one by one: nothing changed
  // gives 0, and a cleared mark after that gives 1.
  const Step steps[] = {
      {"nothing changed", "", 0},
      {"a cleared mark", "UPDATE sessions SET transcript_mark = NULL WHERE id = " + first, 1},
      {"another mark", "UPDATE sessions SET transcript_mark = '1:1' WHERE id = " + first, 1},
      {"the id in other letters is another chat's",
       "UPDATE sessions SET id = upper(id) WHERE id = " + first, 1},
      {"a mark that is no text elsewhere: looked up one by one",
       "INSERT INTO sessions (id, started_at, transcript_mark) VALUES ('elsewhere', 'x', X'31')",
       0},
      {"a cleared mark, looked up one by one",
       "UPDATE sessions SET transcript_mark = NULL WHERE id = " + first, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.sql.empty()) {
      ASSERT_TRUE(conn_.exec(step.sql).ok());
    }
    EXPECT_EQ(run(tree.projects_dir()).chats, step.chats);
    for (size_t i = 0; i < ids.size(); ++i) {
      auto mark = conn_.query_row(
          "SELECT transcript_mark FROM sessions WHERE id = ?1",
          [](const sql::Row& row) { return row.get_text(0); }, ids[i]);
      ASSERT_TRUE(mark.ok()) << mark.error().text();
      // After every step each row holds its own current mark, so every rewrite restores it.
      EXPECT_EQ(*mark, marks[i]);
    }
  }
}

TEST_F(ImportRun, ARunThatChangesNothingTakesNoWriteLock) {
  // The sibling's hooks write the same file at any time: a run with nothing to write must not
  // hold them back, nor fail while one of them writes. A scratch folder's bare row once made
  // every run begin a write unit.
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  const ImportCounts first = run(sample.projects_dir);
  auto rival = store::open_database(tmp_ / "db");
  ASSERT_TRUE(rival.ok()) << rival.error().text();
  // BEGIN IMMEDIATE on a second connection takes the database's write lock and holds it through
  // the run.
  ASSERT_TRUE(rival->exec("BEGIN IMMEDIATE").ok());
  // With only a 20 ms wait on a busy database, the run passes only if it never asks for the lock
  // the rival holds.
  ASSERT_TRUE(conn_.wait_when_busy(std::chrono::milliseconds(20)).ok());
  // The second run finds every memory unchanged and writes no chat.
  EXPECT_EQ(run(sample.projects_dir),
            (ImportCounts{.projects = first.projects, .unchanged = first.added}));
  ASSERT_TRUE(rival->exec("ROLLBACK").ok());
}

TEST_F(ImportRun, AMappingWhoseProjectWasDeletedIsSearchedAgain) {
  ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/nonexistent-cairn/app");
  TranscriptBuilder t("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
  t.cwd("/nonexistent-cairn/app").user("Hello");
  tree.write_transcript(folder, t);
  ASSERT_EQ(run(tree.projects_dir()).projects, 1u);
  ASSERT_TRUE(conn_.execute("DELETE FROM sessions").ok());
  ASSERT_TRUE(conn_.execute("DELETE FROM projects").ok());
  // The mapping row outlives its project with project_id NULL, the state the second run must
  // repair.
  ASSERT_EQ(native_dirs().at(0).project_id, std::nullopt);

  EXPECT_EQ(run(tree.projects_dir()).projects, 1u);
  auto id = project_of_root("/nonexistent-cairn/app");
  ASSERT_TRUE(id);
  EXPECT_EQ(native_dirs().at(0).project_id, id);
}

// The working directories are searched on helper threads ahead of the planning, for the folders
// whose stored mapping does not hold: a search must never replace a mapping that holds, and a
// mapping that does not hold must still be searched.
TEST_F(ImportRun, AFolderIsMappedBySearchOnlyWhenItsStoredMappingDoesNotHold) {
  struct Case {
    const char* name;
    std::optional<std::string> stored_cwd;  // none: no row for the folder
    bool stored_project;                    // the row names project 7 ("/src/kept")
    bool kept;                              // the folder stays with project 7
  };
  const std::vector<Case> cases = {
      {"a row that holds is kept though the transcripts name another folder", "/src/kept", true,
       true},
      {"a row with a scratch cwd is searched", "/tmp/old", true, false},
      {"a row without a project is searched", "/src/kept", false, false},
      {"a row without a cwd is searched", std::nullopt, true, false},
  };
  const std::string found_cwd = "/nonexistent-cairn/found";
  ASSERT_TRUE(conn_
                  .execute("INSERT INTO projects (id, root, name, created_at) VALUES (7, "
                           "'/src/kept', 'kept', 'x')")
                  .ok());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case uses its own tree path, so its folder's row is not one an earlier case left.
    ClaudeTree tree(tmp_ / ("claude" + std::to_string(i)));
    fs::path folder = tree.folder(found_cwd);
    TranscriptBuilder t("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
    t.cwd(found_cwd).user("Hello");
    tree.write_transcript(folder, t);
    ASSERT_TRUE(conn_
                    .execute("INSERT INTO native_dirs (dir, cwd, project_id) VALUES (?1, ?2, ?3)",
                             folder.string(), c.stored_cwd,
                             c.stored_project ? std::optional<int64_t>(7) : std::nullopt)
                    .ok())
        << c.name;

    EXPECT_EQ(run(tree.projects_dir()).projects, 1u) << c.name;
    auto row = conn_.query_row(
        "SELECT cwd, project_id FROM native_dirs WHERE dir = ?1",
        [](const sql::Row& r) -> Result<std::pair<Opt, std::optional<int64_t>>> {
          CAIRN_TRY(Opt cwd, r.get_opt_text(0));
          CAIRN_TRY(std::optional<int64_t> project, r.get_opt_int(1));
          return std::pair(cwd, project);
        },
        folder.string());
    ASSERT_TRUE(row.ok()) << c.name << ": " << row.error().text();
    // A kept row is untouched, cwd included, though the transcripts name found_cwd; any other row
    // is replaced by the searched cwd and a new project rooted there.
    if (c.kept) {
      EXPECT_EQ(row->second, std::optional<int64_t>(7)) << c.name;
      EXPECT_EQ(row->first, c.stored_cwd) << c.name;
    } else {
      EXPECT_EQ(row->second, project_of_root(found_cwd)) << c.name;
      EXPECT_TRUE(row->second.has_value()) << c.name;
      EXPECT_EQ(row->first, Opt(found_cwd)) << c.name;
    }
  }
}

TEST_F(ImportRun, MissingProjectsFolderCountsNothing) {
  // A missing projects folder is no error; a stray .jsonl directly in the projects folder is no
  // project folder, so it maps nothing and leaves no row.
  EXPECT_EQ(run(tmp_ / "no-such-folder"), ImportCounts{});
  ClaudeTree tree(tmp_ / "claude");
  ClaudeTree::write_file(tree.projects_dir() / "stray.jsonl", "{\"cwd\":\"/x\"}\n");
  EXPECT_EQ(run(tree.projects_dir()), ImportCounts{});
  EXPECT_TRUE(native_dirs().empty());
}

TEST_F(ImportRun, ADatabaseFailureEndsTheRunKeepingEarlierWork) {
  ClaudeTree tree(tmp_ / "claude");
  for (const char* cwd : {"/nonexistent-cairn/a", "/nonexistent-cairn/b"}) {
    TranscriptBuilder t("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
    t.cwd(cwd).user("Hello");
    tree.write_transcript(tree.folder(cwd), t);
  }
  // The second folder's mapping statement fails.
  ASSERT_TRUE(conn_
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON native_dirs WHEN new.dir LIKE "
                           "'%-b' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  auto counts = import_claude_projects(conn_, places(tree.projects_dir()));
  ASSERT_FALSE(counts.ok());
  // The database error's text comes back unchanged, and no counts are returned.
  EXPECT_EQ(counts.error().text(), "refused");
  // The first folder's mapping and session stay written; nothing of the second's is.
  EXPECT_EQ(native_dirs().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
}

// The run lets the write-ahead log grow longer between checkpoints; the connection is shared, so
// its own setting comes back after a run, a failed one too.
TEST_F(ImportRun, TheConnectionsCheckpointSettingComesBackAfterARun) {
  auto setting = [&] { return count("PRAGMA wal_autocheckpoint"); };
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  // Several settings, the default 1000 among them, each read back after a successful run.
  for (int64_t own : {1000, 250, 100000}) {
    ASSERT_TRUE(conn_.exec("PRAGMA wal_autocheckpoint=" + std::to_string(own)).ok());
    run(sample.projects_dir);
    EXPECT_EQ(setting(), own);
  }
  ASSERT_TRUE(conn_.exec("PRAGMA wal_autocheckpoint=1000").ok());
  // Every session insert now fails, so the run below fails at its first chat.
  ASSERT_TRUE(conn_
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON sessions "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  ClaudeTree tree(tmp_ / "claude2");
  TranscriptBuilder t("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
  t.cwd("/nonexistent-cairn/c").user("Hello");
  tree.write_transcript(tree.folder("/nonexistent-cairn/c"), t);
  EXPECT_FALSE(import_claude_projects(conn_, places(tree.projects_dir())).ok());
  EXPECT_EQ(setting(), 1000);
}

TEST_F(ImportRun, ByDefaultReadsTheFolderThatClaudeConfigDirNames) {
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  const char* before = std::getenv("CLAUDE_CONFIG_DIR");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("CLAUDE_CONFIG_DIR", sample.config_dir.c_str(), 1);
  // The one-argument overload takes its places from the environment.
  auto counts = import_claude_projects(conn_);
  if (saved) {
    ::setenv("CLAUDE_CONFIG_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("CLAUDE_CONFIG_DIR");
  }
  ASSERT_TRUE(counts.ok()) << counts.error().text();
  EXPECT_EQ(counts->projects, sample.mapped_folders());
  EXPECT_EQ(counts->chats, sample.chat_count());
}

TEST(GeneratedTree, TheSameSeedWritesTheSameBytes) {
  testing::TempDir a, b;
  testing::TreeSpec spec;
  spec.seed = 42;
  spec.subagents_per_session = 1;
  // The same seed in two different folders must give the same relative paths, the same token total
  // and the same bytes.
  auto first = testing::generate_tree(ClaudeTree(a / "c"), spec);
  auto second = testing::generate_tree(ClaudeTree(b / "c"), spec);
  ASSERT_EQ(first.transcripts.size(), second.transcripts.size());
  EXPECT_EQ(first.output_tokens, second.output_tokens);
  for (size_t i = 0; i < first.transcripts.size(); ++i) {
    EXPECT_EQ(fs::relative(first.transcripts[i], a.path()),
              fs::relative(second.transcripts[i], b.path()));
    // read_memory_text reads each file whole as UTF-8 text, so equal results mean equal contents.
    EXPECT_EQ(*read_memory_text(first.transcripts[i]), *read_memory_text(second.transcripts[i]));
  }
}

}  // namespace
}  // namespace cairn::intake
