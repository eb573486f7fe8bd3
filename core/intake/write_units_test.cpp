#include "core/intake/write_units.h"

#include <gtest/gtest.h>

#include <string>

#include "core/store/db.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

using namespace std::chrono_literals;

// A unit's writes as another process sees them: a second connection to the same file.
class WriteUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::open_database(tmp_ / "data");
    ASSERT_TRUE(db.ok()) << db.error().text();
    db_ = std::move(db).value();
    auto other = store::open_database(tmp_ / "data");
    ASSERT_TRUE(other.ok()) << other.error().text();
    other_ = std::move(other).value();
    ASSERT_TRUE(db_.exec("CREATE TABLE items (n INTEGER NOT NULL CHECK (n >= 0))").ok());
  }

  // One item of one statement.
  void write(WriteUnits& units, int n) {
    ASSERT_TRUE(units.enter().ok());
    ASSERT_TRUE(db_.execute("INSERT INTO items (n) VALUES (?1)", n).ok());
    ASSERT_TRUE(units.boundary().ok());
  }

  int64_t seen_by_other() {
    return *other_.query_row("SELECT COUNT(*) FROM items",
                             [](const sql::Row& r) { return r.get_int(0); });
  }

  testing::TempDir tmp_;
  store::DbConnection db_, other_;
};

TEST_F(WriteUnitsTest, ItemsJoinAUnitUntilItHoldsItsItemsOrHasRunItsTime) {
  struct Case {
    const char* name;
    WriteUnits::Limits limits;
    std::vector<int64_t> seen_after_each;  // rows the other connection sees after each item
  };
  const Case cases[] = {
      {"three items a unit", {.time = 1h, .items = 3}, {0, 0, 3, 3, 3, 6, 6}},
      {"time run out at every boundary", {.time = 0s, .items = 100}, {1, 2, 3, 4, 5, 6, 7}},
      {"neither limit reached", {.time = 1h, .items = 100}, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.exec("DELETE FROM items").ok());
    WriteUnits units(db_, c.limits);
    for (size_t i = 0; i < c.seen_after_each.size(); ++i) {
      write(units, static_cast<int>(i));
      EXPECT_EQ(seen_by_other(), c.seen_after_each[i]) << "after item " << i;
      EXPECT_EQ(units.open(), db_.in_transaction());
    }
    ASSERT_TRUE(units.commit().ok());
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(seen_by_other(), static_cast<int64_t>(c.seen_after_each.size()));
  }
}

TEST_F(WriteUnitsTest, AUnitHoldsTheWriteLockFromItsStart) {
  WriteUnits units(db_, {.time = 1h, .items = 100});
  ASSERT_TRUE(units.enter().ok());
  ASSERT_TRUE(other_.exec("PRAGMA busy_timeout = 0").ok());
  Status refused = other_.exec("INSERT INTO items (n) VALUES (1)");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(sql::primary_code(refused.error()), SQLITE_BUSY);
  ASSERT_TRUE(units.commit().ok());
  EXPECT_TRUE(other_.exec("INSERT INTO items (n) VALUES (1)").ok());
}

// A failing item is undone alone: the items before it in its unit are kept when the caller returns
// early with the error, as they were when every item was its own transaction.
TEST_F(WriteUnitsTest, AFailingItemLeavesTheItemsBeforeItInItsUnit) {
  {
    WriteUnits units(db_, {.time = 1h, .items = 100});
    write(units, 1);
    write(units, 2);
    // An item of several statements in a savepoint, failing at its second statement.
    ASSERT_TRUE(units.enter().ok());
    {
      auto item = sql::Savepoint::begin(db_, "item");
      ASSERT_TRUE(item.ok());
      ASSERT_TRUE(db_.execute("INSERT INTO items (n) VALUES (3)").ok());
      EXPECT_FALSE(db_.execute("INSERT INTO items (n) VALUES (-1)").ok());
    }
    // A single statement failing on its own.
    ASSERT_TRUE(units.enter().ok());
    EXPECT_FALSE(db_.execute("INSERT INTO items (n) VALUES (-2)").ok());
    EXPECT_EQ(seen_by_other(), 0);
  }
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(seen_by_other(), 2);
}

// An item written without a savepoint that fails halfway leaves its unit half-written: roll_back
// takes back the whole unit (the committed units stay), releases the write lock, and the next item
// opens a unit of its own.
TEST_F(WriteUnitsTest, RollBackUndoesTheOpenUnitOnlyAndFreesTheLock) {
  WriteUnits units(db_, {.time = 1h, .items = 2});
  write(units, 1);
  write(units, 2);  // the first unit commits here
  write(units, 3);
  ASSERT_TRUE(units.enter().ok());
  ASSERT_TRUE(db_.execute("INSERT INTO items (n) VALUES (?1)", 4).ok());
  ASSERT_FALSE(db_.execute("INSERT INTO items (n) VALUES (?1)", -1).ok());  // the item's failure
  units.roll_back();
  EXPECT_FALSE(units.open());
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(seen_by_other(), 2);
  EXPECT_TRUE(other_.exec("INSERT INTO items (n) VALUES (9)").ok()) << "the write lock is free";
  units.roll_back();  // nothing open: nothing happens
  write(units, 5);
  ASSERT_TRUE(units.commit().ok());
  auto rows = db_.query_all("SELECT n FROM items ORDER BY n",
                            [](const sql::Row& r) { return r.get_int(0); });
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (std::vector<int64_t>{1, 2, 5, 9}));
}

TEST_F(WriteUnitsTest, AUnitThatSqliteEndedIsBegunAgainByTheNextItem) {
  WriteUnits units(db_, {.time = 1h, .items = 100});
  write(units, 1);
  ASSERT_TRUE(db_.exec("ROLLBACK").ok());  // as SQLite does after an I/O error or a full disk
  write(units, 2);
  EXPECT_TRUE(db_.in_transaction());
  ASSERT_TRUE(units.commit().ok());
  EXPECT_EQ(seen_by_other(), 1);
}

}  // namespace
}  // namespace cairn::intake
