/*
 * Checks that the migration scripts build the expected database and that its constraints, triggers
 * and full-text index behave under use. Fresh databases from open_database are compared against a
 * hand-written version-13 column layout and against fixed lists of indexes, foreign keys and
 * triggers. Databases left at each earlier version by build_at_version must upgrade to a dump
 * identical to a fresh one. The ChangeTriggers fixture seeds one row per tracked table and empties
 * sync_dirty, so each case sees only the marks its own statement adds; FullText reuses that seed
 * to probe memories_fts. The helpers strings and count turn query results into comparable text or
 * one integer and report failures as non-fatal gtest failures.
 */
#include "core/store/schema.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

using sql::Row;

// Opening through open_database runs every pending script, so the result is always at the current
// version. The error is recorded with ADD_FAILURE instead of ASSERT because gtest's fatal asserts
// can only be used in functions returning void.
DbConnection open_fresh(const testing::TempDir& tmp, const std::string& name = "db") {
  auto conn = open_database(tmp / name);
  if (!conn.ok()) ADD_FAILURE() << conn.error().text();
  return std::move(conn).value();
}

// Writes a database that earlier program versions would have left: scripts 1..version applied.
void build_at_version(const std::filesystem::path& dir, int version) {
  // A plain sql::Connection is used here instead of open_database, so no script beyond the
  // requested version runs.
  std::filesystem::create_directories(dir);
  auto conn = sql::Connection::open((dir / "cairn.db").string(),
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn.ok());
  // Version 0 skips the loop and leaves no tables, with user_version at SQLite's default of 0. A
  // fatal ASSERT here returns only from this helper, not from the calling test.
  for (int n = 1; n <= version; ++n) {
    ASSERT_TRUE(conn->exec(migration_scripts()[n - 1]).ok()) << "script " << n;
    // user_version is set after each script, so the file records exactly the version whose scripts
    // it holds.
    ASSERT_TRUE(conn->exec(fmt::format("PRAGMA user_version={}", n)).ok());
  }
}

// Flattens each row into one space-separated line, writing SQL NULL as the word NULL; a row (3,
// NULL) becomes "3 NULL". On a failed query it records the error and returns an empty vector, so
// the caller's comparison fails as well.
std::vector<std::string> strings(DbConnection& db, const std::string& query) {
  auto rows = db.query_all(query, [](const Row& r) -> Result<std::string> {
    std::string line;
    for (int i = 0; i < r.column_count(); ++i) {
      if (i) line += " ";
      line += r.is_null(i) ? "NULL" : std::string(r.text_view(i));
    }
    return line;
  });
  EXPECT_TRUE(rows.ok()) << query << ": " << rows.error().text();
  return rows.ok() ? *rows : std::vector<std::string>{};
}

int64_t count(DbConnection& db, const std::string& query) {
  auto n = db.query_row(query, [](const Row& r) { return r.get_int(0); });
  EXPECT_TRUE(n.ok()) << query << ": " << n.error().text();
  return n.ok() ? *n : -1;
}

// Everything a schema is made of: each object's stored SQL, and per table its columns in cid order,
// indexes with their columns, and foreign keys.
std::string schema_dump(DbConnection& db) {
  // The first section holds each object's stored CREATE text, so a match depends on identical SQL
  // text and not only on identical columns.
  std::string out;
  for (const auto& line :
       strings(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")) {
    out += line + "\n";
  }
  // Per-table sections add what the stored SQL alone may not show directly: column order by cid,
  // each index's uniqueness and origin, and foreign-key actions.
  for (const auto& table :
       strings(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "table " + table + "\n";
    for (const auto& col : strings(db, fmt::format("SELECT cid, name, type, \"notnull\", "
                                                   "dflt_value, pk FROM pragma_table_info('{}') "
                                                   "ORDER BY cid",
                                                   table))) {
      out += "  column " + col + "\n";
    }
    for (const auto& idx : strings(db, fmt::format("SELECT name, \"unique\", origin FROM "
                                                   "pragma_index_list('{}') ORDER BY name",
                                                   table))) {
      out += "  index " + idx + "\n";
    }
    for (const auto& fk : strings(db, fmt::format("SELECT id, seq, \"table\", \"from\", \"to\", "
                                                  "on_update, on_delete FROM "
                                                  "pragma_foreign_key_list('{}') ORDER BY id, seq",
                                                  table))) {
      out += "  fk " + fk + "\n";
    }
  }
  return out;
}

// Column "name TYPE[ NOT NULL][ DEFAULT x][ PK n]" in physical order.
std::vector<std::string> columns(DbConnection& db, const std::string& table) {
  // dflt_value is the default's SQL text, quotes included, so a column reads "status TEXT NOT NULL
  // DEFAULT 'new'". pk is the column's position in the primary key, so composite keys show PK 1,
  // PK 2.
  return strings(db, fmt::format("SELECT name || ' ' || type || "
                                 "CASE WHEN \"notnull\" THEN ' NOT NULL' ELSE '' END || "
                                 "CASE WHEN dflt_value IS NOT NULL THEN ' DEFAULT ' || dflt_value "
                                 "ELSE '' END || CASE WHEN pk THEN ' PK ' || pk ELSE '' END "
                                 "FROM pragma_table_info('{}') ORDER BY cid",
                                 table));
}

// The version-13 layout, written out independently of the scripts.
const std::map<std::string, std::vector<std::string>>& expected_columns() {
  // Columns without a declared type come out with a trailing space: for memories_fts the name
  // column concatenates to "name" + " " + "", giving "name ". The map is ordered by table name.
  static const std::map<std::string, std::vector<std::string>> layout = {
      {"projects",
       {"id INTEGER PK 1", "root TEXT NOT NULL", "name TEXT NOT NULL",
        "private INTEGER NOT NULL DEFAULT 0", "created_at TEXT NOT NULL", "last_seen_at TEXT",
        "hidden_at TEXT"}},
      {"project_topics", {"project_id INTEGER NOT NULL PK 1", "topic TEXT NOT NULL PK 2"}},
      {"native_dirs", {"dir TEXT PK 1", "cwd TEXT", "project_id INTEGER"}},
      {"memories",
       {"seq INTEGER PK 1", "id TEXT NOT NULL", "name TEXT NOT NULL",
        "description TEXT NOT NULL DEFAULT ''", "body TEXT NOT NULL DEFAULT ''",
        "type TEXT NOT NULL", "scope TEXT NOT NULL", "topic TEXT", "project_id INTEGER",
        "status TEXT NOT NULL DEFAULT 'new'", "author TEXT NOT NULL", "origin_session TEXT",
        "source_path TEXT", "source_hash TEXT", "created_at TEXT NOT NULL",
        "updated_at TEXT NOT NULL", "use_count INTEGER NOT NULL DEFAULT 0", "last_used_at TEXT",
        "hidden_status TEXT"}},
      {"memory_versions",
       {"memory_id TEXT NOT NULL PK 1", "version INTEGER NOT NULL PK 2", "name TEXT NOT NULL",
        "description TEXT NOT NULL", "body TEXT NOT NULL", "changed_at TEXT NOT NULL",
        "changed_by TEXT NOT NULL"}},
      {"sessions",
       {"id TEXT PK 1", "project_id INTEGER", "started_at TEXT NOT NULL", "ended_at TEXT",
        "end_reason TEXT", "briefing_tokens INTEGER", "title TEXT", "first_prompt TEXT", "cwd TEXT",
        "last_active_at TEXT", "transcript_path TEXT", "transcript_mark TEXT", "claude_pid INTEGER",
        "turns INTEGER NOT NULL DEFAULT 0", "ideas_nudged_turn INTEGER", "catch_up_at TEXT",
        "catch_up_tries INTEGER NOT NULL DEFAULT 0", "ideas_asked_at TEXT", "hidden_at TEXT"}},
      {"events",
       {"id INTEGER PK 1", "at TEXT NOT NULL", "kind TEXT NOT NULL", "memory_id TEXT",
        "project_id INTEGER", "session_id TEXT", "detail TEXT"}},
      {"memories_fts", {"name ", "description ", "body "}},
      {"settings", {"key TEXT PK 1", "value TEXT NOT NULL"}},
      {"dismissed_suggestions", {"key TEXT PK 1", "dismissed_at TEXT NOT NULL"}},
      {"project_links",
       {"a INTEGER NOT NULL PK 1", "b INTEGER NOT NULL PK 2", "created_at TEXT NOT NULL"}},
      {"memory_shares",
       {"memory_id TEXT NOT NULL PK 1", "project_id INTEGER NOT NULL PK 2",
        "created_at TEXT NOT NULL"}},
      {"sync_state",
       {"item_id TEXT PK 1", "kind TEXT NOT NULL", "natkey TEXT NOT NULL",
        "local_ref TEXT NOT NULL", "hash TEXT", "ts INTEGER NOT NULL", "rev INTEGER"}},
      {"sync_dirty", {"kind TEXT NOT NULL PK 1", "ref TEXT NOT NULL PK 2", "at INTEGER NOT NULL"}},
      {"usage_files",
       {"path TEXT PK 1", "dir TEXT NOT NULL", "session_id TEXT NOT NULL",
        "is_sub INTEGER NOT NULL DEFAULT 0", "mark TEXT NOT NULL", "scanned_at TEXT NOT NULL"}},
      {"usage_daily",
       {"path TEXT NOT NULL PK 1", "day TEXT NOT NULL PK 2", "model TEXT NOT NULL PK 3",
        "input INTEGER NOT NULL", "output INTEGER NOT NULL", "cache_write INTEGER NOT NULL",
        "cache_read INTEGER NOT NULL", "calls INTEGER NOT NULL"}},
      {"project_groups",
       {"anchor INTEGER PK 1", "number INTEGER NOT NULL", "name TEXT",
        "projects TEXT NOT NULL DEFAULT ''"}},
  };
  return layout;
}

TEST(Schema, FreshDatabaseHasTheVersion13Columns) {
  testing::TempDir tmp;
  DbConnection db = open_fresh(tmp);
  std::set<std::string> tables;
  // Tables whose names start with memories_fts_ belong to the full-text index itself and are left
  // out. memories_fts_data is read directly by FullText.
  for (const auto& t : strings(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                               "name NOT LIKE 'memories_fts_%'")) {
    tables.insert(t);
  }
  std::set<std::string> expected;
  for (const auto& [table, cols] : expected_columns()) {
    expected.insert(table);
    // Each table is compared column by column, in physical order.
    EXPECT_EQ(columns(db, table), cols) << table;
  }
  // Comparing the set of table names catches an extra or missing table, which the per-table column
  // check alone would not.
  EXPECT_EQ(tables, expected);
}

TEST(Schema, FreshDatabaseHasTheIndexesForeignKeysAndTriggers) {
  testing::TempDir tmp;
  DbConnection db = open_fresh(tmp);
  // Joining sqlite_master on i.sql IS NOT NULL keeps only indexes created by a CREATE INDEX
  // statement. The automatic indexes behind primary keys and UNIQUE constraints have no stored SQL
  // and are checked separately below.
  EXPECT_EQ(strings(db,
                    "SELECT m.name, i.name, il.\"unique\", group_concat(ii.name, ',') "
                    "FROM sqlite_master m, pragma_index_list(m.name) il "
                    "JOIN sqlite_master i ON i.name = il.name AND i.sql IS NOT NULL, "
                    "pragma_index_info(il.name) ii "
                    "WHERE m.type = 'table' GROUP BY m.name, i.name ORDER BY m.name, i.name"),
            (std::vector<std::string>{
                "memories memories_origin 0 origin_session",
                "memories memories_project 0 project_id",
                "memories memories_scope 0 scope,status",
                "memory_shares memory_shares_project 0 project_id",
                "project_links project_links_b 0 b",
                "sessions sessions_project 0 project_id",
                "usage_daily usage_daily_day 0 day",
                "usage_files usage_files_session 0 session_id",
            }));
  // Unique constraints (beyond primary keys): memories.id, memories.source_path, projects.root.
  EXPECT_EQ(strings(db,
                    "SELECT m.name, group_concat(ii.name, ',') FROM sqlite_master m, "
                    "pragma_index_list(m.name) il, pragma_index_info(il.name) ii "
                    "WHERE m.type = 'table' AND il.origin = 'u' GROUP BY m.name, il.name "
                    "ORDER BY m.name, il.name"),
            (std::vector<std::string>{"memories id", "memories source_path", "projects root"}));
  // Each foreign key is listed with its delete action. CASCADE removes the child row, while SET
  // NULL keeps it and clears the reference, as the last test in this file confirms.
  EXPECT_EQ(strings(db,
                    "SELECT m.name, fk.\"from\", fk.\"table\", fk.\"to\", fk.on_delete "
                    "FROM sqlite_master m, pragma_foreign_key_list(m.name) fk "
                    "WHERE m.type = 'table' ORDER BY m.name, fk.\"from\""),
            (std::vector<std::string>{
                "memories project_id projects id SET NULL",
                "memory_shares memory_id memories id CASCADE",
                "memory_shares project_id projects id CASCADE",
                "memory_versions memory_id memories id CASCADE",
                "native_dirs project_id projects id SET NULL",
                "project_links a projects id CASCADE",
                "project_links b projects id CASCADE",
                "project_topics project_id projects id CASCADE",
                "sessions project_id projects id SET NULL",
                "usage_daily path usage_files path CASCADE",
            }));
  EXPECT_EQ(strings(db,
                    "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' "
                    "ORDER BY name"),
            (std::vector<std::string>{
                "memories_ad memories", "memories_ai memories", "memories_au memories",
                "sync_chat_ai sessions", "sync_chat_au sessions", "sync_link_ad project_links",
                "sync_link_ai project_links", "sync_mem_ad memories", "sync_mem_ai memories",
                "sync_mem_au memories", "sync_proj_ai projects", "sync_proj_au projects",
                "sync_share_ad memory_shares", "sync_share_ai memory_shares",
                "sync_topic_ad project_topics", "sync_topic_ai project_topics"}));
  // This is a substring match over every stored statement, table definitions and trigger bodies
  // included.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%OR REPLACE%'"), 0);
}

TEST(Schema, EveryEarlierVersionUpgradesToTheFreshLayout) {
  testing::TempDir tmp;
  DbConnection fresh = open_fresh(tmp, "fresh");
  // The golden dump is taken from a database that open_database built from empty.
  const std::string golden = schema_dump(fresh);
  // Every starting version from 0 through 12 gets its own directory, v0 to v12, so the builds
  // cannot interfere with each other.
  for (int version = 0; version <= 12; ++version) {
    SCOPED_TRACE(fmt::format("built at version {}", version));
    auto dir = tmp / fmt::format("v{}", version);
    build_at_version(dir, version);
    auto db = open_database(dir);
    ASSERT_TRUE(db.ok()) << db.error().text();
    // After upgrading, user_version must equal the number of scripts at this schema level, 13.
    EXPECT_EQ(count(*db, "PRAGMA user_version"), 13);
    EXPECT_EQ(schema_dump(*db), golden);
  }
}

TEST(Schema, ChatLinksBecomeOneLinkBetweenTheirProjects) {
  testing::TempDir tmp;
  auto dir = tmp / "db";
  // At version 4 the database still has a session_links table. A later script replaces it with
  // project_links.
  build_at_version(dir, 4);
  {
    auto db = sql::Connection::open((dir / "cairn.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(R"sql(
      INSERT INTO projects (id, root, name, created_at) VALUES
        (3, '/p3', 'p3', 't'), (7, '/p7', 'p7', 't');
      INSERT INTO sessions (id, project_id, started_at) VALUES
        ('A1', 3, 't'), ('A2', 3, 't'), ('B1', 7, 't'), ('B2', 7, 't'), ('C1', 3, 't'),
        ('N1', NULL, 't'), ('Z7', 7, 't');
      INSERT INTO session_links (a, b, created_at) VALUES
        ('A1', 'B1', 'first'), ('A2', 'B2', 'second'),
        ('A1', 'C1', 'same project'), ('A1', 'N1', 'no project'), ('B1', 'N1', 'no project'),
        ('C1', 'Z7', 'reversed');
    )sql")
                    .ok());
  }
  auto db = open_database(dir);
  ASSERT_TRUE(db.ok()) << db.error().text();
  // Tracing the seed: A1–B1, A2–B2 and C1–Z7 all join a session of project 3 with one of project
  // 7, so they collapse into the single pair (3, 7). A1–C1 joins two sessions of the same project
  // and is dropped. The two links to N1, which has no project, are dropped too.
  auto links = strings(*db, "SELECT a, b FROM project_links");
  EXPECT_EQ(links, std::vector<std::string>{"3 7"});
  auto created = strings(*db, "SELECT created_at FROM project_links");
  ASSERT_EQ(created.size(), 1u);
  // Any of the three merged rows may supply created_at, so the test accepts each of their values.
  EXPECT_TRUE(created[0] == "first" || created[0] == "second" || created[0] == "reversed")
      << created[0];
  // The LIKE pattern also catches any index or trigger named after the old table.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'session_links%'"), 0);
}

// ---- Triggers ----

class ChangeTriggers : public ::testing::Test {
 protected:
  // Projects 1 and 2 let link (1, 2) satisfy the a < b rule and give share m1:2 a target. The
  // final DELETE clears the marks the seeding inserts added, so every test starts with an empty
  // sync_dirty. A fatal ASSERT in SetUp stops the test before its body runs.
  void SetUp() override {
    db_ = open_fresh(tmp_);
    ASSERT_TRUE(db_.exec(R"sql(
      INSERT INTO projects (id, root, name, created_at)
        VALUES (1, '/p1', 'p1', 't'), (2, '/p2', 'p2', 't');
      INSERT INTO project_topics VALUES (1, 'build');
      INSERT INTO memories (id, name, type, scope, project_id, author, created_at, updated_at)
        VALUES ('m1', 'Alpha rule', 'user', 'project', 1, 'user', 't', 't');
      INSERT INTO sessions (id, project_id, started_at) VALUES ('s1', 1, 't');
      INSERT INTO native_dirs VALUES ('-p1', '/p1', 1);
      INSERT INTO project_links VALUES (1, 2, 't');
      INSERT INTO memory_shares VALUES ('m1', 2, 't');
      INSERT INTO memory_versions VALUES ('m1', 1, 'old', '', '', 't', 'user');
      DELETE FROM sync_dirty;
    )sql")
                    .ok());
  }

  // Each mark reads "kind ref", sorted. Shares and links use "first:second" refs, such as "share
  // m1:2" or "link 1:2".
  std::vector<std::string> marks() {
    return strings(db_, "SELECT kind || ' ' || ref FROM sync_dirty ORDER BY kind, ref");
  }

  testing::TempDir tmp_;
  DbConnection db_;
};

TEST_F(ChangeTriggers, MarkExactlyTheTrackedChanges) {
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> marks;
  };
  const std::vector<Case> cases = {
      {"memory insert",
       "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at) "
       "VALUES ('m2', 'n', 'user', 'global', 'claude', 't', 't')",
       {"memory m2"}},
      {"memory name", "UPDATE memories SET name = 'x' WHERE id = 'm1'", {"memory m1"}},
      {"memory description", "UPDATE memories SET description = 'x'", {"memory m1"}},
      {"memory body", "UPDATE memories SET body = 'x'", {"memory m1"}},
      {"memory type", "UPDATE memories SET type = 'feedback'", {"memory m1"}},
      {"memory scope", "UPDATE memories SET scope = 'global'", {"memory m1"}},
      {"memory topic", "UPDATE memories SET topic = 'build'", {"memory m1"}},
      {"memory project", "UPDATE memories SET project_id = 2", {"memory m1"}},
      {"memory status", "UPDATE memories SET status = 'reviewed'", {"memory m1"}},
      {"memory origin", "UPDATE memories SET origin_session = 's1'", {"memory m1"}},
      {"memory hidden status", "UPDATE memories SET hidden_status = 'new'", {"memory m1"}},
      {"memory use count", "UPDATE memories SET use_count = use_count + 1", {}},
      {"memory updated at", "UPDATE memories SET updated_at = 'u'", {}},
      {"memory source hash", "UPDATE memories SET source_hash = 'h'", {}},
      {"memory last used", "UPDATE memories SET last_used_at = 'u'", {}},
      {"memory delete (its share goes with it)",
       "DELETE FROM memories WHERE id = 'm1'",
       {"memory m1", "share m1:2"}},
      {"project insert",
       "INSERT INTO projects (id, root, name, created_at) VALUES (3, '/p3', 'p3', 't')",
       {"project 3"}},
      {"project root", "UPDATE projects SET root = '/q' WHERE id = 1", {"project 1"}},
      {"project name", "UPDATE projects SET name = 'q' WHERE id = 1", {"project 1"}},
      {"project private", "UPDATE projects SET private = 1 WHERE id = 1", {"project 1"}},
      {"project hidden", "UPDATE projects SET hidden_at = 'h' WHERE id = 1", {"project 1"}},
      {"project last seen", "UPDATE projects SET last_seen_at = 'u'", {}},
      {"project delete",
       "INSERT INTO projects (id, root, name, created_at) VALUES (3, '/p3', 'p3', 't');"
       "DELETE FROM sync_dirty; DELETE FROM projects WHERE id = 3",
       {}},
      {"topic insert", "INSERT INTO project_topics VALUES (1, 'tests')", {"project 1"}},
      {"topic delete", "DELETE FROM project_topics", {"project 1"}},
      {"chat insert", "INSERT INTO sessions (id, started_at) VALUES ('s2', 't')", {"chat s2"}},
      {"chat title", "UPDATE sessions SET title = 'x'", {"chat s1"}},
      {"chat project", "UPDATE sessions SET project_id = 2", {"chat s1"}},
      {"chat hidden", "UPDATE sessions SET hidden_at = 'h'", {"chat s1"}},
      {"chat bookkeeping",
       "UPDATE sessions SET last_active_at = 'u', turns = 3, transcript_mark = '1:2', "
       "ideas_asked_at = 'u', catch_up_tries = 1, claude_pid = 7",
       {}},
      {"chat delete", "DELETE FROM sessions", {}},
      {"link insert",
       "INSERT INTO projects (id, root, name, created_at) VALUES (10, '/p10', 'p', 't');"
       "DELETE FROM sync_dirty; INSERT INTO project_links VALUES (2, 10, 't')",
       {"link 2:10"}},
      {"link delete", "DELETE FROM project_links", {"link 1:2"}},
      {"link update", "UPDATE project_links SET created_at = 'u'", {}},
      {"share insert", "INSERT INTO memory_shares VALUES ('m1', 1, 't')", {"share m1:1"}},
      {"share delete", "DELETE FROM memory_shares", {"share m1:2"}},
      {"share update", "UPDATE memory_shares SET created_at = 'u'", {}},
  };
  // Some cases run several statements in one exec. "project delete" inserts project 3 and clears
  // the marks first, so only the delete itself is measured, and it must add none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs inside a savepoint and is rolled back, so every case starts from the seeded
    // rows with no marks.
    ASSERT_TRUE(db_.exec("SAVEPOINT c").ok());
    auto status = db_.exec(c.sql);
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(marks(), c.marks);
    // ROLLBACK TO undoes the case but leaves the savepoint open; RELEASE then closes it.
    ASSERT_TRUE(db_.exec("ROLLBACK TO c; RELEASE c").ok());
  }
}

// Marks are stamped in Unix milliseconds, measured here against the system clock on both sides of
// the update.
TEST_F(ChangeTriggers, StampTheMarkWithUnixMilliseconds) {
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  int64_t before = now_ms();
  ASSERT_TRUE(db_.exec("UPDATE memories SET name = 'x'").ok());
  int64_t after = now_ms();
  int64_t at = count(db_, "SELECT at FROM sync_dirty WHERE kind = 'memory' AND ref = 'm1'");
  // julianday() keeps milliseconds only approximately: allow a little rounding either way.
  EXPECT_GE(at, before - 2);
  // The window is two milliseconds wider on each side than the span in which the update ran.
  EXPECT_LE(at, after + 2);
}

TEST_F(ChangeTriggers, OuterUpsertOfAMarkedRecordSucceedsAndMovesTheMark) {
  struct Case {
    const char* what;
    const char* upsert;
    const char* kind;
    const char* ref;
  };
  const Case cases[] = {
      {"memories",
       "INSERT INTO memories (id, name, type, scope, author, created_at, updated_at) "
       "VALUES ('m1', 'Renamed', 'user', 'global', 'claude', 't', 't') "
       "ON CONFLICT(id) DO UPDATE SET name = excluded.name",
       "memory", "m1"},
      {"sessions",
       "INSERT INTO sessions (id, started_at, title) VALUES ('s1', 't', 'Named') "
       "ON CONFLICT(id) DO UPDATE SET title = excluded.title",
       "chat", "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is marked beforehand with at = 0, so the check below can tell whether the trigger
    // restamped the existing mark.
    ASSERT_TRUE(db_.execute("INSERT INTO sync_dirty VALUES (?1, ?2, 0)", c.kind, c.ref).ok());
    // The ON CONFLICT clause turns the insert into an update of the existing row, which is the
    // path the marking triggers follow.
    auto status = db_.exec(c.upsert);
    ASSERT_TRUE(status.ok()) << status.error().text();
    // A positive stamp shows the existing mark was updated. A count of one shows no second mark
    // was added, and the statement's success shows the existing (kind, ref) mark did not make it
    // fail.
    EXPECT_GT(count(db_, fmt::format("SELECT at FROM sync_dirty WHERE kind = '{}' AND ref = '{}'",
                                     c.kind, c.ref)),
              0);
    EXPECT_EQ(count(db_, "SELECT COUNT(*) FROM sync_dirty"), 1);
    ASSERT_TRUE(db_.exec("DELETE FROM sync_dirty").ok());
  }
}

// Each statement must fail with the extended code SQLITE_CONSTRAINT_CHECK, so a rejection by NOT
// NULL or a foreign key would not satisfy the test. Links must be stored with a < b, which rules
// out both (2, 1) and (1, 1).
TEST_F(ChangeTriggers, ConstraintsRefuseBadRows) {
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"link stored backwards", "INSERT INTO project_links VALUES (2, 1, 't')"},
      {"link to itself", "INSERT INTO project_links VALUES (1, 1, 't')"},
      {"memory type", "UPDATE memories SET type = 'note'"},
      {"memory scope", "UPDATE memories SET scope = 'team'"},
      {"memory status", "UPDATE memories SET status = 'done'"},
      {"memory author", "UPDATE memories SET author = 'bot'"},
  };
  for (const auto& [what, sql] : refused) {
    SCOPED_TRACE(what);
    auto status = db_.exec(sql);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().payload<sql::SqliteCode>()->extended, SQLITE_CONSTRAINT_CHECK)
        << status.error().text();
  }
}

// ---- Full-text index ----

class FullText : public ChangeTriggers {
 protected:
  // The index's rowid is the memory's seq, not its text id, hence the join on m.seq. Matching ids
  // come back sorted.
  std::vector<std::string> hits(const std::string& query) {
    auto rows = db_.query_all(
        "SELECT m.id FROM memories_fts JOIN memories m ON m.seq = memories_fts.rowid "
        "WHERE memories_fts MATCH ?1 ORDER BY m.id",
        [](const Row& r) { return r.get_text(0); }, query);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::string>{};
  }
  // The index's stored segments: any write to the index changes them.
  std::vector<std::string> index_blocks() {
    // Hex-encoding the blocks lets two snapshots be compared as plain strings.
    return strings(db_, "SELECT id || ':' || hex(block) FROM memories_fts_data ORDER BY id");
  }
  // The full-text module's integrity-check command checks the index against the rows it was built
  // from, and reports a mismatch as an error.
  void expect_consistent() {
    auto status = db_.exec("INSERT INTO memories_fts(memories_fts) VALUES ('integrity-check')");
    EXPECT_TRUE(status.ok()) << status.error().text();
  }
};

// The seeded name "Alpha rule" is indexed from the start.
TEST_F(FullText, FollowsNameDescriptionAndBody) {
  EXPECT_EQ(hits("alpha"), std::vector<std::string>{"m1"});
  ASSERT_TRUE(db_.exec("UPDATE memories SET name = 'Café rule', description = 'gamma', "
                       "body = 'delta' WHERE id = 'm1'")
                  .ok());
  EXPECT_TRUE(hits("alpha").empty());
  // "cafe" matching the stored "Café" shows the index folds accents. The other words show that
  // description and body are indexed along with name.
  for (const char* word : {"cafe", "café", "gamma", "delta"}) {
    EXPECT_EQ(hits(word), std::vector<std::string>{"m1"}) << word;
  }
  expect_consistent();
}

// The seeded memory already has its name indexed, so the snapshot below holds a non-empty index to
// compare.
TEST_F(FullText, IgnoresUpdatesOfOtherColumns) {
  auto before = index_blocks();
  ASSERT_TRUE(
      db_.exec("UPDATE memories SET status = 'pinned', use_count = 4, updated_at = 'u'").ok());
  // Updating status, use_count and updated_at must leave every stored block untouched, not merely
  // keep search results the same.
  EXPECT_EQ(index_blocks(), before);
  ASSERT_TRUE(db_.exec("UPDATE memories SET body = 'changed'").ok());
  // A body change must rewrite the index, showing the snapshot is sensitive enough to catch a
  // write.
  EXPECT_NE(index_blocks(), before);
  expect_consistent();
}

TEST_F(FullText, DeletingAMemoryTakesItsVersionsSharesAndIndexEntry) {
  // The seed gave m1 one version row, one share and an index entry. The delete must remove all
  // three: the first two by cascade, the last through the index.
  ASSERT_TRUE(db_.exec("DELETE FROM memories WHERE id = 'm1'").ok());
  EXPECT_EQ(count(db_, "SELECT COUNT(*) FROM memory_versions"), 0);
  EXPECT_EQ(count(db_, "SELECT COUNT(*) FROM memory_shares"), 0);
  EXPECT_TRUE(hits("alpha").empty());
  expect_consistent();
}

// Project 1 owns the seeded memory, chat and folder, whose references are cleared, and the topic
// and link, which are deleted.
TEST_F(ChangeTriggers, DeletingAProjectUnsetsItOnMemoriesChatsAndFolders) {
  ASSERT_TRUE(db_.exec("DELETE FROM projects WHERE id = 1").ok());
  EXPECT_EQ(strings(db_, "SELECT id, project_id FROM memories"),
            std::vector<std::string>{"m1 NULL"});
  EXPECT_EQ(strings(db_, "SELECT id, project_id FROM sessions"),
            std::vector<std::string>{"s1 NULL"});
  EXPECT_EQ(strings(db_, "SELECT dir, project_id FROM native_dirs"),
            std::vector<std::string>{"-p1 NULL"});
  EXPECT_EQ(count(db_, "SELECT COUNT(*) FROM project_topics"), 0);
  EXPECT_EQ(count(db_, "SELECT COUNT(*) FROM project_links"), 0);
}

}  // namespace
}  // namespace cairn::store
