// The JSON form of the records that several commands answer: memories, project summaries and
// overviews, connected projects, chat titles, a project's chats, the briefing and project groups.
//
// Each writer appends to a JsonWriter with the record's fields in their declared order, absent
// optional values as null; the "field" writers also write their key. Free-form maps (chat titles)
// are written with their keys in ascending byte order. Writers only format values they are given:
// they read nothing and never fail.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/intake/chats.h"
#include "core/store/groups.h"
#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/util/json_writer.h"
#include "core/views/briefing.h"
#include "core/views/project_detail.h"

namespace cairn::commands {

using util::JsonWriter;

void serialize_memory(JsonWriter& w, const store::Memory& m);
// The sixteen members of serialize_memory without the braces, for records that extend a memory.
void serialize_memory_fields(JsonWriter& w, const store::Memory& m);
void serialize_memory_list(JsonWriter& w, const std::vector<store::Memory>& list);
// key: [memories] (keys "proposed", "shared_in", "shared_with").
void serialize_memory_list_entry(JsonWriter& w, std::string_view key,
                                 const std::vector<store::Memory>& list);
void serialize_project_summary(JsonWriter& w, const store::ProjectSummary& p);
// The summary fields, then memories, new_memories and last_seen_at.
void serialize_project_overview(JsonWriter& w, const store::ProjectOverview& p);
void serialize_project_group(JsonWriter& w, const store::ProjectGroup& g);
// "connected": [{id, name}].
void serialize_connected_projects(JsonWriter& w,
                                  const std::vector<intake::ConnectedProject>& connected);
// "sessions": [{id, title, started_at, ended_at, briefing_tokens, saved, used}].
void serialize_project_sessions(JsonWriter& w, const std::vector<views::ProjectSession>& sessions);
// "briefing": {text, chars, tokens, included, omitted, budget}.
void serialize_briefing(JsonWriter& w, const views::Briefing& briefing);

// "chat_titles": {chat id: label}, keys in ascending byte order. Map is any range of
// (chat id, label) string pairs.
template <class Map>
void serialize_chat_titles(JsonWriter& w, const Map& titles) {
  std::vector<std::pair<std::string_view, std::string_view>> sorted;
  sorted.reserve(titles.size());
  for (const auto& [id, label] : titles) sorted.emplace_back(id, label);
  std::sort(sorted.begin(), sorted.end());
  w.key("chat_titles").begin_object();
  for (const auto& [id, label] : sorted) w.field(id, label);
  w.end_object();
}

// Whole answers, also used by the edit commands.
std::string memory_to_json(const store::Memory& m);
std::string memory_list_to_json(const std::vector<store::Memory>& list);

}  // namespace cairn::commands
