// The chat commands: recent_chats (chats no idea has been kept from yet), ask_chat_ideas (the
// user's pick of chats to draw ideas from) and chat_detail (one chat with its ideas and where they
// are shared).
//
// ask_chat_ideas rewrites the asked-for-ideas marks of `sessions` in one transaction (all marks
// change or none) and writes no event; the caller must hold no open transaction. The other two only
// read. All run on the caller's connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_table.h"
#include "core/intake/chats.h"
#include "core/store/memory.h"
#include "core/store/projects.h"

namespace cairn::commands {

inline constexpr uint64_t kRecentChatsCap = 100;

struct ChatShare {
  std::string memory_id;
  int64_t project_id = 0;
  std::string project_name;
};

struct ChatDetail {
  std::string id;
  store::ProjectSummary project;
  std::string title;
  std::string started_at;
  std::string last_active_at;
  std::vector<store::Memory> ideas;     // neither new nor archived
  std::vector<store::Memory> proposed;  // new
  std::vector<ChatShare> shares;        // of the ideas, by project name within each idea
};

// Clears every mark, then marks each listed chat that has a transcript and is not removed; answers
// how many updates marked a chat (an id listed twice counts twice).
Result<uint64_t> ask_chat_ideas(store::DbConnection& conn, const std::vector<std::string>& ids);

// "chat {id} not found" when there is no such chat or it has no project.
Result<ChatDetail> load_chat_detail(store::DbConnection& conn, std::string_view id);

void write_recent_chats(JsonWriter& w, const std::vector<intake::RecentChat>& chats);
void write_chat_detail(JsonWriter& w, const ChatDetail& detail);

void add_chat_commands(CommandTable& table);

}  // namespace cairn::commands
