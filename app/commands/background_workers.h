// The desktop's four background workers and the events they send to the page.
//
//   auto-sync       wakes every 15 s; syncs with the cloud when signed in, switched "on" and keyed,
//                   once 300 s have passed since the last sync (15 s when local changes are newer),
//                   and waits 120 s after a failed sync. Failures are silent.
//   usage refresh   scans Claude Code's transcripts for token usage 20 s after start, then 900 s
//                   after each pass, and sends "usage-updated" when a scan rewrote something.
//   plugin refresh  once at start: brings an installed plugin whose version differs from the
//                   program's to this version and sends "plugin-updated" with the fresh status.
//   update          the self-updater's own loop (updates::run_update_loop): a check 60 s after
//                   start, then every 4 hours; the check sends "update-ready" itself.
//
// Each runs on a plain detached thread with a 2 MiB stack and is never stopped: it ends with the
// process. A worker opens its own connection for each pass and never uses `Cairn`. Time comes in
// through WorkerClock and the cloud and the plugin through small interfaces, so the timing rules
// run in tests on a fake clock. Failures print one line on standard error, except
// the auto-sync's, which the sync run records in the settings itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/commands.h"
#include "app/commands/state.h"
#include "app/integration/integration.h"
#include "app/updates/updates.h"
#include "core/intake/usage_scan.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::commands {

// The monotonic clock, the wall clock and sleeping; tests pass a fake that only moves time on.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual int64_t wall_millis() = 0;  // Unix time in milliseconds
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};
WorkerClock& system_worker_clock();

// ---- auto-sync ----

inline constexpr std::chrono::seconds kSyncWake{15};
inline constexpr std::chrono::seconds kSyncBackoff{120};
inline constexpr int64_t kSyncEveryMs = 300'000;
inline constexpr int64_t kSyncDirtyAfterMs = 15'000;

// Whether a sync is due: 300 s since the last one, or 15 s with local changes newer than it. A last
// sync in the future (the clock was set back, or a bad value) counts as due: waiting for the wall
// clock to pass it could stop automatic sync for days.
bool should_sync(int64_t now_ms, int64_t last_ms, bool dirty);

// What the auto-sync needs of the cloud sync.
struct CloudSync {
  // Whether the stored key text parses as a recovery code.
  std::function<bool(std::string_view key)> key_is_valid;
  // One guarded sync on the connection (under the process's sync lock).
  std::function<Status(store::DbConnection& conn)> sync;
};

// One wake-up of the auto-sync worker after its sleep; keeps the back-off between wake-ups.
class AutoSync {
 public:
  AutoSync(std::filesystem::path data_dir, CloudSync cloud, WorkerClock& clock);
  // Returns whether a sync ran.
  bool wake();

 private:
  std::filesystem::path data_dir_;
  CloudSync cloud_;
  WorkerClock& clock_;
  std::chrono::steady_clock::time_point backoff_;
  // Kept between wake-ups: a sync finds on the connection it ran on that nothing was written since
  // the last one left nothing to push, and skips reading every row. Dropped after a failure.
  std::optional<store::DbConnection> conn_;
};

// The thread body: never returns.
[[noreturn]] void run_auto_sync_loop(std::filesystem::path data_dir, CloudSync cloud,
                                     WorkerClock& clock);

// ---- usage refresh ----

inline constexpr std::chrono::seconds kUsageFirstScan{20};
inline constexpr std::chrono::seconds kUsageEvery{900};

using UsageScan = std::function<Result<intake::UsageScanCounts>(
    store::DbConnection& conn, const std::filesystem::path& projects_dir)>;

// One pass: open, scan under USAGE_SCAN_LOCK, close; "usage-updated" (null) when the scan rewrote
// a file; "usage refresh failed: {error}" on `err` when a step failed.
void usage_refresh_pass(const std::filesystem::path& data_dir, const UsageScan& scan,
                        EventSink* events, std::ostream& err);

struct UsageSchedule {
  std::chrono::milliseconds first = kUsageFirstScan;
  std::chrono::milliseconds every = kUsageEvery;
};

[[noreturn]] void run_usage_refresh_loop(std::filesystem::path data_dir, EventSink* events,
                                         WorkerClock& clock, UsageSchedule schedule = {});

// ---- plugin refresh ----

// Claude Code found, the plugin installed, and its version absent or not the program's.
bool plugin_needs_refresh(const integration::IntegrationStatus& status);

struct PluginActions {
  std::function<integration::IntegrationStatus()> status;
  std::function<Result<integration::IntegrationStatus>(bool allow)> install;
};
PluginActions real_plugin_actions();

// Once: refreshes the plugin when needed and sends "plugin-updated" with the status, or prints
// "could not update the Claude Code plugin: {error}" on `err`.
void refresh_plugin_on_start(const PluginActions& plugin, EventSink* events, std::ostream& err);

// ---- update ----

// The update worker's body: the self-updater's loop on `updates`, sleeping on `clock`.
void run_update_worker(updates::Updates& updates, EventSink* events, WorkerClock& clock);

// ---- threads ----

// Starts body on a detached thread with a 2 MiB stack. A thread that cannot be started ends the
// process with "failed to spawn thread: {reason}".
void spawn_worker(std::function<void()> body);

// What the start-up hook needs; without an update manager the update worker is not started.
struct WorkerSetup {
  std::filesystem::path data_dir;
  EventSink* events = nullptr;
  updates::Updates* updates = nullptr;
  WorkerClock* clock = nullptr;                      // null: the system clock
  std::function<void(std::function<void()>)> spawn;  // empty: spawn_worker (tests record)
};

// The start-up hook: starts the usage refresh, plugin refresh and update workers, in that order.
void start_background_workers(WorkerSetup setup);

// ---- the seam to the cloud sync (worker_hooks.cpp) ----

// The cloud's key check and guarded sync for the auto-sync worker; empty members leave the worker
// unstarted.
CloudSync cloud_sync_hooks();

}  // namespace cairn::commands
