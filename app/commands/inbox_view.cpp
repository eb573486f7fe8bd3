#include "app/commands/inbox_view.h"

#include "app/commands/records.h"
#include "core/store/memory_query.h"

namespace cairn::commands {
namespace {

Result<std::string> inbox(AppState& state, const Args&) {
  return kept_answer_from_reader(state, "inbox", load_inbox, write_inbox);
}

}  // namespace

Result<InboxContent> load_inbox(store::DbConnection& conn) {
  InboxContent out;
  store::MemoryFilter filter;
  filter.status = "new";
  filter.limit = kInboxLimit;
  CAIRN_TRY(out.proposals, store::query_memory_list(conn, filter));
  if (out.proposals.size() > 1) store::sort_newest_first(out.proposals);
  CAIRN_TRY(out.chat_titles, views::origin_chat_labels(conn, out.proposals));
  CAIRN_TRY(out.suggestions, views::build_suggestions(conn));
  return out;
}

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
