// Rows for store tests: inserts projects and memories with plain SQL, so a test of a reader does
// not depend on the lifecycle code that normally writes them. Aborts the test on any SQLite
// failure.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/memory.h"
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

// Twelve memories tied on both times, so that only the row order ranks them, with one name, so
// that they make one suggestion. Cut into two to five spans of row numbers (1-6 7-12; 1-4 5-8 9-12;
// 1-3 4-6 7-9 10-12; 1-3 4-6 7-8 9-10 11-12), a proposal, a pinned, an archived or a hidden row
// lies at each span's edges, and the five spans' third holds no listed row.
inline void insert_span_edge_memories(sql::Connection& conn) {
  struct Edge {
    const char* status;
    const char* hidden;
  };
  const Edge rows[] = {{"new", nullptr},      {"reviewed", nullptr}, {"pinned", nullptr},
                       {"new", nullptr},      {"archived", nullptr}, {"reviewed", "chat"},
                       {"archived", nullptr}, {"new", "project"},    {"pinned", nullptr},
                       {"new", nullptr},      {"reviewed", nullptr}, {"new", nullptr}};
  int seq = 0;
  for (const Edge& row : rows) {
    ++seq;
    insert_memory(conn, {.id = fmt::format("edge{:02}", 13 - seq),
                         .name = "Kayak paddle stroke technique",
                         .body = fmt::format("body {}", seq),
                         .status = row.status,
                         .origin_session = fmt::format("chat{}", seq % 3),
                         .hidden_status =
                             row.hidden ? std::optional<std::string>(row.hidden) : std::nullopt});
  }
}

// The memories' ids in list order, each followed by a space: a failed comparison shows the order.
inline std::string memory_ids(const std::vector<store::Memory>& list) {
  std::string out;
  for (const store::Memory& m : list) out += m.id + " ";
  return out;
}

// `count` memories in four projects, laid out so that the memory list's order and cuts meet every
// case: archived, pinned, proposed and hidden rows, ids out of row order, shared chats, and either
// distinct update times or a few times shared by most rows (ties), creation times often tied too.
inline void insert_many_memories(sql::Connection& conn, int count, bool distinct_times) {
  for (int64_t p = 1; p <= 4; ++p) insert_project(conn, p, fmt::format("project{}", p));
  ASSERT_TRUE(conn.exec("BEGIN").ok());
  for (int i = 0; i < count; ++i) {
    const std::string status = i % 11 == 0   ? "archived"
                               : i % 97 == 0 ? "pinned"
                               : i % 5 == 0  ? "new"
                                             : "reviewed";
    const std::string time = distinct_times
                                 ? fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60 % 60, i % 60)
                             : i % 13 == 0 ? "2026-02-01T00:00:00Z"
                                           : "2026-01-01T00:00:00Z";
    insert_memory(
        conn,
        {.id = fmt::format("m{:05}", (i * 7919) % count),
         .name = fmt::format("Group{0} alpha{0} beta{0}", i / 4),
         .description = i % 7 == 0 ? "docker compose" : "",
         .body = fmt::format("body {}", i),
         .scope = i % 3 == 0 ? "global" : "project",
         .project_id = i % 3 == 0 ? std::nullopt : std::optional<int64_t>(1 + i % 4),
         .status = status,
         .origin_session =
             i % 4 == 0 ? std::optional<std::string>(fmt::format("chat{}", i % 9)) : std::nullopt,
         .created_at = i % 6 == 0 ? "2026-03-01T00:00:00Z" : time,
         .updated_at = time,
         .use_count = i % 5,
         .hidden_status = i % 17 == 0 ? std::optional<std::string>("chat") : std::nullopt});
  }
  ASSERT_TRUE(conn.exec("COMMIT").ok());
}

}  // namespace cairn::testing
