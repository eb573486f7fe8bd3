// A small database that holds one of every case the sync items must tell apart, for the snapshot,
// push and apply tests. The home folder is "/home/u".
//
//   project 1  /home/u             "home"       (the home folder itself)
//   project 2  /home/u/code/app    "app"        topics "zeta", "alpha"; chats c-app, c-empty
//   project 3  /home/U/code/app    "App"        removed (differs from 2 only in case)
//   project 4  /home/u/secret      "secret"     private: memory m-priv from chat c-priv
//   project 5  /home/u/b, project 6 /home/u/a   linked (5, 6); links (2, 4) too
//   m-app      in 2, from c-app, imported from .../memory/app_notes.md, shared into 4
//   m-priv     in 4, shared into 2
//   m-glob     global, source path ending in "/"
#pragma once

#include <optional>
#include <string>

#include "core/cloud/keys.h"
#include "tests/support/store_rows.h"

namespace cairn::testing {

inline const std::optional<std::string> kSyncHome = std::string("/home/u");

inline cloud::MasterKey sync_test_key() {
  cloud::MasterKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

inline void add_sync_fixture(TestStore& s) {
  const char* kAt = "2026-01-01T00:00:00Z";
  auto project = [&](int64_t id, const std::string& root, const std::string& name, int priv,
                     std::optional<std::string> hidden_at) {
    s.run(
        "INSERT INTO projects (id, root, name, private, created_at, hidden_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, root, name, priv, kAt, hidden_at);
  };
  project(1, "/home/u", "home", 0, std::nullopt);
  project(2, "/home/u/code/app", "app", 0, std::nullopt);
  project(3, "/home/U/code/app", "App", 0, std::string("2026-02-01T00:00:00Z"));
  project(4, "/home/u/secret", "secret", 1, std::nullopt);
  project(5, "/home/u/b", "b", 0, std::nullopt);
  project(6, "/home/u/a", "a", 0, std::nullopt);
  s.run("INSERT INTO project_topics (project_id, topic) VALUES (2, 'zeta'), (2, 'alpha')");

  s.run(
      "INSERT INTO sessions (id, project_id, started_at, title, first_prompt, last_active_at) "
      "VALUES ('c-app', 2, '2026-01-02T00:00:00Z', 'Fix the build', 'why does it fail?', "
      "'2026-01-02T01:00:00Z')");
  s.run("INSERT INTO sessions (id, project_id, started_at) VALUES ('c-empty', 2, ?1)", kAt);
  s.run("INSERT INTO sessions (id, project_id, started_at) VALUES ('c-priv', 4, ?1)", kAt);

  auto memory = [&](const std::string& id, const std::string& scope, std::optional<int64_t> project,
                    std::optional<std::string> origin, std::optional<std::string> source,
                    std::optional<std::string> topic) {
    s.run(
        "INSERT INTO memories (id, name, description, body, type, scope, topic, project_id, "
        "status, author, origin_session, source_path, created_at, updated_at) VALUES "
        "(?1, ?2, 'one line', 'the body', 'project', ?3, ?4, ?5, 'reviewed', 'claude', ?6, ?7, "
        "?8, ?8)",
        id, "idea " + id, scope, topic, project, origin, source, kAt);
  };
  memory("m-app", "topic", 2, std::string("c-app"),
         std::string("/home/u/.claude/projects/x/memory/app_notes.md"), std::string("alpha"));
  memory("m-priv", "project", 4, std::string("c-priv"), std::nullopt, std::nullopt);
  memory("m-glob", "global", std::nullopt, std::nullopt, std::string("/home/u/notes/"),
         std::nullopt);

  s.run("INSERT INTO project_links (a, b, created_at) VALUES (5, 6, ?1), (2, 4, ?1)", kAt);
  s.run(
      "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES "
      "('m-app', 4, ?1), ('m-priv', 2, ?1)",
      kAt);
}

}  // namespace cairn::testing
