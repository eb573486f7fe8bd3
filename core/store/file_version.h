// What one connection has seen of its database file.
#pragma once

#include <cstdint>
#include <utility>

#include "core/store/sqlite.h"
#include "core/util/error.h"

namespace cairn::store {

// "PRAGMA data_version" (moves when another connection commits) and the connection's own total
// change count (moves with its own writes): two reads that give the same pair saw the same file.
// Read inside a read transaction, it names that transaction's snapshot.
using FileVersion = std::pair<int64_t, int64_t>;

inline Result<FileVersion> file_version(sql::Connection& conn) {
  CAIRN_TRY(int64_t others, conn.query_row("PRAGMA data_version",
                                           [](const sql::Row& row) { return row.get_int(0); }));
  return FileVersion(others, static_cast<int64_t>(sqlite3_total_changes64(conn.handle())));
}

}  // namespace cairn::store
