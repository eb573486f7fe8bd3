// Rows for store tests, written with plain SQL so that a test's fixture never depends on the code
// under test: a fresh database in a scratch folder, projects, chats and memories with chosen
// columns, and the event log read back.
//
// Every helper aborts the test program on a failed statement: a half-made fixture would only
// produce confusing failures further on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "tests/support/temp_dir.h"

namespace cairn::testing {

inline void must(const Status& status, const char* what) {
  if (!status.ok()) {
    std::fprintf(stderr, "fixture failed (%s): %s\n", what, status.error().text().c_str());
    std::abort();
  }
}

// A migrated database in its own scratch folder.
struct TestStore {
  TempDir dir;
  store::DbConnection conn;

  TestStore() {
    auto opened = store::open_database(dir.path());
    must(opened.ok() ? Status() : Status(opened.error()), "open_database");
    conn = std::move(opened).value();
  }

  void exec(const std::string& sql) { must(conn.exec(sql), sql.c_str()); }

  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto changed = conn.execute(sql, args...);
    must(changed.ok() ? Status() : Status(changed.error()), sql.c_str());
  }

  struct ProjectRow {
    int64_t id = 0;  // 0: let SQLite choose
    std::string root{};
    bool is_private = false;
    std::string created_at = "2024-01-01T00:00:00Z";
    std::optional<std::string> last_seen_at{};
    std::optional<std::string> hidden_at{};
  };
  int64_t add_project(const ProjectRow& p) {
    std::string root = p.root.empty() ? "/work/p" + std::to_string(p.id) : p.root;
    std::optional<int64_t> id;
    if (p.id) id = p.id;
    run("INSERT INTO projects (id, root, name, private, created_at, last_seen_at, hidden_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        id, root, "name of " + root, p.is_private ? 1 : 0, p.created_at, p.last_seen_at,
        p.hidden_at);
    return conn.last_insert_rowid();
  }

  void add_chat(const std::string& id, std::optional<int64_t> project_id,
                std::optional<std::string> ideas_asked_at = std::nullopt) {
    run("INSERT INTO sessions (id, project_id, started_at, ideas_asked_at) VALUES (?1, ?2, ?3, ?4)",
        id, project_id, "2024-01-01T00:00:00Z", ideas_asked_at);
  }

  struct MemoryRow {
    std::string id{};
    std::string status = "reviewed";
    std::string scope = "project";
    std::optional<int64_t> project_id{};
    std::optional<std::string> origin_session{};
    std::string created_at = "2024-01-01T00:00:00Z";
    std::string updated_at = "2024-01-01T00:00:00Z";
  };
  void add_memory(const MemoryRow& m) {
    std::optional<std::string> topic;
    if (m.scope == "topic") topic = "testing";
    run("INSERT INTO memories (id, name, description, body, type, scope, topic, project_id, "
        "status, "
        "author, origin_session, created_at, updated_at) VALUES (?1, ?2, '', 'body', 'project', "
        "?3, ?4, ?5, ?6, 'user', ?7, ?8, ?9)",
        m.id, "idea " + m.id, m.scope, topic, m.project_id, m.status, m.origin_session,
        m.created_at, m.updated_at);
  }

  // A memory's status and hidden_status ("-" for NULL), e.g. "archived/new".
  std::string memory_state(const std::string& id) {
    auto state = conn.query_row(
        "SELECT status || '/' || COALESCE(hidden_status, '-') FROM memories WHERE id = ?1",
        [](const sql::Row& row) { return row.get_text(0); }, id);
    must(state.ok() ? Status() : Status(state.error()), "memory_state");
    return *state;
  }

  // One event as "kind|memory|project|session|detail", NULL written as "-".
  std::vector<std::string> events() {
    auto rows = conn.query_all(
        "SELECT kind || '|' || COALESCE(memory_id, '-') || '|' || COALESCE(project_id, '-') || '|' "
        "|| COALESCE(session_id, '-') || '|' || COALESCE(detail, '-') FROM events ORDER BY id",
        [](const sql::Row& row) { return row.get_text(0); });
    must(rows.ok() ? Status() : Status(rows.error()), "events");
    return *rows;
  }

  int64_t count(const std::string& sql) {
    auto n = conn.query_row(sql, [](const sql::Row& row) { return row.get_int(0); });
    must(n.ok() ? Status() : Status(n.error()), sql.c_str());
    return *n;
  }
};

}  // namespace cairn::testing
