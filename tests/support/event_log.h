// The event log and single values read back with plain SQL, for command tests that check what a
// call wrote. Aborts the test program on a failed statement.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/store/sqlite.h"

namespace cairn::testing {

// Every event as "kind|memory|project|session|detail", oldest first, NULL written as "-".
inline std::vector<std::string> event_log(sql::Connection& conn) {
  auto rows = conn.query_all(
      "SELECT kind || '|' || COALESCE(memory_id, '-') || '|' || COALESCE(project_id, '-') || '|' "
      "|| COALESCE(session_id, '-') || '|' || COALESCE(detail, '-') FROM events ORDER BY id",
      [](const sql::Row& row) { return row.get_text(0); });
  if (!rows.ok()) {
    std::fprintf(stderr, "event_log: %s\n", rows.error().text().c_str());
    std::abort();
  }
  return *rows;
}

// The first column of the first row as text (NULL as "-"), for one-value checks.
template <class... A>
std::string read_text(sql::Connection& conn, const std::string& query, const A&... args) {
  auto value = conn.query_row(
      query,
      [](const sql::Row& row) -> Result<std::string> {
        if (row.is_null(0)) return std::string("-");
        return row.get_blob(0);
      },
      args...);
  if (!value.ok()) {
    std::fprintf(stderr, "read_text %s: %s\n", query.c_str(), value.error().text().c_str());
    std::abort();
  }
  return *value;
}

}  // namespace cairn::testing
