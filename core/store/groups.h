// Groups of linked projects on the map: derived from the links every time, with each group's number
// and name carried over from the stored group it overlaps most.
//
// recompute_project_groups reads outside any transaction, then rewrites project_groups in one
// transaction of its own (so the caller must hold none). It writes no event; the table stays on
// this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"

namespace cairn::store {

// A set of at least two visible projects connected through links. Field order is the JSON order.
struct ProjectGroup {
  int64_t anchor = 0;             // the smallest id of projects
  std::vector<int64_t> projects;  // ascending
  int64_t number = 0;
  std::optional<std::string> name;

  bool operator==(const ProjectGroup&) const = default;
};

// Derives the groups from the links between visible projects, stores them and returns them sorted
// by number.
Result<std::vector<ProjectGroup>> recompute_project_groups(DbConnection& conn);

}  // namespace cairn::store
