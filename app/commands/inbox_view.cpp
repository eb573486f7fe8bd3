#include "app/commands/inbox_view.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/commands/records.h"
#include "core/views/row_spans.h"

namespace cairn::commands {
namespace {

// The proposals are most of a large store's inbox (3,940 of them, 4 of its 4.6 MB), and writing
// them was a fifth of the command after a commit. They are written in shares on threads of their
// own, each share an array whose brackets are dropped when it is put in place, so the text is the
// one a single pass writes. A list shorter than two shares of kShareLength is written in one pass.
constexpr size_t kShares = 3;
constexpr size_t kShareLength = 400;

void write_memories_in_shares(JsonWriter& w, const std::vector<store::Memory>& list) {
  const size_t shares = std::clamp<size_t>(list.size() / kShareLength, 1, kShares);
  if (shares == 1) {
    serialize_memory_list(w, list);
    return;
  }
  const size_t per = (list.size() + shares - 1) / shares;
  std::array<std::string, kShares> texts;
  // Writing a share cannot fail.
  (void)views::side_by_side(shares, [&](size_t i) -> Status {
    const size_t begin = std::min(list.size(), i * per);
    const size_t end = std::min(list.size(), begin + per);
    JsonWriter share;
    share.begin_array();
    for (size_t k = begin; k < end; ++k) serialize_memory(share, list[k]);
    share.end_array();
    texts[i] = share.take();
    return {};
  });
  w.begin_array();
  for (const std::string& text : texts) {
    if (text.size() > 2) w.raw(std::string_view(text).substr(1, text.size() - 2));
  }
  w.end_array();
}

Result<std::string> inbox(AppState& state, const Args& args) {
  auto load = [&](std::span<store::DbConnection* const> conns, const util::StopFlag* stop) {
    return views::read_inbox(conns, &state.inbox_words, stop);
  };
  return kept_answer_from_reader(state, args, "inbox", load, write_inbox);
}

}  // namespace

Result<InboxContent> load_inbox(store::DbConnection& conn) { return views::read_inbox(conn); }

void write_inbox(JsonWriter& w, const InboxContent& inbox) {
  w.begin_object();
  w.key("new");
  write_memories_in_shares(w, inbox.proposals);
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
