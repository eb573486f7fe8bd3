/*
 * Tests that save_settings is all-or-nothing and that read_settings can fail only on the language
 * key. Each test unsets CAIRNSTONE_BRIEFING_CHARS through ScopedEnv, so the budget comes from the
 * table alone. rows() renders the whole settings table as key=value pairs sorted by key, so one
 * string comparison covers every row.
 */
#include "core/views/user_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/store_rows.h"

namespace cairn::views {
namespace {

using cairn::testing::TestStore;

std::string rows(TestStore& db) {
  auto text = db.conn.query_row(
      "SELECT COALESCE(group_concat(kv, ' '), '') FROM (SELECT key || '=' || value AS kv FROM "
      "settings ORDER BY key)",
      [](const sql::Row& r) { return r.get_text(0); });
  // A failed query returns its error text, so the failure shows up in the mismatch instead of
  // looking like an empty table.
  return text.ok() ? *text : text.error().text();
}

// A save that failed half-way used to keep the settings written before the failure.
TEST(UserSettings, AFailedWriteLeavesEverySettingAsItWas) {
  testing::ScopedEnv env;
  env.unset("CAIRNSTONE_BRIEFING_CHARS");
  TestStore db;
  db.exec("INSERT INTO settings (key, value) VALUES ('language', 'es'), ('ideas_since', 'x')");
  // Each pass makes a different write abort: one of two inserts, or the delete of ideas_since. The
  // save issues that delete because s.ideas_since is none. The writes made before the abort,
  // briefing_chars and language, must also be undone.
  for (const char* when : {"INSERT ON settings WHEN NEW.key = 'auto_ideas'",
                           "INSERT ON settings WHEN NEW.key = 'catch_up_ideas'",
                           "DELETE ON settings WHEN OLD.key = 'ideas_since'"}) {
    // Dropping first keeps exactly one failing trigger per pass.
    db.exec(std::string("DROP TRIGGER IF EXISTS fail_one; CREATE TEMP TRIGGER fail_one BEFORE ") +
            when + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    Settings s;
    s.briefing_chars = 1000;
    s.language = "en";
    auto saved = save_settings(db.conn, s);
    ASSERT_FALSE(saved.ok()) << when;
    EXPECT_EQ(saved.error().text(), "disk full") << when;
    // Only the two seeded rows remain, with their seeded values.
    EXPECT_EQ(rows(db), "ideas_since=x language=es") << when;
  }
}

TEST(UserSettings, OnlyTheLanguageCanFailTheRead) {
  testing::ScopedEnv env;
  env.unset("CAIRNSTONE_BRIEFING_CHARS");
  TestStore db;
  // A value stored as bytes (another process could write one) cannot be read as a setting.
  db.exec(
      "INSERT INTO settings (key, value) VALUES ('briefing_chars', x'37303030'), "
      "('auto_ideas', x'6f6666'), ('catch_up_ideas', x'6f6e'), ('ideas_since', x'78')");
  auto read = read_settings(db.conn);
  ASSERT_TRUE(read.ok()) << read.error().text();
  // Every key stored as bytes falls back to its default. This includes briefing_chars, which takes
  // the value briefing_budget gives when its row cannot be read.
  EXPECT_EQ(*read, (Settings{6000, "auto", true, false, std::nullopt}));
  db.exec("INSERT INTO settings (key, value) VALUES ('language', x'656e')");
  // The same kind of value under language fails the whole read.
  EXPECT_FALSE(read_settings(db.conn).ok());
}

}  // namespace
}  // namespace cairn::views
