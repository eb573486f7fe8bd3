/*
 * Remembers, per sync connection, that a sync ended with nothing to push, so the next sync on it
 * can skip building the list. Each connection gets a random token kept in its own temporary table,
 * and the marks sit in one process-wide map under that token, guarded by g_mutex. mark_settled
 * stores the data version, the connection's own change total, the key id and the profile.
 * take_settled removes the mark and returns true only when all four still match, and
 * forget_settled removes it.
 */
#include "core/cloud/settled.h"

#include <sodium.h>

#include <mutex>
#include <unordered_map>

namespace cairn::cloud {
namespace {

struct Settled {
  int64_t data_version = 0;
  int64_t total_changes = 0;
  std::string key_id;
  std::optional<std::string> profile;
};

// Marks by connection token. A process holds a handful of sync connections at most; the oldest
// marks go past this many (a dropped mark only costs one full build).
constexpr size_t kMaxMarks = 16;

std::mutex g_mutex;
std::unordered_map<int64_t, Settled> g_marks;

constexpr const char* kReadToken = "SELECT token FROM temp.cloud_sync_connection";

// The connection's token, made on first use. The temporary table is the connection's alone and
// goes with it.
Result<int64_t> connection_token(store::DbConnection& conn) {
  CAIRN_CHECK(
      conn.exec("CREATE TEMP TABLE IF NOT EXISTS cloud_sync_connection (token INTEGER NOT NULL)"));
  CAIRN_TRY(auto token,
            conn.query_optional(kReadToken, [](const sql::Row& row) { return row.get_int(0); }));
  if (token) return *token;
  int64_t fresh = 0;
  randombytes_buf(&fresh, sizeof fresh);
  CAIRN_CHECK(conn.execute("INSERT INTO temp.cloud_sync_connection (token) VALUES (?1)", fresh));
  return fresh;
}

}  // namespace

Result<int64_t> read_data_version(store::DbConnection& conn) {
  return conn.query_row("PRAGMA data_version", [](const sql::Row& row) { return row.get_int(0); });
}

Result<bool> take_settled(store::DbConnection& conn, const MasterKey& master,
                          const std::optional<std::string>& profile) {
  CAIRN_TRY(int64_t token, connection_token(conn));
  CAIRN_TRY(int64_t version, read_data_version(conn));
  std::optional<Settled> mark;
  {
    std::lock_guard lock(g_mutex);
    if (auto it = g_marks.find(token); it != g_marks.end()) {
      // Moved out and erased under the lock, so the mark is gone whether or not the checks below
      // pass.
      mark = std::move(it->second);
      g_marks.erase(it);
    }
  }
  return mark && mark->data_version == version &&
         mark->total_changes == sqlite3_total_changes64(conn.handle()) &&
         mark->key_id == derive_key_id(master) && mark->profile == profile;
}

Status mark_settled(store::DbConnection& conn, const MasterKey& master,
                    const std::optional<std::string>& profile, int64_t data_version_at_build) {
  CAIRN_TRY(int64_t token, connection_token(conn));
  CAIRN_TRY(int64_t version, read_data_version(conn));
  // Another connection committed after the list was built, so that list may be stale: nothing is
  // recorded.
  if (version != data_version_at_build) return {};
  Settled mark{version, sqlite3_total_changes64(conn.handle()), derive_key_id(master), profile};
  std::lock_guard lock(g_mutex);
  // At the cap, a token not yet in the map evicts whichever entry iterates first; a token already
  // there only overwrites its own.
  if (g_marks.size() >= kMaxMarks && !g_marks.contains(token)) g_marks.erase(g_marks.begin());
  g_marks.insert_or_assign(token, std::move(mark));
  return {};
}

void forget_settled(store::DbConnection& conn) {
  auto token = conn.query_optional(kReadToken, [](const sql::Row& row) { return row.get_int(0); });
  // A failed read or no row means no token was made, so there is no mark to drop.
  if (!token.ok() || !*token) return;
  std::lock_guard lock(g_mutex);
  g_marks.erase(**token);
}

}  // namespace cairn::cloud
