// The memory list and one memory's detail page: list_memories and memory_detail.
//
// Both only read, on the caller's connection (the commands hold Cairn around them). The detail's
// activity matches "searched" events by exact id within their comma-separated detail, so an id can
// never act as a pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/command_table.h"
#include "core/store/memory.h"
#include "core/store/memory_query.h"

namespace cairn::commands {

// A MemoryFilter given as {project_id, scope, status, type, query, limit} or as an array of up to
// six values in that order. The error is the reader's explanation.
Result<store::MemoryFilter> read_memory_filter(const ArgValue& value);

struct MemoryVersion {
  int64_t version = 0;
  std::string name;
  std::string description;
  std::string body;
  std::string changed_at;
  std::string changed_by;
};

struct ActivityEntry {
  std::string at;
  std::string kind;
  std::optional<std::string> project;  // the event's project's name
  std::optional<std::string> session_id;
  std::optional<std::string> detail;
};

struct MemoryDetail {
  store::Memory memory;
  std::vector<MemoryVersion> versions;  // highest version first
  std::vector<ActivityEntry> events;    // newest first, at most 100
};

// "memory {id} not found" when there is no such memory.
Result<MemoryDetail> load_memory_detail(store::DbConnection& conn, std::string_view id);
void write_memory_detail(JsonWriter& w, const MemoryDetail& detail);

void add_memory_commands(CommandTable& table);

}  // namespace cairn::commands
