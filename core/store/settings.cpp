/*
 * Runs one parameterized statement per operation on the settings table, with the key bound as ?1
 * so it is compared as exact data.
 */
#include "core/store/settings.h"

namespace cairn::store {

Result<std::optional<std::string>> get_setting(DbConnection& conn, std::string_view key) {
  return conn.query_optional(
      "SELECT value FROM settings WHERE key = ?1", [](const sql::Row& r) { return r.get_text(0); },
      key);
}

Status set_setting(DbConnection& conn, std::string_view key, std::string_view value) {
  // ON CONFLICT(key) needs a unique index on key. Writing an existing key updates that row's value
  // instead of adding a row.
  CAIRN_CHECK(
      conn.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   key, value));
  return {};
}

Status delete_setting(DbConnection& conn, std::string_view key) {
  CAIRN_CHECK(conn.execute("DELETE FROM settings WHERE key = ?1", key));
  return {};
}

}  // namespace cairn::store
