/*
 * Checks the settings functions on a fresh database for each test. Missing keys read as none,
 * writes overwrite, empty text is kept, deletes of missing keys succeed, keys match exactly, and a
 * non-text value is an error.
 */
#include "core/store/settings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_database(tmp_ / "db");
    ASSERT_TRUE(db.ok()) << db.error().text();
    db_ = std::move(db).value();
  }
  // Counts all rows, which shows whether overwriting a key updated its row or added a new one.
  int64_t rows() {
    return *db_.query_row("SELECT COUNT(*) FROM settings",
                          [](const sql::Row& r) { return r.get_int(0); });
  }
  testing::TempDir tmp_;
  DbConnection db_;
};

TEST_F(Settings, ReadWriteAndRemove) {
  auto missing = get_setting(db_, "language");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(set_setting(db_, "language", "en").ok());
  ASSERT_TRUE(set_setting(db_, "language", "es").ok());
  EXPECT_EQ(*get_setting(db_, "language"), "es");
  // Two writes of one key leave a single row, which shows that the upsert took effect.
  EXPECT_EQ(rows(), 1);

  ASSERT_TRUE(set_setting(db_, "ideas_since", "").ok());
  EXPECT_EQ(*get_setting(db_, "ideas_since"), "");

  ASSERT_TRUE(delete_setting(db_, "language").ok());
  EXPECT_EQ(*get_setting(db_, "language"), std::nullopt);
  EXPECT_TRUE(delete_setting(db_, "language").ok()) << "removing a missing key";
  // Deleting one key leaves the other keys in place.
  EXPECT_EQ(*get_setting(db_, "ideas_since"), "") << "other keys stay";
}

TEST_F(Settings, KeysAreExactTexts) {
  ASSERT_TRUE(set_setting(db_, "cloud.key", "a").ok());
  ASSERT_TRUE(set_setting(db_, "Cloud.Key", "b").ok());
  ASSERT_TRUE(set_setting(db_, "cloud.key ", "c").ok());
  EXPECT_EQ(*get_setting(db_, "cloud.key"), "a");
  EXPECT_EQ(*get_setting(db_, "Cloud.Key"), "b");
  EXPECT_EQ(*get_setting(db_, "cloud.key "), "c");
  // The '%' is bound as data and compared with '=', not used as a LIKE pattern, so it matches
  // nothing.
  EXPECT_EQ(*get_setting(db_, "cloud.k%"), std::nullopt);
}

TEST_F(Settings, AValueThatIsNotTextIsAnError) {
  // Another process may have written a blob; it is reported, not turned into text.
  ASSERT_TRUE(db_.exec("INSERT INTO settings VALUES ('odd', X'00FF')").ok());
  auto odd = get_setting(db_, "odd");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(sql::primary_code(odd.error()), SQLITE_MISMATCH);
}

}  // namespace
}  // namespace cairn::store
