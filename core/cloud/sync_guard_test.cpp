#include "core/cloud/sync_guard.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

#include "core/cloud/keys.h"
#include "core/cloud/sync_run.h"
#include "tests/support/cloud_fixture.h"

namespace cairn::cloud {
namespace {

using testing::CloudTest;
using testing::must;

constexpr const char* kEmail = "ada@example.com";

MasterKey key_of(uint8_t seed) {
  MasterKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i);
  return key;
}

class SyncGuard : public CloudTest {
 protected:
  SyncGuard() { sign_in_as(kEmail); }

  void add_memory(const std::string& id) {
    s_.run(
        "INSERT INTO memories (id, name, description, body, type, scope, status, author, "
        "created_at, updated_at) VALUES (?1, 'n', 'd', 'b', 'user', 'global', 'reviewed', 'user', "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        id);
  }
  void store_key(const MasterKey& key) {
    must(store::write_secret(s_.conn, "cloud.key", format_recovery_code(key)), "key");
  }
  std::optional<MasterKey> stored_key() {
    auto text = secret("cloud.key");
    if (!text) return std::nullopt;
    return parse_recovery_code(*text).value();
  }
  // Registers a key on the account from another device.
  void account_key(const MasterKey& key) {
    CloudClient other{testing::kCloudBase, cloud_.sign_in(kEmail, "other"), build_cloud_agent()};
    ASSERT_TRUE(send_cloud_request(other, Method::kPost, "/v1/me/key",
                                   Json{{"key_id", derive_key_id(key)}})
                    .ok());
  }
  int64_t sync_rows() { return s_.count("SELECT COUNT(*) FROM sync_state"); }
};

TEST_F(SyncGuard, EnableOnAnAccountWithoutKeyMakesRegistersStoresAndSyncs) {
  add_memory("m1");
  auto status = enable_sync(s_.conn, std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error().text();

  std::string code = secret("cloud.key").value();
  EXPECT_EQ(code.size(), 64u);
  EXPECT_TRUE(std::regex_match(code, std::regex("^([A-Z2-7]{4}-){12}[A-Z2-7]{3}[AQ]$"))) << code;
  EXPECT_EQ(cloud_.key_id(kEmail), derive_key_id(parse_recovery_code(code).value()));
  EXPECT_EQ(setting("cloud.enabled"), "on");
  EXPECT_TRUE(status->enabled);
  EXPECT_TRUE(status->has_key);
  EXPECT_TRUE(status->last_sync_at.has_value());
  ASSERT_TRUE(status->last_report.has_value());
  EXPECT_EQ(status->last_report->pushed, 1u);
  EXPECT_EQ(status->pending, 0u);
  EXPECT_EQ(cloud_.live_items(kEmail), 1u);
}

TEST_F(SyncGuard, EnableChoosesTheKeyByAccountCodeAndStoredKey) {
  const MasterKey a = key_of(1), b = key_of(100);
  const std::string code_a = format_recovery_code(a);
  const std::string code_b = format_recovery_code(b);
  // lower case with other separators still reads
  std::string typed_a = code_a;
  for (char& c : typed_a) c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));

  struct Case {
    const char* name;
    std::optional<MasterKey> account;
    std::optional<std::string> code;
    std::optional<MasterKey> stored;
    std::string want_error;             // "" for success
    std::optional<MasterKey> want_key;  // success: the key stored and on the account
    bool new_key = false;               // success with a key made here
  } cases[] = {
      {"no account key, code", std::nullopt, typed_a, b, "", a},
      {"no account key, stored", std::nullopt, std::nullopt, b, "", b},
      {"no account key, nothing", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, true},
      {"account key, its code", a, code_a, b, "", a},
      {"account key, another code", a, code_b, std::nullopt, "wrong_key", std::nullopt},
      {"account key, bad code", a, std::string("not a code"), std::nullopt, "invalid_key",
       std::nullopt},
      {"no account key, bad code", std::nullopt, std::string("x"), std::nullopt, "invalid_key",
       std::nullopt},
      {"account key, stored matches", a, std::nullopt, a, "", a},
      {"account key, stored differs", a, std::nullopt, b, "key_needed", std::nullopt},
      {"account key, nothing stored", a, std::nullopt, std::nullopt, "key_needed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own for each case, and an empty cloud copy without a key.
    sign_in_as(kEmail);
    must(store::delete_secret(s_.conn, "cloud.key"), "key");
    must(store::delete_setting(s_.conn, "cloud.enabled"), "enabled");
    {
      CloudClient me{testing::kCloudBase, secret("cloud.token"), build_cloud_agent()};
      ASSERT_TRUE(send_cloud_request(me, Method::kPost, "/v1/sync/reset").ok());
    }
    if (c.account) account_key(*c.account);
    if (c.stored) store_key(*c.stored);
    std::optional<std::string> stored_before = secret("cloud.key");
    size_t registered_before = requests("/v1/me/key");

    auto status = enable_sync(s_.conn, c.code);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), c.want_error);
      EXPECT_EQ(secret("cloud.key"), stored_before) << "nothing stored";
      EXPECT_EQ(setting("cloud.enabled"), std::nullopt);
      EXPECT_EQ(requests("/v1/me/key"), registered_before);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error().text();
    std::optional<MasterKey> key = stored_key();
    ASSERT_TRUE(key.has_value());
    if (c.want_key) {
      EXPECT_EQ(*key, *c.want_key);
    }
    if (c.new_key) {
      EXPECT_NE(*key, a);
      EXPECT_NE(*key, b);
    }
    EXPECT_EQ(cloud_.key_id(kEmail), derive_key_id(*key));
    EXPECT_EQ(requests("/v1/me/key"), registered_before + (c.account ? 0 : 1));
    EXPECT_EQ(setting("cloud.enabled"), "on");
    // The answer reads the account record cached before a new key was registered.
    EXPECT_EQ(status->account_has_key, c.account.has_value());
  }
}

TEST_F(SyncGuard, EnablingTwiceKeepsTheSyncStateAndAnotherKeyResetsIt) {
  add_memory("m1");
  add_memory("m2");
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  ASSERT_TRUE(sync_with_cloud(s_.conn).ok());  // pulls its own two items: the cursor moves on
  ASSERT_EQ(setting("cloud.cursor"), "2");

  // The cursor of the next pull tells whether the local sync state was reset in between.
  auto last_pull_since = [&] {
    Json since;
    for (const auto& r : cloud_.request_log()) {
      if (r.path == "/v1/sync/pull") since = Json::parse(r.body)["since"];
    }
    return since;
  };
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  EXPECT_EQ(last_pull_since(), 2);
  EXPECT_EQ(sync_rows(), 2);

  // The right code of the account's key while another one is stored: the state made with the
  // stored key is dropped and the typed key replaces it.
  MasterKey account = stored_key().value();
  store_key(key_of(9));
  auto status = enable_sync(s_.conn, format_recovery_code(account));
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(stored_key(), account);
  EXPECT_EQ(last_pull_since(), 0);
  EXPECT_EQ(sync_rows(), 2) << "the run after the reset knows both items again";
  EXPECT_EQ(status->pending, 0u);
}

TEST_F(SyncGuard, FailedRunsRecordTheirCodeAndReactToLostKeysAndAccounts) {
  struct Case {
    const char* name;
    int status;  // 0: the line is cut
    std::string body;
    std::string want_error;
    std::optional<std::string> want_last_error;
    bool key_dropped;
    bool forgotten;
  } cases[] = {
      {"key changed", 409, R"({"error":"key_changed"})", "key_changed", "key_changed", true, false},
      {"no key", 409, R"({"error":"no_key"})", "no_key", "no_key", true, false},
      {"offline", 0, "", "offline", "offline", false, false},
      {"plain failure", 200, "not json", "", "sync_failed", false, false},
      {"quota", 403, R"({"error":"quota_exceeded"})", "quota_exceeded", "quota_exceeded", false,
       false},
      // One "signed_out" answer deleted the sync key: a user without the recovery code lost the
      // cloud copy. The session goes; the key and the sync state stay.
      {"signed out", 401, R"({"error":"signed_out"})", "signed_out", std::nullopt, false, true},
  };
  add_memory("m1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!secret("cloud.token")) sign_in_as(kEmail);
    must(store::delete_secret(s_.conn, "cloud.key"), "key");
    ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
    ASSERT_EQ(sync_rows(), 1);
    must(store::set_setting(s_.conn, "cloud.last_error", "earlier"), "last_error");

    if (c.status == 0) {
      line_.set_down(true);
    } else {
      cloud_.fail_next("/v1/sync/pull", c.status, c.body);
    }
    auto run = sync_with_cloud(s_.conn);
    line_.set_down(false);
    ASSERT_FALSE(run.ok());
    if (!c.want_error.empty()) {
      EXPECT_EQ(run.error().text(), c.want_error);
    }
    EXPECT_EQ(setting("cloud.last_error"), c.want_last_error);
    EXPECT_EQ(secret("cloud.key").has_value(), !c.key_dropped);
    EXPECT_EQ(secret("cloud.token").has_value(), !c.forgotten);
    EXPECT_EQ(sync_rows(), c.key_dropped ? 0 : 1);
    if (c.key_dropped && !c.forgotten) {
      EXPECT_EQ(setting("cloud.enabled"), "off");
    } else if (!c.forgotten) {
      EXPECT_EQ(setting("cloud.enabled"), "on");
    } else {
      EXPECT_EQ(setting("cloud.enabled"), std::nullopt);
    }

    // Start the next case from an empty cloud copy and a new key.
    if (!secret("cloud.token")) sign_in_as(kEmail);
    CloudClient me{testing::kCloudBase, secret("cloud.token"), build_cloud_agent()};
    ASSERT_TRUE(send_cloud_request(me, Method::kPost, "/v1/sync/reset").ok());
    must(store::delete_secret(s_.conn, "cloud.key"), "key");
  }
}

// A service answering "more" forever kept the sync lock and grew the memory without end: the run
// now ends after a bounded number of pages with an error, recorded as a failed run.
TEST_F(SyncGuard, AServiceThatAlwaysHasMoreEndsTheRun) {
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  int pulls = 0;
  ScopedCloudTransport endless([&](const HttpRequest& request) -> Result<HttpResponse> {
    if (!request.url.ends_with("/v1/sync/pull")) return HttpResponse{500, "unexpected"};
    ++pulls;
    Json item = {{"id", "junk"}, {"rev", pulls}, {"ts", 1}, {"deleted", false}, {"payload", ""}};
    return HttpResponse{200, Json{{"items", Json::array({item})}, {"more", true}}.dump()};
  });
  auto run = sync_with_cloud(s_.conn);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(pulls, PullLimits{}.max_pages);
  EXPECT_EQ(setting("cloud.last_error"), "sync_failed");
  EXPECT_TRUE(secret("cloud.key").has_value());
  std::unique_lock free(SYNC_LOCK, std::try_to_lock);
  EXPECT_TRUE(free.owns_lock()) << "the lock is released";
}

TEST_F(SyncGuard, RunsWithoutTokenOrKeyFailWithoutRecording) {
  auto no_key = sync_with_cloud(s_.conn);
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().text(), "key_needed");

  must(store::write_secret(s_.conn, "cloud.key", "garbage"), "key");
  auto bad_key = sync_with_cloud(s_.conn);
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().text(), "invalid_key");

  must(store::delete_secret(s_.conn, "cloud.token"), "token");
  auto signed_out = sync_with_cloud(s_.conn);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().text(), "signed_out");
  EXPECT_EQ(setting("cloud.last_error"), std::nullopt);
  EXPECT_EQ(all_requests(), 0u);
}

TEST_F(SyncGuard, StatusRefreshOfflineSignedOutAndDamagedKey) {
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  add_memory("m1");

  // Without refresh: no request at all, the cached account.
  size_t before = all_requests();
  auto cached = read_cloud_status(s_.conn, false);
  ASSERT_TRUE(cached.ok()) << cached.error().text();
  EXPECT_EQ(all_requests(), before);
  EXPECT_EQ(cached->pending, 1u);
  EXPECT_FALSE(cached->offline);

  // With refresh: exactly one GET /v1/me.
  auto fresh = read_cloud_status(s_.conn, true);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(all_requests(), before + 1);
  EXPECT_EQ(cloud_.request_log().back().path, "/v1/me");
  EXPECT_EQ(cloud_.request_log().back().method, "GET");

  // Offline: the cached usage and limits, offline true.
  line_.set_down(true);
  auto offline = read_cloud_status(s_.conn, true);
  line_.set_down(false);
  ASSERT_TRUE(offline.ok()) << offline.error().text();
  EXPECT_TRUE(offline->offline);
  EXPECT_TRUE(offline->signed_in);
  EXPECT_EQ(offline->usage, fresh->usage);
  EXPECT_EQ(offline->limits, fresh->limits);
  EXPECT_EQ(offline->account_has_key, true);

  // A damaged key reads as no key with "invalid_key", not as a failed status.
  std::string good = secret("cloud.key").value();
  must(store::write_secret(s_.conn, "cloud.key", "QQQQ"), "key");
  auto damaged = read_cloud_status(s_.conn, false);
  ASSERT_TRUE(damaged.ok()) << damaged.error().text();
  EXPECT_FALSE(damaged->has_key);
  EXPECT_EQ(damaged->last_error, "invalid_key");
  EXPECT_EQ(damaged->pending, std::nullopt);
  EXPECT_TRUE(damaged->signed_in);
  must(store::write_secret(s_.conn, "cloud.key", good), "key");

  // The service no longer knows the token: forgotten, signed out, offline.
  cloud_.fail_next("/v1/me", 401, R"({"error":"signed_out"})");
  auto gone = read_cloud_status(s_.conn, true);
  ASSERT_TRUE(gone.ok()) << gone.error().text();
  EXPECT_FALSE(gone->signed_in);
  EXPECT_TRUE(gone->offline);
  EXPECT_EQ(gone->usage, std::nullopt);
  EXPECT_EQ(gone->email, std::nullopt);
  EXPECT_EQ(secret("cloud.token"), std::nullopt);
  // One "signed_out" answer to a refresh deleted the sync key; it stays until the user signs out.
  EXPECT_TRUE(gone->has_key);
  EXPECT_EQ(secret("cloud.key"), good);
}

TEST_F(SyncGuard, StatusJsonSignedOutWithAPendingSignInAndSignedIn) {
  must(store::delete_secret(s_.conn, "cloud.token"), "token");
  auto started = start_sign_in(s_.conn);
  ASSERT_TRUE(started.ok());
  auto out = read_cloud_status(s_.conn, true);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(cloud_status_to_json(*out),
            R"({"server":"http://127.0.0.1","signed_in":false,"email":null,"usage":null,)"
            R"("limits":null,"account_has_key":null,"enabled":false,"has_key":false,)"
            R"("syncing":false,"last_sync_at":null,"last_report":null,"last_error":null,)"
            R"("pending":null,"sign_in":{"code":")" +
                started->code + R"(","url":"http://127.0.0.1/link/)" + started->code +
                R"("},"offline":false})");

  CloudStatus full;
  full.server = "https://c";
  full.signed_in = true;
  full.email = "a@b";
  full.usage = Usage{3, 40};
  full.limits = Limits{10, 100, 2};
  full.account_has_key = false;
  full.enabled = true;
  full.has_key = true;
  full.syncing = true;
  full.last_sync_at = "2026-01-01T00:00:00Z";
  full.last_report = Report{1, 2, 3, 4, 5, std::nullopt, "2026-01-01T00:00:00Z"};
  full.last_error = "offline";
  full.pending = 0;
  full.offline = true;
  EXPECT_EQ(cloud_status_to_json(full),
            R"({"server":"https://c","signed_in":true,"email":"a@b","usage":{"items":3,"bytes":40},)"
            R"("limits":{"items":10,"bytes":100,"devices":2},"account_has_key":false,)"
            R"("enabled":true,"has_key":true,"syncing":true,"last_sync_at":"2026-01-01T00:00:00Z",)"
            R"("last_report":{"pulled":1,"pushed":2,"conflicts":3,"kept_local":4,"errors":5,)"
            R"("at":"2026-01-01T00:00:00Z"},"last_error":"offline","pending":0,"sign_in":null,)"
            R"("offline":true})");
  full.last_report->last_problem = "bad item";
  EXPECT_NE(cloud_status_to_json(full).find(R"("errors":5,"last_problem":"bad item","at")"),
            std::string::npos);

  std::string report_text = report_to_text(*full.last_report).value();
  auto read_back = read_report(report_text);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(report_to_text(*read_back).value(), report_text);
  EXPECT_EQ(read_report("{"), std::nullopt);
  EXPECT_EQ(read_report(R"({"pulled":1})"), std::nullopt);
}

TEST_F(SyncGuard, StatusSaysSyncingAtOnceWhileTheLockIsHeld) {
  std::promise<void> held, release;
  std::thread holder([&] {
    std::lock_guard lock(SYNC_LOCK);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto status = read_cloud_status(s_.conn, false);
  release.set_value();
  holder.join();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->syncing);
  EXPECT_FALSE(read_cloud_status(s_.conn, false)->syncing);
}

// A gate that holds the thread that reaches it until the test opens it.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_for_arrival() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

TEST_F(SyncGuard, AResetDuringARunKeepsTheFreshKey) {
  // What went wrong: a run failing on the erased cloud copy deleted the key that a reset had just
  // made and registered, leaving the account with a key nobody held.
  add_memory("m1");
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  MasterKey old_key = stored_key().value();
  add_memory("m2");

  Gate at_push;
  std::atomic<bool> first{true};
  line_.set_tap([&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (testing::request_path(request) == "/v1/sync/push" && first.exchange(false)) {
      at_push.arrive_and_wait();
    }
    return std::nullopt;
  });

  auto worker_conn = store::open_database(s_.dir.path());
  ASSERT_TRUE(worker_conn.ok());
  std::future<Result<Report>> run = std::async(std::launch::async, [&] {
    return sync_with_cloud(*worker_conn);
  });
  at_push.wait_for_arrival();

  std::future<Result<CloudStatus>> reset = std::async(std::launch::async, [&] {
    auto conn = store::open_database(s_.dir.path());
    if (!conn.ok()) return Result<CloudStatus>(conn.error());
    return reset_cloud_sync(*conn);
  });
  // The reset has erased the cloud copy and now waits for the run (bounded: a reset that failed
  // early shows in its answer below).
  for (int i = 0; i < 60000 && requests("/v1/sync/reset") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  at_push.open();

  auto failed = run.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no_key");
  auto status = reset.get();
  ASSERT_TRUE(status.ok()) << status.error().text();

  std::optional<MasterKey> fresh = stored_key();
  ASSERT_TRUE(fresh.has_value()) << "the fresh key was deleted";
  EXPECT_NE(*fresh, old_key);
  EXPECT_EQ(cloud_.key_id(kEmail), derive_key_id(*fresh));
  EXPECT_EQ(setting("cloud.enabled"), "on");
  EXPECT_TRUE(status->has_key);
  EXPECT_EQ(status->last_error, std::nullopt);
  EXPECT_EQ(cloud_.live_items(kEmail), 2u) << "the new copy holds everything";
}

TEST_F(SyncGuard, ARunDropsOnlyTheKeyItRanWith) {
  // A key stored while a run was on the wire (by a writer outside the sync lock) is not the run's
  // to delete when the service answers that the run's key changed.
  add_memory("m1");
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  add_memory("m2");
  const MasterKey newer = key_of(50);
  line_.set_tap([&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (testing::request_path(request) != "/v1/sync/push") return std::nullopt;
    auto other = store::open_database(s_.dir.path());
    must(other.ok() ? store::write_secret(*other, "cloud.key", format_recovery_code(newer))
                    : Status(other.error()),
         "newer key");
    return HttpResponse{409, R"({"error":"key_changed"})"};
  });
  auto run = sync_with_cloud(s_.conn);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().text(), "key_changed");
  EXPECT_EQ(stored_key(), newer);
  EXPECT_EQ(setting("cloud.enabled"), "on");
  EXPECT_EQ(setting("cloud.last_error"), "key_changed");
}

TEST_F(SyncGuard, ARunSignedOutKeepsASignInMadeMeanwhile) {
  // The same for the token: a "signed_out" answer to the run's old token must not forget a sign-in
  // stored while the run was on the wire.
  add_memory("m1");
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  std::string fresh = cloud_.sign_in(kEmail, "fresh");
  line_.set_tap([&](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (testing::request_path(request) != "/v1/sync/pull") return std::nullopt;
    auto other = store::open_database(s_.dir.path());
    must(other.ok() ? store::write_secret(*other, "cloud.token", fresh) : Status(other.error()),
         "fresh token");
    return HttpResponse{401, R"({"error":"signed_out"})"};
  });
  auto run = sync_with_cloud(s_.conn);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().text(), "signed_out");
  EXPECT_EQ(secret("cloud.token"), fresh);
  EXPECT_TRUE(secret("cloud.key").has_value());
  EXPECT_EQ(setting("cloud.enabled"), "on");
  EXPECT_EQ(setting("cloud.last_error"), "signed_out");
}

TEST_F(SyncGuard, ResetOfflineChangesNothing) {
  add_memory("m1");
  ASSERT_TRUE(enable_sync(s_.conn, std::nullopt).ok());
  std::string key = secret("cloud.key").value();
  line_.set_down(true);
  auto reset = reset_cloud_sync(s_.conn);
  line_.set_down(false);
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().text(), "offline");
  EXPECT_EQ(secret("cloud.key"), key);
  EXPECT_EQ(sync_rows(), 1);
}

}  // namespace
}  // namespace cairn::cloud
