#include "core/store/log_writes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

namespace fs = std::filesystem;

sql::Connection open_file(const fs::path& file) {
  Result<sql::Connection> conn =
      sql::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

int64_t number(sql::Connection& conn, const std::string& query) {
  auto value = conn.query_row(query, [](const sql::Row& r) { return r.get_int(0); });
  EXPECT_TRUE(value.ok()) << query;
  return value.ok() ? *value : -1;
}

std::string text(sql::Connection& conn, const std::string& query) {
  auto value = conn.query_row(query, [](const sql::Row& r) { return r.get_text(0); });
  EXPECT_TRUE(value.ok()) << query;
  return value.ok() ? *value : "";
}

// Inserts `rows` rows of `bytes` bytes each, numbered from `first`.
std::string insert_rows(int64_t first, int rows, int bytes) {
  return fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO t SELECT i, randomblob({2}) FROM n",
      first, first + rows - 1, bytes);
}

// What a batch gathers must be in the file whenever another connection (here a second one, as
// another process would) may read it: after every commit, whatever its size against the gathering
// buffer, and when its own transaction reads back pages that a small cache spilled into the log
// before the commit. A rolled-back unit leaves nothing behind, and the log's restart after a
// checkpoint, which writes its header again at the start, keeps the frames after it whole.
struct CommitCase {
  const char* name;
  int commits;
  int rows;   // a commit's rows
  int bytes;  // a row's size
  int cache_pages;
  bool checkpoint_between;
  const char* synchronous;  // NORMAL, as the long writers run: their commits do not sync the log
};

TEST(LogWriteBatch, OtherConnectionsReadEveryCommitWhole) {
  for (const CommitCase& c : {
           CommitCase{"small commits, far under the buffer", 40, 3, 100, 2000, false, "NORMAL"},
           CommitCase{"commits of several buffers", 6, 900, 3000, 2000, false, "NORMAL"},
           CommitCase{"pages spilled before the commit and read back", 4, 600, 3000, 20, false,
                      "NORMAL"},
           CommitCase{"the log restarted between commits", 12, 200, 3000, 2000, true, "NORMAL"},
           CommitCase{"commits that sync the log", 6, 200, 3000, 2000, false, "FULL"},
       }) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir dir;
    const fs::path file = dir.path() / "batch.db";
    sql::Connection writer = open_file(file);
    ASSERT_TRUE(writer
                    .exec(fmt::format("PRAGMA journal_mode=WAL; PRAGMA cache_size={};"
                                      "PRAGMA wal_autocheckpoint=0; PRAGMA synchronous={};"
                                      "CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)",
                                      c.cache_pages, c.synchronous))
                    .ok());
    sql::Connection reader = open_file(file);
    LogWriteBatch batch = LogWriteBatch::begin(writer);
    ASSERT_TRUE(batch.active());

    int64_t stored = 0;
    for (int i = 0; i < c.commits; ++i) {
      ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE").ok());
      ASSERT_TRUE(writer.exec(insert_rows(stored + 1, c.rows, c.bytes)).ok());
      // Read inside the transaction: the pages come back from the cache or the log.
      EXPECT_EQ(
          number(writer, "SELECT count(*) FROM t WHERE length(b) = " + std::to_string(c.bytes)),
          stored + c.rows);
      // A unit rolled back between commits leaves no trace.
      ASSERT_TRUE(writer.exec(insert_rows(1000000, c.rows, c.bytes)).ok());
      ASSERT_TRUE(writer.exec("ROLLBACK").ok());
      ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE").ok());
      ASSERT_TRUE(writer.exec(insert_rows(stored + 1, c.rows, c.bytes)).ok());
      ASSERT_TRUE(writer.exec("COMMIT").ok());
      stored += c.rows;
      EXPECT_EQ(number(reader, "SELECT count(*) FROM t"), stored);
      EXPECT_EQ(number(reader, "SELECT sum(length(b)) FROM t"), stored * c.bytes);
      if (c.checkpoint_between) {
        ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
      }
    }
    EXPECT_EQ(text(reader, "PRAGMA integrity_check"), "ok");
  }
}

TEST(LogWriteBatch, GathersOnlyForALogOfItsLayer) {
  cairn::testing::TempDir dir;
  sql::Connection wal = open_file(dir.path() / "wal.db");
  ASSERT_TRUE(wal.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x)").ok());
  EXPECT_TRUE(LogWriteBatch::begin(wal).active());

  sql::Connection rollback = open_file(dir.path() / "rollback.db");
  ASSERT_TRUE(rollback.exec("PRAGMA journal_mode=DELETE; CREATE TABLE t (x)").ok());
  EXPECT_FALSE(LogWriteBatch::begin(rollback).active());

  Result<sql::Connection> memory = sql::Connection::open_memory();
  ASSERT_TRUE(memory.ok());
  EXPECT_FALSE(LogWriteBatch::begin(*memory).active());

  // One batch a log: a second one while the first gathers does nothing, and the first still
  // writes what it gathered when it ends.
  LogWriteBatch outer = LogWriteBatch::begin(wal);
  ASSERT_TRUE(outer.active());
  EXPECT_FALSE(LogWriteBatch::begin(wal).active());
}

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The writeback hint is given only for a log of this layer, keeps one descriptor of its own for the
// log however often it is given (closed with the log), and leaves every commit readable and the
// database whole through the checkpoints that follow it.
TEST(LogWriteback, GivenOnlyForALogOfItsLayerWithOneDescriptorClosedWithIt) {
  struct Case {
    const char* name;
    const char* journal_mode;  // nullptr: a database in memory
    bool given;
  };
  for (const Case& c :
       {Case{"a log of this layer", "WAL", true}, Case{"a rollback journal", "DELETE", false},
        Case{"a database in memory", nullptr, false}}) {
    SCOPED_TRACE(c.name);
    cairn::testing::TempDir dir;
    const size_t before = open_descriptors();
    {
      Result<sql::Connection> opened =
          c.journal_mode ? Result<sql::Connection>(open_file(dir.path() / "hint.db"))
                         : sql::Connection::open_memory();
      ASSERT_TRUE(opened.ok());
      sql::Connection& writer = *opened;
      if (c.journal_mode) {
        ASSERT_TRUE(writer.exec(fmt::format("PRAGMA journal_mode={}", c.journal_mode)).ok());
      }
      ASSERT_TRUE(writer
                      .exec("PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=NORMAL; "
                            "CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)")
                      .ok());
      LogWriteBatch batch = LogWriteBatch::begin(writer);
      EXPECT_EQ(batch.active(), c.given);
      std::optional<size_t> with_hint;
      int64_t stored = 0;
      for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE").ok());
        ASSERT_TRUE(writer.exec(insert_rows(stored + 1, 150, 3000)).ok());
        ASSERT_TRUE(writer.exec("COMMIT").ok());
        stored += 150;
        EXPECT_EQ(start_log_writeback(writer), c.given);
        if (!with_hint) with_hint = open_descriptors();
        EXPECT_EQ(open_descriptors(), *with_hint) << "one descriptor, not one a hint";
        if (i % 3 == 2 && c.journal_mode) {
          ASSERT_TRUE(writer.exec("PRAGMA wal_checkpoint(PASSIVE)").ok());
        }
      }
      EXPECT_EQ(number(writer, "SELECT count(*) FROM t"), stored);
      EXPECT_EQ(number(writer, "SELECT sum(length(b)) FROM t"), stored * 3000);
      EXPECT_EQ(text(writer, "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(open_descriptors(), before) << "every descriptor closed with the connection";
    if (c.journal_mode) {
      sql::Connection again = open_file(dir.path() / "hint.db");
      EXPECT_EQ(number(again, "SELECT count(*) FROM t"), 8 * 150);
      EXPECT_EQ(text(again, "PRAGMA integrity_check"), "ok");
    }
  }
}

}  // namespace
}  // namespace cairn::store
