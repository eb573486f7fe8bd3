#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

// Reads the current synchronous level as its integer form, 0 to 3.
int64_t synchronous(DbConnection& conn) {
  return *conn.query_row("PRAGMA synchronous", [](const sql::Row& r) { return r.get_int(0); });
}

TEST(RelaxedSync, LowersFullToNormalAndPutsItBack) {
  testing::TempDir dir;
  auto conn = open_database(dir.path());
  ASSERT_TRUE(conn.ok());
  // Traced for two levels: before 3 the guard shows min(3, 1) = 1; before 0 it shows 0, so OFF is
  // never raised to NORMAL.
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

int64_t pragma(DbConnection& conn, std::string_view name) {
  return *conn.query_row(fmt::format("PRAGMA {}", name),
                         [](const sql::Row& r) { return r.get_int(0); });
}

// A run's guard sets its value only where the connection's own asks for less, and the own one
// comes back when the guard goes.
struct RunSettingCase {
  int64_t own;
  int64_t during;
};

TEST(WiderPageCache, WidensSmallerCachesOnlyAndPutsTheSettingBack) {
  testing::TempDir dir;
  auto conn = open_database(dir.path());
  ASSERT_TRUE(conn.ok());
  // The page size in KiB, for example 4096 bytes gives 4, so 8192 / page_kib pages equals the 8192
  // KiB target. That case checks that a page-count setting already large enough is left as pages
  // rather than rewritten as -8192.
  const int64_t page_kib = pragma(*conn, "page_size") / 1024;
  // Negative settings are KiB, positive ones pages.
  for (RunSettingCase c : std::initializer_list<RunSettingCase>{{-2000, -8192},
                                                                {100, -8192},
                                                                {-8192, -8192},
                                                                {8192 / page_kib, 8192 / page_kib},
                                                                {-1048576, -1048576},
                                                                {50000, 50000}}) {
    SCOPED_TRACE(c.own);
    ASSERT_TRUE(conn->exec(fmt::format("PRAGMA cache_size={}", c.own)).ok());
    {
      auto wider = wider_page_cache(*conn, 8192);
      ASSERT_TRUE(wider.ok());
      EXPECT_EQ(pragma(*conn, "cache_size"), c.during);
    }
    EXPECT_EQ(pragma(*conn, "cache_size"), c.own);
  }
}

}  // namespace
}  // namespace cairn::store
