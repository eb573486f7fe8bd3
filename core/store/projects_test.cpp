/*
 * Tests for the project store: stored path form, topic normalisation, the root search, project
 * rows, topic lists, summaries, flags and the overview list. The root search runs in scratch trees
 * whose temp folder also serves as the home folder, so no walk reaches real folders above it. Row
 * tests use TestStore and its helpers, and use temporary triggers to step into the store's
 * inserts. ScopedEnv and ScopedWorkingFolder change process-wide state (CAIRNSTONE_HOME, the
 * working folder) and restore it when they go out of scope, so the overview can be checked against
 * different data folders.
 */
#include "core/store/projects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/store_rows.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

namespace fs = std::filesystem;
using cairn::testing::TempDir;
using cairn::testing::TestStore;

// Only a trailing "/" is removed; "/" itself stays a root and the empty text stays empty.
TEST(Projects, LocalPathFormIsPosix) {
  EXPECT_EQ(normalize_local_path("/home/u/app/"), "/home/u/app");
  EXPECT_EQ(normalize_local_path("/"), "/");
  EXPECT_EQ(normalize_local_path(""), "");
}

TEST(Projects, TopicsAreTrimmedLowerCasedAndJoinedWithDashes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"blanks around", "  Big Data ", "big-data"},
      {"plain", "big data", "big-data"},
      {"tab inside", "BIG\tDATA", "big-data"},
      {"runs are not collapsed", "big  data", "big--data"},
      {"line break pair gives two dashes", "a\r\nb", "a--b"},
      {"white space only", " \t\n ", ""},
      {"empty", "", ""},
      {"unicode white space trimmed and replaced", "\u00A0Caf\u00C9\u2003Ol\u00C9\u3000",
       "caf\u00E9-ol\u00E9"},
      {"line separator inside", "a\u2028b", "a-b"},
      {"final sigma", "\u039F\u0394\u039F\u03A3 \u039B\u039F\u0393\u039F\u03A3",
       "\u03BF\u03B4\u03BF\u03C2-\u03BB\u03BF\u03B3\u03BF\u03C2"},
      {"full lower-case mapping", "\u0130stanbul", "i\u0307stanbul"},
      {"dashes and punctuation kept", "C++/Rust-ffi", "c++/rust-ffi"},
  };
  // The case name is streamed into each expectation, so a failure names the table entry.
  for (const Case& c : cases) EXPECT_EQ(normalize_topic(c.input), c.expected) << c.name;
}

// A scratch tree in which the home folder is the temp folder itself, so no walk leaves it.
class RootSearch : public ::testing::Test {
 protected:
  // The folder is created first so the walk starts from a real folder. The temp folder is passed
  // as the home (profile) folder, so the walk stops below it.
  std::string root_of(std::string_view rel) {
    fs::path cwd = dir_ / rel;
    fs::create_directories(cwd);
    return find_project_root(cwd, dir_.path());
  }
  void make_dir(std::string_view rel) { fs::create_directories(dir_ / rel); }
  // Expected roots are built the same way as the search's result, by joining onto the temp
  // folder's path.
  std::string abs(std::string_view rel) { return (dir_ / rel).string(); }

  TempDir dir_;
};

TEST_F(RootSearch, GitFolderAboveTheWorkingDirectoryIsTheRoot) {
  make_dir("repo/.git");
  EXPECT_EQ(root_of("repo/a/b"), abs("repo"));
  EXPECT_EQ(root_of("repo"), abs("repo"));
  // A trailing "/" on the start folder gives the same root as without it.
  EXPECT_EQ(find_project_root(abs("repo/a/b") + "/", dir_.path()), abs("repo"));
}

TEST_F(RootSearch, NearestRepositoryWins) {
  make_dir("outer/.git");
  make_dir("outer/inner/.git");
  // inner/src meets inner's ".git" first. outer/docs never passes through inner, so it walks on up
  // to outer.
  EXPECT_EQ(root_of("outer/inner/src"), abs("outer/inner"));
  EXPECT_EQ(root_of("outer/docs"), abs("outer"));
}

// Only the "feature" worktree folder exists, yet f2, f3 and y still map to their main
// repositories. The main repository is therefore taken from the gitdir text, cut before its
// "/.git/worktrees/" part, not looked up on disk. Texts that give no usable gitdir, and a gitdir
// into modules, leave the folder that holds the ".git" file as the root.
TEST_F(RootSearch, GitFilesDecideByTheirGitdir) {
  make_dir("main/.git/worktrees/feature");
  make_dir("super/.git/modules/lib");
  struct Case {
    const char* name;
    const char* folder;  // holds the ".git" file; the search starts in its "src" subfolder
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"absolute worktree", "feature", "gitdir: " + abs("main") + "/.git/worktrees/feature\n",
       abs("main")},
      {"relative worktree is resolved against the file's folder", "wt/f2",
       "gitdir: ../../main/.git/worktrees/f2\n", abs("main")},
      {"backslashes and blanks", "wt/f3", "  gitdir:  ..\\..\\main\\.git\\worktrees\\f3  \r\n",
       abs("main")},
      {"submodule is its own project", "super/lib", "gitdir: ../.git/modules/lib\n",
       abs("super/lib")},
      {"no gitdir prefix", "odd1", "something else\n", abs("odd1")},
      {"gitdir not first", "odd2", "x gitdir: /m/.git/worktrees/y\n", abs("odd2")},
      {"not UTF-8", "odd3", "gitdir: /m\xFF/.git/worktrees/y\n", abs("odd3")},
      {"empty file", "odd4", "", abs("odd4")},
      {"repository at the file-system root", "odd5", "gitdir: /.git/worktrees/y", "/"},
  };
  for (const Case& c : cases) {
    // Each case writes its ".git" file into a folder of its own, so no case sees another's file.
    dir_.write(std::string(c.folder) + "/.git", c.content);
    EXPECT_EQ(root_of(std::string(c.folder) + "/src"), c.expected) << c.name;
  }
}

TEST_F(RootSearch, GitLinkToAFolderCounts) {
  make_dir("store/real.git");
  make_dir("linked/src");
  // A symbolic link named ".git" that points to a folder makes its folder a repository, like a
  // real ".git" folder.
  fs::create_directory_symlink(dir_ / "store/real.git", dir_ / "linked/.git");
  EXPECT_EQ(root_of("linked/src"), abs("linked"));
}

TEST_F(RootSearch, NoRepositoryBelowHomeGivesTheStartFolder) {
  // The home folder's own ".git" (a dotfiles repository) is never consulted.
  make_dir(".git");
  // a/b and a hold no ".git", and the walk stops before the home folder. So the start folder
  // itself is the root, also when the start is given with a trailing "/".
  EXPECT_EQ(root_of("a/b"), abs("a/b"));
  EXPECT_EQ(find_project_root(abs("a/b") + "/", dir_.path()), abs("a/b"));
}

TEST_F(RootSearch, HomeComparisonIsCaseSensitive) {
  make_dir(".git");
  make_dir("home/u/work");
  // The home folder is given in exactly the spelling of the path, so the walk stops below it and
  // the start folder is the root.
  EXPECT_EQ(find_project_root(dir_ / "home/u/work", dir_ / "home/u"), abs("home/u/work"));
  // A home folder spelled differently does not stop the walk: it goes on up to the repository.
  EXPECT_EQ(find_project_root(dir_ / "home/u/work", dir_ / "home/U"), dir_.path().string());
}

TEST_F(RootSearch, WithoutHomeTheWalkEndsAtTheTop) {
  // No profile limit: a tree without any repository up to "/" gives the start folder. The temp
  // folder is assumed not to lie inside a repository.
  make_dir("x/y");
  EXPECT_EQ(find_project_root(dir_ / "x/y", std::nullopt), abs("x/y"));
}

TEST(Projects, RelativeWorkingDirectoryWalksOnlyItsOwnComponents) {
  // Neither folder exists and the path stays relative: the result is the given text without its
  // trailing "/". It is not resolved against the process's working folder.
  EXPECT_EQ(find_project_root("no-such-folder-here/sub/", std::nullopt), "no-such-folder-here/sub");
  // An empty working directory once led to the repository of the process's own working directory.
  EXPECT_EQ(find_project_root("", std::nullopt), "");
}

// Parses a UTC time text for the fake clock. A parse failure fails the test but still returns the
// default-constructed time point.
TimePoint at(const char* text) {
  TimePoint t;
  EXPECT_TRUE(parse_utc(text, &t)) << text;
  return t;
}

TEST(ProjectRows, CreatedOnceAndNamedByTheLastComponent) {
  TestStore db;
  // The fake clock fixes "now", so every created_at in this test is exactly the time given here.
  FakeClock clock(at("2024-05-06T07:08:09Z"));
  ScopedClock scoped(clock);
  struct Case {
    const char* root;
    const char* name;
  };
  // The name is the last path component. A trailing "." is passed over ("lib"), while "/" and a
  // trailing ".." give the whole root text. Backslashes are no separators on this platform, so the
  // Windows-style path is one component.
  const Case cases[] = {
      {"/home/u/app", "app"},
      {"/home/u/my app", "my app"},
      {"/", "/"},
      {"/home/u/..", "/home/u/.."},
      {"/home/u/lib/.", "lib"},
      {"relative/tool", "tool"},
      {"C:\\work\\app", "C:\\work\\app"},
  };
  for (const Case& c : cases) {
    auto id = get_or_create_project(db.conn, c.root);
    ASSERT_TRUE(id.ok()) << c.root << ": " << id.error().text();
    auto again = get_or_create_project(db.conn, c.root);
    ASSERT_TRUE(again.ok()) << c.root;
    EXPECT_EQ(*again, *id) << c.root;
    // The row is folded into one text so one comparison checks every column. private must be 0 and
    // created_at the clock time. A NULL last_seen_at and a NULL hidden_at each become "-" with no
    // separator between them, so both NULL gives the ending "--".
    auto row = db.conn.query_row(
        "SELECT name || '|' || private || '|' || created_at || '|' || "
        "COALESCE(last_seen_at, '-') || COALESCE(hidden_at, '-') FROM projects WHERE id = ?1",
        [](const sql::Row& r) { return r.get_text(0); }, *id);
    ASSERT_TRUE(row.ok());
    EXPECT_EQ(*row, std::string(c.name) + "|0|2024-05-06T07:08:09Z|--") << c.root;
  }
  // One row per case: each second call found the first row and inserted nothing.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM projects"), std::size(cases));
  EXPECT_TRUE(db.events().empty());
}

TEST(ProjectRows, RootIsUsedExactlyAsGiven) {
  TestStore db;
  auto plain = get_or_create_project(db.conn, "/home/u/app");
  auto slashed = get_or_create_project(db.conn, "/home/u/app/");
  ASSERT_TRUE(plain.ok() && slashed.ok());
  // get_or_create_project does not normalise its input, so a trailing "/" makes a different root
  // and a second row.
  EXPECT_NE(*plain, *slashed);
}

TEST(ProjectRows, RootCreatedByAnotherWriterMeanwhileIsTakenOver) {
  // The insert once failed with a unique-constraint error when another process created the same
  // root between the lookup and the insert. The trigger plays that other process.
  TestStore db;
  // The trigger inserts the same root just before the function's own insert does, so the function
  // must end up with the other writer's row. The single row, named "theirs", shows it does.
  db.exec(
      "CREATE TEMP TRIGGER other_writer BEFORE INSERT ON projects WHEN NEW.root = '/race' BEGIN "
      "INSERT INTO projects (root, name, created_at) VALUES ('/race', 'theirs', 'x'); END");
  auto id = get_or_create_project(db.conn, "/race");
  ASSERT_TRUE(id.ok()) << id.error().text();
  auto summary = load_project_summary(db.conn, *id);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->name, "theirs");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM projects"), 1);
}

TEST(ProjectRows, TopicListsAreNormalisedOncePerProject) {
  TestStore db;
  int64_t a = db.add_project({.root = "/a"});
  int64_t b = db.add_project({.root = "/b"});
  // The three spellings of big data all normalise to "big-data" and are stored once. The
  // blank-only topic becomes empty and is skipped.
  ASSERT_TRUE(
      add_project_topic(db.conn, a, {"  Big Data ", "big data", "BIG\tDATA", " \t ", "Rust"}).ok());
  ASSERT_TRUE(add_project_topic(db.conn, b, {"zeta", "Alpha"}).ok());
  // "rust" already exists from "Rust" and is ignored; only "ai" is new. The summary then lists the
  // topics sorted: ai, big-data, rust.
  ASSERT_TRUE(add_project_topic(db.conn, a, {"rust", "ai"}).ok());

  auto summary = load_project_summary(db.conn, a);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->topics, (std::vector<std::string>{"ai", "big-data", "rust"}));

  // "Go" and "go " both normalise to "go", so the replacing list holds one topic. Project b's
  // topics are untouched by either call on a.
  ASSERT_TRUE(clear_project_topics(db.conn, a, {"Go", "go "}).ok());
  EXPECT_EQ(load_project_summary(db.conn, a)->topics, std::vector<std::string>{"go"});
  ASSERT_TRUE(clear_project_topics(db.conn, a, {}).ok());
  EXPECT_TRUE(load_project_summary(db.conn, a)->topics.empty());
  EXPECT_EQ(load_project_summary(db.conn, b)->topics, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_TRUE(db.events().empty());
}

TEST(ProjectRows, TopicsAddedBeforeAFailureStay) {
  TestStore db;
  int64_t a = db.add_project({.root = "/a"});
  // The trigger matches the normalised text "bad", which shows that "Bad" is normalised before the
  // insert. The RAISE message comes back as the status's error message unchanged.
  db.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON project_topics WHEN NEW.topic = 'bad' BEGIN "
      "SELECT RAISE(ABORT, 'refused topic'); END");
  Status status = add_project_topic(db.conn, a, {"one", "Bad", "two"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "refused topic");
  // "one" was inserted before the failure and stays; "two" is never tried, because adding stops at
  // the first failing statement.
  EXPECT_EQ(load_project_summary(db.conn, a)->topics, std::vector<std::string>{"one"});
}

TEST(ProjectRows, SummaryAndFlagsOfPresentAndMissingProjects) {
  TestStore db;
  int64_t shown = db.add_project({.root = "/home/u/app"});
  int64_t hidden =
      db.add_project({.root = "/srv/x", .is_private = true, .hidden_at = "2024-02-02T00:00:00Z"});

  auto summary = load_project_summary(db.conn, hidden);
  ASSERT_TRUE(summary.ok());
  // A removed (hidden) project still loads. Its name is the one TestStore::add_project gives, and
  // it has no topics.
  EXPECT_EQ(*summary, (ProjectSummary{hidden, "/srv/x", "name of /srv/x", true, {}}));

  EXPECT_EQ(*is_project_hidden(db.conn, shown), false);
  EXPECT_EQ(*is_project_hidden(db.conn, hidden), true);
  // For a missing project the hidden flag is simply false, while the private flag below is an
  // error.
  EXPECT_EQ(*is_project_hidden(db.conn, 999), false);
  EXPECT_EQ(*is_project_private(db.conn, shown), false);
  EXPECT_EQ(*is_project_private(db.conn, hidden), true);

  auto missing_private = is_project_private(db.conn, 999);
  ASSERT_FALSE(missing_private.ok());
  EXPECT_EQ(missing_private.error().text(), "project 999 not found");
  auto missing_summary = load_project_summary(db.conn, 999);
  ASSERT_FALSE(missing_summary.ok());
  EXPECT_EQ(missing_summary.error().text(), "Query returned no rows");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv overwrites it (third argument 1). name_ keeps the
  // pointer, not a copy, so the name must outlive the object; string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProjectRows, OverviewListsVisibleProjectsNewestFirstWithOwnCounts) {
  TestStore db;
  std::string data_dir = db.dir.path().string();
  // The data folder resolves to the TestStore's own folder, so the overview leaves out roots
  // inside that folder.
  ScopedEnv home("CAIRNSTONE_HOME", data_dir.c_str());
  // The order key is last_seen_at when set, else created_at: seen 2024-03-01, created 2024-02-01,
  // old_seen 2024-01-15, sibling 2023-01-01. That gives the expected order, although old_seen was
  // created after created.
  int64_t seen = db.add_project({.root = "/p/seen",
                                 .created_at = "2024-01-01T00:00:00Z",
                                 .last_seen_at = "2024-03-01T00:00:00Z"});
  int64_t created = db.add_project({.root = "/p/created", .created_at = "2024-02-01T00:00:00Z"});
  int64_t old_seen = db.add_project({.root = "/p/old",
                                     .created_at = "2024-02-15T00:00:00Z",
                                     .last_seen_at = "2024-01-15T00:00:00Z"});
  // Removed (hidden_at set), so it is left out of the overview.
  db.add_project({.root = "/p/removed",
                  .created_at = "2024-04-01T00:00:00Z",
                  .hidden_at = "2024-04-02T00:00:00Z"});
  // Both the data folder's child and the data folder itself are left out. data_dir + "-sibling"
  // only shares a text prefix and stays, so the comparison works on path components, not on text.
  db.add_project({.root = data_dir + "/plugin", .created_at = "2024-05-01T00:00:00Z"});
  db.add_project({.root = data_dir, .created_at = "2024-05-01T00:00:00Z"});
  int64_t sibling =
      db.add_project({.root = data_dir + "-sibling", .created_at = "2023-01-01T00:00:00Z"});
  ASSERT_TRUE(add_project_topic(db.conn, created, {"Web"}).ok());

  // created gets five own memories, one of them archived. With the global memory g1 that makes
  // five non-archived memories, two of them with status "new".
  const char* statuses[] = {"new", "new", "reviewed", "pinned", "archived"};
  int n = 0;
  for (const char* status : statuses) {
    db.add_memory({.id = "m" + std::to_string(++n), .status = status, .project_id = created});
  }
  db.add_memory({.id = "g1", .status = "reviewed", .scope = "global", .project_id = created});
  db.add_memory({.id = "s1", .status = "reviewed", .project_id = seen});
  // s1 belongs to seen and is only shared with created. It counts once for seen and not for
  // created.
  db.run("INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES ('s1', ?1, 'x')",
         created);

  auto overviews = list_project_overviews(db.conn);
  ASSERT_TRUE(overviews.ok()) << overviews.error().text();
  std::vector<int64_t> ids;
  for (const ProjectOverview& o : *overviews) ids.push_back(o.id);
  // An old last_seen_at outweighs a newer creation: the seen time decides when there is one.
  EXPECT_EQ(ids, (std::vector<int64_t>{seen, created, old_seen, sibling}));

  ASSERT_EQ(overviews->size(), 4u);
  const ProjectOverview& c = (*overviews)[1];
  EXPECT_EQ(c.root, "/p/created");
  EXPECT_EQ(c.topics, std::vector<std::string>{"web"});
  EXPECT_EQ(c.memories, 5);  // the global idea is the project's own; the share is not
  EXPECT_EQ(c.new_memories, 2);
  EXPECT_EQ(c.last_seen_at, std::nullopt);
  EXPECT_EQ((*overviews)[0].last_seen_at, "2024-03-01T00:00:00Z");
  EXPECT_EQ((*overviews)[0].memories, 1);
}

TEST(ProjectRows, EmptyDataDirectoryHidesNoProject) {
  // With an empty CAIRNSTONE_HOME the data directory has no components, and every project once
  // counted as lying inside it, so the overview was empty.
  ScopedEnv home("CAIRNSTONE_HOME", "");
  auto conn = sql::Connection::open_memory();
  ASSERT_TRUE(conn.ok());
  // The tables here hold only the columns the overview reads; the query must succeed on them. One
  // root is relative, with no leading "/".
  ASSERT_TRUE(conn->exec("CREATE TABLE projects (id INTEGER PRIMARY KEY, root TEXT NOT NULL, "
                         "name TEXT NOT NULL, private INTEGER NOT NULL DEFAULT 0, created_at TEXT "
                         "NOT NULL, last_seen_at TEXT, hidden_at TEXT);"
                         "CREATE TABLE project_topics (project_id INTEGER, topic TEXT);"
                         "CREATE TABLE memories (seq INTEGER PRIMARY KEY, scope TEXT, project_id "
                         "INTEGER, status TEXT);"
                         "INSERT INTO projects (root, name, created_at) VALUES ('/home/u/app', "
                         "'app', '2024-01-01T00:00:00Z'), ('relative', 'relative', "
                         "'2023-01-01T00:00:00Z')")
                  .ok());
  auto overviews = list_project_overviews(*conn);
  ASSERT_TRUE(overviews.ok()) << overviews.error().text();
  // An empty CAIRNSTONE_HOME leaves both projects listed, the relative one included. The newer
  // created_at puts /home/u/app first.
  ASSERT_EQ(overviews->size(), 2u);
  EXPECT_EQ((*overviews)[0].root, "/home/u/app");
}

// Makes a folder the working folder for one scope.
class ScopedWorkingFolder {
 public:
  // The previous folder is saved before the change, so the destructor can return the process to
  // it.
  explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedWorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(ProjectRows, EmptyDataDirectoryHidesNoProjectUnderTheWorkingFolder) {
  // With CAIRNSTONE_HOME set but empty the database is ./cairn.db. The overview compared the roots
  // with that file's folder, the working folder, so every project below it disappeared.
  TempDir work;
  ScopedEnv home("CAIRNSTONE_HOME", "");
  ScopedWorkingFolder cwd(work.path());
  // The database file appears in the working folder (checked below). The project inside that
  // folder and the one at the folder itself must both still be listed.
  auto opened = open_database(resolve_data_dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  DbConnection conn = std::move(*opened);
  ASSERT_TRUE(fs::exists(work / "cairn.db"));
  const std::string inside = (work / "app").string();
  ASSERT_TRUE(conn.execute("INSERT INTO projects (root, name, created_at) VALUES (?1, 'app', "
                           "'2024-01-01T00:00:00Z'), (?2, 'work', '2023-01-01T00:00:00Z')",
                           inside, work.path().string())
                  .ok());
  auto overviews = list_project_overviews(conn);
  ASSERT_TRUE(overviews.ok()) << overviews.error().text();
  ASSERT_EQ(overviews->size(), 2u);
  EXPECT_EQ((*overviews)[0].root, inside);
}

TEST(ProjectRows, OverviewLeavesOutTheResolvedDataFolderNotTheOpenFilesFolder) {
  TestStore db;
  TempDir data;
  // The data folder now differs from the folder that holds the TestStore's open database file.
  ScopedEnv home("CAIRNSTONE_HOME", data.path().string().c_str());
  db.add_project({.root = (data / "plugin").string()});
  const int64_t beside_file = db.add_project({.root = (db.dir / "app").string()});
  auto overviews = list_project_overviews(db.conn);
  ASSERT_TRUE(overviews.ok()) << overviews.error().text();
  std::vector<int64_t> ids;
  for (const ProjectOverview& o : *overviews) ids.push_back(o.id);
  // Only the project under the resolved data folder is left out; the one beside the open file
  // stays.
  EXPECT_EQ(ids, std::vector<int64_t>{beside_file});
}

}  // namespace
}  // namespace cairn::store
