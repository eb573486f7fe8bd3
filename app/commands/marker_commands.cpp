// The page's start and freshness: the onboarding and tour flags, the change marker it polls, and
// the import of Claude Code's data on demand.

#include <optional>
#include <string>

#include "app/commands/edit_commands.h"
#include "core/intake/import.h"
#include "core/store/settings.h"
#include "core/util/clock.h"

namespace cairn::commands {
namespace {

using store::DbConnection;

// Sets a flag to the current time; finishing again renews it.
Result<std::string> finish(AppState& state, std::string_view key) {
  return answer_null(state,
                     [&](DbConnection& db) { return store::set_setting(db, key, now_text()); });
}

// A flag counts by its row alone, whatever the value (an empty one too).
Result<std::string> flag_set(AppState& state, std::string_view key) {
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::get_setting(db, key); },
      [](JsonWriter& w, const std::optional<std::string>& value) { w.value(value.has_value()); });
}

Result<std::string> finish_onboarding(AppState& state, const Args&) {
  return finish(state, "onboarding_done");
}
Result<std::string> onboarding_done(AppState& state, const Args&) {
  return flag_set(state, "onboarding_done");
}
Result<std::string> finish_tour(AppState& state, const Args&) { return finish(state, "tour_done"); }
Result<std::string> tour_done(AppState& state, const Args&) { return flag_set(state, "tour_done"); }

// Read on a connection of its own: polled every two seconds and read after each of the page's own
// changes, it must not wait behind a long command on the shared connection.
Result<std::string> change_marker(AppState& state, const Args& args) {
  return answer_from_reader(
      state, args,
      [](DbConnection& db) {
        return db.query_row("SELECT COALESCE(MAX(id), 0) FROM events",
                            [](const sql::Row& row) { return row.get_int(0); });
      },
      [](JsonWriter& w, int64_t marker) { w.value(marker); });
}

void write_counts(JsonWriter& w, const intake::ImportCounts& c) {
  w.begin_object()
      .field("projects", c.projects)
      .field("added", c.added)
      .field("updated", c.updated)
      .field("archived", c.archived)
      .field("unchanged", c.unchanged)
      .field("chats", c.chats)
      .end_object();
}

// Holds Cairn for the whole import: every other command of the window waits until it ends.
Result<std::string> refresh_import(AppState& state, const Args&) {
  return answer_from_cairn(
      state, [](DbConnection& db) { return intake::import_claude_projects(db); }, write_counts);
}

}  // namespace

void add_marker_commands(CommandTable& table) {
  table.add("finish_onboarding", Where::kCairn, finish_onboarding);
  table.add("onboarding_done", Where::kCairn, onboarding_done);
  table.add("finish_tour", Where::kCairn, finish_tour);
  table.add("tour_done", Where::kCairn, tour_done);
  table.add("change_marker", Where::kReader, change_marker);
  table.add("refresh_import", Where::kCairn, refresh_import);
}

}  // namespace cairn::commands
