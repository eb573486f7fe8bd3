#include "core/store/reads_together.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/support/memory_rows.h"
#include "tests/support/spread_reads.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

int64_t memories(DbConnection& conn) {
  auto n = conn.query_row("SELECT count(*) FROM memories",
                          [](const sql::Row& r) { return r.get_int(0); });
  EXPECT_TRUE(n.ok()) << n.error().text();
  return n.ok() ? *n : -1;
}

// Every reader's count of memories, in order.
std::vector<int64_t> counts(const std::vector<DbConnection*>& readers) {
  std::vector<int64_t> out;
  for (DbConnection* conn : readers) out.push_back(memories(*conn));
  return out;
}

struct Fixture {
  Fixture() {
    auto opened = open_database(tmp / "data");
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    writer = std::move(opened).value();
    testing::insert_memory(writer, {.id = "first"});
  }
  testing::TempDir tmp;
  DbConnection writer;
};

// The readers keep the snapshot they began with while another connection commits, whenever that
// commit lands, and each sees the commit once its transaction ended.
TEST(ReadsTogether, EveryReaderSeesTheSnapshotOfTheirStart) {
  Fixture f;
  testing::SpreadConnections spread(f.tmp / "data", 3);
  auto reads = ReadsTogether::begin(&spread.locker(), spread.readers());
  ASSERT_TRUE(reads.ok()) << reads.error().text();
  EXPECT_FALSE(spread.locker().in_transaction()) << "the lock outlived the start";
  // Committed before the readers' first statement of their own: their snapshots are already set.
  testing::insert_memory(f.writer, {.id = "second"});
  EXPECT_EQ(counts(spread.readers()), (std::vector<int64_t>{1, 1, 1}));
  testing::insert_memory(f.writer, {.id = "third"});
  EXPECT_EQ(counts(spread.readers()), (std::vector<int64_t>{1, 1, 1}));
  ASSERT_TRUE(reads->end().ok());
  for (DbConnection* conn : spread.readers()) EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(counts(spread.readers()), (std::vector<int64_t>{3, 3, 3}));
}

// A writer's unit under way when the readers begin: they wait for it (it holds the lock) and then
// all see its commit; none may begin before it and another after.
TEST(ReadsTogether, AWriteUnderWayIsSeenByAllOrNone) {
  Fixture f;
  testing::SpreadConnections spread(f.tmp / "data", 3);
  ASSERT_TRUE(f.writer.exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(f.writer
                  .exec("INSERT INTO memories (id, name, description, type, scope, status, author, "
                        "created_at, updated_at) VALUES ('second', 'n', '', 'project', 'global', "
                        "'new', 'claude', 'x', 'x')")
                  .ok());
  auto begun = std::async(std::launch::async, [&] {
    auto reads = ReadsTogether::begin(&spread.locker(), spread.readers());
    EXPECT_TRUE(reads.ok()) << reads.error().text();
    std::vector<int64_t> seen = counts(spread.readers());
    if (reads.ok()) EXPECT_TRUE(reads->end().ok());
    return seen;
  });
  ASSERT_TRUE(f.writer.exec("COMMIT").ok());
  EXPECT_EQ(begun.get(), (std::vector<int64_t>{2, 2, 2}));
}

// When the lock cannot be had, the readers are refused with the reason and none is left inside a
// transaction, nor the locker.
TEST(ReadsTogether, ALockThatCannotBeHadLeavesNoTransactionOpen) {
  Fixture f;
  testing::SpreadConnections spread(f.tmp / "data", 2);
  ASSERT_TRUE(spread.locker().wait_when_busy(std::chrono::milliseconds(0)).ok());
  ASSERT_TRUE(f.writer.exec("BEGIN IMMEDIATE").ok());
  auto reads = ReadsTogether::begin(&spread.locker(), spread.readers());
  ASSERT_FALSE(reads.ok());
  EXPECT_NE(reads.error().text().find("locked"), std::string::npos) << reads.error().text();
  EXPECT_FALSE(spread.locker().in_transaction());
  for (DbConnection* conn : spread.readers()) EXPECT_FALSE(conn->in_transaction());
  ASSERT_TRUE(f.writer.exec("ROLLBACK").ok());
}

TEST(ReadsTogether, OneReaderNeedsNoLockAndSeveralNeedOne) {
  Fixture f;
  testing::SpreadConnections spread(f.tmp / "data", 2);
  // The writer holds the lock: a lone reader begins anyway, as any read does in WAL mode.
  ASSERT_TRUE(f.writer.exec("BEGIN IMMEDIATE").ok());
  auto alone = ReadsTogether::begin(nullptr, {spread.readers().front()});
  ASSERT_TRUE(alone.ok()) << alone.error().text();
  EXPECT_TRUE(spread.readers().front()->in_transaction());
  ASSERT_TRUE(alone->end().ok());
  ASSERT_TRUE(f.writer.exec("ROLLBACK").ok());
  auto without = ReadsTogether::begin(nullptr, spread.readers());
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().text(),
            "reads on several connections need a connection to hold the lock");
}

TEST(ReadsTogether, DroppedUnendedRollsEveryReaderBack) {
  Fixture f;
  testing::SpreadConnections spread(f.tmp / "data", 2);
  {
    auto reads = ReadsTogether::begin(&spread.locker(), spread.readers());
    ASSERT_TRUE(reads.ok()) << reads.error().text();
  }
  for (DbConnection* conn : spread.readers()) EXPECT_FALSE(conn->in_transaction());
}

}  // namespace
}  // namespace cairn::store
