#include "app/commands/inbox_view.h"

#include "app/commands/records.h"

namespace cairn::commands {
namespace {

Result<std::string> inbox(AppState& state, const Args&) {
  auto load = [&](std::span<store::DbConnection* const> conns) {
    return views::read_inbox(conns, &state.inbox_words);
  };
  return kept_answer_from_reader(state, "inbox", load, write_inbox);
}

}  // namespace

Result<InboxContent> load_inbox(store::DbConnection& conn) { return views::read_inbox(conn); }

void write_inbox(JsonWriter& w, const InboxContent& inbox) {
  w.begin_object();
  serialize_memory_list_entry(w, "new", inbox.proposals);
  serialize_chat_titles(w, inbox.chat_titles);
  w.key("suggestions").begin_array();
  for (const views::Suggestion& s : inbox.suggestions) {
    w.begin_object().field("key", s.key).field("kind", s.kind);
    serialize_memory_list_entry(w, "memories", s.memories);
    w.key("projects").array(s.projects);
    w.end_object();
  }
  w.end_array().end_object();
}

void add_inbox_commands(CommandTable& table) { table.add("inbox", Where::kReader, inbox); }

}  // namespace cairn::commands
