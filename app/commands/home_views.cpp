#include "app/commands/home_views.h"

#include "app/commands/records.h"
#include "core/store/memory_query.h"

namespace cairn::commands {
namespace {

Result<std::string> ideas(AppState& state, const Args&) {
  return answer_from_cairn(state, load_idea_themes, write_idea_themes);
}

}  // namespace

Result<IdeaThemes> load_idea_themes(store::DbConnection& conn) {
  IdeaThemes out;
  store::MemoryFilter filter;
  filter.limit = kHomeListLimit;
  CAIRN_TRY(out.ideas, store::query_memory_list(conn, filter));
  if (out.ideas.size() > 1) store::sort_newest_first(out.ideas);
  CAIRN_TRY(out.themes, views::build_themes(conn, out.ideas));
  return out;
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
  table.add("ideas", Where::kCairn, ideas);
}

}  // namespace cairn::commands
