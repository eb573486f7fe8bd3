/*
 * Runs the four background workers against fakes. FakeWorkerClock moves time only when told or
 * when a worker sleeps, Events records what would reach the page, and SyncWorld builds a
 * signed-in, enabled and keyed data folder whose sync result the test picks. Loops that never
 * return run on StoppingClock, which throws StopLoop from a chosen sleep, so their sleep lengths
 * can be compared. Two tests use real pieces: cloud_sync_hooks against a local fake service, and
 * the thread attributes spawn_worker sets.
 */
#include "app/commands/background_workers.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/cloud/keys.h"
#include "core/cloud/sync_guard.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sync_fixture.h"
#include "tests/support/temp_dir.h"

namespace cairn::commands {
namespace {

using namespace std::chrono_literals;
using integration::IntegrationStatus;
using testing::ScopedEnv;
using testing::TempDir;

// Both clocks move together, and only through advance or sleep_for, so a 15 s sleep adds exactly
// 15 000 ms of wall time. The wall clock starts at 1 700 000 000 000 ms, which the auto-sync tests
// use as their origin.
class FakeWorkerClock final : public WorkerClock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return steady_; }
  int64_t wall_millis() override { return wall_ms_; }
  void sleep_for(std::chrono::milliseconds d) override { advance(d); }
  void advance(std::chrono::milliseconds d) {
    steady_ += d;
    wall_ms_ += d.count();
  }
  // Moves only the wall clock. This places "now" against a stored last sync without touching the
  // back-off, which runs on the steady clock.
  void set_wall(int64_t ms) { wall_ms_ = ms; }

 private:
  std::chrono::steady_clock::time_point steady_{};
  int64_t wall_ms_ = 1'700'000'000'000;
};

// The mutex lets emit be called from more than one thread; the tests read sent directly once the
// emitting call has returned.
class Events final : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    sent.emplace_back(std::string(name), std::string(payload));
  }
  std::vector<std::pair<std::string, std::string>> sent;

 private:
  std::mutex mutex_;
};

// Each case sets now to last plus elapsed, and a negative elapsed puts the last sync in the
// future. The limit is 15 000 ms when dirty and 300 000 ms when clean, and both are inclusive: 14
// 999 ms dirty is not due, 15 000 ms is.
TEST(ShouldSync, Table) {
  const int64_t last = 1'700'000'000'000;
  struct Case {
    const char* name;
    int64_t elapsed;
    bool dirty;
    bool sync;
  } cases[] = {
      {"just under five minutes, clean", 299'999, false, false},
      {"five minutes, clean", 300'000, false, true},
      {"fifteen seconds, dirty", 15'000, true, true},
      {"just under fifteen seconds, dirty", 14'999, true, false},
      {"fifteen seconds, clean", 15'000, false, false},
      {"no time at all, dirty", 0, true, false},
      // A last sync in the future once stopped automatic sync until the clock passed it.
      {"last sync in the future", -1, false, true},
      {"last sync far in the future", -86'400'000, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_sync(last + c.elapsed, last, c.dirty), c.sync) << c.name;
  }
  // With last at 0, now is 5 000 000 ms later, well past 300 000 ms.
  EXPECT_TRUE(should_sync(5'000'000, 0, false)) << "no last sync";
}

// A data folder that is signed in, enabled and keyed, with a sync whose result the test chooses.
struct SyncWorld {
  TempDir dir;
  ScopedEnv env;
  FakeWorkerClock clock;
  std::vector<int64_t> synced_at;  // wall time of every sync
  bool fail = false;
  store::DbConnection db;

  SyncWorld() {
    env.set("CAIRNSTONE_SECRETS", "db");
    db = std::move(store::open_database(dir.path())).value();
    EXPECT_TRUE(store::write_secret(db, "cloud.token", "t").ok());
    EXPECT_TRUE(store::write_secret(db, "cloud.key", "good-key").ok());
    EXPECT_TRUE(store::set_setting(db, "cloud.enabled", "on").ok());
  }
  // Accepts only the literal "good-key". It records the wall time of each attempt before it
  // decides to fail, so failed attempts are counted too.
  CloudSync cloud() {
    return {[](std::string_view key) { return key == "good-key"; },
            [this](store::DbConnection&) -> Status {
              synced_at.push_back(clock.wall_millis());
              if (fail) return CoreError("offline");
              return {};
            }};
  }
  void last_sync(const std::string& text) {
    ASSERT_TRUE(store::set_setting(db, "cloud.last_sync", text).ok());
  }
  // Marks a local change at wall time `at`. LastSyncAndDirtyRowsDecide calls it twice, and only
  // the second, later time makes the wake due.
  void dirty(int64_t at) {
    ASSERT_TRUE(db.execute("INSERT OR REPLACE INTO sync_dirty(kind, ref, at) VALUES ('memory', "
                           "'m1', ?1)",
                           at)
                    .ok());
  }
};

// Each case starts from a fresh SyncWorld and changes one condition. The enabled setting must be
// exactly "on", so "On" and "on " do not sync. A missing or rejected key stops the wake before
// cloud.sync runs, which shows as an empty synced_at.
TEST(AutoSync, NeedsTokenExactlyOnAndAValidKey) {
  struct Case {
    const char* name;
    std::function<void(SyncWorld&)> change;
    bool sync;
  } cases[] = {
      {"all there", [](SyncWorld&) {}, true},
      {"no token",
       [](SyncWorld& w) { ASSERT_TRUE(store::delete_secret(w.db, "cloud.token").ok()); }, false},
      {"On",
       [](SyncWorld& w) { ASSERT_TRUE(store::set_setting(w.db, "cloud.enabled", "On").ok()); },
       false},
      {"on with a space",
       [](SyncWorld& w) { ASSERT_TRUE(store::set_setting(w.db, "cloud.enabled", "on ").ok()); },
       false},
      {"off",
       [](SyncWorld& w) { ASSERT_TRUE(store::set_setting(w.db, "cloud.enabled", "off").ok()); },
       false},
      {"bad key",
       [](SyncWorld& w) { ASSERT_TRUE(store::write_secret(w.db, "cloud.key", "nope").ok()); },
       false},
      {"no key", [](SyncWorld& w) { ASSERT_TRUE(store::delete_secret(w.db, "cloud.key").ok()); },
       false},
  };
  for (const Case& c : cases) {
    SyncWorld w;
    c.change(w);
    AutoSync worker(w.dir.path(), w.cloud(), w.clock);
    w.clock.advance(kSyncWake);
    EXPECT_EQ(worker.wake(), c.sync) << c.name;
    EXPECT_EQ(w.synced_at.size(), c.sync ? 1u : 0u) << c.name;
  }
}

// Wall time is 100 s after the stored last sync, and the clock never moves. The clean 300 s rule
// is not met, so only a dirty row strictly newer than the last sync makes the wake due; the 100 s
// gap already clears the 15 s dirty limit.
TEST(AutoSync, LastSyncAndDirtyRowsDecide) {
  SyncWorld w;
  w.clock.set_wall(1'700'000'100'000);
  w.last_sync("2023-11-14T22:13:20Z");  // 1'700'000'000'000 ms: 100 s ago
  AutoSync worker(w.dir.path(), w.cloud(), w.clock);
  EXPECT_FALSE(worker.wake()) << "clean and under five minutes";
  w.dirty(1'700'000'000'000);
  EXPECT_FALSE(worker.wake()) << "a change at exactly the last sync is not newer";
  w.dirty(1'700'000'000'001);
  EXPECT_TRUE(worker.wake());

  SyncWorld bad;
  bad.last_sync("yesterday");
  AutoSync fresh(bad.dir.path(), bad.cloud(), bad.clock);
  EXPECT_TRUE(fresh.wake()) << "an unreadable last sync counts as never";
}

// The sync always fails, and twenty 15 s wakes cover 300 s. The failure at 15 s sets a back-off
// until 135 s on the steady clock. The 9th wake reaches that time (9 × 15 = 135), so the back-off
// end is inclusive, and no retry ever comes sooner than 120 s.
TEST(AutoSync, FailureWaitsTwoMinutesOnTheMonotonicClock) {
  SyncWorld w;
  w.fail = true;
  AutoSync worker(w.dir.path(), w.cloud(), w.clock);
  std::vector<int64_t> wakes;
  for (int i = 0; i < 20; ++i) {
    w.clock.advance(kSyncWake);
    worker.wake();
  }
  // Failed at the first wake (15 s), then no attempt before 15 + 120 s: the next at 135 s.
  ASSERT_GE(w.synced_at.size(), 2u);
  const int64_t start = 1'700'000'000'000;
  EXPECT_EQ(w.synced_at[0] - start, 15'000);
  EXPECT_EQ(w.synced_at[1] - start, 135'000);
  for (size_t i = 1; i < w.synced_at.size(); ++i) {
    EXPECT_GE(w.synced_at[i] - w.synced_at[i - 1], 120'000);
  }
}

// The counts 0, 1 and 3 are passed as the second count. Only a nonzero one sends exactly one
// "usage-updated" with payload null. While it runs, the scan checks that no thread is queued on
// USAGE_SCAN_LOCK.
TEST(UsageRefresh, EmitsOnlyWhenTheScanRewroteSomething) {
  TempDir dir;
  for (uint64_t changed : {0u, 1u, 3u}) {
    Events events;
    std::ostringstream err;
    UsageScan scan = [&](store::DbConnection&, const std::filesystem::path&) {
      EXPECT_EQ(USAGE_SCAN_LOCK.waiting(), 0);
      return Result<intake::UsageScanCounts>(intake::UsageScanCounts{5, changed});
    };
    usage_refresh_pass(dir.path(), scan, &events, err);
    EXPECT_EQ(events.sent.size(), changed ? 1u : 0u) << changed;
    if (changed)
      EXPECT_EQ(events.sent[0], std::make_pair(std::string("usage-updated"), std::string("null")));
    EXPECT_EQ(err.str(), "");
  }
}

// First the scan fails, and its context chain prints on one line after the prefix. Then a regular
// file is passed as the data folder, so the pass fails outside the scan; there only the prefix and
// the single newline are checked.
TEST(UsageRefresh, FailuresPrintOneLineAndSendNothing) {
  TempDir dir;
  Events events;
  std::ostringstream err;
  UsageScan scan = [](store::DbConnection&, const std::filesystem::path&) {
    return Result<intake::UsageScanCounts>(CoreError("disk I/O error").context("scanning"));
  };
  usage_refresh_pass(dir.path(), scan, &events, err);
  EXPECT_EQ(err.str(), "usage refresh failed: scanning: disk I/O error\n");
  EXPECT_TRUE(events.sent.empty());

  auto file = dir.write("not-a-folder", "x");
  std::ostringstream err2;
  usage_refresh_pass(file, scan, &events, err2);
  std::string line = err2.str();
  EXPECT_TRUE(line.starts_with("usage refresh failed: ")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

// Inside the scan, a second thread asks for USAGE_SCAN_LOCK, and spinning on waiting() shows it is
// blocked, so the pass holds the lock during the scan. The join returns only once the pass has
// released it. With zero counts nothing is sent, so events may be null.
TEST(UsageRefresh, TheScanHoldsTheUsageLock) {
  TempDir dir;
  std::ostringstream err;
  bool held = false;
  std::thread other;
  UsageScan scan = [&](store::DbConnection&, const std::filesystem::path&) {
    // Another thread that asks for the lock now has to wait until the pass is over.
    other = std::thread([] { auto g = USAGE_SCAN_LOCK.lock(); });
    while (USAGE_SCAN_LOCK.waiting() == 0) std::this_thread::yield();
    held = true;
    return Result<intake::UsageScanCounts>(intake::UsageScanCounts{});
  };
  usage_refresh_pass(dir.path(), scan, nullptr, err);
  other.join();  // the pass released the lock
  EXPECT_TRUE(held);
}

// app_version is fixed at 0.6.10, so claude_path, installed and plugin_version decide each case.
IntegrationStatus status(std::optional<std::string> path, bool installed,
                         std::optional<std::string> version) {
  IntegrationStatus s;
  s.claude_path = std::move(path);
  s.installed = installed;
  s.plugin_version = std::move(version);
  s.app_version = "0.6.10";
  return s;
}

// For each before-status, plugin_needs_refresh must agree with refresh_plugin_on_start. A refresh
// calls install once with false and sends one "plugin-updated" carrying the after-status
// serialised in full, defaults included. Otherwise nothing is installed and nothing is sent.
TEST(PluginRefresh, RunsOnlyForAnInstalledPluginOfAnotherVersion) {
  struct Case {
    const char* name;
    IntegrationStatus before;
    bool refresh;
  } cases[] = {
      {"no claude", status(std::nullopt, true, "0.6.9"), false},
      {"not installed", status("/bin/claude", false, std::nullopt), false},
      {"same version", status("/bin/claude", true, "0.6.10"), false},
      {"older version", status("/bin/claude", true, "0.6.9"), true},
      {"newer version", status("/bin/claude", true, "0.7.0"), true},
      {"no version", status("/bin/claude", true, std::nullopt), true},
      {"differs only in case", status("/bin/claude", true, "0.6.10 "), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin_needs_refresh(c.before), c.refresh) << c.name;
    Events events;
    std::ostringstream err;
    std::vector<bool> installs;
    IntegrationStatus after = status("/bin/claude", true, "0.6.10");
    after.enabled = true;
    PluginActions actions{[&] { return c.before; },
                          [&](bool allow) -> Result<IntegrationStatus> {
                            installs.push_back(allow);
                            return after;
                          }};
    refresh_plugin_on_start(actions, &events, err);
    EXPECT_EQ(installs, c.refresh ? std::vector<bool>{false} : std::vector<bool>{}) << c.name;
    ASSERT_EQ(events.sent.size(), c.refresh ? 1u : 0u) << c.name;
    if (c.refresh) {
      EXPECT_EQ(events.sent[0].first, "plugin-updated");
      EXPECT_EQ(events.sent[0].second,
                R"({"claude_path":"/bin/claude","claude_version":null,"installed":true,)"
                R"("enabled":true,"plugin_version":"0.6.10","app_version":"0.6.10",)"
                R"("update_available":false,"tools_allowed":false,"settings_path":""})");
    }
  }
}

// An install error prints after the fixed prefix as a single line, with its context first, and
// nothing is sent.
TEST(PluginRefresh, FailurePrintsAndSendsNothing) {
  Events events;
  std::ostringstream err;
  PluginActions actions{[] { return status("/bin/claude", true, "0.6.9"); },
                        [](bool) -> Result<IntegrationStatus> {
                          return CoreError("boom").context("claude plugin update x failed");
                        }};
  refresh_plugin_on_start(actions, &events, err);
  EXPECT_EQ(err.str(),
            "could not update the Claude Code plugin: claude plugin update x failed: boom\n");
  EXPECT_TRUE(events.sent.empty());
}

// Offers release 0.6.11 at every check.
class NewerRelease final : public updates::Updater {
 public:
  explicit NewerRelease(int* checks) : checks_(checks) {}
  // Counts through the caller's int, so the test can read the number of checks while Updates owns
  // this updater.
  Result<std::optional<updates::Release>> check() override {
    ++*checks_;
    updates::Release r;
    r.version = "0.6.11";
    return std::optional<updates::Release>(r);
  }
  Result<std::string> download(const updates::Release&) override { return std::string("pkg"); }
  Status install(const updates::Release&, std::string_view) override { return {}; }

 private:
  int* checks_;
};

// Thrown from a sleep to unwind a loop that never returns; the tests catch it with EXPECT_THROW.
struct StopLoop {};

// Records each sleep and ends the loop by throwing from the `limit`th one on.
class StoppingClock final : public WorkerClock {
 public:
  explicit StoppingClock(size_t limit) : limit_(limit) {}
  std::chrono::steady_clock::time_point steady_now() override { return {}; }
  int64_t wall_millis() override { return 0; }
  // The sleep that reaches the limit is recorded before the throw, so sleeps ends with exactly
  // limit entries.
  void sleep_for(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    if (sleeps.size() >= limit_) throw StopLoop{};
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  size_t limit_;
};

// Current version 0.6.10; every updater the factory builds counts into the same checks.
std::unique_ptr<updates::Updates> offering_updates(int* checks) {
  return std::make_unique<updates::Updates>(
      "0.6.10", "",
      [checks]() -> Result<std::unique_ptr<updates::Updater>> {
        return std::unique_ptr<updates::Updater>(new NewerRelease(checks));
      },
      nullptr);
}

// With a limit of 3 the loop sleeps 60 s, checks, sleeps 14 400 s (4 h), checks, then throws on
// the third sleep: two checks in all. Only the first check sends "update-ready".
TEST(UpdateWorker, ChecksAfterAMinuteThenEveryFourHoursAndTellsThePageOnce) {
  int checks = 0;
  auto updates = offering_updates(&checks);
  Events events;
  StoppingClock clock(3);
  EXPECT_THROW(run_update_worker(*updates, &events, clock), StopLoop);
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{60s, 14'400s, 14'400s}));
  EXPECT_EQ(checks, 2);
  ASSERT_EQ(events.sent.size(), 1u) << "the second check finds the same release already ready";
  EXPECT_EQ(events.sent[0].first, "update-ready");
  EXPECT_EQ(events.sent[0].second, R"({"current":"0.6.10","ready":"0.6.11","location":"ok"})");
}

// Runs the start-up hook with a recording spawn, once with an update manager and once without,
// giving three bodies or two. Bodies 0 and 2 each throw on their first sleep, and the lengths 20 s
// and 60 s show which worker sits at which index.
TEST(Workers, StartUsageRefreshThenPluginRefreshThenUpdate) {
  int checks = 0;
  auto updates = offering_updates(&checks);
  Events events;
  TempDir dir;
  for (bool with_updates : {true, false}) {
    SCOPED_TRACE(with_updates ? "with an update manager" : "without one");
    std::vector<std::function<void()>> started;
    WorkerSetup setup;
    setup.data_dir = dir.path();
    setup.events = &events;
    setup.updates = with_updates ? updates.get() : nullptr;
    StoppingClock clock(1);
    setup.clock = &clock;
    setup.spawn = [&started](std::function<void()> body) { started.push_back(std::move(body)); };
    start_background_workers(std::move(setup));
    ASSERT_EQ(started.size(), with_updates ? 3u : 2u);
    // Each loop's first act is its first sleep; the plugin refresh looks at this machine's own
    // Claude Code, so it is not run here.
    EXPECT_THROW(started[0](), StopLoop);
    if (with_updates) EXPECT_THROW(started[2](), StopLoop);
    std::vector<std::chrono::milliseconds> first_sleeps = {20s};
    if (with_updates) first_sleeps.push_back(60s);
    EXPECT_EQ(clock.sleeps, first_sleeps);
  }
  // Neither loop got past its first sleep, so no check ran and nothing was sent.
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(events.sent.empty());
}

// The real key check accepts a formatted recovery code. It rejects both the literal SyncWorld uses
// and the empty string.
TEST(AutoSync, HooksCheckTheKeyAsARecoveryCode) {
  CloudSync cloud = cloud_sync_hooks();
  ASSERT_TRUE(cloud.key_is_valid && cloud.sync) << "the desktop starts the worker only with both";
  EXPECT_TRUE(cloud.key_is_valid(cloud::format_recovery_code(testing::sync_test_key())));
  EXPECT_FALSE(cloud.key_is_valid("good-key"));
  EXPECT_FALSE(cloud.key_is_valid(""));
}

// The program's own hooks: a due pass pushes a new local change to the service.
TEST(AutoSync, HookedWorkerSyncsWithTheService) {
  testing::FakeCloud service;
  testing::FakeCloudServer server(service);
  TempDir dir;
  ScopedEnv env;
  env.set("CAIRNSTONE_SECRETS", "db").set("CAIRNSTONE_CLOUD_URL", server.base_url());
  // Cleared so that requests to the local server's base URL do not go through a proxy.
  for (const char* proxy :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    env.unset(proxy);
  }
  auto db = std::move(store::open_database(dir.path())).value();
  ASSERT_TRUE(store::write_secret(db, "cloud.token", service.sign_in("ann@example.com")).ok());
  auto enabled = cloud::enable_sync(db, std::nullopt);  // a new key, and a first sync
  ASSERT_TRUE(enabled.ok()) << enabled.error().text();
  ASSERT_TRUE(enabled->enabled);
  ASSERT_EQ(service.live_items("ann@example.com"), 0u);
  const auto first_sync = store::get_setting(db, "cloud.last_sync");
  ASSERT_TRUE(first_sync.ok() && *first_sync);

  // A change after that sync, and the worker's clock 16 s past it.
  ASSERT_TRUE(db.execute("INSERT INTO projects (id, root, name, private, created_at) VALUES "
                         "(1, '/home/u/code/app', 'app', 0, '2026-01-01T00:00:00Z')")
                  .ok());
  FakeWorkerClock clock;
  // 16 s past the real present clears the 15 s dirty limit but not the 300 s one. The wake is
  // therefore due only because of the new project row.
  clock.set_wall(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() +
                 16'000);
  AutoSync worker(dir.path(), cloud_sync_hooks(), clock);
  clock.advance(kSyncWake);
  const size_t before = service.request_log().size();
  EXPECT_TRUE(worker.wake());
  EXPECT_GT(service.request_log().size(), before);
  EXPECT_EQ(service.live_items("ann@example.com"), 1u) << "the project went up";
  // A successful hooked sync leaves cloud.last_error unset and writes a report that counts one
  // pushed item.
  auto error = store::get_setting(db, "cloud.last_error");
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(*error, std::nullopt);
  auto report = store::get_setting(db, "cloud.last_report");
  ASSERT_TRUE(report.ok() && *report);
  EXPECT_NE(report->value().find("\"pushed\":1"), std::string::npos) << **report;
}

// Reads the running thread's own attributes inside the body and hands them back through a promise,
// since a detached thread cannot be joined.
TEST(Workers, RunOnDetachedThreadsWithRoomForTwoMebibytes) {
  // glibc may hand a new thread a cached stack larger than asked for, never a smaller one.
  std::promise<std::pair<size_t, int>> seen;
  spawn_worker([&seen] {
    pthread_attr_t attr;
    size_t size = 0;
    int detached = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_getdetachstate(&attr, &detached);
    pthread_attr_destroy(&attr);
    seen.set_value({size, detached});
  });
  auto [size, detached] = seen.get_future().get();
  EXPECT_GE(size, 2u * 1024 * 1024);
  EXPECT_EQ(detached, PTHREAD_CREATE_DETACHED);
}

}  // namespace
}  // namespace cairn::commands
