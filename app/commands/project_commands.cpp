// A project's name, topics and privacy, its links to other projects and its group's name.

#include "app/commands/edit_commands.h"
#include "app/commands/records.h"
#include "core/store/group_edits.h"
#include "core/store/project_edits.h"
#include "core/store/sharing.h"

namespace cairn::commands {
namespace {

using store::DbConnection;

void write_summary(JsonWriter& w, const store::ProjectSummary& p) {
  serialize_project_summary(w, p);
}

// Each link is written as a two-element array [a, b], such as [[1,5],[5,8]].
void write_pairs(JsonWriter& w, const std::vector<store::ProjectLink>& links) {
  w.begin_array();
  for (const store::ProjectLink& l : links) w.begin_array().value(l.a).value(l.b).end_array();
  w.end_array();
}

// Writes {"removed":[...],"added":[...]}. The test undoes a leave by unlinking each added pair and
// linking each removed pair.
void write_leave_outcome(JsonWriter& w, const store::LeaveGroupOutcome& outcome) {
  w.begin_object().key("removed");
  write_pairs(w, outcome.removed);
  w.key("added");
  write_pairs(w, outcome.added);
  w.end_object();
}

// Both arguments are read before answer_from_cairn, so a bad argument returns without taking the
// Cairn lock, as the last test checks by lock count.
Result<std::string> rename_project(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  CAIRN_TRY(std::string name, args.text("name"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::rename_project(db, id, name); }, write_summary);
}

Result<std::string> set_project_topics(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  CAIRN_TRY(std::vector<std::string> topics, args.text_list("topics"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::set_project_topics(db, id, topics); },
      write_summary);
}

Result<std::string> set_project_private(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  CAIRN_TRY(bool is_private, args.boolean("private"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::set_project_private(db, id, is_private); },
      write_summary);
}

// Answers null on success. The argument order does not matter, because the tests show the link is
// stored with the smaller id first.
Result<std::string> link_projects(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t a, args.integer("a"));
  CAIRN_TRY(int64_t b, args.integer("b"));
  return answer_null(state, [&](DbConnection& db) { return store::link_project_pair(db, a, b); });
}

Result<std::string> unlink_projects(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t a, args.integer("a"));
  CAIRN_TRY(int64_t b, args.integer("b"));
  return answer_null(state, [&](DbConnection& db) { return store::unlink_project_pair(db, a, b); });
}

// An id in no group, or an unknown id, answers empty removed and added lists rather than an error.
Result<std::string> leave_group(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t id, args.integer("id"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::leave_group(db, id); }, write_leave_outcome);
}

// The group is found through one of its member projects. A project with no links is refused.
Result<std::string> rename_group(AppState& state, const Args& args) {
  CAIRN_TRY(int64_t project, args.integer("project"));
  CAIRN_TRY(std::string name, args.text("name"));
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::rename_group(db, project, name); },
      serialize_project_group);
}

}  // namespace

void add_project_edit_commands(CommandTable& table) {
  table.add("rename_project", Where::kCairn, rename_project);
  table.add("set_project_topics", Where::kCairn, set_project_topics);
  table.add("set_project_private", Where::kCairn, set_project_private);
  table.add("link_projects", Where::kCairn, link_projects);
  table.add("unlink_projects", Where::kCairn, unlink_projects);
  table.add("leave_group", Where::kCairn, leave_group);
  table.add("rename_group", Where::kCairn, rename_group);
}

}  // namespace cairn::commands
