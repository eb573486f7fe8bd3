#include "core/store/project_edits.h"

#include "core/store/memory.h"
#include "core/util/text.h"

namespace cairn::store {

Result<ProjectSummary> rename_project(DbConnection& conn, int64_t project_id,
                                      std::string_view name) {
  std::string_view trimmed = util::trim(name);
  if (trimmed.empty()) return CoreError("name is required");
  CAIRN_CHECK(conn.execute("UPDATE projects SET name = ?1 WHERE id = ?2", trimmed, project_id));
  return load_project_summary(conn, project_id);
}

Result<ProjectSummary> set_project_topics(DbConnection& conn, int64_t project_id,
                                          const std::vector<std::string>& topics) {
  // The old list goes only together with the new one: a failing insert must not leave the project
  // with some of its topics deleted.
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "project_topics"));
  CAIRN_CHECK(clear_project_topics(conn, project_id, topics));
  CAIRN_TRY(ProjectSummary summary, load_project_summary(conn, project_id));
  CAIRN_CHECK(savepoint.release());
  return summary;
}

Result<ProjectSummary> set_project_private(DbConnection& conn, int64_t project_id,
                                           bool is_private) {
  CAIRN_TRY(sql::Savepoint savepoint, sql::Savepoint::begin(conn, "project_private"));
  // Looked up first, so that a missing project gets no event in the log.
  CAIRN_CHECK(load_project_summary(conn, project_id));
  CAIRN_CHECK(
      conn.execute("UPDATE projects SET private = ?1 WHERE id = ?2", is_private, project_id));
  EventRefs refs;
  refs.project_id = project_id;
  CAIRN_CHECK(log_event(conn, is_private ? "made_private" : "made_shared", refs));
  CAIRN_TRY(ProjectSummary summary, load_project_summary(conn, project_id));
  CAIRN_CHECK(savepoint.release());
  return summary;
}

}  // namespace cairn::store
