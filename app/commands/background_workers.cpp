/*
 * Holds the bodies of the background threads. These are an auto-sync loop that wakes periodically
 * and syncs when due, a usage-refresh loop that rescans usage and emits usage-updated on change, a
 * one-shot plugin refresh and an update loop. All timing goes through WorkerClock, and
 * system_worker_clock supplies the real clocks and sleep. start_background_workers spawns the
 * usage, plugin and, when given, update workers through setup.spawn or spawn_worker, which runs
 * each body on a detached pthread.
 */
#include "app/commands/background_workers.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/commands/state.h"
#include "core/intake/claude_paths.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "core/util/json_writer.h"
#include "core/util/rfc3339.h"

namespace cairn::commands {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

class SystemWorkerClock final : public WorkerClock {
 public:
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  // The wall clock is compared with the stored last-sync time; back-off uses the steady clock so
  // wall-clock changes do not move it.
  int64_t wall_millis() override {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleep_for(milliseconds d) override { std::this_thread::sleep_for(d); }
};

void print_line(std::ostream& err, std::string_view prefix, const CoreError& e) {
  // Flushed so each line appears at once, even from a background thread.
  err << prefix << e.text() << "\n";
  err.flush();
}

// cloud.last_sync in Unix milliseconds; 0 when absent, unreadable or not an RFC 3339 time.
int64_t last_sync_millis(store::DbConnection& conn) {
  auto text = store::get_setting(conn, "cloud.last_sync");
  if (!text.ok() || !*text) return 0;
  auto at = util::parse_rfc3339(**text);
  if (!at) return 0;
  return std::chrono::duration_cast<milliseconds>(at->time_since_epoch()).count();
}

bool dirty_since(store::DbConnection& conn, int64_t last_ms) {
  // Asks whether any sync_dirty row is newer than the last sync; a query error is taken as nothing
  // dirty.
  auto found = conn.query_row(
      "SELECT EXISTS(SELECT 1 FROM sync_dirty WHERE at > ?1)",
      [](const sql::Row& r) { return r.get_int(0); }, last_ms);
  return found.ok() && *found != 0;
}

}  // namespace

WorkerClock& system_worker_clock() {
  // A function-local static is created once, with thread-safe initialisation, and lives until
  // exit.
  static SystemWorkerClock clock;
  return clock;
}

// ---- auto-sync ----

bool should_sync(int64_t now_ms, int64_t last_ms, bool dirty) {
  int64_t elapsed = now_ms - last_ms;
  // A last sync in the future, as after the wall clock moved back, syncs at once instead of
  // waiting.
  if (elapsed < 0) return true;
  // A sync is due after kSyncEveryMs in any case, or after kSyncDirtyAfterMs when unsynced changes
  // exist.
  return elapsed >= kSyncEveryMs || (elapsed >= kSyncDirtyAfterMs && dirty);
}

AutoSync::AutoSync(fs::path data_dir, CloudSync cloud, WorkerClock& clock)
    : data_dir_(std::move(data_dir)),
      cloud_(std::move(cloud)),
      clock_(clock),
      backoff_(clock.steady_now()) {}

bool AutoSync::wake() {
  if (clock_.steady_now() < backoff_) return false;
  // Without both callbacks the worker never syncs.
  if (!cloud_.key_is_valid || !cloud_.sync) return false;
  // The connection is opened lazily and kept across wakes; an open failure is retried on the next
  // wake.
  if (!conn_) {
    auto opened = store::open_database(data_dir_);
    if (!opened.ok()) return false;
    conn_.emplace(std::move(opened).value());
  }
  store::DbConnection* conn = &*conn_;
  auto token = store::read_secret(*conn, "cloud.token");
  // Each precondition, a stored token, cloud.enabled set to on and a valid stored key, fails
  // quietly and waits for the next wake.
  if (!token.ok() || !*token) return false;
  auto enabled = store::get_setting(*conn, "cloud.enabled");
  if (!enabled.ok() || !*enabled || **enabled != "on") return false;
  auto key = store::read_secret(*conn, "cloud.key");
  if (!key.ok() || !*key || !cloud_.key_is_valid(**key)) return false;
  int64_t last = last_sync_millis(*conn);
  int64_t now = clock_.wall_millis();
  if (!should_sync(now, last, dirty_since(*conn, last))) return false;
  // The run records its own outcome in the settings; here a failure only starts the back-off.
  if (!cloud_.sync(*conn).ok()) {
    backoff_ = clock_.steady_now() + kSyncBackoff;
    conn_.reset();
  }
  // True means a sync was attempted, whatever its result.
  return true;
}

void run_auto_sync_loop(fs::path data_dir, CloudSync cloud, WorkerClock& clock) {
  AutoSync worker(std::move(data_dir), std::move(cloud), clock);
  while (true) {
    // Sleeping first puts the first attempt one kSyncWake after start.
    clock.sleep_for(kSyncWake);
    worker.wake();
  }
}

// ---- usage refresh ----

void usage_refresh_pass(const fs::path& data_dir, const UsageScan& scan, EventSink* events,
                        std::ostream& err) {
  // The lambda groups opening and scanning so that any error lands in counts. The lock and
  // connection end with the lambda.
  Result<intake::UsageScanCounts> counts = [&]() -> Result<intake::UsageScanCounts> {
    CAIRN_TRY(store::DbConnection conn, store::open_database(data_dir));
    // Released before the connection closes; taken even when an earlier holder failed inside.
    auto scan_lock = USAGE_SCAN_LOCK.lock();
    return scan(conn, intake::claude_projects_dir());
  }();
  if (!counts.ok()) return print_line(err, "usage refresh failed: ", counts.error());
  // The event goes out only when something changed and a sink exists; its payload is JSON null.
  if (counts->changed > 0 && events) events->emit("usage-updated", "null");
}

void run_usage_refresh_loop(fs::path data_dir, EventSink* events, WorkerClock& clock,
                            UsageSchedule schedule) {
  // The first pass waits schedule.first; later passes run every schedule.every.
  clock.sleep_for(schedule.first);
  while (true) {
    usage_refresh_pass(data_dir, intake::scan_usage, events, std::cerr);
    clock.sleep_for(schedule.every);
  }
}

// ---- plugin refresh ----

bool plugin_needs_refresh(const integration::IntegrationStatus& s) {
  // A refresh is needed only when Claude Code was found, the plugin is installed and its version
  // differs from the app's.
  return s.claude_path.has_value() && s.installed && s.plugin_version != s.app_version;
}

PluginActions real_plugin_actions() {
  return {integration::compute_integration_status,
          [](bool allow) { return integration::install_or_update_plugin(allow); }};
}

void refresh_plugin_on_start(const PluginActions& plugin, EventSink* events, std::ostream& err) {
  if (!plugin_needs_refresh(plugin.status())) return;
  auto status = plugin.install(false);
  if (!status.ok())
    return print_line(err, "could not update the Claude Code plugin: ", status.error());
  if (!events) return;
  util::JsonWriter w;
  // The event payload is the new status written as JSON.
  integration::write_integration_status(w, *status);
  events->emit("plugin-updated", w.text());
}

// ---- update ----

void run_update_worker(updates::Updates& updates, EventSink* events, WorkerClock& clock) {
  updates::run_update_loop(
      updates, events,
      [&clock](std::chrono::seconds s) {
        clock.sleep_for(s);
        return true;
      },
      std::cerr);
}

// ---- threads ----

void spawn_worker(std::function<void()> body) {
  // pthread passes one void*, so the body goes on the heap. The thread takes it into a unique_ptr
  // and frees it when the body returns.
  auto* job = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Threads get a 2 MiB stack and are detached, so nobody joins them.
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
        (*f)();
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // On failure the thread never ran, so the job is freed here before the process exits.
    delete job;
    std::cerr << "failed to spawn thread: " << std::strerror(err) << std::endl;
    std::exit(101);
  }
}

void start_background_workers(WorkerSetup setup) {
  EventSink* events = setup.events;
  // The clock pointer is captured by the threads and must outlive them; the system clock is
  // static.
  WorkerClock* clock = setup.clock ? setup.clock : &system_worker_clock();
  std::function<void(std::function<void()>)> spawn =
      setup.spawn ? std::move(setup.spawn) : spawn_worker;
  spawn([dir = setup.data_dir, events, clock] { run_usage_refresh_loop(dir, events, *clock); });
  spawn([events] { refresh_plugin_on_start(real_plugin_actions(), events, std::cerr); });
  // The update worker starts only when an Updates object was supplied.
  if (updates::Updates* u = setup.updates) {
    spawn([u, events, clock] { run_update_worker(*u, events, *clock); });
  }
}

}  // namespace cairn::commands
