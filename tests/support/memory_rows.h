// Rows for store tests: inserts projects and memories with plain SQL, so a test of a reader does
// not depend on the lifecycle code that normally writes them. Aborts the test on any SQLite
// failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/sqlite.h"

namespace cairn::testing {

struct MemoryRow {
  std::string id;
  std::string name = "A name";
  std::string description = "";
  std::string body = "";
  std::string type = "user";
  std::string scope = "global";
  std::optional<std::string> topic{};
  std::optional<int64_t> project_id{};
  std::string status = "reviewed";
  std::string author = "user";
  std::optional<std::string> origin_session{};
  std::optional<std::string> source_path{};
  std::string created_at = "2026-01-01T00:00:00Z";
  std::string updated_at = "2026-01-01T00:00:00Z";
  int64_t use_count = 0;
  std::optional<std::string> hidden_status{};
};

inline void insert_memory(sql::Connection& conn, const MemoryRow& m) {
  auto inserted = conn.execute(
      "INSERT INTO memories (id, name, description, body, type, scope, topic, project_id, status, "
      "author, origin_session, source_path, created_at, updated_at, use_count, hidden_status) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)",
      m.id, m.name, m.description, m.body, m.type, m.scope, m.topic, m.project_id, m.status,
      m.author, m.origin_session, m.source_path, m.created_at, m.updated_at, m.use_count,
      m.hidden_status);
  ASSERT_TRUE(inserted.ok()) << m.id << ": " << inserted.error().text();
}

inline void insert_project(sql::Connection& conn, int64_t id, const std::string& name) {
  auto inserted =
      conn.execute("INSERT INTO projects (id, root, name, created_at) VALUES (?1, ?2, ?3, ?4)", id,
                   "C:/work/" + name, name, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(inserted.ok()) << name << ": " << inserted.error().text();
}

}  // namespace cairn::testing
