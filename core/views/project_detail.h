// The project page's record: everything about one project at once (its memories and proposals,
// the chats the proposals came from, ideas of other projects on its topics, connected projects,
// ideas shared into it, its recent chats and its briefing).
//
// build_project_detail reads only, statement by statement on the caller's connection and thread
// (the caller holds the connection for the whole call); the first failing query ends it with no
// partial record. origin_chat_labels, which names the chats proposals came from, also serves the
// inbox. Local times follow the process's time zone (TZ, through localtime_r).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/intake/chats.h"
#include "core/store/db.h"
#include "core/store/memory.h"
#include "core/store/projects.h"
#include "core/views/briefing.h"

namespace cairn::views {

// One chat of the project. Field order is the JSON order.
struct ProjectSession {
  std::string id;
  std::string title;  // chat_title of the stored title, first prompt and id
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<int64_t> briefing_tokens;
  int64_t saved = 0;  // "created" events of the chat
  int64_t used = 0;   // "used" and "searched" events of the chat

  bool operator==(const ProjectSession&) const = default;
};

// Chat id -> display label.
using ChatLabels = std::map<std::string, std::string>;

// Field order is the JSON order.
struct ProjectDetail {
  store::ProjectSummary project;
  std::vector<store::Memory> memories;  // not archived and not proposed, in list order
  std::vector<store::Memory> proposed;  // status "new", most recently created first
  ChatLabels chat_titles;               // origin_chat_labels of proposed
  // Non-archived topic memories of other public projects (or of none) on this project's topics,
  // most recently updated first.
  std::vector<store::Memory> shared_in;
  std::vector<intake::ConnectedProject> connected;  // public_projects_with_links
  std::vector<store::Memory> shared_with;           // list_shared_into
  std::vector<ProjectSession> sessions;  // the 30 most recently active chats that are not removed
  Briefing briefing;
};

// The record for the project; a missing project is load_project_summary's error.
Result<ProjectDetail> build_project_detail(store::DbConnection& conn, int64_t project_id);

// The label of each origin chat of the memories: chat_title of the chat's row (a chat with no row
// is titled from its id). A label carried by two or more of these chats gets " · " and the chat's
// local start time ("%Y-%m-%d %H:%M") when that time reads as RFC 3339.
Result<ChatLabels> origin_chat_labels(store::DbConnection& conn,
                                      const std::vector<store::Memory>& memories);

}  // namespace cairn::views
