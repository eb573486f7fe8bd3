// The overview: the record behind the home page.
//
// The visible projects with their counts, and six totals: proposals waiting for review, open merge
// and promote suggestions, memories, accepted global memories, chats of the last seven days and the
// uses of a project's memories from outside that project in those days. build_overview reads only,
// on the caller's connection (the caller holds it for the whole call); the first error ends it and
// no partial record is returned.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/projects.h"

namespace cairn::views {

// Field order is the JSON order.
struct Overview {
  std::vector<store::ProjectOverview> projects;
  int64_t inbox = 0;                  // memories with status "new"
  uint64_t suggestions = 0;           // open merge and promote suggestions
  int64_t memories = 0;               // memories that are not archived
  int64_t global = 0;                 // accepted global memories
  int64_t sessions_7d = 0;            // shown chats of shown projects, started in the window
  int64_t cross_project_uses_7d = 0;  // distinct (using project, memory) pairs in the window

  bool operator==(const Overview&) const = default;
};

// Column 0 of the first row of a statement without parameters, as an integer. A statement with
// parameters is refused; one without rows fails with "Query returned no rows".
Result<int64_t> count_rows(store::DbConnection& conn, std::string_view sql);

Result<Overview> build_overview(store::DbConnection& conn);

}  // namespace cairn::views
