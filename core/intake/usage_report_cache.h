// Usage reports kept while the database stays as it was when they were built.
//
// A report over 100,000 usage rows takes far longer than the scan that finds nothing changed, and
// the usage page asks for the same report again and again. UsageReportCache answers a report it
// built earlier as long as no connection of any process has committed since: it watches the file
// through a connection of its own, whose PRAGMA data_version changes whenever another connection
// (this process's included) commits. A refresh whose scan changed no transcript only wrote the
// time of the scan; when nothing else was committed meanwhile the kept report is answered with that
// new time. Anything it cannot vouch for (another file at the path, a watcher that fails) builds
// the report afresh. Thread-safe; the watcher is used under the cache's own mutex.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/intake/usage_report.h"
#include "core/intake/usage_scan.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

class UsageReportCache {
 public:
  using ScanFn = std::function<Result<UsageScanCounts>(store::DbConnection&)>;

  // build_usage_report(conn, days), or the same answer kept from an earlier call.
  Result<UsageReport> report(store::DbConnection& conn, std::optional<uint32_t> days);

  // `scan` on `conn` (which must be its only writer meanwhile), then the report as above. The scan's
  // failure is answered as it stands.
  Result<UsageReport> refresh(store::DbConnection& conn, const ScanFn& scan,
                              std::optional<uint32_t> days);

 private:
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
  };

  // The watcher's data_version now, or none when it cannot tell. Requires mutex_ held.
  std::optional<int64_t> version_of(const std::string& file);
  // Keeps `report` for `start` when the database was the same before and after it was built.
  void keep(const std::string& file, int64_t before, const std::string& start,
            const UsageReport& report);

  std::mutex mutex_;
  std::string file_;
  FileId id_;
  std::optional<sql::Connection> watcher_;
  std::optional<int64_t> version_;              // the watcher's version the reports hold for
  std::map<std::string, UsageReport> reports_;  // by the window's first day
};

}  // namespace cairn::intake
