// The review inbox (inbox): the proposals waiting for review, the chats they came from and the
// merge and promote suggestions.
//
// Reads on kept connections of its own (Where::kReader) that see one snapshot, the scan of the
// memories spread over them, and writes nothing.
#pragma once

#include <vector>

#include "app/commands/command_table.h"
#include "core/views/inbox.h"

namespace cairn::commands {

using InboxContent = views::Inbox;

Result<InboxContent> load_inbox(store::DbConnection& conn);
void write_inbox(JsonWriter& w, const InboxContent& inbox);

void add_inbox_commands(CommandTable& table);

}  // namespace cairn::commands
