/*
 * Creates, edits, reviews, merges and promotes memories. Each public function runs its database
 * steps through in_one_unit: a transaction of its own, or a savepoint when the caller already
 * holds a transaction, committed only when the body succeeds. The *_in_unit helpers hold those
 * steps without a unit, so promote_memory and merge_memories can chain them inside one. Each
 * change logs an event that refers to the memory and its project, and every function answers the
 * memory loaded after its writes.
 */
#include "core/store/lifecycle.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/store/projects.h"
#include "core/store/validation.h"
#include "core/util/clock.h"
#include "core/util/text.h"

namespace cairn::store {
namespace {

constexpr std::array<std::string_view, 4> kTypes = {"user", "feedback", "project", "reference"};
constexpr std::array<std::string_view, 3> kScopes = {"global", "topic", "project"};

// Linear scan; the arrays hold at most four values.
template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  for (std::string_view v : values) {
    if (v == value) return true;
  }
  return false;
}

CoreError invalid_type_or_scope() { return CoreError("invalid type or scope"); }
CoreError not_found(std::string_view id) {
  return CoreError(fmt::format("memory {} not found", id));
}

// The references of an event about one memory (no chat).
EventRefs about(std::string id, std::optional<int64_t> project_id,
                std::optional<std::string> detail = std::nullopt) {
  EventRefs refs;
  refs.memory_id = std::move(id);
  refs.project_id = project_id;
  refs.detail = std::move(detail);
  return refs;
}

// Turns an absent memory into the "memory {id} not found" error, so every caller fails on an
// unknown id before writing anything.
Result<Memory> load(DbConnection& conn, std::string_view id) {
  CAIRN_TRY(std::optional<Memory> memory, get_memory(conn, id));
  if (!memory) return not_found(id);
  return std::move(*memory);
}

// The writes of one call: an immediate transaction, or a savepoint inside a caller's transaction so
// that the operations also compose under an outer unit of work. Dropped uncommitted, it rolls back.
class Unit {
 public:
  // An open transaction decides the form; the savepoint's effects reach disk only when the
  // caller's transaction commits.
  static Result<Unit> begin(DbConnection& conn) {
    Unit unit;
    if (conn.in_transaction()) {
      CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "lifecycle"));
      unit.savepoint_.emplace(std::move(savepoint));
    } else {
      CAIRN_TRY(sql::Transaction transaction, sql::Transaction::begin(conn));
      unit.transaction_.emplace(std::move(transaction));
    }
    return unit;
  }

  Status commit() {
    if (transaction_) return transaction_->commit();
    return savepoint_->release();
  }

 private:
  // After begin exactly one of these two is engaged, which commit relies on.
  std::optional<sql::Transaction> transaction_;
  std::optional<sql::Savepoint> savepoint_;
};

// Runs `body` (returning a Result) in one unit: committed when it succeeds, rolled back when it or
// the commit fails.
template <class F>
auto in_one_unit(DbConnection& conn, F&& body) -> decltype(body()) {
  CAIRN_TRY(Unit unit, Unit::begin(conn));
  auto result = body();
  // Returning before commit drops the unit uncommitted, rolling back every write the body made.
  if (!result.ok()) return result;
  CAIRN_CHECK(unit.commit());
  return result;
}

struct Updated {
  Memory memory;
  bool needs_write_back = false;
};

// update_memory's database steps; the caller provides the unit of work.
Result<Updated> update_in_unit(DbConnection& conn, std::string_view id, const Edit& edit) {
  // Fields the edit leaves unset fall back to the stored memory.
  CAIRN_TRY(Memory stored, load(conn, id));
  const std::string& name = edit.name ? *edit.name : stored.name;
  const std::string& description = edit.description ? *edit.description : stored.description;
  const std::string& body = edit.body ? *edit.body : stored.body;
  const std::string& type = edit.type ? *edit.type : stored.type;
  const std::string& scope = edit.scope ? *edit.scope : stored.scope;

  CAIRN_CHECK(validate_memory(name, description, body,
                              MemoryTexts{stored.name, stored.description, stored.body}));
  if (!is_one_of(kTypes, type)) return invalid_type_or_scope();

  std::optional<std::string> topic;
  if (scope == "topic") {
    // A topic given in the edit replaces the stored one; if the result normalizes to empty, the
    // edit fails. For example, switching scope to topic with no topic in the edit reuses the
    // stored topic.
    const std::optional<std::string>& given = edit.topic ? edit.topic : stored.topic;
    if (given) topic = normalize_topic(*given);
    if (!topic || topic->empty()) return CoreError("a topic memory needs a topic");
    // The topic is registered on the project only when the memory belongs to one.
    if (stored.project_id) CAIRN_CHECK(add_project_topic(conn, *stored.project_id, {*topic}));
  } else if (scope != "project" && scope != "global") {
    return invalid_type_or_scope();
  }

  // Compared untrimmed, byte for byte: the version keeps exactly what was stored.
  const bool text_changed =
      name != stored.name || description != stored.description || body != stored.body;
  // Records the memory as stored before the overwrite, and only when text changes; a change of
  // type or scope alone adds no version.
  if (text_changed) CAIRN_CHECK(add_memory_version(conn, stored, "user"));

  // Values are trimmed only here, and any edit moves a 'new' memory to 'reviewed'.
  CAIRN_CHECK(conn.execute(
      "UPDATE memories SET name=?1, description=?2, body=?3, type=?4, scope=?5, topic=?6, "
      "updated_at=?7,\n"
      "            status = CASE status WHEN 'new' THEN 'reviewed' ELSE status END\n"
      "         WHERE id=?8",
      util::trim(name), util::trim(description), util::trim(body), type, scope, topic, now_text(),
      stored.id));

  std::optional<std::string> detail;
  // For example, "scope topic -> global"; the detail stays empty when the scope is unchanged.
  if (scope != stored.scope) detail = fmt::format("scope {} -> {}", stored.scope, scope);
  CAIRN_CHECK(log_event(conn, "edited", about(stored.id, stored.project_id, std::move(detail))));

  // Reloaded so the answer carries the trimmed texts and the new status.
  CAIRN_TRY(Memory memory, load(conn, stored.id));
  // A write-back is needed for a change of text or type, not for scope or topic.
  return Updated{std::move(memory), text_changed || type != stored.type};
}

Result<Memory> set_status_in_unit(DbConnection& conn, std::string_view id, std::string_view status,
                                  std::string_view kind) {
  CAIRN_TRY(Memory memory, load(conn, id));
  // Any status change also clears hidden_status.
  CAIRN_CHECK(conn.execute(
      "UPDATE memories SET status = ?1, hidden_status = NULL, updated_at = ?2 WHERE id = ?3",
      status, now_text(), memory.id));
  CAIRN_CHECK(log_event(conn, kind, about(memory.id, memory.project_id, "user")));
  return load(conn, memory.id);
}

Result<Memory> approve_in_unit(DbConnection& conn, std::string_view id) {
  CAIRN_TRY(Memory memory, load(conn, id));
  // A pinned memory is never demoted to reviewed; it is answered unchanged and no event is logged.
  if (memory.status == "pinned") return memory;
  return set_status_in_unit(conn, id, "reviewed", "approved");
}

Result<Memory> merge_in_unit(DbConnection& conn, std::string_view keep,
                             const std::vector<std::string>& others) {
  CAIRN_TRY(Memory kept, load(conn, keep));
  for (const std::string& other_id : others) {
    // Naming the kept memory among the others does not archive it.
    if (other_id == kept.id) continue;
    // An unknown id fails the whole merge, and the unit rolls back any archiving already done.
    CAIRN_TRY(Memory other, load(conn, other_id));
    CAIRN_CHECK(conn.execute("UPDATE memories SET status='archived', updated_at=?1 WHERE id=?2",
                             now_text(), other.id));
    CAIRN_CHECK(log_event(conn, "merged",
                          about(other.id, other.project_id, fmt::format("into {}", kept.id))));
  }
  // The kept memory is approved last, after all others are archived.
  return approve_in_unit(conn, kept.id);
}

}  // namespace

Result<Memory> create_user_memory(DbConnection& conn, std::optional<int64_t> project_id,
                                  const Edit& edit) {
  const std::string name = edit.name.value_or("");
  const std::string description = edit.description.value_or("");
  const std::string body = edit.body.value_or("");
  const std::string type = edit.type.value_or("user");
  // Scope defaults to project when a project is given, otherwise to global.
  const std::string scope = edit.scope.value_or(project_id ? "project" : "global");

  CAIRN_CHECK(validate_memory(name, description, body));
  if (!is_one_of(kTypes, type) || !is_one_of(kScopes, scope)) return invalid_type_or_scope();
  if (scope != "global" && !project_id) {
    return CoreError("a project or topic memory needs a project");
  }
  std::optional<std::string> topic;
  if (edit.topic) {
    topic = normalize_topic(*edit.topic);
    // A topic that normalizes to empty counts as none.
    if (topic->empty()) topic.reset();
  }
  if (scope == "topic" && !topic) return CoreError("a topic memory needs a topic");

  return in_one_unit(conn, [&]() -> Result<Memory> {
    // The id is drawn inside the unit, together with the insert.
    CAIRN_TRY(std::string id, new_memory_id(conn));
    CAIRN_CHECK(conn.execute(
        "INSERT INTO memories (id, name, description, body, type, scope, topic, project_id, "
        "status, author, created_at, updated_at)\n"
        "         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,'reviewed','user',?9,?9)",
        id, util::trim(name), util::trim(description), util::trim(body), type, scope, topic,
        project_id, now_text()));
    CAIRN_CHECK(log_event(conn, "created", about(id, project_id, "user")));
    return load(conn, id);
  });
}

Result<Memory> update_memory(DbConnection& conn, std::string_view id, const Edit& edit,
                             const WriteBack& write_back) {
  return in_one_unit(conn, [&]() -> Result<Memory> {
    CAIRN_TRY(Updated updated, update_in_unit(conn, id, edit));
    // Before the commit: a crash between the two then leaves the file with the edit and the row
    // without it, which the next import takes from the file and a repeated edit finds already
    // there. The other order could leave the row edited and the file old, and nothing ever writes
    // that file again.
    if (updated.needs_write_back && write_back) write_back(conn, updated.memory);
    return std::move(updated.memory);
  });
}

Result<Memory> set_memory_status(DbConnection& conn, std::string_view id, std::string_view status,
                                 std::string_view kind) {
  return in_one_unit(conn, [&]() { return set_status_in_unit(conn, id, status, kind); });
}

Result<Memory> approve_memory(DbConnection& conn, std::string_view id) {
  return in_one_unit(conn, [&]() { return approve_in_unit(conn, id); });
}

Result<Memory> merge_memories(DbConnection& conn, std::string_view keep,
                              const std::vector<std::string>& others) {
  return in_one_unit(conn, [&]() { return merge_in_unit(conn, keep, others); });
}

Result<Memory> promote_memory(DbConnection& conn, std::string_view keep,
                              const std::vector<std::string>& others) {
  return in_one_unit(conn, [&]() -> Result<Memory> {
    // An edit of the scope alone changes neither text nor type, so there is nothing to write back.
    CAIRN_CHECK(update_in_unit(conn, keep, Edit{.scope = "global"}));
    return merge_in_unit(conn, keep, others);
  });
}

}  // namespace cairn::store
