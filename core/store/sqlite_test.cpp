#include "core/store/sqlite.h"

#include <gtest/gtest.h>

namespace cairn::sql {
namespace {

Connection memory_db() {
  auto conn = Connection::open_memory();
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

TEST(Sqlite, TypedReadsRefuseOtherStorageTypes) {
  Connection db = memory_db();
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

TEST(Sqlite, QueryRowReportsNoRows) {
  Connection db = memory_db();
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

}  // namespace
}  // namespace cairn::sql
