/*
 * Turns the usage page's two commands into JSON answers. Each reads the day count from the
 * arguments, then runs on the blocking pool with a connection opened in the data folder. There the
 * report cache either answers or rebuilds the report (usage_report), or rescans first
 * (usage_refresh). answer() passes a failure through unchanged and otherwise writes the report
 * with write_usage_report.
 */
#include "app/commands/usage_views.h"

#include "app/commands/runtime.h"
#include "core/intake/claude_paths.h"
#include "core/intake/usage_scan.h"

namespace cairn::commands {
namespace {

// Writes the four token sums that totals, days, chats and projects share, always in this key
// order.
void sums(JsonWriter& w, int64_t input_new, int64_t output, int64_t cache_read, int64_t calls) {
  w.field("input_new", input_new)
      .field("output", output)
      .field("cache_read", cache_read)
      .field("calls", calls);
}

Result<std::string> answer(Result<intake::UsageReport> report) {
  if (!report.ok()) return std::move(report).error();
  JsonWriter w;
  write_usage_report(w, *report);
  return w.take();
}

Result<std::string> usage_report(AppState& state, const Args& args) {
  CAIRN_TRY(auto days, args.day_count("days"));
  // Only the day count and a pointer to the cache go into the blocking task; the cache itself
  // lives in AppState.
  intake::UsageReportCache* reports = &state.usage_reports;
  return answer(
      run_blocking(*state.runtime, state.data_dir.path, [days, reports](store::DbConnection& db) {
        return reports->report(db, days);
      }));
}

Result<std::string> usage_refresh(AppState& state, const Args& args) {
  CAIRN_TRY(auto days, args.day_count("days"));
  intake::UsageReportCache* reports = &state.usage_reports;
  return answer(run_blocking(
      *state.runtime, state.data_dir.path,
      [days, reports](store::DbConnection& db) -> Result<intake::UsageReport> {
        // The guard lives until the report is built, so no other scan can change the stored usage
        // between this scan and the report. A poisoned lock is not checked, so one failed scan
        // does not stop later refreshes.
        auto scan_lock = USAGE_SCAN_LOCK.lock();  // taken even if poisoned
        return reports->refresh(
            db,
            [](store::DbConnection& conn) {
              // The transcript folder is looked up inside the refresh, after the scan lock is
              // taken.
              return intake::scan_usage(conn, intake::claude_projects_dir());
            },
            days);
      }));
}

}  // namespace

// Writes one object: updated_at, since and totals first, then the days, chats and projects arrays
// in the report's own order. Chats also carry their model list and the known flag.
void write_usage_report(JsonWriter& w, const intake::UsageReport& r) {
  w.begin_object().field("updated_at", r.updated_at).field("since", r.since).key("totals");
  w.begin_object();
  sums(w, r.totals.input_new, r.totals.output, r.totals.cache_read, r.totals.calls);
  w.end_object().key("days").begin_array();
  for (const intake::UsageDay& d : r.days) {
    w.begin_object().field("day", d.day);
    sums(w, d.input_new, d.output, d.cache_read, d.calls);
    w.field("chats", d.chats).end_object();
  }
  w.end_array().key("chats").begin_array();
  for (const intake::UsageChat& c : r.chats) {
    w.begin_object()
        .field("id", c.id)
        .field("title", c.title)
        .field("project_id", c.project_id)
        .field("project_name", c.project_name)
        .field("first_day", c.first_day)
        .field("last_day", c.last_day);
    sums(w, c.input_new, c.output, c.cache_read, c.calls);
    w.key("models").array(c.models);
    w.field("known", c.known).end_object();
  }
  w.end_array().key("projects").begin_array();
  for (const intake::UsageProject& p : r.projects) {
    w.begin_object().field("project_id", p.project_id).field("name", p.name);
    sums(w, p.input_new, p.output, p.cache_read, p.calls);
    w.field("chats", p.chats).end_object();
  }
  w.end_array().end_object();
}

void add_usage_commands(CommandTable& table) {
  table.add("usage_report", Where::kDataDir, usage_report);
  table.add("usage_refresh", Where::kDataDir, usage_refresh);
}

}  // namespace cairn::commands
