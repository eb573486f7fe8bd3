/*
 * Checks UsageReportCache against build_usage_report on one database file opened twice: db_ acts
 * as the caller's connection and other_ as another process writing the same file. RowReads watches
 * db_'s statements, so a test can tell a kept answer (no statement naming usage_daily) from a
 * fresh build. The tests commit through db_, through other_, from inside a refresh's scan, and
 * after the file is replaced at the same path, and compare each answer with a fresh build. The
 * time zone and clock are fixed, so window starts and scan stamps are predictable.
 */
#include "core/intake/usage_report_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/store/db.h"
#include "core/store/settings.h"
#include "core/util/clock.h"
#include "tests/support/scoped_tz.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;

// Used as transcript file names; two sessions let a second commit add a second chat.
constexpr const char* kS1 = "0b5f3c9e-6a47-4c1e-9d2a-3f8e7b6a5c41";
constexpr const char* kS2 = "1c6a4dae-7b58-4d2f-8e3b-4a9f8c7b6d52";

// Counts the statements of a connection that read usage_daily: a report built afresh runs some,
// one answered from the cache none.
class RowReads {
 public:
  explicit RowReads(sql::Connection& conn) : conn_(conn) {
    // SQLITE_TRACE_STMT calls on_statement as each statement starts; `this` is passed as the
    // context so the static callback can reach count_.
    sqlite3_trace_v2(conn_.handle(), SQLITE_TRACE_STMT, &RowReads::on_statement, this);
  }
  // Clears the trace so SQLite never calls back into a destroyed RowReads; copying is deleted so
  // only one object owns this registration.
  ~RowReads() { sqlite3_trace_v2(conn_.handle(), 0, nullptr, nullptr); }
  RowReads(const RowReads&) = delete;
  RowReads& operator=(const RowReads&) = delete;

  // Returns the count since the last take and resets it. Tests also call it just to discard reads
  // made by fresh(), which builds on db_ and is traced too.
  int take() { return std::exchange(count_, 0); }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // Any traced statement whose text names usage_daily counts, whichever part of the report runs
    // it.
    if (sql && std::string_view(sql).find("usage_daily") != std::string_view::npos) {
      ++static_cast<RowReads*>(self)->count_;
    }
    return 0;
  }

  sql::Connection& conn_;
  int count_ = 0;
};

class UsageReportCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both connections open tmp_/"data", so a commit through other_ moves the data_version that
    // the cache's watcher reads.
    db_ = open();
    other_ = open();
  }

  store::DbConnection open() {
    auto db = store::open_database(tmp_ / "data");
    EXPECT_TRUE(db.ok()) << db.error().text();
    return db.ok() ? std::move(db).value() : store::DbConnection{};
  }

  // One transcript's file and day row, written by `conn` in one transaction as the scan does.
  static void transcript(store::DbConnection& conn, const std::string& session,
                         const std::string& day, int64_t output) {
    const std::string path = "/p/-work-alpha/" + session + ".jsonl";
    // One transaction, so each transcript is exactly one commit, as the scan writes it; the DELETE
    // lets a second call for the same path replace its rows.
    ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(conn.execute("DELETE FROM usage_daily WHERE path = ?1", path).ok());
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO usage_files (path, dir, session_id, is_sub, "
                             "mark, scanned_at) VALUES (?1, '/p/-work-alpha', ?2, 0, '1:1', "
                             "'2026-01-01T00:00:00Z')",
                             path, session)
                    .ok());
    ASSERT_TRUE(conn.execute("INSERT INTO usage_daily (path, day, model, input, output, "
                             "cache_write, cache_read, calls) VALUES (?1, ?2, 'opus', 1, ?3, 0, 0, "
                             "1)",
                             path, day, output)
                    .ok());
    ASSERT_TRUE(conn.exec("COMMIT").ok());
  }

  UsageReport cached(std::optional<uint32_t> days) {
    auto r = cache_.report(db_, days);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::move(r).value() : UsageReport{};
  }
  UsageReport fresh(std::optional<uint32_t> days) {
    auto r = build_usage_report(db_, days);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::move(r).value() : UsageReport{};
  }
  // A refresh whose scan only stamps the time, as a scan that finds nothing changed does; `during`
  // runs inside it.
  UsageReport refresh(std::optional<uint32_t> days, const std::function<void()>& during = {}) {
    // set_setting commits through db_, so db_'s own data_version stays put while the watcher's
    // moves; refresh accepts that only when no other connection committed.
    auto r = cache_.refresh(
        db_,
        [&](store::DbConnection& conn) -> Result<UsageScanCounts> {
          if (during) during();
          CAIRN_CHECK(store::set_setting(conn, "usage_updated_at", now_text()));
          return UsageScanCounts{3, 0};
        },
        days);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::move(r).value() : UsageReport{};
  }

  testing::TempDir tmp_;
  testing::ScopedTz tz_{"UTC"};
  FakeClock clock_{std::chrono::system_clock::from_time_t(1768046400)};  // 2026-01-10T12:00:00Z
  ScopedClock scoped_clock_{clock_};
  store::DbConnection db_, other_;
  UsageReportCache cache_;
};

TEST_F(UsageReportCacheTest, AnswersTheKeptReportUntilAnotherConnectionCommits) {
  transcript(db_, kS1, "2026-01-09", 10);
  RowReads reads(db_);
  const UsageReport first = cached(std::nullopt);
  EXPECT_GT(reads.take(), 0);
  EXPECT_EQ(first, fresh(std::nullopt));
  reads.take();
  EXPECT_EQ(cached(std::nullopt), first);
  EXPECT_EQ(reads.take(), 0) << "nothing changed: the kept report";

  // Another process writes usage rows, a chat title, a project: each shows at once.
  transcript(other_, kS2, "2026-01-10", 20);
  const UsageReport second = cached(std::nullopt);
  EXPECT_GT(reads.take(), 0);
  EXPECT_EQ(second, fresh(std::nullopt));
  EXPECT_EQ(second.chats.size(), 2u);

  ASSERT_TRUE(other_
                  .execute("INSERT INTO sessions (id, started_at, title) "
                           "VALUES (?1, '2025-01-01T00:00:00Z', 'Named elsewhere')",
                           std::string(kS1))
                  .ok());
  const UsageReport third = cached(std::nullopt);
  EXPECT_EQ(third, fresh(std::nullopt));
  EXPECT_NE(third, second);

  // Windows are kept apart.
  const UsageReport week = cached(1);
  EXPECT_EQ(week, fresh(1));
  EXPECT_EQ(week.chats.size(), 1u);
  reads.take();
  // Both windows are kept side by side because reports_ is keyed by the window's first day.
  EXPECT_EQ(cached(std::nullopt), third);
  EXPECT_EQ(cached(1), week);
  EXPECT_EQ(reads.take(), 0);
}

TEST_F(UsageReportCacheTest, RefreshThatChangedNothingAnswersTheNewScanTime) {
  transcript(db_, kS1, "2026-01-09", 10);
  RowReads reads(db_);
  // Nothing is kept yet, so this refresh builds through report() after the scan; updated_at is the
  // stamp the scan just wrote.
  const UsageReport first = refresh(std::nullopt);
  EXPECT_EQ(first.updated_at, "2026-01-10T12:00:00Z");
  EXPECT_EQ(first, fresh(std::nullopt));
  (void)cached(7);  // a second window, kept too

  clock_.advance(std::chrono::minutes(15));
  reads.take();
  // The scan commits only the new stamp through db_; the kept reports are answered with the new
  // time and read no usage rows.
  const UsageReport again = refresh(std::nullopt);
  EXPECT_EQ(reads.take(), 0) << "only the scan time changed: the kept report";
  EXPECT_EQ(again.updated_at, "2026-01-10T12:15:00Z");
  EXPECT_EQ(again, fresh(std::nullopt));
  reads.take();
  // Every kept report received the new updated_at, and version_ moved to the post-scan version, so
  // window 7 still matches a fresh build.
  EXPECT_EQ(cached(7), fresh(7)) << "every kept window has the new time";
}

TEST_F(UsageReportCacheTest, RefreshDuringWhichAnotherConnectionCommitsBuildsAfresh) {
  transcript(db_, kS1, "2026-01-09", 10);
  (void)refresh(std::nullopt);
  for (bool before_the_stamp : {true, false}) {
    SCOPED_TRACE(before_the_stamp);
    // A new session on each pass, so both passes add a chat; the final check expects three.
    const std::string session = before_the_stamp ? kS2 : "2d7b5ebf-8c69-4e3a-9f4c-5b0a9d8c7e63";
    clock_.advance(std::chrono::minutes(15));
    UsageReport r;
    if (before_the_stamp) {
      // other_ commits inside the scan, before the stamp; this moves db_'s own data_version, so
      // refresh cannot trust the kept report and builds afresh.
      r = refresh(std::nullopt, [&] { transcript(other_, session, "2026-01-10", 20); });
    } else {
      // The other connection commits once the scan is done.
      r = refresh(std::nullopt);
      // This commit comes after refresh has kept its report; the next cached() sees the watcher's
      // version differ from version_.
      transcript(other_, session, "2026-01-10", 20);
      r = cached(std::nullopt);
    }
    EXPECT_EQ(r, fresh(std::nullopt));
  }
  EXPECT_EQ(fresh(std::nullopt).chats.size(), 3u);
}

TEST_F(UsageReportCacheTest, AnotherFileAtTheSamePathIsNotTheKeptOne) {
  transcript(db_, kS1, "2026-01-09", 10);
  const UsageReport first = cached(std::nullopt);
  db_ = store::DbConnection{};
  other_ = store::DbConnection{};
  // The watcher still holds the removed file open, so the file created next at the same path is a
  // different file, and the cache drops what it kept.
  fs::remove_all(tmp_ / "data");
  db_ = open();
  const UsageReport empty = cached(std::nullopt);
  EXPECT_TRUE(empty.chats.empty());
  EXPECT_EQ(empty, fresh(std::nullopt));
  EXPECT_NE(empty, first);
}

}  // namespace
}  // namespace cairn::intake
