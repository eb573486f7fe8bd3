/*
 * Tests for the SQLite wrapper: typed column reads, multi-row statements and their Binder, texts
 * bound in place, the no-row results of query_row and query_optional, extended error codes,
 * Transaction and Savepoint, where a savepoint's journal is kept, and KeptStatements. Each test
 * opens its own in-memory connection, except the journal test, which needs a file in a temporary
 * directory. The KeptStatements tests run the same steps on two connections, one of them keeping
 * statements. They then check that the outcomes read alike, that no kept statement is left
 * stepped, and how many statements stay prepared.
 */
#include "core/store/sqlite.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cairn::sql {
namespace {

// Uses EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions only work in functions
// returning void.
Connection memory_db() {
  auto conn = Connection::open_memory();
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

TEST(Sqlite, TypedReadsRefuseOtherStorageTypes) {
  Connection db = memory_db();
  // A text read of an integer and an integer read of NULL are both refused, while get_opt_text
  // turns NULL into an empty optional instead of an error.
  auto row = db.query_row("SELECT 1, 'x', NULL", [](const Row& r) -> Result<int> {
    EXPECT_EQ(*r.get_int(0), 1);
    EXPECT_EQ(*r.get_text(1), "x");
    EXPECT_FALSE(r.get_text(0).ok());
    EXPECT_FALSE(r.get_int(2).ok());
    EXPECT_FALSE(r.get_opt_text(2)->has_value());
    EXPECT_EQ(primary_code(r.get_text(2).error()), SQLITE_MISMATCH);
    return 0;
  });
  ASSERT_TRUE(row.ok());
}

// Every typed read of every storage type: what it gives, or the mismatch it refuses with (naming
// the type it found), and no read converts the value another read then sees.
TEST(Sqlite, TypedReadsOfEveryStorageType) {
  struct Case {
    const char* sql;  // one column
    int type;
    const char* found;                   // as a refusal names it
    std::optional<int64_t> as_int;       // get_int's value, else refused
    std::optional<std::string> as_text;  // get_text's value, else refused
  };
  const Case cases[] = {
      {"SELECT 7", SQLITE_INTEGER, "Integer", 7, std::nullopt},
      {"SELECT -9007199254740993", SQLITE_INTEGER, "Integer", -9007199254740993, std::nullopt},
      {"SELECT 'x'", SQLITE_TEXT, "Text", std::nullopt, "x"},
      {"SELECT ''", SQLITE_TEXT, "Text", std::nullopt, ""},
      {"SELECT 'a' || char(0) || 'b'", SQLITE_TEXT, "Text", std::nullopt, std::string("a\0b", 3)},
      {"SELECT 'naïve'", SQLITE_TEXT, "Text", std::nullopt, "naïve"},
      {"SELECT '12'", SQLITE_TEXT, "Text", std::nullopt, "12"},
      {"SELECT 1.5", SQLITE_FLOAT, "Real", std::nullopt, std::nullopt},
      {"SELECT x'00ff'", SQLITE_BLOB, "Blob", std::nullopt, std::nullopt},
      {"SELECT NULL", SQLITE_NULL, "Null", std::nullopt, std::nullopt},
  };
  Connection db = memory_db();
  for (const Case& c : cases) {
    // The refusal must name the storage type found at column 0, so a case's `found` has to match
    // the wrapper's own type names.
    const std::string refusal = fmt::format("Invalid column type {} at index: 0", c.found);
    auto expect_refused = [&](const CoreError& error) {
      EXPECT_EQ(primary_code(error), SQLITE_MISMATCH) << c.sql;
      EXPECT_NE(error.text().find(refusal), std::string::npos) << c.sql << ": " << error.text();
    };
    auto checked = db.query_row(c.sql, [&](const Row& r) -> Result<int> {
      EXPECT_EQ(r.type(0), c.type) << c.sql;
      // SQLite would coerce '12' to 12 if asked, but the '12' case expects get_int to refuse it,
      // so a typed read checks the storage type and does not convert.
      auto as_int = r.get_int(0);
      EXPECT_EQ(as_int.ok(), c.as_int.has_value()) << c.sql;
      if (as_int.ok() && c.as_int) {
        EXPECT_EQ(*as_int, *c.as_int) << c.sql;
      }
      if (!as_int.ok()) expect_refused(as_int.error());
      auto text = r.get_text(0);
      EXPECT_EQ(text.ok(), c.as_text.has_value()) << c.sql;
      if (text.ok() && c.as_text) {
        EXPECT_EQ(*text, *c.as_text) << c.sql;
      }
      if (!text.ok()) expect_refused(text.error());
      const bool null = c.type == SQLITE_NULL;
      auto opt_int = r.get_opt_int(0);
      // An optional read also accepts NULL, giving an empty optional; for any other type it gives
      // or refuses exactly what the plain read does.
      EXPECT_EQ(opt_int.ok(), null || c.as_int.has_value()) << c.sql;
      if (opt_int.ok()) {
        EXPECT_EQ(*opt_int, c.as_int) << c.sql;
      }
      if (!opt_int.ok()) expect_refused(opt_int.error());
      auto opt_text = r.get_opt_text(0);
      EXPECT_EQ(opt_text.ok(), null || c.as_text.has_value()) << c.sql;
      if (opt_text.ok()) {
        EXPECT_EQ(*opt_text, c.as_text) << c.sql;
      }
      if (!opt_text.ok()) expect_refused(opt_text.error());
      EXPECT_EQ(r.type(0), c.type) << c.sql << ": a read converted the value";
      return 0;
    });
    ASSERT_TRUE(checked.ok()) << c.sql << ": " << checked.error().text();
  }
}

TEST(Sqlite, RowsStatementWritesEveryRowsValuesInOrder) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER, b TEXT UNIQUE)").ok());
  // The same text table is written three times; the ON CONFLICT clause overwrites `a` for repeated
  // `b` keys, so n=5 leaves r0..r4 holding 50..54 and the earlier 10, 20 and 21 are gone.
  for (size_t n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    std::string text = rows_statement("INSERT INTO t (a, b) VALUES ", "(?,?)", n,
                                      " ON CONFLICT(b) DO UPDATE SET a = excluded.a");
    auto stmt = db.prepare(text);
    ASSERT_TRUE(stmt.ok()) << text;
    Statement::Binder bind(*stmt);
    for (size_t i = 0; i < n; ++i) {
      // Each Binder call takes the next parameter in order, so every row's two values are bound as
      // an integer, then a text.
      bind(static_cast<int64_t>(n * 10 + i));
      bind(fmt::format("r{}", i));
    }
    ASSERT_TRUE(bind.status().ok());
    ASSERT_TRUE(stmt->run().ok());
  }
  auto rows =
      db.query_all("SELECT a, b FROM t ORDER BY b", [](const Row& r) -> Result<std::string> {
        CAIRN_TRY(int64_t a, r.get_int(0));
        CAIRN_TRY(std::string b, r.get_text(1));
        return fmt::format("{}={}", b, a);
      });
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (std::vector<std::string>{"r0=50", "r1=51", "r2=52", "r3=53", "r4=54"}));
  // A binding past the statement's parameters fails, and the calls after it do nothing.
  auto stmt = db.prepare(rows_statement("INSERT INTO t (a, b) VALUES ", "(?,?)", 1));
  ASSERT_TRUE(stmt.ok());
  Statement::Binder bind(*stmt);
  // The statement has two parameters, so the third call fails; the status keeps that failure and
  // the fourth call changes nothing.
  for (int i = 0; i < 4; ++i) bind(int64_t{i});
  EXPECT_FALSE(bind.status().ok());
}

// Texts bound in place are written as their copies would be: an empty view is an empty text,
// not NULL, and an absent one is NULL.
TEST(Sqlite, UnownedTextsAreWrittenAsCopiedOnesAre) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (k INTEGER, v TEXT)").ok());
  const std::string text = "caf\xC3\xA9 with more words than a short string holds";
  const std::optional<std::string> absent;
  const std::optional<std::string> present = "kept";
  auto stmt = db.prepare(rows_statement("INSERT INTO t (k, v) VALUES ", "(?,?)", 8));
  ASSERT_TRUE(stmt.ok());
  Statement::Binder bind(*stmt);
  bind(int64_t{1});
  bind(text);
  bind(int64_t{2});
  bind(unowned(text));
  bind(int64_t{3});
  bind(UnownedText{std::string_view()});
  bind(int64_t{4});
  bind(std::string_view());
  bind(int64_t{5});
  bind(unowned(absent));
  bind(int64_t{6});
  bind(absent);
  bind(int64_t{7});
  bind(unowned(present));
  bind(int64_t{8});
  bind(present);
  ASSERT_TRUE(bind.status().ok());
  ASSERT_TRUE(stmt->run().ok());
  // typeof plus ifnull tells an empty text ("text:") from NULL ("null:"), which a plain read of v
  // would show as the same empty string.
  auto rows = db.query_all("SELECT typeof(v) || ':' || ifnull(v, '') FROM t ORDER BY k",
                           [](const Row& r) { return r.get_text(0); });
  ASSERT_TRUE(rows.ok());
  const std::string stored = "text:" + text;
  EXPECT_EQ(*rows, (std::vector<std::string>{stored, stored, "text:", "text:", "null:", "null:",
                                             "text:kept", "text:kept"}));
}

TEST(Sqlite, QueryRowReportsNoRows) {
  Connection db = memory_db();
  // query_row treats an empty result as an error, while query_optional below treats it as an
  // absent value.
  auto r = db.query_row("SELECT 1 WHERE 0", [](const Row& r) { return r.get_int(0); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Query returned no rows");
  auto opt = db.query_optional("SELECT 1 WHERE 0", [](const Row& r) { return r.get_int(0); });
  ASSERT_TRUE(opt.ok());
  EXPECT_FALSE(opt->has_value());
}

TEST(Sqlite, ErrorsCarryTheExtendedCode) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL UNIQUE)").ok());
  ASSERT_TRUE(db.execute("INSERT INTO t (b) VALUES (?1)", "x").ok());
  auto dup = db.execute("INSERT INTO t (b) VALUES (?1)", "x");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: t.b");
  // The text is SQLite's own message, and the payload keeps the extended code rather than just
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(dup.error().payload<SqliteCode>()->extended, SQLITE_CONSTRAINT_UNIQUE);
}

TEST(Sqlite, TransactionRollsBackWhenDropped) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER)").ok());
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)").ok());
  }
  // The first Transaction was dropped without commit, so its insert of 1 is undone; only the
  // committed 2 remains below.
  EXPECT_FALSE(db.in_transaction());
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  auto all = db.query_all("SELECT a FROM t", [](const Row& r) { return r.get_int(0); });
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, std::vector<int64_t>{2});
}

TEST(Sqlite, SavepointNestsInsideATransaction) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER)").ok());
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)").ok());
  {
    auto sp = Savepoint::begin(db, "removed");
    ASSERT_TRUE(sp.ok());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)").ok());
  }  // rolled back to the savepoint, the outer transaction stays open
  EXPECT_TRUE(db.in_transaction());
  {
    // The same savepoint name can be used again once the first savepoint's scope has ended.
    auto sp = Savepoint::begin(db, "removed");
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (3)").ok());
    ASSERT_TRUE(sp->release().ok());
  }
  ASSERT_TRUE(tx->commit().ok());
  auto all = db.query_all("SELECT a FROM t ORDER BY a", [](const Row& r) { return r.get_int(0); });
  EXPECT_EQ(*all, (std::vector<int64_t>{1, 3}));
}

TEST(Sqlite, OpenRefusesAPathWithANulByte) {
  auto r = Connection::open(std::string("a\0b", 3), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_FALSE(r.ok());
}

// The process's open files that are SQLite's temporary files (named "etilqs_...", deleted).
int open_temporary_files() {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.find("etilqs_") != std::string::npos) ++n;
  }
  return n;
}

// A savepoint's journal stays in memory whatever its size (SQLite's own limit is 64 KiB, and a
// larger limit made its move to a file fail); rolling back to the savepoint restores every row.
TEST(Sqlite, SavepointJournalsStayInMemory) {
  // Rows of 1,000 bytes: each row changed puts about a quarter page in the journal.
  for (int rows : {20, 2'000, 8'000}) {
    SCOPED_TRACE(rows);
    testing::TempDir dir;
    auto opened =
        Connection::open((dir / "t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.ok());
    Connection& db = *opened;
    ASSERT_TRUE(
        db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB)").ok());
    // The recursive query counts k from 1 to `rows`, so the table gets exactly `rows` zeroed
    // blobs.
    ASSERT_TRUE(db.execute("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE "
                           "k < ?1) INSERT INTO t SELECT k, zeroblob(1000) FROM n",
                           rows)
                    .ok());
    // Counted before the change, so temporary files that are already open don't count against the
    // test.
    const int before = open_temporary_files();
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.exec("SAVEPOINT s").ok());
    Status changed = db.exec("UPDATE t SET v = randomblob(1000)");
    ASSERT_TRUE(changed.ok()) << changed.error().text();
    // No new temporary file means the savepoint's journal did not spill to disk.
    EXPECT_EQ(open_temporary_files(), before);
    ASSERT_TRUE(db.exec("ROLLBACK TO s; RELEASE s").ok());
    ASSERT_TRUE(tx->commit().ok());
    auto same = db.query_row("SELECT count(*) FROM t WHERE v = zeroblob(1000)",
                             [](const Row& r) { return r.get_int(0); });
    ASSERT_TRUE(same.ok());
    // Every row matching zeroblob again shows the rollback undid each of the `rows` updates.
    EXPECT_EQ(*same, rows);
  }
}

// The statements prepared on the connection that are stepped and not yet reset or done.
std::vector<std::string> busy_statements(const Connection& db) {
  std::vector<std::string> busy;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
       s = sqlite3_next_stmt(db.handle(), s)) {
    // sqlite3_stmt_busy is true for a statement stepped at least once and neither reset nor run to
    // completion.
    if (sqlite3_stmt_busy(s)) busy.push_back(sqlite3_sql(s));
  }
  return busy;
}

// Counts every statement prepared on the connection, busy or not, so it shows how many
// KeptStatements holds.
int prepared_count(const Connection& db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
       s = sqlite3_next_stmt(db.handle(), s)) {
    ++n;
  }
  return n;
}

// Each step's outcome as text: the same steps must read alike with statements kept or not.
std::string outcome(const Result<int64_t>& r) {
  // Outcomes become text so that a step's result on the fresh connection can be compared as a
  // string with its result on the kept one.
  return r.ok() ? fmt::format("ok {}", *r) : r.error().text();
}
std::string outcome(const Status& r) { return r.ok() ? "ok" : r.error().text(); }
template <class T>
std::string outcome(const Result<std::optional<T>>& r) {
  if (!r.ok()) return r.error().text();
  return r->has_value() ? fmt::format("row {}", **r) : "none";
}
template <class T>
std::string outcome(const Result<std::vector<T>>& r) {
  return r.ok() ? fmt::format("rows {}", fmt::join(*r, ",")) : r.error().text();
}

TEST(KeptStatements, StepsReadAsWithFreshStatements) {
  using Step = std::function<std::string(Connection&)>;
  auto text = [](const Row& r) { return r.get_text(0); };
  const std::vector<std::pair<const char*, Step>> steps = {
      {"schema in one text",
       [](Connection& db) {
         return outcome(
             db.exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE);"
                     "INSERT INTO t (b) VALUES ('x'); INSERT INTO t (b) VALUES ('y')"));
       }},
      {"insert",
       [](Connection& db) { return outcome(db.execute("INSERT INTO t (b) VALUES (?1)", "z")); }},
      {"the same insert fails",
       [](Connection& db) { return outcome(db.execute("INSERT INTO t (b) VALUES (?1)", "z")); }},
      {"the same insert after its failure",
       [](Connection& db) { return outcome(db.execute("INSERT INTO t (b) VALUES (?1)", "w")); }},
      {"first row only",
       [=](Connection& db) {
         // Reads only the first row, "row x", leaving the statement part-way through its rows.
         return outcome(db.query_optional("SELECT b FROM t ORDER BY a", text));
       }},
      {"a parameter bound before is not kept",
       [=](Connection& db) {
         (void)db.query_optional("SELECT coalesce(?2, 'none') FROM t WHERE a > ?1", text, 0, "old");
         return outcome(
             db.query_optional("SELECT coalesce(?2, 'none') FROM t WHERE a > ?1", text, 0));
       }},
      {"the same query run inside its own rows",
       [=](Connection& db) {
         // The inner query runs the same text while the outer one is mid-step, so the two cannot
         // share one stepping statement; with x, y, z at a = 1..3 the result reads "rows
         // x:x+y,y:x+y,z:x+y".
         return outcome(db.query_all(
             "SELECT b FROM t WHERE a <= ?1 ORDER BY a",
             [&](const Row& r) -> Result<std::string> {
               CAIRN_TRY(std::string b, r.get_text(0));
               CAIRN_TRY(std::vector<std::string> inner,
                         db.query_all(
                             "SELECT b FROM t WHERE a <= ?1 ORDER BY a",
                             [](const Row& r) { return r.get_text(0); }, 2));
               return fmt::format("{}:{}", b, fmt::join(inner, "+"));
             },
             3));
       }},
      {"commit outside a transaction", [](Connection& db) { return outcome(db.exec("COMMIT")); }},
      {"a transaction through exec",
       [=](Connection& db) {
         // Run through exec, the transaction must still roll back: the delete of x is undone, so
         // the final query lists x, y, z, w.
         std::string out = outcome(db.exec("BEGIN IMMEDIATE"));
         out += " " + outcome(db.execute("DELETE FROM t WHERE b = ?1", "x"));
         out += " " + outcome(db.exec("ROLLBACK"));
         return out + " " + outcome(db.query_all("SELECT b FROM t ORDER BY a", text));
       }},
      {"a statement that does not compile",
       [](Connection& db) { return outcome(db.execute("INSERT INTO missing VALUES (1)")); }},
  };

  Connection fresh = memory_db();
  Connection kept_db = memory_db();
  // Only kept_db keeps statements; `fresh` prepares each text anew, which gives the expected
  // outcome.
  KeptStatements kept(kept_db);
  for (const auto& [name, step] : steps) {
    const std::string want = step(fresh);
    EXPECT_EQ(step(kept_db), want) << name;
    // Checked after every step, including failures and partial reads, so each kept statement must
    // be reset once its use ends.
    EXPECT_EQ(busy_statements(kept_db), std::vector<std::string>{}) << name;
  }
}

TEST(KeptStatements, PreparesEachTextOnceWhileTheScopeLasts) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER)").ok());
  {
    KeptStatements kept(db);
    KeptStatements inner(db);  // does nothing: the outer scope keeps them
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(db.exec("SAVEPOINT s").ok());
      ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", i).ok());
      ASSERT_TRUE(db.exec("RELEASE s").ok());
    }
    // Three texts: SAVEPOINT s, the INSERT and RELEASE s, each prepared once although run five
    // times.
    EXPECT_EQ(prepared_count(db), 3);
  }
  // Dropping the outer scope finalizes every kept statement.
  EXPECT_EQ(prepared_count(db), 0);
  auto n = db.query_row("SELECT count(*) FROM t", [](const Row& r) { return r.get_int(0); });
  EXPECT_EQ(*n, 5);
}

TEST(KeptStatements, KeepsOnlySoManyTexts) {
  Connection db = memory_db();
  KeptStatements kept(db);
  // Ten more distinct texts than the limit are run, yet the count stays at kMaxKept and every
  // query still returns its own value.
  for (size_t i = 0; i < KeptStatements::kMaxKept + 10; ++i) {
    auto v = db.query_row(fmt::format("SELECT {}", i), [](const Row& r) { return r.get_int(0); });
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, static_cast<int64_t>(i));
  }
  EXPECT_EQ(prepared_count(db), static_cast<int>(KeptStatements::kMaxKept));
}

}  // namespace
}  // namespace cairn::sql
