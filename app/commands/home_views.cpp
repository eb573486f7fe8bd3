#include "app/commands/home_views.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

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
  return kept_text_from_reader(
      state, args, "ideas",
      [&](std::span<store::DbConnection* const> conns, const util::StopFlag* stop, size_t room) {
        return idea_themes_answer(conns, state.idea_themes, stop, room);
      });
}

// The answer's opening and its list of ideas; a set `stop` ends it early, at an idea's end.
void write_ideas_head(JsonWriter& w, const std::vector<store::Memory>& ideas,
                      const util::StopFlag* stop) {
  w.begin_object().key("ideas").begin_array();
  for (size_t i = 0; i < ideas.size(); ++i) {
    if (i % 256 == 0 && util::stopped(stop)) return;
    serialize_memory(w, ideas[i]);
  }
  w.end_array();
}

// The rest of the answer after write_ideas_head: the themes, and the answer's end.
void write_themes_tail(JsonWriter& w, const std::vector<views::Theme>& themes) {
  w.key("themes").begin_array();
  for (const views::Theme& t : themes) {
    w.begin_object().field("name", t.name).field("topic", t.topic);
    w.key("ids").array(t.ids);
    w.end_object();
  }
  w.end_array().end_object();
}

// From this many ideas on, their JSON is written on a thread of its own while the themes are made:
// the large store's 5,000 ideas are 5 MB of JSON, about 43 M instructions that ran on the command's
// thread after the themes (bench/README.md, "The table's first `ideas` call ...").
constexpr size_t kIdeasWrittenBeside = 256;

}  // namespace

Result<std::string> idea_themes_answer(std::span<store::DbConnection* const> conns,
                                       views::ThemesMemo& themes, const util::StopFlag* stop,
                                       size_t room) {
  CAIRN_TRY(std::vector<store::Memory> ideas, views::read_list_newest_first(conns, kHomeListLimit));
  if (util::stopped(stop)) return CoreError(util::kCallDropped);
  JsonWriter w(room);
  // The themes only read the ideas, and the writer only reads them too.
  std::exception_ptr failed;
  std::optional<std::jthread> beside;
  if (ideas.size() >= kIdeasWrittenBeside) {
    try {
      beside.emplace([&] {
        try {
          write_ideas_head(w, ideas, stop);
        } catch (...) {
          failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the list is written below, on this one.
    }
  }
  if (!beside) write_ideas_head(w, ideas, stop);
  Result<std::vector<views::Theme>> made = themes.build(*conns.front(), ideas, stop);
  beside.reset();  // joins
  if (failed) std::rethrow_exception(failed);
  if (!made.ok()) return std::move(made).error();
  if (util::stopped(stop)) return CoreError(util::kCallDropped);
  write_themes_tail(w, *made);
  return w.take();
}

Result<IdeaThemes> load_idea_themes(store::DbConnection& conn, views::ThemesMemo& themes) {
  IdeaThemes out;
  CAIRN_CHECK(sql::in_one_read(conn, [&]() -> Status {
    store::DbConnection* const one[] = {&conn};
    CAIRN_TRY(out.ideas, views::read_list_newest_first(one, kHomeListLimit));
    CAIRN_TRY(out.themes, themes.build(conn, out.ideas));
    return {};
  }));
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
  write_ideas_head(w, ideas.ideas, nullptr);
  write_themes_tail(w, ideas.themes);
}

void add_home_commands(CommandTable& table) {
  table.add("overview", Where::kReader, overview);
  table.add("ideas", Where::kReader, ideas);
}

}  // namespace cairn::commands
