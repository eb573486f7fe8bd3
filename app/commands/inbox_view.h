// The review inbox (inbox): the proposals waiting for review, the chats they came from and the
// merge and promote suggestions.
//
// Reads on a kept connection of its own (Where::kReader), without a transaction, and writes nothing.
#pragma once

#include <vector>

#include "app/commands/command_table.h"
#include "core/store/memory.h"
#include "core/views/project_detail.h"
#include "core/views/suggestions.h"

namespace cairn::commands {

inline constexpr uint64_t kInboxLimit = 5000;

struct InboxContent {
  std::vector<store::Memory> proposals;  // newest created first
  views::ChatLabels chat_titles;         // the labels of the chats they came from
  std::vector<views::Suggestion> suggestions;
};

Result<InboxContent> load_inbox(store::DbConnection& conn);
void write_inbox(JsonWriter& w, const InboxContent& inbox);

void add_inbox_commands(CommandTable& table);

}  // namespace cairn::commands
