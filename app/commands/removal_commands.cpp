// Removing and restoring chats and projects, the previews that count what a removal takes along,
// the trash listing and deleting a discarded idea for good.

#include "app/commands/edit_commands.h"
#include "app/commands/records.h"
#include "core/store/removed.h"
#include "core/store/trash.h"
#include "core/views/removed_listing.h"

namespace cairn::commands {
namespace {

using store::DbConnection;

// Opens its own object and writes no key, since it is the formatter both preview commands hand to
// answer_from_cairn.
void write_preview(JsonWriter& w, const store::RemovalPreview& p) {
  w.begin_object()
      .field("chats", p.chats)
      .field("ideas", p.ideas)
      .field("proposed", p.proposed)
      .field("global", p.global)
      .end_object();
}

// One object holds three arrays in the order projects, chats, ideas, followed by ideas_total;
// every key and bracket is written even when a list is empty.
void write_listing(JsonWriter& w, const views::RemovedListing& listing) {
  w.begin_object().key("projects").begin_array();
  for (const views::RemovedProject& p : listing.projects) {
    w.begin_object()
        .field("id", p.id)
        .field("name", p.name)
        .field("root", p.root)
        .field("removed_at", p.removed_at)
        .field("chats", p.chats)
        .field("ideas", p.ideas)
        .end_object();
  }
  w.end_array().key("chats").begin_array();
  for (const views::RemovedChat& c : listing.chats) {
    w.begin_object()
        .field("id", c.id)
        .field("title", c.title)
        .field("project_id", c.project_id)
        .field("project_name", c.project_name)
        .field("removed_at", c.removed_at)
        .field("ideas", c.ideas)
        .end_object();
  }
  w.end_array().key("ideas").begin_array();
  // A discarded idea is a full memory record plus deletable, so the fields are written without
  // their own braces and the extra key goes into the same object.
  for (const views::DiscardedIdea& idea : listing.ideas) {
    w.begin_object();
    serialize_memory_fields(w, idea.memory);
    w.field("deletable", idea.deletable).end_object();
  }
  // ideas_total is taken from the listing itself rather than counted from the array written above.
  w.end_array().field("ideas_total", listing.ideas_total).end_object();
}

// A missing or mistyped id returns early through CAIRN_TRY before any database work;
// answer_from_cairn then runs the lambda with a DbConnection and formats the answer with
// write_preview.
Result<std::string> preview_remove_project(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::preview_project_removal(db, id); },
      write_preview);
}

// Chat ids are text while project ids are integers, so the two previews read the id argument
// differently.
Result<std::string> preview_remove_chat(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::preview_chat_removal(db, id); }, write_preview);
}

// remove_project and restore_project call store::hide_project and store::unhide_project with the
// same integer id; answer_null is used because the command returns no record.
Result<std::string> remove_project(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  return answer_null(state, [&](DbConnection& db) { return store::hide_project(db, id); });
}

Result<std::string> restore_project(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  return answer_null(state, [&](DbConnection& db) { return store::unhide_project(db, id); });
}

Result<std::string> remove_chat(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_null(state, [&](DbConnection& db) { return store::hide_chat(db, id); });
}

Result<std::string> restore_chat(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_null(state, [&](DbConnection& db) { return store::unhide_chat(db, id); });
}

// No arguments are read; views::list_removed is passed in directly in place of a lambda.
Result<std::string> removed(AppState& state, const Args&) {
  return answer_from_cairn(state, views::list_removed, write_listing);
}

// Of the removal commands in this table, only this one has no restore counterpart.
Result<std::string> delete_idea(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_null(state, [&](DbConnection& db) { return store::delete_discarded_idea(db, id); });
}

}  // namespace

// Each of the eight commands is registered under its name with Where::kCairn.
void add_removal_edit_commands(CommandTable& table) {
  table.add("preview_remove_project", Where::kCairn, preview_remove_project);
  table.add("preview_remove_chat", Where::kCairn, preview_remove_chat);
  table.add("remove_project", Where::kCairn, remove_project);
  table.add("restore_project", Where::kCairn, restore_project);
  table.add("remove_chat", Where::kCairn, remove_chat);
  table.add("restore_chat", Where::kCairn, restore_chat);
  table.add("removed", Where::kCairn, removed);
  table.add("delete_idea", Where::kCairn, delete_idea);
}

}  // namespace cairn::commands
