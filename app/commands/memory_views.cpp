/*
 * Serves two read-only commands. list_memories reads a filter record and answers the matching
 * memory list as JSON. memory_detail loads one memory with its version history and activity, and
 * writes them as one JSON object. Each handler reads its arguments before it runs any query
 * through the Cairn connection, so a malformed argument fails without touching the database.
 * load_memory_detail runs its three queries in order on one connection: the memory, then its
 * versions, then its events. The last two run only after the memory is found.
 */
#include "app/commands/memory_views.h"

#include <fmt/format.h>

#include <array>

#include "app/commands/records.h"

namespace cairn::commands {
namespace {

// The position of each name here is the index that read_memory_filter reads, and it is also the
// order of the array form, so reordering this list changes what an array filter means.
constexpr std::array<std::string_view, 6> kFilterFields = {"project_id", "scope", "status",
                                                           "type",       "query", "limit"};

constexpr const char* kVersionsSql =
    "SELECT version, name, description, body, changed_at, changed_by FROM memory_versions\n"
    "         WHERE memory_id = ?1 ORDER BY version DESC";

// A "searched" event lists the ids it returned, comma-separated; instr() finds ",id," exactly,
// where LIKE would let "_" and "%" in an id match other ids.
constexpr const char* kActivitySql =
    "SELECT e.at, e.kind, p.name, e.session_id, e.detail FROM events e\n"
    "         LEFT JOIN projects p ON p.id = e.project_id\n"
    "         WHERE e.memory_id = ?1 OR (e.kind = 'searched' AND "
    "instr(',' || e.detail || ',', ',' || ?1 || ',') > 0)\n"
    "         ORDER BY e.id DESC LIMIT 100";

// Indexes 0 to 5 follow the column order of kVersionsSql. The first column that fails to read
// stops the mapping and becomes the row's error.
Result<MemoryVersion> map_version_row(const sql::Row& row) {
  MemoryVersion v;
  CAIRN_TRY(v.version, row.get_int(0));
  CAIRN_TRY(v.name, row.get_text(1));
  CAIRN_TRY(v.description, row.get_text(2));
  CAIRN_TRY(v.body, row.get_text(3));
  CAIRN_TRY(v.changed_at, row.get_text(4));
  CAIRN_TRY(v.changed_by, row.get_text(5));
  return v;
}

// project is null when the LEFT JOIN finds no project: either the event has no project_id or that
// project has since been deleted.
Result<ActivityEntry> map_activity_row(const sql::Row& row) {
  ActivityEntry e;
  CAIRN_TRY(e.at, row.get_text(0));
  CAIRN_TRY(e.kind, row.get_text(1));
  CAIRN_TRY(e.project, row.get_opt_text(2));
  CAIRN_TRY(e.session_id, row.get_opt_text(3));
  CAIRN_TRY(e.detail, row.get_opt_text(4));
  return e;
}

Result<std::string> list_memories(AppState& state, const Args& args) {
  // A missing or unreadable "filter" returns here, before the connection is used.
  CAIRN_TRY(store::MemoryFilter filter, args.record("filter", read_memory_filter));
  CAIRN_TRY(auto list, state.cairn.with([&](store::DbConnection& db) {
    return store::query_memory_list(db, filter);
  }));
  return memory_list_to_json(list);
}

Result<std::string> memory_detail(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return load_memory_detail(db, id); },
      write_memory_detail);
}

}  // namespace

// Index n reads kFilterFields[n]. The tests show that unknown keys are ignored, null counts as
// absent, and a duplicate key or a seventh array element is refused.
Result<store::MemoryFilter> read_memory_filter(const ArgValue& value) {
  CAIRN_TRY(RecordFields f, RecordFields::open(value, kFilterFields, "MemoryFilter"));
  store::MemoryFilter filter;
  CAIRN_TRY(filter.project_id, f.opt_integer(0));
  CAIRN_TRY(filter.scope, f.opt_text(1));
  CAIRN_TRY(filter.status, f.opt_text(2));
  CAIRN_TRY(filter.type, f.opt_text(3));
  CAIRN_TRY(filter.query, f.opt_text(4));
  CAIRN_TRY(filter.limit, f.opt_count(5));
  return filter;
}

Result<MemoryDetail> load_memory_detail(store::DbConnection& conn, std::string_view id) {
  CAIRN_TRY(auto memory, store::get_memory(conn, id));
  // The error is returned before either history query runs.
  if (!memory) return CoreError(fmt::format("memory {} not found", id));
  MemoryDetail detail{std::move(*memory), {}, {}};
  CAIRN_TRY(detail.versions, conn.query_all(kVersionsSql, map_version_row, id));
  // The id is bound once as ?1 and serves both as memory_id and as the text searched for inside a
  // searched event's comma-separated detail.
  CAIRN_TRY(detail.events, conn.query_all(kActivitySql, map_activity_row, id));
  return detail;
}

// Key order is fixed as memory, versions, events. An empty optional field is written as null, as
// in "project":null.
void write_memory_detail(JsonWriter& w, const MemoryDetail& detail) {
  w.begin_object().key("memory");
  serialize_memory(w, detail.memory);
  w.key("versions").begin_array();
  for (const MemoryVersion& v : detail.versions) {
    w.begin_object()
        .field("version", v.version)
        .field("name", v.name)
        .field("description", v.description)
        .field("body", v.body)
        .field("changed_at", v.changed_at)
        .field("changed_by", v.changed_by)
        .end_object();
  }
  w.end_array().key("events").begin_array();
  for (const ActivityEntry& e : detail.events) {
    w.begin_object()
        .field("at", e.at)
        .field("kind", e.kind)
        .field("project", e.project)
        .field("session_id", e.session_id)
        .field("detail", e.detail)
        .end_object();
  }
  w.end_array().end_object();
}

void add_memory_commands(CommandTable& table) {
  table.add("list_memories", Where::kCairn, list_memories);
  table.add("memory_detail", Where::kCairn, memory_detail);
}

}  // namespace cairn::commands
