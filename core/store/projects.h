// Projects and their topics: the root search from a working directory, the stored form of roots,
// finding or creating a project row, topic lists, summaries and the overview list.
//
// A project is known by its root folder, stored as text in the platform's form
// (normalize_local_path) and never changed once stored. Functions run on the caller's connection
// and thread, statement by statement (no transaction of their own) and write no events; SQLite
// errors pass through unchanged. Renaming, privacy and removal are not done here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"

namespace cairn::store {

// One project as the views and commands see it. Field order is the JSON order ("private" is written
// for is_private).
struct ProjectSummary {
  int64_t id = 0;
  std::string root;
  std::string name;
  bool is_private = false;
  std::vector<std::string> topics;  // ascending, binary order

  bool operator==(const ProjectSummary&) const = default;
};

// A visible project with its counts: the summary fields, then the counts and last_seen_at.
struct ProjectOverview : ProjectSummary {
  int64_t memories = 0;      // its own memories that are not archived (shares not counted)
  int64_t new_memories = 0;  // its own memories with status "new"
  std::optional<std::string> last_seen_at;

  bool operator==(const ProjectOverview&) const = default;
};

// The stored form of a local folder path on this platform: trailing "/" removed except for "/".
std::string normalize_local_path(std::string_view text);

// The root of the project a working directory belongs to, in the stored form: the nearest folder at
// or above it that holds a ".git" folder or file (a worktree's ".git" file leads to its main
// repository), else the working directory itself. The walk stops below the user's home folder,
// which is never examined. Never fails.
std::string find_project_root(const std::filesystem::path& cwd);
// The same with the stopping folder given (none: walk up to the file-system root).
std::string find_project_root(const std::filesystem::path& cwd,
                              const std::optional<std::filesystem::path>& profile);

// The id of the project with exactly this root text, creating the row (name = the root's last
// component) when there is none. Safe against another process creating the same root at once.
Result<int64_t> get_or_create_project(DbConnection& conn, const std::filesystem::path& root);

// Trimmed of Unicode white space, fully lower-cased, each inner white-space character turned into
// "-" ("  Big  Data " -> "big--data"). May be empty.
std::string normalize_topic(std::string_view topic);

// Adds the normalised topics (empty ones skipped, existing ones ignored). Stops at the first
// failing statement; topics added before it stay.
Status add_project_topic(DbConnection& conn, int64_t project_id,
                         const std::vector<std::string>& topics);
// Replaces the project's topic list with these topics (an empty list clears it).
Status clear_project_topics(DbConnection& conn, int64_t project_id,
                            const std::vector<std::string>& topics);

// The project with its sorted topics; "Query returned no rows" when there is no such project.
Result<ProjectSummary> load_project_summary(DbConnection& conn, int64_t project_id);

// The projects that are not removed, most recently seen (or created) first, leaving out projects
// whose root lies inside the data folder (resolve_data_dir).
Result<std::vector<ProjectOverview>> list_project_overviews(DbConnection& conn);

// Whether the project is removed; false for a missing project.
Result<bool> is_project_hidden(DbConnection& conn, int64_t project_id);
// Whether the project is private; "project {id} not found" for a missing project.
Result<bool> is_project_private(DbConnection& conn, int64_t project_id);

}  // namespace cairn::store
