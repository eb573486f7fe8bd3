#include "core/store/db.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "core/store/schema.h"
#include "core/util/known_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

namespace fs = std::filesystem;
using sql::Row;

constexpr int kRawFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// On a failed query this records a non-fatal failure and returns -1, so the test goes on and also
// reports the value it compared.
int64_t count(DbConnection& db, const std::string& query) {
  auto n = db.query_row(query, [](const Row& r) { return r.get_int(0); });
  EXPECT_TRUE(n.ok()) << query << ": " << n.error().text();
  return n.ok() ? *n : -1;
}

// Like count, but returns an empty string when the query fails.
std::string text(DbConnection& db, const std::string& query) {
  auto t = db.query_row(query, [](const Row& r) { return r.get_text(0); });
  EXPECT_TRUE(t.ok()) << query << ": " << t.error().text();
  return t.ok() ? *t : "";
}

// Creates the folder with default permissions and opens cairn.db without migrating it, so the file
// stays at whatever version the test gives it.
sql::Connection raw(const fs::path& dir) {
  fs::create_directories(dir);
  auto conn = sql::Connection::open((dir / "cairn.db").string(), kRawFlags);
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

// Runs scripts 1..version in order and stamps user_version after each one; version 6 leaves the
// file exactly as a migration target of 6 would. A failed ASSERT returns only from this helper.
void build_at_version(const fs::path& dir, int version) {
  sql::Connection conn = raw(dir);
  for (int n = 1; n <= version; ++n) {
    ASSERT_TRUE(conn.exec(migration_scripts()[n - 1]).ok()) << "script " << n;
    ASSERT_TRUE(conn.exec(fmt::format("PRAGMA user_version={}", n)).ok());
  }
}

// An SQLITE_BUSY error of the kind a contended step produces, injected through before_step to
// force a retry.
CoreError busy_error() { return sql::sqlite_error(SQLITE_BUSY, "database is locked"); }

// ---- resolve_data_dir ----

TEST(ResolveDataDir, FollowsTheEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::string> cairn_home, xdg_data_home, home;
    std::string expected;
  };
  // The override is taken byte for byte, relative, empty or not UTF-8; XDG_DATA_HOME counts only
  // when it is absolute, and otherwise HOME/.local/share is used.
  const Case cases[] = {
      {"home override used as is", "/srv/cairn/../data", "/xdg", "/h", "/srv/cairn/../data"},
      {"relative override stays relative", "rel/dir", "/xdg", "/h", "rel/dir"},
      {"empty override", "", "/xdg", "/h", ""},
      {"override that is not UTF-8", "/tmp/\xff\xfe", "/xdg", "/h", "/tmp/\xff\xfe"},
      {"absolute XDG_DATA_HOME", std::nullopt, "/xdg", "/h", "/xdg/Cairnstone"},
      {"relative XDG_DATA_HOME is ignored", std::nullopt, "xdg", "/h",
       "/h/.local/share/Cairnstone"},
      {"empty XDG_DATA_HOME is ignored", std::nullopt, "", "/h", "/h/.local/share/Cairnstone"},
      {"no XDG_DATA_HOME", std::nullopt, std::nullopt, "/h", "/h/.local/share/Cairnstone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv env;
    env.set("CAIRNSTONE_HOME", c.cairn_home)
        .set("XDG_DATA_HOME", c.xdg_data_home)
        .set("HOME", c.home);
    EXPECT_EQ(resolve_data_dir().string(), c.expected);
  }
}

// With HOME unset, the home folder comes from the user's passwd entry; the test is skipped for a
// user without one.
TEST(ResolveDataDir, FallsBackToThePasswdHomeWithoutHOME) {
  struct passwd* pw = getpwuid(getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "this user has no passwd home";
  testing::ScopedEnv env;
  env.unset("CAIRNSTONE_HOME").unset("XDG_DATA_HOME").unset("HOME");
  EXPECT_EQ(resolve_data_dir(), fs::path(pw->pw_dir) / ".local/share/Cairnstone");
  EXPECT_EQ(util::known_folder(util::KnownFolder::kProfile), fs::path(pw->pw_dir));
}

// ---- open_database ----

TEST(OpenDatabase, CreatesAPrivateFolderAndAFullyMigratedWalFile) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "a/b/Cairnstone";
  auto db = open_database(dir);
  ASSERT_TRUE(db.ok()) << db.error().text();
  EXPECT_TRUE(fs::is_regular_file(dir / "cairn.db"));
  EXPECT_EQ(count(*db, "PRAGMA user_version"), 13);
  EXPECT_EQ(text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(db->in_transaction());
  // Every folder open_database creates on the way gets 0700, not only the last one.
  for (const fs::path& made : {tmp / "a", tmp / "a/b", dir}) {
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // Compared with fs::absolute, so the check holds whatever form the temporary path takes.
  EXPECT_EQ(data_dir_of(*db), fs::absolute(dir));
}

// Connections read the file through a map of it; what another connection writes, including
// pages that grow the file and pages rewritten once the log is checkpointed into it, must show.
TEST(OpenDatabase, AReaderSeesWritesThatGrowAndRewriteTheFile) {
  testing::TempDir tmp;
  auto reader = open_database(tmp.path() / "data");
  auto writer = open_database(tmp.path() / "data");
  ASSERT_TRUE(reader.ok() && writer.ok());
  // A positive mmap_size means the reader maps the file, which is what this test exercises.
  EXPECT_GT(count(*reader, "PRAGMA mmap_size"), 0);
  ASSERT_TRUE(writer->exec("CREATE TABLE scratch (k TEXT, v BLOB)").ok());
  // Each round adds 500 rows of 2000-byte blobs, about 1 MB that grows the file, then a TRUNCATE
  // checkpoint copies the log into the main file; the reader must count 500, 1000 and then 1500.
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(writer
                    ->exec(fmt::format("BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 "
                                       "UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                                       "INSERT INTO scratch SELECT 'k{}', zeroblob(2000) FROM n; "
                                       "COMMIT",
                                       round))
                    .ok());
    ASSERT_TRUE(writer->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM scratch"), round * 500);
  }
  // Only round 3's 500 rows survive; VACUUM then rebuilds and shrinks the file under the reader's
  // map.
  ASSERT_TRUE(writer->exec("DELETE FROM scratch WHERE k != 'k3'; VACUUM").ok());
  EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM scratch"), 500);
}

// 0700 applies only to folders open_database creates; a folder that already exists keeps its 0755.
TEST(OpenDatabase, KeepsTheModeOfAnExistingFolder) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "shared");
  chmod((tmp / "shared").c_str(), 0755);
  ASSERT_TRUE(open_database(tmp / "shared").ok());
  struct stat st {};
  ASSERT_EQ(stat((tmp / "shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(OpenDatabase, EmptyFolderMeansTheWorkingDirectory) {
  testing::TempDir tmp;
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.path());
  auto db = open_database("");
  // The working directory is put back before any assertion, so a failed one cannot leave later
  // tests running inside the temporary folder.
  fs::current_path(previous);
  ASSERT_TRUE(db.ok()) << db.error().text();
  EXPECT_TRUE(fs::is_regular_file(tmp / "cairn.db"));
}

// Two cases: a parent that is a regular file gives "Not a directory", and a target that is itself
// a file gives "File exists", each as "creating <dir>: <reason>".
TEST(OpenDatabase, ReportsWhyTheFolderCannotBeMade) {
  testing::TempDir tmp;
  tmp.write("taken", "a file");
  const fs::path dir = tmp / "taken/db";
  auto db = open_database(dir);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().text(), fmt::format("creating {}: Not a directory", dir.string()));
  auto over_file = open_database(tmp / "taken");
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error().text(),
            fmt::format("creating {}: File exists", (tmp / "taken").string()));
}

TEST(OpenDatabase, RefusesAPathSqliteCannotTake) {
  testing::TempDir tmp;
  auto db = open_database(tmp / "bad\xff");
  ASSERT_FALSE(db.ok());
  // rfind with position 0 tests only that the message starts with this prefix.
  EXPECT_EQ(db.error().text().rfind("invalid database path (not UTF-8): ", 0), 0u)
      << db.error().text();
}

TEST(OpenDatabase, ReportsAFileThatCannotBeOpened) {
  testing::TempDir tmp;
  // A folder sits where the database file belongs, so the folder step succeeds and SQLite's open
  // fails with its message and the path.
  fs::create_directories(tmp / "db/cairn.db");  // a folder where the file should be
  auto db = open_database(tmp / "db");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().text(),
            fmt::format("unable to open database file: {}", (tmp / "db/cairn.db").string()));
}

// For the current version, for versions above it and for a negative one, open_database stops after
// reading the version: no transaction, no script, the version untouched and no tables made.
TEST(OpenDatabase, LeavesVersionsOutsideTheMigrationRangeAlone) {
  for (int version : {13, 14, 99, -1}) {
    SCOPED_TRACE(version);
    testing::TempDir tmp;
    {
      sql::Connection conn = raw(tmp / "db");
      ASSERT_TRUE(conn.exec(fmt::format("PRAGMA user_version={}", version)).ok());
    }
    int steps = 0;
    OpenOptions options;
    options.before_step = [&](std::string_view name) {
      // Only steps after the version read count; any of them would mean a transaction was begun.
      if (name != "journal_mode" && name != "read_version") ++steps;
      return Status();
    };
    auto db = open_database_with(tmp / "db", options);
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ(steps, 0) << "a transaction was opened";
    EXPECT_EQ(count(*db, "PRAGMA user_version"), version);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sqlite_master"), 0);
  }
}

TEST(OpenDatabase, FailedMigrationKeepsTheEarlierVersion) {
  testing::TempDir tmp;
  build_at_version(tmp / "db", 6);
  {
    sql::Connection conn = raw(tmp / "db");
    // A table that a later script creates already exists, so the migration fails with an error
    // that is not busy or locked.
    ASSERT_TRUE(conn.exec("CREATE TABLE memory_shares (x)").ok());
  }
  int retries = 0;
  OpenOptions options;
  options.between_attempts = [&] { ++retries; };
  auto db = open_database_with(tmp / "db", options);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().text(), "table memory_shares already exists");
  // A non-busy failure is returned at once, without a retry, and the whole migration rolls back:
  // user_version stays 6 and none of the later tables exist.
  EXPECT_EQ(retries, 0);

  sql::Connection after = raw(tmp / "db");
  EXPECT_EQ(count(after, "PRAGMA user_version"), 6);
  EXPECT_EQ(count(after,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                  "('memory_shares_project', 'sync_state', 'sync_dirty', 'usage_files')"),
            0);
}

TEST(OpenDatabase, RetriesOnlyBusyAndLockedErrors) {
  struct Case {
    const char* what;
    int code;
    bool retried;
  };
  // The BUSY and LOCKED families, extended codes included, are retried; any other SQLite code, and
  // an error not from SQLite (code 0), is returned with its own text.
  const Case cases[] = {
      {"busy", SQLITE_BUSY, true},
      {"busy snapshot", SQLITE_BUSY_SNAPSHOT, true},
      {"locked", SQLITE_LOCKED, true},
      {"locked shared cache", SQLITE_LOCKED_SHAREDCACHE, true},
      {"generic error", SQLITE_ERROR, false},
      {"disk I/O", SQLITE_IOERR_WRITE, false},
      {"not from SQLite", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    int failures_left = 1, retries = 0;
    OpenOptions options;
    options.between_attempts = [&] { ++retries; };
    options.before_step = [&](std::string_view step) -> Status {
      // Only the first "begin" fails, so a retried case succeeds on its second attempt after
      // exactly one call between attempts.
      if (step != "begin" || failures_left == 0) return {};
      --failures_left;
      return c.code ? sql::sqlite_error(c.code, "injected") : CoreError("injected");
    };
    auto db = open_database_with(tmp / "db", options);
    EXPECT_EQ(db.ok(), c.retried);
    EXPECT_EQ(retries, c.retried ? 1 : 0);
    if (!c.retried) {
      EXPECT_EQ(db.error().text(), "injected");
    }
  }
}

TEST(OpenDatabase, RollsBackAFailedCommitBeforeTheNextAttempt) {
  // A COMMIT that fails with SQLITE_BUSY leaves its transaction open. The next attempt used to read
  // its own uncommitted version 13 and report success, holding the write lock and losing the
  // migration when the connection closed.
  for (const char* failing : {"commit", "script 13", "recheck"}) {
    SCOPED_TRACE(failing);
    testing::TempDir tmp;
    bool failed = false;
    int script1_runs = 0;
    OpenOptions options;
    options.between_attempts = [] {};
    // The named step fails with SQLITE_BUSY once. A failure at "commit" or "script 13" comes after
    // script 1 ran, so it must be rolled back and run again (2 runs); a failure at "recheck" comes
    // before any script (1 run).
    options.before_step = [&](std::string_view step) -> Status {
      if (step == "script 1") ++script1_runs;
      if (step != failing || failed) return {};
      failed = true;
      return busy_error();
    };
    auto db = open_database_with(tmp / "db", options);
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_FALSE(db->in_transaction());
    EXPECT_EQ(script1_runs, std::string_view(failing) == "recheck" ? 1 : 2);
    sql::Connection other = raw(tmp / "db");
    EXPECT_EQ(count(other, "PRAGMA user_version"), 13);
    // A second connection taking the write lock proves both that the migration committed and that
    // no lock was left held.
    EXPECT_TRUE(other.exec("BEGIN IMMEDIATE; COMMIT").ok()) << "the write lock is still held";
  }
}

TEST(OpenDatabase, WaitsForAnotherWriterThroughTheRetryLoop) {
  testing::TempDir tmp;
  sql::Connection blocker = raw(tmp / "db");
  // The blocker holds the write lock on a WAL file; with a 1 ms busy timeout the opener's begin
  // fails busy almost at once.
  ASSERT_TRUE(blocker.exec("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE").ok());
  int retries = 0;
  OpenOptions options;
  options.busy_timeout_ms = 1;
  options.between_attempts = [&] {
    // The other writer finishes while this one sleeps.
    if (++retries == 1) {
      // Releasing the lock inside the first wait lets the second attempt through, so exactly one
      // retry is counted.
      ASSERT_TRUE(blocker.exec("COMMIT").ok());
    }
  };
  auto db = open_database_with(tmp / "db", options);
  ASSERT_TRUE(db.ok()) << db.error().text();
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(count(*db, "PRAGMA user_version"), 13);
}

TEST(OpenDatabase, GivesUpWithTheBusyErrorAfterTheLastRetry) {
  testing::TempDir tmp;
  sql::Connection blocker = raw(tmp / "db");
  ASSERT_TRUE(blocker.exec("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE").ok());
  int retries = 0;
  OpenOptions options;
  options.busy_timeout_ms = 1;
  // Four calls between attempts means five attempts; after the last one the busy error itself is
  // returned, code and text intact.
  options.max_retries = 4;
  options.between_attempts = [&] { ++retries; };
  auto db = open_database_with(tmp / "db", options);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(sql::primary_code(db.error()), SQLITE_BUSY);
  EXPECT_EQ(db.error().text(), "database is locked");
  EXPECT_EQ(retries, 4);
  ASSERT_TRUE(blocker.exec("COMMIT").ok());
  // The blocker still reads version 0 after its own commit: the opener changed nothing.
  EXPECT_EQ(count(blocker, "PRAGMA user_version"), 0);
}

// A command failed with "database is locked" while another process wrote in a tight loop: SQLite's
// own busy timeout tried again only every 100 ms after the first few tries, and a writer that holds
// the lock for tens of milliseconds and lets it go for two took it back before every try.
TEST(OpenDatabase, GetsTheWriteLockFromAWriterThatLetsItGoOnlyBriefly) {
  testing::TempDir tmp;
  // Migrating first means the open below finds version 13 and needs no write lock, so only the
  // later BEGIN IMMEDIATE calls compete with the writer.
  ASSERT_TRUE(open_database(tmp / "db").ok());
  std::atomic<bool> stop = false;
  // The latch holds the test back until the writer holds the lock for the first time, so every
  // BEGIN below starts against a held lock.
  std::latch writing(1);
  std::thread writer([&] {
    sql::Connection w = raw(tmp / "db");
    bool first = true;
    while (!stop) {
      // A failed BEGIN is retried at once; the writer keeps the lock about 50 ms and lets it go
      // for only 2 ms each cycle.
      if (!w.exec("BEGIN IMMEDIATE").ok()) continue;
      if (std::exchange(first, false)) writing.count_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)w.exec("COMMIT");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  writing.wait();
  OpenOptions options;
  options.busy_timeout_ms = 1000;
  auto db = open_database_with(tmp / "db", options);
  ASSERT_TRUE(db.ok()) << db.error().text();
  std::string failures;
  for (int i = 0; i < 5; ++i) {
    Status took = db->exec("BEGIN IMMEDIATE");
    if (!took.ok()) failures += took.error().text() + "\n";
    // COMMIT only when the BEGIN actually opened a transaction; a failed one leaves none.
    if (db->in_transaction()) ASSERT_TRUE(db->exec("COMMIT").ok());
  }
  // The writer is stopped and joined before the check, so it never outlives the temporary folder
  // it writes to.
  stop = true;
  writer.join();
  EXPECT_EQ(failures, "");
}

TEST(OpenDatabase, AnswersBusyOnceTheTimeoutHasPassed) {
  testing::TempDir tmp;
  ASSERT_TRUE(open_database(tmp / "db").ok());
  sql::Connection blocker = raw(tmp / "db");
  ASSERT_TRUE(blocker.exec("BEGIN IMMEDIATE").ok());
  OpenOptions options;
  options.busy_timeout_ms = 200;
  auto db = open_database_with(tmp / "db", options);
  ASSERT_TRUE(db.ok()) << db.error().text();
  const auto start = std::chrono::steady_clock::now();
  // With the blocker holding the lock, BEGIN IMMEDIATE waits at least the 200 ms timeout and then
  // fails with SQLITE_BUSY.
  Status took = db->exec("BEGIN IMMEDIATE");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(took.ok());
  EXPECT_EQ(sql::primary_code(took.error()), SQLITE_BUSY);
  EXPECT_EQ(took.error().text(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  ASSERT_TRUE(blocker.exec("COMMIT").ok());
  // The failed BEGIN left no transaction open, so the same connection writes as soon as the
  // blocker commits.
  EXPECT_TRUE(db->exec("BEGIN IMMEDIATE; COMMIT").ok());
}

TEST(OpenDatabase, ThreadsAndProcessesRacingOnANewFileRunTheScriptsOnce) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "db";
  // Scripts that count their runs; a second run of either would add a row.
  const std::vector<std::string> scripts = {
      "CREATE TABLE IF NOT EXISTS runs (script INTEGER); INSERT INTO runs VALUES (1);",
      "INSERT INTO runs VALUES (2);",
  };
  OpenOptions options;
  // Two scripts make the target version 2.
  options.scripts = &scripts;

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Each child closes its copy of the pipe's write end, so its read returns only when the parent
    // closes the last one; _exit then skips the test framework's exit handlers in the child.
    if (pid == 0) {
      close(go[1]);
      char c;
      (void)!read(go[0], &c, 1);  // wait for the start
      _exit(open_database_with(dir, options).ok() ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);

  constexpr int kThreads = 8;
  // The extra count is the main thread, which closes the pipe just before arriving, so children
  // and threads start together.
  std::latch start(kThreads + 1);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto db = open_database_with(dir, options);
      if (!db.ok()) failures[i] = db.error().text();
    });
  }
  close(go[1]);  // releases the children
  start.arrive_and_wait();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }

  sql::Connection after = raw(dir);
  // Ten openers raced on a new file, yet the version is 2 and "runs" holds exactly two rows: each
  // script ran once, and every other opener found the file migrated.
  EXPECT_EQ(count(after, "PRAGMA user_version"), 2);
  EXPECT_EQ(count(after, "SELECT COUNT(*) FROM runs"), 2);
}

TEST(OpenDatabase, DataDirOfAMemoryDatabaseIsTheResolvedOne) {
  testing::ScopedEnv env;
  env.set("CAIRNSTONE_HOME", "/somewhere/else");
  // A memory database has no file, so data_dir_of falls back on resolve_data_dir, here the
  // CAIRNSTONE_HOME value.
  auto db = sql::Connection::open_memory();
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(data_dir_of(*db), fs::path("/somewhere/else"));
}

// What a watch of the projects and their topics counts, statement by statement, on a database of
// two projects, the second with two topics.
TEST(TableWrites, CountsTheRowsThisConnectionChangesInTheWatchedTables) {
  struct Case {
    std::string name;
    std::string sql;        // on the watched connection
    std::string other_sql;  // on another connection, after it
    uint64_t want;
  } cases[] = {
      {"an insert", "INSERT INTO projects (root, name, created_at) VALUES ('/c', 'c', 'x')", "", 1},
      {"an update of a column nothing reads", "UPDATE projects SET last_seen_at = 'y'", "", 2},
      {"an update that changes nothing it matches", "UPDATE projects SET name = 'z' WHERE id = 9",
       "", 0},
      {"a topic", "INSERT INTO project_topics (project_id, topic) VALUES (1, 't')", "", 1},
      {"a project and, by its foreign keys, its topics", "DELETE FROM projects WHERE id = 2", "",
       3},
      {"a table not watched",
       "INSERT INTO sessions (id, project_id, started_at) VALUES ('s', 1, 'x')", "", 0},
      {"a trigger on a table not watched",
       "CREATE TEMP TRIGGER t AFTER INSERT ON settings BEGIN "
       "UPDATE projects SET name = name || '!' WHERE id = 1; END;"
       "INSERT INTO settings (key, value) VALUES ('k', 'v')",
       "", 1},
      {"a change rolled back",
       "SAVEPOINT s; INSERT INTO projects (root, name, created_at) VALUES ('/c', 'c', 'x');"
       "ROLLBACK TO s; RELEASE s",
       "", 1},
      {"a table of the same name in another database",
       "ATTACH ':memory:' AS other; CREATE TABLE other.projects (x); "
       "INSERT INTO other.projects VALUES (1); DETACH other",
       "", 0},
      {"another connection's writes", "",
       "INSERT INTO projects (root, name, created_at) VALUES ('/c', 'c', 'x');"
       "DELETE FROM project_topics",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    auto db = open_database(tmp.path());
    ASSERT_TRUE(db.ok()) << db.error().text();
    // The seed rows go in before the watch starts, so they are never counted.
    ASSERT_TRUE(db->exec("INSERT INTO projects (id, root, name, created_at) VALUES "
                         "(1, '/a', 'a', 'x'), (2, '/b', 'b', 'x');"
                         "INSERT INTO project_topics VALUES (2, 'p'), (2, 'q')")
                    .ok());
    {
      TableWrites writes(*db, {"projects", "project_topics"});
      if (!c.sql.empty()) {
        Status ran = db->exec(c.sql);
        ASSERT_TRUE(ran.ok()) << ran.error().text();
      }
      if (!c.other_sql.empty()) {
        auto other = open_database(tmp.path());
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(other->exec(c.other_sql).ok());
      }
      // From the cases: the update touches both projects (2); the delete removes project 2 and its
      // two topics by cascade (3); rolled-back and trigger writes count; a table in another
      // database and another connection's writes do not.
      EXPECT_EQ(writes.count(), c.want);
    }
    // Taken off when dropped: no hook is left on the connection.
    EXPECT_EQ(sqlite3_update_hook(db->handle(), nullptr, nullptr), nullptr);
  }
}

}  // namespace
}  // namespace cairn::store
