#include "core/store/stop_reads.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

namespace cairn::store {
namespace {

// Rows of a long statement, each passed through mark(), which counts them and sets the flag at
// the row the case names.
constexpr int64_t kRows = 200000;
constexpr const char* kLongRead =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) "
    "SELECT count(mark(x)) FROM c";

struct Marks {
  util::StopFlag flag;
  int64_t stop_at = 0;  // 0: never
  int64_t seen = 0;
};

void mark(sqlite3_context* context, int, sqlite3_value**) {
  auto* marks = static_cast<Marks*>(sqlite3_user_data(context));
  if (++marks->seen == marks->stop_at) marks->flag.stop();
  sqlite3_result_int(context, 1);
}

DbConnection with_marks(Marks& marks) {
  auto opened = sql::Connection::open_memory();
  EXPECT_TRUE(opened.ok());
  DbConnection conn = std::move(opened).value();
  sqlite3_create_function(conn.handle(), "mark", 1, SQLITE_UTF8, &marks, mark, nullptr, nullptr);
  return conn;
}

Result<int64_t> long_read(DbConnection& conn) {
  return conn.query_row(kLongRead, [](const sql::Row& row) { return row.get_int(0); });
}

TEST(StopReads, EndAStatementSoonAfterTheFlagIsSetAndOnlyThen) {
  struct Case {
    const char* name;
    bool give_flag;
    int64_t stop_at;  // the row at which the flag is set; 0 never, -1 before the statement
    bool stopped;     // the statement ends with SQLite's interrupt
  };
  const Case cases[] = {
      {"no flag given, so nothing installed", false, 5000, false},
      {"a flag never set", true, 0, false},
      {"a flag set before the statement", true, -1, true},
      {"a flag set at row 5,000", true, 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Marks marks;
    marks.stop_at = c.stop_at;
    DbConnection conn = with_marks(marks);
    if (c.stop_at < 0) marks.flag.stop();
    Result<int64_t> got = CoreError("not run");
    {
      StopReads stop(conn, c.give_flag ? &marks.flag : nullptr);
      got = long_read(conn);
    }
    if (!c.stopped) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, kRows);
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().text().find("interrupt"), std::string::npos) << got.error().text();
    // One look every kStepsPerLook steps, each row several steps: ended within one look's rows.
    const int64_t from = std::max<int64_t>(c.stop_at, 0);
    EXPECT_LE(marks.seen, from + kStepsPerLook) << "rows read after the flag was set";
    EXPECT_FALSE(conn.in_transaction());
    // Once the scope is gone the connection reads to the end again, the flag still set.
    marks.stop_at = 0;
    marks.seen = 0;
    Result<int64_t> again = long_read(conn);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(*again, kRows);
  }
}

// Each connection given is stopped, and only while the scope lasts; one not given is not.
TEST(StopReads, CoverEveryConnectionGivenAndNoOther) {
  Marks marks;
  DbConnection first = with_marks(marks), second = with_marks(marks), other = with_marks(marks);
  marks.flag.stop();
  {
    DbConnection* const both[] = {&first, &second};
    StopReads stop(both, &marks.flag);
    EXPECT_FALSE(long_read(first).ok());
    EXPECT_FALSE(long_read(second).ok());
    Result<int64_t> untouched = long_read(other);
    ASSERT_TRUE(untouched.ok()) << untouched.error().text();
    EXPECT_EQ(*untouched, kRows);
  }
  for (DbConnection* conn : {&first, &second}) {
    Result<int64_t> after = long_read(*conn);
    ASSERT_TRUE(after.ok()) << after.error().text();
    EXPECT_EQ(*after, kRows);
  }
}

}  // namespace
}  // namespace cairn::store
