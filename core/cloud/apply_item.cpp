/*
 * Applies one decoded remote item to the local store and returns the local reference the item now
 * maps to. apply_remote_item sends deletions to delete_item and upserts to a function for each
 * kind; each resolves portable project roots against the profile directory and creates a missing
 * project on the way. Privacy chosen on this machine always wins, while privacy set by another
 * machine's keep-local deletion (an event whose detail is kFromAnother) is undone when that
 * machine sends the project again. ImportedCopies, read_new_memory and insert_new_memories pick
 * out memories that can be inserted several to a statement, and rekey_memory and
 * move_aside_colliding_memory rename a memory across the tables that refer to it.
 */
#include "core/cloud/apply_item.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "core/intake/memory_files.h"
#include "core/intake/write_back.h"
#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/store/removed.h"
#include "core/util/clock.h"
#include "core/util/paths.h"

namespace cairn::cloud {
namespace {

// Detail text of the events logged for changes another machine caused; private_by_user compares
// against it to tell privacy that came through sync from privacy chosen here.
constexpr const char* kFromAnother = "from another Mac";

// A member that is missing or holds anything but a string reads as none. For example, "name": 3
// gives none, not "3", so require_field reports the member as absent.
std::optional<std::string> optional_field(const Json& data, std::string_view name) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(name);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts. A missing member, the string "true" or the number 1 all read as false,
// so an item that omits the flag unhides the project or chat it is applied to.
bool flag(const Json& data, std::string_view name) {
  if (!data.is_object()) return false;
  auto it = data.find(name);
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

// The events of an applied item never name a chat.
store::EventRefs event_refs(std::optional<std::string> memory, std::optional<int64_t> project,
                            std::string detail) {
  store::EventRefs refs;
  refs.memory_id = std::move(memory);
  refs.project_id = project;
  refs.detail = std::move(detail);
  return refs;
}

// The "first:second" form of share references, which delete_item splits again at the first colon.
std::string ref_text(std::string_view a, std::string_view b) { return fmt::format("{}:{}", a, b); }

// Whether the project is private and that privacy is this machine's own choice: its latest
// privacy event is not a keep-local deletion from another machine (kFromAnother). A project made
// private here, or private without any event, stays so whatever other machines send.
Result<bool> private_by_user(store::DbConnection& conn, std::optional<int64_t> project_id) {
  // A memory or chat without a project has no privacy to keep.
  if (!project_id) return false;
  CAIRN_TRY(auto is_private, conn.query_optional(
                                 "SELECT private FROM projects WHERE id = ?1",
                                 [](const sql::Row& row) { return row.get_bool(0); }, *project_id));
  // No row for the id counts as not private.
  if (!is_private.value_or(false)) return false;
  // Only the newest made_private or made_shared event is read. If it is a made_private with detail
  // kFromAnother, the query yields true and the privacy is not this machine's own. A NULL detail,
  // a newer made_shared, or no event at all makes it false, and the project stays private.
  CAIRN_TRY(auto latest,
            conn.query_optional(
                "SELECT kind = 'made_private' AND detail IS NOT NULL AND detail = ?2 FROM events "
                "WHERE project_id = ?1 AND kind IN ('made_private', 'made_shared') "
                "ORDER BY id DESC LIMIT 1",
                [](const sql::Row& row) { return row.get_bool(0); }, *project_id, kFromAnother));
  return !latest.value_or(false);
}

// The marker stored as source_path of a memory received with a `source`: no local file, a text no
// folder of Claude Code's starts with, unique by the memory's id, and ending in "/" and the file
// name, so that the item data carries the same source onwards and the import can adopt the copy.
std::string received_source_path(std::string_view id, std::string_view source) {
  // With id "m1" and source "notes.md", this gives the prefix followed by "m1/notes.md". The id
  // keeps two received copies of the same file name apart.
  return fmt::format("{}{}/{}", intake::kReceivedSourcePrefix, id, source);
}

// A received source is a bare file name; anything else is not stored.
bool is_file_name(std::string_view source) {
  // Rejects "", "." and "..", and any name containing "/" or "\\", so the marker never carries a
  // path part. A source of "a/b.md" is dropped rather than stored.
  return !source.empty() && source != "." && source != ".." &&
         source.find_first_of("/\\") == std::string_view::npos;
}

// ---- Deletions ----

Result<std::string> delete_item(store::DbConnection& conn, const Envelope& e,
                                const std::optional<std::string>& profile) {
  // Returns the local reference of the item that was deleted or kept, or an empty string when
  // nothing here matches. Deleting a project never removes its row.
  if (e.kind == "project") {
    CAIRN_TRY(auto id, find_project_by_portable_root(conn, e.key, profile));
    // The project is not here, so there is nothing to delete or keep.
    if (!id) return std::string();
    // A plain deletion of a project leaves it as it is. A keep-local deletion makes it private and
    // logs that, so upsert_project can share it again when that machine sends it back.
    if (e.keep_local) {
      CAIRN_TRY(int64_t changed,
                conn.execute("UPDATE projects SET private = 1 WHERE id = ?1 AND private = 0", *id));
      // changed is zero when the project was already private. Nothing is logged then, so an
      // earlier privacy event of this machine's own stays the latest.
      if (changed > 0) {
        CAIRN_CHECK(
            store::log_event(conn, "made_private", event_refs(std::nullopt, *id, kFromAnother)));
      }
    }
    return std::to_string(*id);
  }
  // An unknown kind is an error before keep_local is looked at, so a keep-local deletion of an
  // unknown kind fails as well.
  bool known = e.kind == "chat" || e.kind == "memory" || e.kind == "link" || e.kind == "share";
  if (!known) return CoreError(fmt::format("unknown item kind {}", e.kind));
  // A keep-local deletion of a chat, memory, link or share removes nothing here and only reports
  // which local item it maps to.
  if (e.keep_local) {
    CAIRN_TRY(auto ref, resolve_local_ref(conn, e.kind, e.key, profile));
    return ref.value_or("");
  }
  if (e.kind == "chat") {
    // Only a chat without a transcript file, such as one upsert_chat created from sync, is
    // deleted. A chat with a local transcript stays, yet its key is still returned.
    CAIRN_CHECK(
        conn.execute("DELETE FROM sessions WHERE id = ?1 AND transcript_path IS NULL", e.key));
    return e.key;
  }
  if (e.kind == "memory") {
    // Deleted on another machine is deleted for good here too, whatever the status: an archived
    // copy left behind would be sent back and come up again in every trash.
    CAIRN_TRY(int64_t removed, conn.execute("DELETE FROM memories WHERE id = ?1", e.key));
    // The event is logged only when a row went, so a repeated deletion of the same memory logs
    // nothing.
    if (removed > 0) {
      CAIRN_CHECK(store::log_event(conn, "deleted",
                                   event_refs(e.key, std::nullopt, "deleted on another Mac")));
    }
    return e.key;
  }
  // Link or share.
  CAIRN_TRY(auto ref, resolve_local_ref(conn, e.kind, e.key, profile));
  if (!ref) return std::string();
  // A link reference is "lo:hi" and a share reference is "memory:project". Without a colon the
  // second part is empty, and the delete below then matches no row.
  size_t colon = ref->find(':');
  std::string first = ref->substr(0, colon);
  std::string second = colon == std::string::npos ? "" : ref->substr(colon + 1);
  if (e.kind == "link") {
    CAIRN_CHECK(conn.execute("DELETE FROM project_links WHERE a = ?1 AND b = ?2", first, second));
  } else {
    CAIRN_CHECK(conn.execute("DELETE FROM memory_shares WHERE memory_id = ?1 AND project_id = ?2",
                             first, second));
  }
  return *ref;
}

// ---- Upserts ----

Result<std::string> upsert_project(store::DbConnection& conn, const Envelope& e, const Json& data,
                                   const std::optional<std::string>& profile) {
  // The project row is created when missing, so an upsert always ends with a local row, even when
  // it returns early for privacy.
  CAIRN_TRY(int64_t id, ensure_project_for_root(conn, e.key, profile));
  // A project made private here is never overwritten by another machine's copy. One made private
  // by another machine (a keep-local deletion) is shared again when that machine sends it again.
  CAIRN_TRY(bool is_private, store::is_project_private(conn, id));
  // A project that was private only through another machine's keep-local deletion is unshared and
  // logged as made_shared before its fields are taken. If a later check fails, the item's
  // savepoint rolls this back too.
  if (is_private) {
    CAIRN_TRY(bool own_choice, private_by_user(conn, id));
    if (own_choice) return std::to_string(id);
    CAIRN_CHECK(conn.execute("UPDATE projects SET private = 0 WHERE id = ?1", id));
    CAIRN_CHECK(store::log_event(conn, "made_shared", event_refs(std::nullopt, id, kFromAnother)));
  }
  CAIRN_TRY(std::string name, require_field(data, "name"));
  // The name != ?1 test skips the write when the name is unchanged.
  CAIRN_CHECK(conn.execute("UPDATE projects SET name = ?1 WHERE id = ?2 AND name != ?1", name, id));
  std::vector<std::string> topics;
  // A missing topics member means an empty list, so every local topic is cleared. A member of the
  // wrong type fails the item.
  if (auto it = data.find("topics"); it != data.end()) {
    if (!it->is_array()) {
      return CoreError(fmt::format("invalid type: {}, expected a sequence", json_type_name(*it)));
    }
    for (const Json& topic : *it) {
      if (!topic.is_string()) {
        return CoreError(fmt::format("invalid type: {}, expected a string", json_type_name(topic)));
      }
      topics.push_back(topic.get<std::string>());
    }
  }
  CAIRN_TRY(store::ProjectSummary summary, store::load_project_summary(conn, id));
  // The lists are compared in order as well as in content, so the same topics in another order are
  // rewritten too.
  if (summary.topics != topics) CAIRN_CHECK(store::clear_project_topics(conn, id, topics));
  bool hidden = flag(data, "hidden");
  CAIRN_TRY(bool hidden_here, store::is_project_hidden(conn, id));
  if (hidden != hidden_here) {
    CAIRN_CHECK(hidden ? store::hide_project(conn, id) : store::unhide_project(conn, id));
  }
  return std::to_string(id);
}

Result<std::string> upsert_chat(store::DbConnection& conn, const Envelope& e, const Json& data,
                                const std::optional<std::string>& profile) {
  CAIRN_TRY(std::string root, require_field(data, "project"));
  CAIRN_TRY(int64_t project_id, ensure_project_for_root(conn, root, profile));
  auto title = optional_field(data, "title");
  // exists is none when no row is found, a null text when the row has no transcript (a chat known
  // only from sync), and a path for a chat recorded here.
  CAIRN_TRY(auto exists, conn.query_optional(
                             "SELECT transcript_path FROM sessions WHERE id = ?1",
                             [](const sql::Row& row) { return row.get_opt_text(0); }, e.key));
  // A chat known only from sync takes every field from the item, so started_at is required here
  // alone. A chat with a local transcript keeps its own fields and only gains the item's title
  // when it has none.
  if (!exists || !*exists) {
    CAIRN_TRY(std::string started_at, require_field(data, "started_at"));
    auto first_prompt = optional_field(data, "first_prompt");
    auto last_active_at = optional_field(data, "last_active_at");
    if (!exists) {
      CAIRN_CHECK(
          conn.execute("INSERT INTO sessions (id, project_id, started_at, title, "
                       "first_prompt, last_active_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       e.key, project_id, started_at, title, first_prompt, last_active_at));
    } else {
      CAIRN_CHECK(
          conn.execute("UPDATE sessions SET project_id=?2, started_at=?3, title=?4, "
                       "first_prompt=?5, last_active_at=?6 WHERE id=?1",
                       e.key, project_id, started_at, title, first_prompt, last_active_at));
    }
  } else {
    CAIRN_CHECK(conn.execute("UPDATE sessions SET title = ?2 WHERE id = ?1 AND title IS NULL",
                             e.key, title));
  }
  bool hidden = flag(data, "hidden");
  CAIRN_TRY(bool hidden_here, store::is_chat_hidden(conn, e.key));
  if (hidden != hidden_here) {
    CAIRN_CHECK(hidden ? store::hide_chat(conn, e.key) : store::unhide_chat(conn, e.key));
  }
  return e.key;
}

// The local memory imported from the same Claude Code file: same project, not archived, and a
// source path whose file name is exactly `source`.
Result<std::optional<std::string>> find_imported_copy(store::DbConnection& conn, int64_t project_id,
                                                      std::string_view key,
                                                      std::string_view source) {
  // ORDER BY seq makes the earliest matching import the one found. The item's own id is left out,
  // so a memory never matches itself.
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare("SELECT id, source_path FROM memories WHERE author = 'import' AND "
                         "project_id = ?1 AND status != 'archived' AND id != ?2 AND "
                         "source_path IS NOT NULL ORDER BY seq"));
  CAIRN_CHECK(stmt.bind_all(project_id, key));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    CAIRN_TRY(std::string path, row.get_text(1));
    // The path must be longer than the source and end with it. For example, "/x/notes.md" passes
    // for "notes.md", while "/x/mynotes.md" also ends in it but fails the separator test below
    // ('y').
    if (path.size() <= source.size() || !path.ends_with(source)) continue;
    char sep = path[path.size() - source.size() - 1];
    if (sep != '/' && sep != '\\') continue;
    CAIRN_TRY(std::string id, row.get_text(0));
    return std::optional(id);
  }
  return std::optional<std::string>();
}

// A member of the item's data that is a JSON text, where it lies in the data.
std::optional<std::string_view> optional_view(const Json& data, std::string_view name) {
  // The view points into data, so it is valid only while that Json lives unchanged. A NewMemory
  // filled from these views borrows its texts from the item's data.
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(name);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// The row of a memory received as an item, bound as the memories insert takes it; its texts are
// the item's own (see NewMemory).
Result<NewMemory> read_memory_row(const Envelope& e, const Json& data,
                                  std::optional<int64_t> project_id) {
  NewMemory row;
  row.id = e.key;
  row.project_id = project_id;
  struct Required {
    std::string_view NewMemory::*field;
    std::string_view name;
  };
  // Each required member maps to a field of NewMemory through a pointer to member. The first one
  // that is missing, or not a string, fails the whole row with its name.
  static constexpr Required kRequired[] = {
      {&NewMemory::name, "name"},     {&NewMemory::description, "description"},
      {&NewMemory::body, "body"},     {&NewMemory::type, "type"},
      {&NewMemory::scope, "scope"},   {&NewMemory::status, "status"},
      {&NewMemory::author, "author"}, {&NewMemory::created_at, "created_at"}};
  for (const auto& [field, name] : kRequired) {
    auto value = optional_view(data, name);
    if (!value) return CoreError(fmt::format("item without {}", name));
    row.*field = *value;
  }
  row.topic = optional_view(data, "topic");
  row.origin_session = optional_view(data, "origin_session");
  row.updated_at = optional_view(data, "updated_at");
  // Without updated_at, the time of writing is stamped, and updated_at_of then returns it.
  if (!row.updated_at) row.written_at = now_text();
  row.hidden_status = optional_view(data, "hidden_status");
  // The received source is kept (as a marker, there is no file here), so that this machine sends
  // it on and its import adopts this copy instead of adding a second one.
  auto source = optional_view(data, "source");
  // A source that is not a bare file name is dropped silently, and the memory is still stored.
  if (source && is_file_name(*source)) row.source_path = received_source_path(e.key, *source);
  return row;
}

std::string_view updated_at_of(const NewMemory& row) {
  // Stands in for the updated_at column in the insert and the update alike, so a memory without
  // one gets the time it was written here.
  return row.updated_at ? *row.updated_at : std::string_view(row.written_at);
}

bool is_imported(const Json& data) {
  auto author_it = data.find("author");
  // Only the exact string "import" counts as an imported memory.
  return author_it != data.end() && author_it->is_string() && *author_it == "import";
}

// The fifteen columns listed here must match the fifteen placeholders of each row and the order of
// the binds in insert_memory_rows.
constexpr std::string_view kInsertMemoryHead =
    "INSERT INTO memories (id, name, description, body, type, scope, topic, project_id, status, "
    "author, origin_session, created_at, updated_at, hidden_status, source_path) VALUES ";
constexpr std::string_view kInsertMemoryRow = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// The statement text repeats kInsertMemoryRow once per row. For example, 4 rows make 60
// placeholders, bound row by row in column order.
Status insert_memory_rows(store::DbConnection& conn, std::span<const NewMemory> rows) {
  // Callers pass a power of two of rows, so that few texts are ever prepared.
  CAIRN_TRY(sql::StatementUse stmt,
            conn.use(sql::rows_statement(kInsertMemoryHead, kInsertMemoryRow, rows.size())));
  // The rows outlive the statement's run, so their texts are bound where they lie.
  sql::Statement::Binder bind(*stmt);
  // UnownedText binds a text without copying it, which is why the rows must outlive the run.
  auto text = [](std::string_view v) { return sql::UnownedText{v}; };
  auto optional_text = [](const auto& v) {
    return v ? std::optional(sql::UnownedText{*v}) : std::nullopt;
  };
  for (const NewMemory& row : rows) {
    bind(text(row.id));
    bind(text(row.name));
    bind(text(row.description));
    bind(text(row.body));
    bind(text(row.type));
    bind(text(row.scope));
    bind(optional_text(row.topic));
    bind(row.project_id);
    bind(text(row.status));
    bind(text(row.author));
    bind(optional_text(row.origin_session));
    bind(text(row.created_at));
    bind(text(updated_at_of(row)));
    bind(optional_text(row.hidden_status));
    bind(optional_text(row.source_path));
  }
  // Bind errors are collected by the Binder and checked once here, before the run.
  CAIRN_CHECK(bind.status());
  return stmt->run();
}

Result<std::string> upsert_memory(store::DbConnection& conn, const Envelope& e, const Json& data,
                                  const std::optional<std::string>& profile) {
  std::optional<int64_t> project_id;
  // A memory may have no project. When it names one that is missing, the project is created.
  if (auto root = optional_field(data, "project")) {
    CAIRN_TRY(project_id, ensure_project_for_root(conn, *root, profile));
  }
  CAIRN_TRY(auto existing, store::get_memory(conn, e.key));

  auto source = optional_field(data, "source");
  // Only a memory that is new here, names a source and a project, and was imported can be another
  // machine's import of the same file.
  if (!existing && source && project_id && is_imported(data)) {
    CAIRN_TRY(auto local, find_imported_copy(conn, *project_id, e.key, *source));
    if (local) {
      // Two machines imported the same file under different ids, and the smaller id wins on both.
      // With local "a" and remote "b", the item is not applied and "a" is returned. With local "c"
      // and remote "b", the local copy is renamed "b" and reread, so it is updated below as an
      // existing memory.
      if (*local < e.key) return *local;
      CAIRN_CHECK(rekey_memory(conn, *local, e.key));
      CAIRN_CHECK(store::log_event(
          conn, "merged",
          event_refs(e.key, project_id, "same Claude Code memory imported on another Mac")));
      CAIRN_TRY(existing, store::get_memory(conn, e.key));
    }
  }

  CAIRN_TRY(NewMemory row, read_memory_row(e, data, project_id));
  if (!existing) {
    CAIRN_CHECK(insert_new_memories(conn, std::span(&row, 1)));
  } else {
    // The source marker is only ever added, never replaced. It is skipped when any memory already
    // holds the same marker.
    if (row.source_path && !existing->source_path) {
      CAIRN_CHECK(conn.execute(
          "UPDATE memories SET source_path = ?2 WHERE id = ?1 AND source_path IS NULL AND NOT "
          "EXISTS (SELECT 1 FROM memories WHERE source_path = ?2)",
          e.key, *row.source_path));
    }
    // The text as it was is kept as a version named "sync" only when name, description or body
    // changes. A change of type, status and the like keeps no version.
    bool text_changed = existing->name != row.name || existing->description != row.description ||
                        existing->body != row.body;
    if (text_changed) CAIRN_CHECK(store::add_memory_version(conn, *existing, "sync"));
    // source_path is not part of this update: it changes only through the statement above.
    CAIRN_CHECK(conn.execute(
        "UPDATE memories SET name=?2, description=?3, body=?4, type=?5, scope=?6, topic=?7, "
        "project_id=?8, status=?9, author=?10, origin_session=?11, created_at=?12, updated_at=?13, "
        "hidden_status=?14 WHERE id=?1",
        e.key, row.name, row.description, row.body, row.type, row.scope, row.topic, project_id,
        row.status, row.author, row.origin_session, row.created_at, updated_at_of(row),
        row.hidden_status));
    if (text_changed) {
      // The row is read back after the update so the file write-back sees the stored values.
      CAIRN_TRY(auto written, store::get_memory(conn, e.key));
      if (written) intake::write_back_memory(conn, *written);
    }
  }
  // A synced event is logged for a new memory and an updated one alike, but not when the item was
  // dropped for a smaller local id.
  CAIRN_CHECK(log_memory_synced(conn, row));
  return e.key;
}

Result<std::string> upsert_link(store::DbConnection& conn, const Json& data,
                                const std::optional<std::string>& profile) {
  CAIRN_TRY(std::string a_root, require_field(data, "a"));
  CAIRN_TRY(int64_t a, ensure_project_for_root(conn, a_root, profile));
  CAIRN_TRY(std::string b_root, require_field(data, "b"));
  CAIRN_TRY(int64_t b, ensure_project_for_root(conn, b_root, profile));
  // A link from a project to itself fails the item. Two roots that expand to the same project
  // count as itself too.
  if (a == b) return CoreError("link to itself");
  // Links are stored smaller id first, so "2:5" is the one row and reference for either direction.
  // INSERT OR IGNORE keeps an existing link's created_at.
  int64_t lo = std::min(a, b), hi = std::max(a, b);
  CAIRN_CHECK(
      conn.execute("INSERT OR IGNORE INTO project_links (a, b, created_at) VALUES (?1, ?2, ?3)", lo,
                   hi, now_text()));
  return fmt::format("{}:{}", lo, hi);
}

Result<bool> memory_exists(store::DbConnection& conn, std::string_view id) {
  CAIRN_TRY(auto found, conn.query_optional(
                            "SELECT 1 FROM memories WHERE id = ?1",
                            [](const sql::Row& row) { return row.get_int(0); }, id));
  return found.has_value();
}

Result<std::string> upsert_share(store::DbConnection& conn, const Json& data,
                                 const std::optional<std::string>& profile) {
  // The memory is looked up by its own id first. The sync_state mapping is tried only when that
  // fails, and if neither is here the item fails.
  CAIRN_TRY(std::string memory, require_field(data, "memory"));
  std::string used;
  CAIRN_TRY(bool here, memory_exists(conn, memory));
  if (here) {
    used = memory;
  } else {
    // The memory may live here under another id: the one its sync row maps it to. No index holds
    // the natural key, so this reads the whole sync table; asked only when the id itself is not
    // here (a first pull's shares name memories it has just written under their own ids: asked
    // for each, these scans were a third of the pull's time at 50,000 ideas).
    CAIRN_TRY(auto mapped, conn.query_optional(
                               "SELECT local_ref FROM sync_state WHERE kind = 'memory' AND "
                               "natkey = ?1 AND local_ref != ?1",
                               [](const sql::Row& row) { return row.get_text(0); }, memory));
    bool mapped_here = false;
    if (mapped) {
      CAIRN_TRY(mapped_here, memory_exists(conn, *mapped));
    }
    if (!mapped_here) return CoreError(fmt::format("shared memory {} not here", memory));
    used = *mapped;
  }
  CAIRN_TRY(std::string root, require_field(data, "project"));
  CAIRN_TRY(int64_t project_id, ensure_project_for_root(conn, root, profile));
  // An existing share is left as it is. The returned reference uses the local memory id, which may
  // differ from the item's own.
  CAIRN_CHECK(conn.execute(
      "INSERT OR IGNORE INTO memory_shares (memory_id, project_id, created_at) VALUES (?1, ?2, ?3)",
      used, project_id, now_text()));
  return ref_text(used, std::to_string(project_id));
}

}  // namespace

std::string expand_portable_root(std::string_view key, const std::optional<std::string>& profile) {
  // Only a leading "~" is expanded, and only when a profile is known. With profile "/home/u",
  // "~/code/x" becomes "/home/u/code/x"; any other key is used as it stands.
  if (!key.starts_with("~") || !profile) return std::string(key);
  return *profile + std::string(key.substr(1));
}

Result<std::optional<int64_t>> find_project_by_portable_root(
    store::DbConnection& conn, std::string_view key, const std::optional<std::string>& profile) {
  return conn.query_optional(
      "SELECT id FROM projects WHERE root = ?1", [](const sql::Row& row) { return row.get_int(0); },
      expand_portable_root(key, profile));
}

// Unlike find_project_by_portable_root, this creates the project when no row has that root.
Result<int64_t> ensure_project_for_root(store::DbConnection& conn, std::string_view key,
                                        const std::optional<std::string>& profile) {
  return store::get_or_create_project(conn, expand_portable_root(key, profile));
}

Result<std::optional<std::string>> resolve_local_ref(store::DbConnection& conn,
                                                     std::string_view kind, std::string_view key,
                                                     const std::optional<std::string>& profile) {
  using Ref = std::optional<std::string>;
  // Projects map to their row id as text, or to none when the root is not here.
  if (kind == "project") {
    CAIRN_TRY(auto id, find_project_by_portable_root(conn, key, profile));
    if (!id) return Ref();
    return Ref(std::to_string(*id));
  }
  if (kind == "share" || kind == "link") {
    // Share and link keys hold two parts separated by a newline. A key without one resolves to
    // none. A share key is "memory\nroot" and becomes "memory:projectid"; a link key is
    // "rootA\nrootB" and becomes "min:max" of the two project ids.
    size_t nl = key.find('\n');
    if (nl == std::string_view::npos) return Ref();
    std::string_view first = key.substr(0, nl), second = key.substr(nl + 1);
    if (kind == "share") {
      CAIRN_TRY(auto target, find_project_by_portable_root(conn, second, profile));
      if (!target) return Ref();
      return Ref(ref_text(first, std::to_string(*target)));
    }
    CAIRN_TRY(auto a, find_project_by_portable_root(conn, first, profile));
    if (!a) return Ref();
    CAIRN_TRY(auto b, find_project_by_portable_root(conn, second, profile));
    if (!b) return Ref();
    return Ref(fmt::format("{}:{}", std::min(*a, *b), std::max(*a, *b)));
  }
  // Chats, memories and any other kind use the key itself as the local reference.
  return Ref(std::string(key));
}

Result<std::string> require_field(const Json& data, std::string_view name) {
  auto value = optional_field(data, name);
  if (!value) return CoreError(fmt::format("item without {}", name));
  return *value;
}

Status rekey_memory(store::DbConnection& conn, std::string_view old_id, std::string_view new_id) {
  // Deferring the foreign key checks to commit lets the memory row change its id before the rows
  // that refer to it follow.
  CAIRN_CHECK(conn.exec("PRAGMA defer_foreign_keys = ON"));
  CAIRN_CHECK(conn.execute("UPDATE memories SET id = ?2 WHERE id = ?1", old_id, new_id));
  // Only these three tables are renamed here. sync_dirty marks follow only in
  // move_aside_colliding_memory, which updates them itself.
  for (const char* table : {"memory_versions", "memory_shares", "events"}) {
    CAIRN_CHECK(conn.execute(
        fmt::format("UPDATE {} SET memory_id = ?2 WHERE memory_id = ?1", table), old_id, new_id));
  }
  return {};
}

Result<bool> local_copy_is_private(store::DbConnection& conn, const Envelope& e,
                                   const std::optional<std::string>& profile) {
  // A keep-local deletion only keeps things here, so it never needs privacy to block it.
  if (e.deleted && e.keep_local) return false;
  // Yields none both when no row is found and when the row has no project.
  auto project_of = [&](const char* sql) -> Result<std::optional<int64_t>> {
    CAIRN_TRY(auto found, conn.query_optional(
                              sql, [](const sql::Row& row) { return row.get_opt_int(0); }, e.key));
    return found.value_or(std::nullopt);
  };
  std::optional<int64_t> project;
  if (e.kind == "project") {
    if (e.deleted) return false;  // a plain deletion of a project changes nothing anyway
    CAIRN_TRY(project, find_project_by_portable_root(conn, e.key, profile));
  } else if (e.kind == "memory") {
    CAIRN_TRY(project, project_of("SELECT project_id FROM memories WHERE id = ?1"));
  } else if (e.kind == "chat") {
    CAIRN_TRY(project, project_of("SELECT project_id FROM sessions WHERE id = ?1"));
  } else {
    return false;
  }
  return private_by_user(conn, project);
}

Result<bool> move_aside_colliding_memory(store::DbConnection& conn, const Envelope& e) {
  // Only a memory upsert that carries data and a created_at can collide. Otherwise false means
  // nothing was moved.
  if (e.kind != "memory" || e.deleted || !e.data) return false;
  auto created = optional_field(*e.data, "created_at");
  if (!created) return false;
  CAIRN_TRY(auto local,
            conn.query_optional(
                "SELECT created_at, project_id FROM memories WHERE id = ?1",
                [](const sql::Row& row) -> Result<std::pair<std::string, std::optional<int64_t>>> {
                  CAIRN_TRY(std::string at, row.get_text(0));
                  CAIRN_TRY(std::optional<int64_t> project, row.get_opt_int(1));
                  return std::pair(std::move(at), project);
                },
                e.key));
  // The same idea keeps its creation time on every machine; another time is another idea.
  if (!local || local->first == *created) return false;
  // The local memory takes a fresh id, together with its versions, shares, events and dirty marks,
  // so the incoming item can take the id it arrived with.
  CAIRN_TRY(std::string fresh, store::new_memory_id(conn));
  CAIRN_CHECK(rekey_memory(conn, e.key, fresh));
  // Its unsynced changes go with it.
  CAIRN_CHECK(conn.execute("UPDATE sync_dirty SET ref = ?2 WHERE kind = 'memory' AND ref = ?1",
                           e.key, fresh));
  // Share dirty references start with "memoryid:", and the colon keeps "m10:7" from matching "m1".
  // For example, "m1:7" becomes the fresh id, then ":", then "7", because substr starts just after
  // the length of "m1:".
  std::string prefix = e.key + ":";
  CAIRN_CHECK(conn.execute(
      "UPDATE sync_dirty SET ref = ?2 || substr(ref, length(?1) + 1) WHERE kind = 'share' AND "
      "substr(ref, 1, length(?1)) = ?1",
      prefix, fresh + ":"));
  CAIRN_CHECK(store::log_event(
      conn, "updated",
      event_refs(fresh, local->second,
                 fmt::format("new id: {} came with another idea from another Mac", e.key))));
  return true;
}

namespace {

// The file name a source path ends in, after its last "/" or "\\".
std::string_view file_name_of(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Reads the project's active imported memories once and caches them as file name to id. When two
// memories share a name, try_emplace keeps the earliest by seq. If the read fails, the entry is
// erased, so the next call reads again instead of using a partial map.
Result<ImportedCopies::Files*> ImportedCopies::load(store::DbConnection& conn, int64_t project_id) {
  auto [it, added] = projects_.try_emplace(project_id);
  if (!added) return &it->second;
  Files& files = it->second;
  Status read = [&]() -> Status {
    CAIRN_TRY(sql::StatementUse stmt,
              conn.use("SELECT id, source_path FROM memories WHERE author = 'import' AND "
                       "project_id = ?1 AND status != 'archived' AND source_path IS NOT NULL "
                       "ORDER BY seq"));
    CAIRN_CHECK(stmt->bind_all(project_id));
    while (true) {
      CAIRN_TRY(bool has_row, stmt->step());
      if (!has_row) break;
      sql::Row row = stmt->row();
      CAIRN_TRY(std::string id, row.get_text(0));
      CAIRN_TRY(std::string path, row.get_text(1));
      // A path needs a separator before its file name, as find_imported_copy requires.
      if (path.find_first_of("/\\") == std::string::npos) continue;  // no file name to end in
      files.try_emplace(std::string(file_name_of(path)), std::move(id));
    }
    return {};
  }();
  if (!read.ok()) {
    projects_.erase(it);
    return read.error();
  }
  return &files;
}

Result<std::optional<std::string>> ImportedCopies::find(store::DbConnection& conn,
                                                        int64_t project_id, std::string_view file) {
  CAIRN_TRY(Files * files, load(conn, project_id));
  auto found = files->find(std::string(file));
  if (found == files->end()) return std::optional<std::string>();
  return std::optional(found->second);
}

// Keeps the cache in step with memories inserted in the batch, under the same conditions as the
// query in load, so a later item from the same file finds this one. An earlier entry for the name
// is kept.
Status ImportedCopies::add(store::DbConnection& conn, const NewMemory& row) {
  if (row.author != "import" || row.status == "archived" || !row.source_path || !row.project_id) {
    return {};
  }
  CAIRN_TRY(Files * files, load(conn, *row.project_id));
  if (row.source_path->find_first_of("/\\") == std::string::npos) return {};
  files->try_emplace(std::string(file_name_of(*row.source_path)), std::string(row.id));
  return {};
}

Result<std::optional<int64_t>> ImportedCopies::project(store::DbConnection& conn,
                                                       std::string_view key,
                                                       const std::optional<std::string>& profile) {
  // Roots are cached by their portable key, and a root not found is cached as none too, so the
  // same key is never looked up twice.
  if (auto found = roots_.find(key); found != roots_.end()) return found->second;
  // As ensure_project_for_root looks it up.
  CAIRN_TRY(auto id, conn.query_optional(
                         "SELECT id FROM projects WHERE root = ?1",
                         [](const sql::Row& row) { return row.get_int(0); },
                         util::path_text(expand_portable_root(key, profile))));
  roots_.emplace(std::string(key), id);
  return id;
}

// Yields a row only for a plain new memory: its project is already here, its id is not, it is no
// second import of a local file, and its data is complete. Every other item, including one that
// would fail, yields none and goes through apply_remote_item one at a time, which also reports its
// error.
Result<std::optional<NewMemory>> read_new_memory(store::DbConnection& conn, const Envelope& e,
                                                 const std::optional<std::string>& profile,
                                                 ImportedCopies& copies) {
  using None = std::optional<NewMemory>;
  if (e.kind != "memory" || e.deleted || !e.data) return None();
  const Json& data = *e.data;
  std::optional<int64_t> project_id;
  if (auto root = optional_view(data, "project")) {
    // The lookup of ensure_project_for_root, without its insert: a memory whose project is not
    // here yet goes the single way, which adds the project first.
    CAIRN_TRY(project_id, copies.project(conn, *root, profile));
    if (!project_id) return None();
  }
  // An id that is already here needs the update path, which keeps versions and writes the file
  // back.
  CAIRN_TRY(bool here, memory_exists(conn, e.key));
  if (here) return None();
  auto source = optional_field(data, "source");
  if (source && project_id && is_imported(data)) {
    // A copy's path ends in "/" or "\\" and the source: with a separator in the source itself
    // that is more than a file name, so the single way looks.
    if (source->find_first_of("/\\") != std::string::npos) return None();
    CAIRN_TRY(auto local, copies.find(conn, *project_id, *source));
    if (local) return None();
  }
  auto row = read_memory_row(e, data, project_id);
  // A row that cannot be read goes the single way, which reports why.
  if (!row.ok()) return None();
  return std::optional(std::move(row).value());
}

Status insert_new_memories(store::DbConnection& conn, std::span<const NewMemory> rows) {
  // The rows are split into chunks of at most kMaxMemoriesAStatement, each inserted by one
  // statement.
  return sql::write_in_row_chunks(rows, kMaxMemoriesAStatement,
                                  [&](auto chunk) { return insert_memory_rows(conn, chunk); });
}

Status log_memory_synced(store::DbConnection& conn, const NewMemory& row) {
  return store::log_event(conn, "synced",
                          event_refs(std::string(row.id), row.project_id, kFromAnother));
}

Result<std::string> apply_remote_item(store::DbConnection& conn, const Envelope& envelope,
                                      const std::optional<std::string>& profile) {
  // A deletion is handled before data is looked at, so it needs none.
  if (envelope.deleted) return delete_item(conn, envelope, profile);
  if (!envelope.data) return CoreError("item without data");
  const Json& data = *envelope.data;
  if (envelope.kind == "project") return upsert_project(conn, envelope, data, profile);
  if (envelope.kind == "chat") return upsert_chat(conn, envelope, data, profile);
  if (envelope.kind == "memory") return upsert_memory(conn, envelope, data, profile);
  if (envelope.kind == "link") return upsert_link(conn, data, profile);
  if (envelope.kind == "share") return upsert_share(conn, data, profile);
  return CoreError(fmt::format("unknown item kind {}", envelope.kind));
}

}  // namespace cairn::cloud
