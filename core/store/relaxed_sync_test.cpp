#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

int64_t synchronous(DbConnection& conn) {
  return *conn.query_row("PRAGMA synchronous", [](const sql::Row& r) { return r.get_int(0); });
}

TEST(RelaxedSync, LowersFullToNormalAndPutsItBack) {
  testing::TempDir dir;
  auto conn = open_database(dir.path());
  ASSERT_TRUE(conn.ok());
  for (int64_t before : {3, 2, 1, 0}) {  // EXTRA, FULL, NORMAL, OFF
    ASSERT_TRUE(conn->exec(fmt::format("PRAGMA synchronous={}", before)).ok());
    {
      auto relaxed = RelaxedSync::begin(*conn);
      ASSERT_TRUE(relaxed.ok());
      EXPECT_EQ(synchronous(*conn), std::min<int64_t>(before, 1)) << before;
    }
    EXPECT_EQ(synchronous(*conn), before);
  }
}

}  // namespace
}  // namespace cairn::store
