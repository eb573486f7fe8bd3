/*
 * Edits project groups, which the code derives from pairwise project links. leave_group cuts a
 * project out of its group and joins its former neighbours back together so that they stay
 * connected; rename_group finds the group a project belongs to, through recompute_project_groups,
 * and sets or clears the group's stored name. leave_group keeps all of its removals and relinks
 * inside one savepoint, and it puts each relink inside a nested savepoint of its own.
 */
#include "core/store/group_edits.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/util/text.h"

namespace cairn::store {

Result<LeaveGroupOutcome> leave_group(DbConnection& conn, int64_t project_id) {
  LeaveGroupOutcome outcome;
  CAIRN_TRY(std::vector<ProjectLink> links, list_project_links(conn));
  std::vector<ProjectLink> touching;
  std::vector<int64_t> neighbours;
  for (const ProjectLink& link : links) {
    if (link.a != project_id && link.b != project_id) continue;
    touching.push_back(link);
    neighbours.push_back(link.a == project_id ? link.b : link.a);
  }
  // A project with no links returns an empty outcome and opens no savepoint.
  if (touching.empty()) return outcome;

  // Without the savepoint a failure half-way would leave the group cut apart, and the page, which
  // gets only the error, could not undo it.
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "leave_group"));
  for (const ProjectLink& link : touching) {
    CAIRN_CHECK(unlink_project_pair(conn, link.a, link.b));
    outcome.removed.push_back(link);
  }

  CAIRN_TRY(std::vector<ProjectLink> remaining, list_project_links(conn));
  // The first neighbour becomes the hub and every other neighbour links to it: leaving project 1
  // with links 1-2, 1-3 and 1-4 adds 2-3 and 2-4, skipping any pair already in remaining.
  const int64_t hub = neighbours.front();
  for (size_t i = 1; i < neighbours.size(); ++i) {
    // The pair is built with the smaller id first before it is looked up in remaining.
    ProjectLink pair{std::min(hub, neighbours[i]), std::max(hub, neighbours[i])};
    if (std::find(remaining.begin(), remaining.end(), pair) != remaining.end()) continue;
    // A refused pair (a private end) is skipped; its own savepoint makes sure it leaves nothing.
    CAIRN_TRY(sql::Savepoint attempt, sql::Savepoint::begin(conn, "leave_group_link"));
    if (!link_project_pair(conn, pair.a, pair.b).ok()) continue;
    CAIRN_CHECK(attempt.release());
    outcome.added.push_back(pair);
  }
  CAIRN_CHECK(savepoint.release());
  return outcome;
}

Result<ProjectGroup> rename_group(DbConnection& conn, int64_t project_id, std::string_view name) {
  CAIRN_TRY(std::vector<ProjectGroup> groups, recompute_project_groups(conn));
  auto group = std::find_if(groups.begin(), groups.end(), [&](const ProjectGroup& g) {
    return std::find(g.projects.begin(), g.projects.end(), project_id) != g.projects.end();
  });
  if (group == groups.end()) {
    return CoreError(fmt::format(
        "project {} is not in a group: connect it to another project first", project_id));
  }

  std::optional<std::string> stored;
  // A name that is empty after trimming is stored as NULL, which clears the name; anything else is
  // clipped to kGroupNameMaxChars characters.
  std::string_view trimmed = util::trim(name);
  if (!trimmed.empty()) stored = std::string(util::clip_chars(trimmed, kGroupNameMaxChars));
  CAIRN_CHECK(
      conn.execute("UPDATE project_groups SET name = ?1 WHERE anchor = ?2", stored, group->anchor));
  // Reading back returns the name as stored. The outer optional is empty when no row has this
  // anchor, the inner one when the name is NULL; both give no name.
  CAIRN_TRY(std::optional<std::optional<std::string>> read_back,
            conn.query_optional(
                "SELECT name FROM project_groups WHERE anchor = ?1",
                [](const sql::Row& row) { return row.get_opt_text(0); }, group->anchor));
  group->name = read_back ? std::move(*read_back) : std::nullopt;
  return std::move(*group);
}

}  // namespace cairn::store
