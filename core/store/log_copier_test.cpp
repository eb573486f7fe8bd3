#include "core/store/log_copier.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kPageBytes = 4096;

// A scratch database in WAL mode with one table of page-sized blobs.
DbConnection open_scratch(const fs::path& file) {
  Result<DbConnection> conn =
      DbConnection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec(fmt::format("PRAGMA page_size={}; PRAGMA journal_mode=WAL;"
                                     "CREATE TABLE blobs (b BLOB)",
                                     kPageBytes))
                  .ok());
  return std::move(conn).value();
}

// `commits` commits of `pages` new pages each (a blob fills a page of its own).
void write_commits(DbConnection& conn, int commits, int pages) {
  for (int i = 0; i < commits; ++i) {
    ASSERT_TRUE(conn.exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                      "FROM n WHERE i < {}) "
                                      "INSERT INTO blobs SELECT randomblob(4000) FROM n",
                                      pages))
                    .ok());
  }
}

int64_t wal_autocheckpoint(DbConnection& conn) {
  return *conn.query_row("PRAGMA wal_autocheckpoint",
                         [](const sql::Row& r) { return r.get_int(0); });
}

uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The helper copies on its own thread: waits (up to a generous bound, for a loaded machine) for
// its first copy to end.
bool helper_copied(const LogCopier& copier) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (copier.helper_copies() == 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Only a checkpoint writes the database file in WAL mode, so its growth is the copies' doing. The
// writes stay under the copier's length, so any copy is the helper's; a connection set to no
// checkpoints, or to a log longer than the writes, copies nothing. The connection's own setting
// comes back when the copier goes.
struct CopyCase {
  const char* name;
  int64_t own;  // the connection's wal_autocheckpoint
  bool copies;
};

TEST(LogCopier, CopiesBesideTheWriterAsTheLogGrowsAndPutsTheSettingBack) {
  constexpr int64_t kLength = 400;  // the helper is asked at every 50 pages
  for (const CopyCase& c : {CopyCase{"SQLite's own length", 1000, true},
                            CopyCase{"a shorter length", 100, true},
                            CopyCase{"no checkpoints", 0, false},
                            CopyCase{"a longer length", 100000, false}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir / "scratch.db";
    DbConnection conn = open_scratch(file);
    ASSERT_TRUE(conn.exec(fmt::format("PRAGMA wal_autocheckpoint={}", c.own)).ok());
    ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    const uint64_t before = size_of(file);
    {
      Result<std::unique_ptr<LogCopier>> copier = LogCopier::begin(conn, kLength);
      ASSERT_TRUE(copier.ok());
      write_commits(conn, 6, 40);
      if (c.copies) {
        ASSERT_TRUE(helper_copied(**copier));
        // At least the first commit's 40 pages: a slow helper may copy right after that one.
        EXPECT_GE(size_of(file), before + 40 * kPageBytes);
      } else {
        EXPECT_EQ((*copier)->helper_copies(), 0u);
        EXPECT_EQ(size_of(file), before);
      }
    }
    EXPECT_EQ(wal_autocheckpoint(conn), c.own);
    // The rows are all there, as written.
    EXPECT_EQ(*conn.query_row("SELECT count(*) FROM blobs",
                              [](const sql::Row& r) { return r.get_int(0); }),
              240);
  }
}

// The helper copies only what is committed and the writer goes on meanwhile, so only a copy made
// between two commits leaves nothing in the log for the next write to start it again: the
// writing connection copies once the log reaches the copier's length, or the log would hold every
// page the run writes.
TEST(LogCopier, TheLogStartsAgainOnceItReachesItsLength) {
  testing::TempDir dir;
  const fs::path file = dir / "scratch.db";
  DbConnection conn = open_scratch(file);
  constexpr int kCommits = 150;
  constexpr int kPages = 20;
  {
    Result<std::unique_ptr<LogCopier>> copier = LogCopier::begin(conn, 100);
    ASSERT_TRUE(copier.ok());
    write_commits(conn, kCommits, kPages);
  }
  const uint64_t all_frames = uint64_t{kCommits} * kPages * (kPageBytes + 24);
  EXPECT_LT(size_of(fs::path(file.string() + "-wal")), all_frames / 2);
}

TEST(LogCopier, ADatabaseInMemoryIsWrittenWithoutAHelper) {
  Result<DbConnection> conn = DbConnection::open_memory();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE blobs (b BLOB)").ok());
  {
    Result<std::unique_ptr<LogCopier>> copier = LogCopier::begin(*conn, 8);
    ASSERT_TRUE(copier.ok());
    write_commits(*conn, 4, 10);
    EXPECT_EQ((*copier)->helper_copies(), 0u);
  }
  EXPECT_EQ(*conn->query_row("SELECT count(*) FROM blobs",
                             [](const sql::Row& r) { return r.get_int(0); }),
            40);
}

}  // namespace
}  // namespace cairn::store
