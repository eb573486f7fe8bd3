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
// one a single pass writes. A list shorter than two shares of kShareLength is one share.
constexpr size_t kShares = 3;
constexpr size_t kShareLength = 400;

using ShareTexts = std::array<std::string, kShares>;

ShareTexts memories_in_shares(const std::vector<store::Memory>& list) {
  const size_t shares = std::clamp<size_t>(list.size() / kShareLength, 1, kShares);
  const size_t per = (list.size() + shares - 1) / shares;
  ShareTexts texts;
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
  return texts;
}

void write_shares(JsonWriter& w, const ShareTexts& texts) {
  w.begin_array();
  for (const std::string& text : texts) {
    if (text.size() > 2) w.raw(std::string_view(text).substr(1, text.size() - 2));
  }
  w.end_array();
}

void write_inbox_with(JsonWriter& w, const InboxContent& inbox, const ShareTexts& proposals) {
  w.begin_object();
  w.key("new");
  write_shares(w, proposals);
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

// The inbox with its proposals' text, written while the rest was read (read_inbox's
// proposals_ready): written after the read, they were a tenth of a large store's first call on
// its longest thread, and the threads that write them are otherwise idle while the memory list is
// clustered.
struct InboxWithText {
  InboxContent inbox;
  ShareTexts proposals;
};

Result<std::string> inbox(AppState& state, const Args& args) {
  auto load = [&](std::span<store::DbConnection* const> conns,
                  const util::StopFlag* stop) -> Result<InboxWithText> {
    ShareTexts proposals;
    auto write_proposals = [&](const std::vector<store::Memory>& list) {
      if (!util::stopped(stop)) proposals = memories_in_shares(list);
    };
    CAIRN_TRY(InboxContent content,
              views::read_inbox(conns, &state.inbox_words, stop, write_proposals));
    return InboxWithText{std::move(content), std::move(proposals)};
  };
  // The proposals read whole are not written again: a long list is given back to the heap on a
  // thread of its own while the rest is written (freeing 3,940 of them was 6.5 million instructions
  // on the command's thread).
  auto write = [](JsonWriter& w, InboxWithText& value) {
    if (value.inbox.proposals.size() < 2 * kShareLength) {
      write_inbox_with(w, value.inbox, value.proposals);
      return;
    }
    // Neither side can fail.
    (void)views::side_by_side(2, [&](size_t i) -> Status {
      if (i == 1) {
        std::vector<store::Memory>().swap(value.inbox.proposals);
      } else {
        write_inbox_with(w, value.inbox, value.proposals);
      }
      return {};
    });
  };
  return kept_answer_from_reader(state, args, "inbox", load, write);
}

}  // namespace

Result<InboxContent> load_inbox(store::DbConnection& conn) { return views::read_inbox(conn); }

void write_inbox(JsonWriter& w, const InboxContent& inbox) {
  write_inbox_with(w, inbox, memories_in_shares(inbox.proposals));
}

void add_inbox_commands(CommandTable& table) { table.add("inbox", Where::kReader, inbox); }

}  // namespace cairn::commands
