/*
 * Checks that the target exists, then collects the name keys of the target's listed ideas. Inside
 * one savepoint it walks the ids in order, skipping some and creating a copy plus a "copied" event
 * for each of the rest. The savepoint is released only after every id succeeds, so any early
 * return takes the copies with it.
 */
#include "core/store/copying.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "core/store/lifecycle.h"
#include "core/store/memory_query.h"
#include "core/store/projects.h"
#include "core/util/text.h"

namespace cairn::store {

// Trims, then lower-cases: "  deploy STEPS" with an ideographic space at its end gives "deploy
// steps", the key of "Deploy Steps".
std::string idea_name_key(std::string_view name) { return util::to_lower(util::trim(name)); }

Result<std::vector<Memory>> copy_ideas(DbConnection& conn, const std::vector<std::string>& ids,
                                       int64_t target) {
  // Called only for its error: a missing target fails here, before anything is written.
  CAIRN_CHECK(load_project_summary(conn, target));
  MemoryFilter filter;
  filter.project_id = target;
  filter.limit = kMaxListLimit;
  CAIRN_TRY(std::vector<Memory> existing, query_memory_list(conn, filter));
  std::unordered_set<std::string> names;
  // Only ideas the list query answers count, so the target's archived ideas do not block a copy of
  // the same name.
  for (const Memory& m : existing) names.insert(idea_name_key(m.name));

  // One unit: when a later id fails, the page gets only the error, so copies made before it must
  // not stay behind where it cannot see or undo them.
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "copy_ideas"));
  std::vector<Memory> copies;
  for (const std::string& id : ids) {
    CAIRN_TRY(std::optional<Memory> source, get_memory(conn, id));
    if (!source) return CoreError(fmt::format("memory {} not found", id));
    if (source->scope == "global" || source->project_id == target || source->status == "archived") {
      continue;
    }
    // A failed insert means the key is taken, by the target or by an earlier copy in this call:
    // ids {"x", "x"} copy once.
    if (!names.insert(idea_name_key(source->name)).second) continue;

    Edit edit;
    edit.name = source->name;
    edit.description = source->description;
    edit.body = source->body;
    edit.type = source->type;
    edit.scope = source->scope;
    edit.topic = source->topic;
    CAIRN_TRY(Memory copy, create_user_memory(conn, target, edit));
    EventRefs refs;
    refs.memory_id = copy.id;
    refs.project_id = target;
    // A source without a project name logs "?", as in "? (orphan)".
    refs.detail = fmt::format("{} ({})", source->project_name.value_or("?"), source->id);
    CAIRN_CHECK(log_event(conn, "copied", refs));
    copies.push_back(std::move(copy));
  }
  CAIRN_CHECK(savepoint.release());
  return copies;
}

}  // namespace cairn::store
