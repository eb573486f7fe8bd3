#include "core/cloud/items.h"

#include <fmt/format.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/util/known_folders.h"
#include "core/util/text.h"

namespace cairn::cloud {
namespace {

// Text as it travels: repaired when it is not valid UTF-8.
std::string wire_text(std::string text) {
  if (util::is_valid_utf8(text)) return text;
  return util::to_valid_utf8(text);
}

Json wire_opt(std::optional<std::string> text) {
  if (!text) return nullptr;
  return wire_text(std::move(*text));
}

struct ProjectSeen {
  std::string root;  // portable
  bool is_private = false;
};

// The file name of a source path: the text after its last "/" or "\".
std::string source_name(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::optional<std::string> profile_dir() {
  auto folder = util::known_folder(util::KnownFolder::kProfile);
  if (!folder) return std::nullopt;
  return wire_text(folder->string());
}

std::string portable_root(std::string_view root, const std::optional<std::string>& profile) {
  if (!profile) return std::string(root);
  std::string_view home = *profile;
  if (root == home) return "~";
  if (root.size() > home.size() && root.starts_with(home) && root[home.size()] == '/') {
    return "~/" + std::string(root.substr(home.size() + 1));
  }
  return std::string(root);
}

std::string portable_root_windows(std::string_view root,
                                  const std::optional<std::string>& profile) {
  if (!profile) return std::string(root);
  std::string_view home = *profile;
  if (root == home) return "~";
  if (root.size() > home.size() && root.starts_with(home)) {
    char sep = root[home.size()];
    std::string rest(root.substr(home.size() + 1));
    if (sep == '\\') {
      for (char& c : rest) {
        if (c == '\\') c = '/';
      }
      return "~/" + rest;
    }
    if (sep == '/') return "~/" + rest;
  }
  return std::string(root);
}

std::string canonical_json(const Json& value) {
  // The library's objects keep their keys in std::string order, which is byte order; its escaping
  // is the one wanted, and "replace" repairs any invalid UTF-8 that reached the value.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string compute_content_hash(const Json& data) {
  return encode_hex(sha256(canonical_json(data))).substr(0, 32);
}

void add_local_item(Snapshot& snapshot, const MasterKey& master, std::string kind,
                    std::string natkey, std::string local_ref, Json data, bool present) {
  std::string id = derive_item_id(master, kind, natkey);
  LocalItem item{std::move(kind),      std::move(natkey),
                 std::move(local_ref), compute_content_hash(data),
                 std::move(data),      present};
  snapshot.insert_or_assign(std::move(id), std::move(item));
}

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master) {
  return snapshot_local_items(conn, master, profile_dir());
}

namespace {

// With a scope, the statement's rows are limited to the listed ids (bound as one JSON array, so a
// scope of any size is one statement).
Result<sql::Statement> prepare_scoped(store::DbConnection& conn, std::string sql,
                                      std::string_view limit_sql,
                                      const std::vector<std::string>* ids) {
  if (ids) sql += limit_sql;
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  if (ids) CAIRN_CHECK(stmt.bind(1, Json(*ids).dump(-1, ' ', false, Json::error_handler_t::replace)));
  return stmt;
}

Result<Snapshot> snapshot_rows(store::DbConnection& conn, const MasterKey& master,
                               const std::optional<std::string>& profile,
                               const SnapshotScope* scope) {
  Snapshot snapshot;

  // 1. Topics, grouped by project in topic order.
  std::unordered_map<int64_t, std::vector<std::string>> topics;
  {
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT project_id, topic FROM project_topics ORDER BY topic"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t project, row.get_int(0));
      CAIRN_TRY(std::string topic, row.get_text(1));
      topics[project].push_back(wire_text(std::move(topic)));
    }
  }

  // 2. Projects.
  std::unordered_map<int64_t, ProjectSeen> projects;
  {
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT id, root, name, private, hidden_at IS NOT NULL FROM projects"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t id, row.get_int(0));
      CAIRN_TRY(std::string root, row.get_text(1));
      CAIRN_TRY(std::string name, row.get_text(2));
      CAIRN_TRY(bool is_private, row.get_bool(3));
      CAIRN_TRY(bool hidden, row.get_bool(4));
      std::string portable = wire_text(portable_root(root, profile));
      projects[id] = ProjectSeen{portable, is_private};
      if (scope && !scope->projects.contains(portable)) continue;
      Json data = Json::object();
      data["root"] = portable;
      data["name"] = wire_text(std::move(name));
      Json list = Json::array();
      if (auto it = topics.find(id); it != topics.end()) {
        for (auto& topic : it->second) list.push_back(std::move(topic));
      }
      data["topics"] = std::move(list);
      if (hidden) data["hidden"] = true;
      add_local_item(snapshot, master, "project", portable, std::to_string(id), std::move(data),
                     !is_private);
    }
  }

  // 3. Chats that belong to a project and gave at least one memory.
  {
    CAIRN_TRY(sql::Statement stmt,
              prepare_scoped(conn,
                             "SELECT s.id, s.project_id, s.title, s.first_prompt, s.started_at, "
                             "s.last_active_at, s.hidden_at IS NOT NULL FROM sessions s "
                             "WHERE s.project_id IS NOT NULL AND EXISTS (SELECT 1 FROM memories m "
                             "WHERE m.origin_session = s.id)",
                             " AND s.id IN (SELECT value FROM json_each(?1))",
                             scope ? &scope->chats : nullptr));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(std::string id, row.get_text(0));
      CAIRN_TRY(int64_t project_id, row.get_int(1));
      CAIRN_TRY(auto title, row.get_opt_text(2));
      CAIRN_TRY(auto first_prompt, row.get_opt_text(3));
      CAIRN_TRY(std::string started_at, row.get_text(4));
      CAIRN_TRY(auto last_active_at, row.get_opt_text(5));
      CAIRN_TRY(bool hidden, row.get_bool(6));
      auto project = projects.find(project_id);
      if (project == projects.end()) continue;
      Json data = Json::object();
      data["project"] = project->second.root;
      data["title"] = wire_opt(std::move(title));
      data["first_prompt"] = wire_opt(std::move(first_prompt));
      data["started_at"] = wire_text(std::move(started_at));
      data["last_active_at"] = wire_opt(std::move(last_active_at));
      if (hidden) data["hidden"] = true;
      std::string natkey = wire_text(id);
      add_local_item(snapshot, master, "chat", std::move(natkey), std::move(id), std::move(data),
                     !project->second.is_private);
    }
  }

  // 4. Memories, whatever their status.
  {
    CAIRN_TRY(sql::Statement stmt,
              prepare_scoped(conn,
                             "SELECT id, name, description, body, type, scope, topic, project_id, "
                             "status, author, origin_session, created_at, updated_at, source_path, "
                             "hidden_status FROM memories",
                             " WHERE id IN (SELECT value FROM json_each(?1))",
                             scope ? &scope->memories : nullptr));
    static constexpr const char* kTextKeys[] = {"name", "description", "body", "type", "scope"};
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(std::string id, row.get_text(0));
      Json data = Json::object();
      for (int i = 0; i < 5; ++i) {
        CAIRN_TRY(std::string value, row.get_text(1 + i));
        data[kTextKeys[i]] = wire_text(std::move(value));
      }
      CAIRN_TRY(auto topic, row.get_opt_text(6));
      CAIRN_TRY(auto project_id, row.get_opt_int(7));
      CAIRN_TRY(std::string status, row.get_text(8));
      CAIRN_TRY(std::string author, row.get_text(9));
      CAIRN_TRY(auto origin_session, row.get_opt_text(10));
      CAIRN_TRY(std::string created_at, row.get_text(11));
      CAIRN_TRY(std::string updated_at, row.get_text(12));
      CAIRN_TRY(auto source_path, row.get_opt_text(13));
      CAIRN_TRY(auto hidden_status, row.get_opt_text(14));
      data["topic"] = wire_opt(std::move(topic));
      data["status"] = wire_text(std::move(status));
      data["author"] = wire_text(std::move(author));
      data["origin_session"] = wire_opt(std::move(origin_session));
      data["created_at"] = wire_text(std::move(created_at));
      data["updated_at"] = wire_text(std::move(updated_at));
      bool present = true;
      data["project"] = nullptr;
      if (project_id) {
        if (auto it = projects.find(*project_id); it != projects.end()) {
          data["project"] = it->second.root;
          present = !it->second.is_private;
        }
      }
      if (source_path) {
        std::string name = source_name(*source_path);
        if (!name.empty()) data["source"] = wire_text(std::move(name));
      }
      if (hidden_status) data["hidden_status"] = wire_text(std::move(*hidden_status));
      std::string natkey = wire_text(id);
      add_local_item(snapshot, master, "memory", std::move(natkey), std::move(id), std::move(data),
                     present);
    }
  }

  // 5. Project links between two projects that were read.
  {
    CAIRN_TRY(sql::Statement stmt, conn.prepare("SELECT a, b FROM project_links"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t a, row.get_int(0));
      CAIRN_TRY(int64_t b, row.get_int(1));
      auto pa = projects.find(a);
      auto pb = projects.find(b);
      if (pa == projects.end() || pb == projects.end()) continue;
      std::string lower = pa->second.root;
      std::string higher = pb->second.root;
      if (higher < lower) std::swap(lower, higher);
      std::string natkey = lower + "\n" + higher;
      if (scope && !scope->links.contains(natkey)) continue;
      Json data = Json::object();
      data["a"] = std::move(lower);
      data["b"] = std::move(higher);
      add_local_item(snapshot, master, "link", std::move(natkey), fmt::format("{}:{}", a, b),
                     std::move(data), !pa->second.is_private && !pb->second.is_private);
    }
  }

  // 6. Shares into a project that was read. A private project never leaves this machine, not even
  // as the target of a share: the share is absent when its target or the memory's own project is
  // private.
  {
    CAIRN_TRY(sql::Statement stmt,
              prepare_scoped(conn,
                             "SELECT s.memory_id, s.project_id, m.project_id FROM memory_shares s "
                             "JOIN memories m ON m.id = s.memory_id",
                             " WHERE s.memory_id IN (SELECT value FROM json_each(?1))",
                             scope ? &scope->share_memories : nullptr));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(std::string memory_id, row.get_text(0));
      CAIRN_TRY(int64_t target_id, row.get_int(1));
      CAIRN_TRY(auto own_project, row.get_opt_int(2));
      auto target = projects.find(target_id);
      if (target == projects.end()) continue;
      bool present = !target->second.is_private;
      if (own_project) {
        if (auto it = projects.find(*own_project); it != projects.end()) {
          present = present && !it->second.is_private;
        }
      }
      std::string memory = wire_text(memory_id);
      std::string natkey = memory + "\n" + target->second.root;
      Json data = Json::object();
      data["memory"] = std::move(memory);
      data["project"] = target->second.root;
      add_local_item(snapshot, master, "share", std::move(natkey),
                     fmt::format("{}:{}", memory_id, target_id), std::move(data), present);
    }
  }

  return snapshot;
}

}  // namespace

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile) {
  return snapshot_rows(conn, master, profile, nullptr);
}

void add_to_scope(SnapshotScope& scope, std::string_view kind, std::string_view natkey) {
  if (kind == "project") {
    scope.projects.emplace(natkey);
  } else if (kind == "link") {
    scope.links.emplace(natkey);
  } else if (kind == "chat") {
    scope.chats.emplace_back(natkey);
  } else if (kind == "memory") {
    scope.memories.emplace_back(natkey);
  } else if (kind == "share") {
    scope.share_memories.emplace_back(natkey.substr(0, natkey.find('\n')));
  }
}

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile,
                                      const SnapshotScope& scope) {
  return snapshot_rows(conn, master, profile, &scope);
}

}  // namespace cairn::cloud
