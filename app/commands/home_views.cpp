#include "app/commands/home_views.h"

#include "app/commands/records.h"
#include "core/views/list_order.h"

namespace cairn::commands {
namespace {

// The overview only reads: on a connection of its own it never holds up the map's read (which
// runs on the shared connection) behind it after a refresh.
Result<std::string> overview(AppState& state, const Args& args) {
  return answer_from_reader(state, args, views::build_overview, write_overview);
}

Result<std::string> ideas(AppState& state, const Args& args) {
  return kept_answer_from_reader(
      state, args, "ideas",
      [&](std::span<store::DbConnection* const> conns, const util::StopFlag* stop) {
        return load_idea_themes(conns, state.idea_themes, stop);
      },
      write_idea_themes);
}

}  // namespace

Result<IdeaThemes> load_idea_themes(store::DbConnection& conn, views::ThemesMemo& themes) {
  IdeaThemes out;
  CAIRN_CHECK(sql::in_one_read(conn, [&]() -> Status {
    store::DbConnection* const one[] = {&conn};
    CAIRN_TRY(out, load_idea_themes(one, themes));
    return {};
  }));
  return out;
}

Result<IdeaThemes> load_idea_themes(std::span<store::DbConnection* const> conns,
                                    views::ThemesMemo& themes, const util::StopFlag* stop) {
  IdeaThemes out;
  CAIRN_TRY(out.ideas, views::read_list_newest_first(conns, kHomeListLimit));
  if (util::stopped(stop)) return CoreError(util::kCallDropped);
  CAIRN_TRY(out.themes, themes.build(*conns.front(), out.ideas, stop));
  return out;
}

void write_overview(JsonWriter& w, const views::Overview& o) {
  w.begin_object().key("projects").begin_array();
  for (const store::ProjectOverview& p : o.projects) serialize_project_overview(w, p);
  w.end_array()
      .field("inbox", o.inbox)
      .field("suggestions", o.suggestions)
      .field("memories", o.memories)
      .field("global", o.global)
      .field("sessions_7d", o.sessions_7d)
      .field("cross_project_uses_7d", o.cross_project_uses_7d)
      .end_object();
}

void write_idea_themes(JsonWriter& w, const IdeaThemes& ideas) {
  w.begin_object();
  serialize_memory_list_entry(w, "ideas", ideas.ideas);
  w.key("themes").begin_array();
  for (const views::Theme& t : ideas.themes) {
    w.begin_object().field("name", t.name).field("topic", t.topic);
    w.key("ids").array(t.ids);
    w.end_object();
  }
  w.end_array().end_object();
}

void add_home_commands(CommandTable& table) {
  table.add("overview", Where::kReader, overview);
  table.add("ideas", Where::kReader, ideas);
}

}  // namespace cairn::commands
