// Review actions on one memory, editing and creating memories, merging, promoting, copying ideas
// into a project and dismissing a suggestion.

#include <array>
#include <string_view>

#include "app/commands/edit_commands.h"
#include "app/commands/records.h"
#include "core/intake/write_back.h"
#include "core/store/copying.h"
#include "core/store/lifecycle.h"
#include "core/util/clock.h"

namespace cairn::commands {
namespace {

using store::DbConnection;
using store::Memory;

constexpr std::array<std::string_view, 6> kEditFields = {"name", "description", "body",
                                                         "type", "scope",       "topic"};

// An Edit given as an object: each of the six keys a string, null or absent (both leave the field
// out); other keys ignored; a key twice refused. Anything but an object is refused, an array too.
Result<store::Edit> read_edit(const ArgValue& value) {
  if (!value.json().is_object()) return read::invalid_type(value.json(), "struct Edit");
  CAIRN_TRY(RecordFields f, RecordFields::open(value, kEditFields, "Edit"));
  store::Edit edit;
  CAIRN_TRY(edit.name, f.opt_text(0));
  CAIRN_TRY(edit.description, f.opt_text(1));
  CAIRN_TRY(edit.body, f.opt_text(2));
  CAIRN_TRY(edit.type, f.opt_text(3));
  CAIRN_TRY(edit.scope, f.opt_text(4));
  CAIRN_TRY(edit.topic, f.opt_text(5));
  return edit;
}

// One memory operation under the lock, answered as the Memory it returns.
template <class Work>
Result<std::string> answer_memory(AppState& state, Work&& work) {
  return answer_from_cairn(state, std::forward<Work>(work), serialize_memory);
}

// A status change of one memory, answered as the memory after it.
Result<std::string> set_status(AppState& state, const Args& args, std::string_view status,
                               std::string_view kind) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_memory(
      state, [&](DbConnection& db) { return store::set_memory_status(db, id, status, kind); });
}

Result<std::string> approve(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_memory(state, [&](DbConnection& db) { return store::approve_memory(db, id); });
}

Result<std::string> set_pinned(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  CAIRN_TRY(bool pinned, args.boolean("pinned"));
  return answer_memory(state, [&](DbConnection& db) {
    return pinned ? store::set_memory_status(db, id, "pinned", "pinned")
                  : store::set_memory_status(db, id, "reviewed", "unpinned");
  });
}

Result<std::string> archive(AppState& state, const Args& args) {
  return set_status(state, args, "archived", "archived");
}

Result<std::string> restore(AppState& state, const Args& args) {
  return set_status(state, args, "reviewed", "restored");
}

Result<std::string> propose(AppState& state, const Args& args) {
  return set_status(state, args, "new", "reproposed");
}

Result<std::string> edit_memory(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  CAIRN_TRY(store::Edit edit, args.record("edit", read_edit));
  // The answer is the memory as the edit stored it; the file write-back that follows only adds
  // bookkeeping the record does not show, and its failure is its own event, not the command's.
  return answer_memory(state, [&](DbConnection& db) {
    return store::update_memory(db, id, edit, intake::write_back_memory);
  });
}

Result<std::string> create_memory(AppState& state, const Args& args) {
  CAIRN_TRY(std::optional<int64_t> project_id, args.opt_integer("projectId"));
  CAIRN_TRY(store::Edit edit, args.record("edit", read_edit));
  return answer_memory(
      state, [&](DbConnection& db) { return store::create_user_memory(db, project_id, edit); });
}

Result<std::string> merge(AppState& state, const Args& args) {
  CAIRN_TRY(std::string keep, args.text("keep"));
  CAIRN_TRY(std::vector<std::string> ids, args.text_list("ids"));
  return answer_memory(state,
                       [&](DbConnection& db) { return store::merge_memories(db, keep, ids); });
}

Result<std::string> promote(AppState& state, const Args& args) {
  CAIRN_TRY(std::string keep, args.text("keep"));
  CAIRN_TRY(std::vector<std::string> ids, args.text_list("ids"));
  return answer_memory(state,
                       [&](DbConnection& db) { return store::promote_memory(db, keep, ids); });
}

Result<std::string> make_global(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_memory(state,
                       [&](DbConnection& db) { return store::promote_memory(db, id, {id}); });
}

Result<std::string> copy_ideas(AppState& state, const Args& args) {
  CAIRN_TRY(std::vector<std::string> ids, args.text_list("ids"));
  CAIRN_TRY(int64_t project, args.integer("project"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::copy_ideas(db, ids, project); },
      serialize_memory_list);
}

Result<std::string> dismiss_suggestion(AppState& state, const Args& args) {
  CAIRN_TRY(std::string key, args.text("key"));
  // Dismissing again only renews the time; the key is never compared with current suggestions.
  return answer_null(state, [&](DbConnection& db) {
    return db.execute(
        "INSERT OR REPLACE INTO dismissed_suggestions (key, dismissed_at) VALUES (?1, ?2)", key,
        now_text());
  });
}

}  // namespace

void add_memory_edit_commands(CommandTable& table) {
  table.add("approve", Where::kCairn, approve);
  table.add("set_pinned", Where::kCairn, set_pinned);
  table.add("archive", Where::kCairn, archive);
  table.add("restore", Where::kCairn, restore);
  table.add("propose", Where::kCairn, propose);
  table.add("edit_memory", Where::kCairn, edit_memory);
  table.add("create_memory", Where::kCairn, create_memory);
  table.add("merge", Where::kCairn, merge);
  table.add("promote", Where::kCairn, promote);
  table.add("make_global", Where::kCairn, make_global);
  table.add("copy_ideas", Where::kCairn, copy_ideas);
  table.add("dismiss_suggestion", Where::kCairn, dismiss_suggestion);
}

}  // namespace cairn::commands
