#include "core/intake/usage_report_cache.h"

#include <sys/stat.h>

#include <utility>

#include "core/store/settings.h"

namespace cairn::intake {
namespace {

Result<int64_t> data_version(sql::Connection& conn) {
  return conn.query_row("PRAGMA data_version", [](const sql::Row& r) { return r.get_int(0); });
}

}  // namespace

std::optional<int64_t> UsageReportCache::version_of(const std::string& file) {
  struct stat st;
  if (file.empty() || stat(file.c_str(), &st) != 0) return std::nullopt;
  const FileId id{st.st_dev, st.st_ino};
  if (!watcher_ || file != file_ || id != id_) {
    // Another file (or another file at the same path): nothing kept holds for it.
    watcher_.reset();
    version_.reset();
    reports_.clear();
    auto opened = sql::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!opened.ok()) return std::nullopt;
    watcher_ = std::move(opened).value();
    file_ = file;
    id_ = id;
  }
  auto version = data_version(*watcher_);
  if (!version.ok()) return std::nullopt;
  return *version;
}

void UsageReportCache::keep(const std::string& file, int64_t before, const std::string& start,
                            const UsageReport& report) {
  std::lock_guard lock(mutex_);
  // Equal versions around the build: nothing was committed while the report read.
  const std::optional<int64_t> after = version_of(file);
  if (after != before) return;
  if (version_ != before) {
    reports_.clear();
    version_ = before;
  }
  reports_.insert_or_assign(start, report);
}

Result<UsageReport> UsageReportCache::report(store::DbConnection& conn,
                                             std::optional<uint32_t> days) {
  const std::string file = conn.filename();
  const std::string start = usage_window_start(days);
  std::optional<int64_t> before;
  {
    std::lock_guard lock(mutex_);
    before = version_of(file);
    if (before && before == version_) {
      if (auto it = reports_.find(start); it != reports_.end()) return it->second;
    }
  }
  CAIRN_TRY(UsageReport built, build_usage_report(conn, days));
  // A report built across midnight belongs to no single window.
  if (before && usage_window_start(days) == start) keep(file, *before, start, built);
  return built;
}

Result<UsageReport> UsageReportCache::refresh(store::DbConnection& conn, const ScanFn& scan,
                                              std::optional<uint32_t> days) {
  const std::string file = conn.filename();
  const std::string start = usage_window_start(days);
  // `conn`'s own data_version moves only for the other connections' commits: equal before and
  // after the scan, its commits were the only ones.
  CAIRN_TRY(int64_t own_before, data_version(conn));
  std::optional<int64_t> watched_before;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    watched_before = version_of(file);
    held = watched_before && watched_before == version_ && reports_.contains(start);
  }
  CAIRN_TRY(UsageScanCounts counts, scan(conn));
  if (held && counts.changed == 0) {
    // The scan rewrote no transcript and so committed only the time of the scan. When nobody else
    // committed since the reports were built, they hold with that time.
    std::lock_guard lock(mutex_);
    const std::optional<int64_t> watched_after = version_of(file);
    CAIRN_TRY(int64_t own_after, data_version(conn));
    if (watched_after && own_after == own_before && version_ == watched_before) {
      if (auto it = reports_.find(start); it != reports_.end()) {
        CAIRN_TRY(auto updated_at, store::get_setting(conn, "usage_updated_at"));
        for (auto& [window, r] : reports_) r.updated_at = updated_at;
        version_ = watched_after;
        return it->second;
      }
    }
  }
  return report(conn, days);
}

}  // namespace cairn::intake
