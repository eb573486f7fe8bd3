// The map: projects with their chats, links, one-way shares of chats' ideas and project groups,
// with the counts behind the map's prompts (cairn_map).
//
// build_cairn_map reads the map on `readers` (side by side when there are several; they should
// see one snapshot, as store::ReadsTogether gives) and rebuilds the stored project groups on every
// call on `conn` (in a transaction of their own, so `conn` must hold none). It writes nothing else.
// `readers` may be `conn` alone, which then reads statement by statement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/command_table.h"
#include "core/store/groups.h"
#include "core/store/projects.h"
#include "core/store/sharing.h"
#include "core/util/clock.h"

namespace cairn::commands {

struct MapFilter {
  std::optional<int64_t> days;  // show chats active at or after now minus this many days
  bool include_empty = false;   // also show chats no idea has been accepted from
};

// {days, include_empty} or [days, include_empty]. The error is the reader's explanation.
Result<MapFilter> read_map_filter(const ArgValue& value);

// The cutoff text for `days` before `now` (whole seconds, UTC), or an error when it would fall
// outside the years 0000 to 9999 that the stored time stamps can be compared with.
Result<std::string> map_cutoff(TimePoint now, int64_t days);

struct MapProject {
  store::ProjectSummary project;
  int64_t chats = 0;
  int64_t proposed = 0;
  int64_t accepted = 0;
  int64_t shared_in = 0;
};

struct MapChat {
  std::string id;
  int64_t project_id = 0;
  std::string title;
  std::string started_at;
  std::string last_active_at;
  int64_t ideas = 0;
  int64_t proposed = 0;
  int64_t global_ideas = 0;
};

struct MapShare {
  std::string chat;
  int64_t to = 0;
  int64_t ideas = 0;
  std::vector<std::string> memories;
};

struct CairnMap {
  std::vector<MapProject> projects;
  std::vector<MapChat> chats;
  std::vector<store::ProjectLink> links;
  std::vector<MapShare> shares;
  std::vector<store::ProjectGroup> groups;
  int64_t hidden = 0;
  uint64_t pending = 0;
  uint64_t asked = 0;
  int64_t proposed = 0;
  int64_t global = 0;
};

Result<CairnMap> build_cairn_map(store::DbConnection& conn,
                                 std::span<store::DbConnection* const> readers,
                                 const MapFilter& filter);
void write_cairn_map(JsonWriter& w, const CairnMap& map);

void add_map_commands(CommandTable& table);

}  // namespace cairn::commands
