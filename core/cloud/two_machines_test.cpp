// Two computers of one account, each with its own data folder and connection, syncing through the
// stand-in service over loopback HTTP (the real client, libcurl included): sign-in, turning sync on
// with a new key and with the recovery code, edits on both sides, privacy, and a reset of the cloud
// copy that the other computer follows with the new code.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/cloud/items.h"
#include "core/cloud/keys.h"
#include "core/cloud/sync_guard.h"
#include "core/store/lifecycle.h"
#include "core/store/project_edits.h"
#include "core/store/projects.h"
#include "core/store/secret_store_memory.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/store_rows.h"

namespace cairn::cloud {
namespace {

using testing::must;
using testing::TestStore;

constexpr const char* kEmail = "ada@example.com";

class TwoMachines : public ::testing::Test {
 protected:
  TwoMachines() {
    env_.unset("CAIRNSTONE_CLOUD_URL").unset("CAIRNSTONE_SECRETS").unset("HOSTNAME");
    // Loopback is reached directly, whatever proxy the machine running the tests names.
    for (const char* proxy :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
      env_.unset(proxy);
    }
    for (TestStore* m : {&a_, &b_}) {
      must(store::set_setting(m->conn, "cloud.server", server_.base_url()), "cloud.server");
    }
  }

  // The device-link sign-in as the page drives it, the browser's approval done by the stand-in.
  void sign_in(TestStore& m, const std::string& device) {
    env_.set("COMPUTERNAME", device);
    auto started = start_sign_in(m.conn);
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_FALSE(poll_sign_in(m.conn).value());
    cloud_.approve(started->code, kEmail);
    auto polled = poll_sign_in(m.conn);
    ASSERT_TRUE(polled.ok()) << polled.error().text();
    ASSERT_TRUE(*polled);
  }

  std::string recovery_code(TestStore& m) {
    auto text = store::read_secret(m.conn, "cloud.key");
    if (!text.ok() || !*text) return "";
    return format_recovery_code(parse_recovery_code(**text).value());
  }
  MasterKey key(TestStore& m) { return parse_recovery_code(recovery_code(m)).value(); }

  void sync(TestStore& m) {
    auto report = sync_with_cloud(m.conn);
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->errors, 0u) << report->last_problem.value_or("");
  }

  // Item id -> content hash, of every present item.
  std::map<std::string, std::string> items(TestStore& m, const MasterKey& k) {
    auto snapshot = snapshot_local_items(m.conn, k);
    EXPECT_TRUE(snapshot.ok()) << snapshot.error().text();
    std::map<std::string, std::string> out;
    if (!snapshot.ok()) return out;
    for (const auto& [id, item] : *snapshot) {
      if (item.present) out[id] = item.hash;
    }
    return out;
  }

  // Both computers hold the same items, as many rows of each table, and the cloud copy holds
  // exactly those items.
  void expect_same(const std::string& step) {
    SCOPED_TRACE(step);
    MasterKey k = key(a_);
    ASSERT_EQ(recovery_code(b_), recovery_code(a_));
    auto on_a = items(a_, k);
    EXPECT_EQ(on_a, items(b_, k));
    EXPECT_EQ(cloud_.live_items(kEmail), on_a.size());
    for (const char* table : {"projects", "memories", "project_links", "memory_shares"}) {
      std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
      EXPECT_EQ(a_.count(sql), b_.count(sql)) << table;
    }
  }

  std::string body(TestStore& m, const std::string& id) {
    return m.conn
        .query_row("SELECT body FROM memories WHERE id = ?1",
                   [](const sql::Row& r) { return r.get_text(0); }, id)
        .value();
  }
  void edit(TestStore& m, const std::string& id, const std::string& text) {
    auto edited = store::update_memory(m.conn, id, store::Edit{.body = text},
                                       [](store::DbConnection&, const store::Memory&) {});
    ASSERT_TRUE(edited.ok()) << edited.error().text();
  }

  testing::ScopedEnv env_;
  store::MemoryCredentialStore creds_;
  store::ScopedCredentialStore scoped_creds_{creds_};
  testing::FakeCloud cloud_;
  testing::FakeCloudServer server_{cloud_};
  TestStore a_, b_;
};

TEST_F(TwoMachines, SignInEnableEditPrivacyAndResetConverge) {
  // A holds two projects, a link between them and some ideas.
  int64_t alpha = store::get_or_create_project(a_.conn, "/srv/work/alpha").value();
  int64_t beta = store::get_or_create_project(a_.conn, "/srv/work/beta").value();
  a_.run("INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, '2026-01-01T00:00:00Z')",
         alpha, beta);
  std::vector<std::string> ids;
  for (auto [project, name] : {std::pair<std::optional<int64_t>, const char*>{alpha, "build"},
                               {alpha, "tests"},
                               {beta, "deploy"},
                               {std::nullopt, "style"}}) {
    auto made = store::create_user_memory(
        a_.conn, project,
        store::Edit{.name = name, .description = std::string("about ") + name, .body = "first"});
    ASSERT_TRUE(made.ok()) << made.error().text();
    ids.push_back(made->id);
  }

  sign_in(a_, "machine-a");
  auto on = enable_sync(a_.conn, std::nullopt);
  ASSERT_TRUE(on.ok()) << on.error().text();
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->last_error, std::nullopt);
  EXPECT_EQ(on->pending, 0u);
  ASSERT_TRUE(on->last_report.has_value());
  EXPECT_GT(on->last_report->pushed, 0u);

  // B joins with A's recovery code.
  sign_in(b_, "machine-b");
  auto status_b = read_cloud_status(b_.conn, true);
  ASSERT_TRUE(status_b.ok());
  EXPECT_EQ(status_b->account_has_key, true);
  EXPECT_FALSE(status_b->has_key);
  auto joined = enable_sync(b_.conn, recovery_code(a_));
  ASSERT_TRUE(joined.ok()) << joined.error().text();
  EXPECT_EQ(joined->last_error, std::nullopt);
  EXPECT_EQ(joined->pending, 0u);
  expect_same("after joining");
  EXPECT_EQ(b_.count("SELECT COUNT(*) FROM memories"), 4);
  EXPECT_EQ(body(b_, ids[0]), "first");

  // An edit on each side, and the same idea edited on both: the later edit wins everywhere.
  edit(a_, ids[0], "edited on A");
  edit(b_, ids[1], "edited on B");
  edit(a_, ids[2], "A's version");
  // The change marks are Unix milliseconds: let B's edit of the same idea come strictly later.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  edit(b_, ids[2], "B's later version");
  sync(a_);
  sync(b_);
  sync(a_);
  expect_same("after the edits");
  for (TestStore* m : {&a_, &b_}) {
    EXPECT_EQ(body(*m, ids[0]), "edited on A");
    EXPECT_EQ(body(*m, ids[1]), "edited on B");
    EXPECT_EQ(body(*m, ids[2]), "B's later version");
  }

  // A makes a project private; B's copy follows.
  ASSERT_TRUE(store::set_project_private(a_.conn, beta, true).ok());
  sync(a_);
  sync(b_);
  expect_same("after making beta private");
  EXPECT_EQ(b_.count("SELECT private FROM projects WHERE root = '/srv/work/beta'"), 1);

  // A resets the cloud copy: a new key. B hears "key_changed", turns sync off and drops the old key,
  // then joins again with the new code.
  std::string old_code = recovery_code(a_);
  auto reset = reset_cloud_sync(a_.conn);
  ASSERT_TRUE(reset.ok()) << reset.error().text();
  EXPECT_TRUE(reset->enabled);
  EXPECT_EQ(reset->last_error, std::nullopt);
  ASSERT_NE(recovery_code(a_), old_code);

  auto refused = sync_with_cloud(b_.conn);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "key_changed");
  auto after = read_cloud_status(b_.conn, false);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->enabled);
  EXPECT_FALSE(after->has_key);
  EXPECT_EQ(after->last_error, "key_changed");

  auto wrong = enable_sync(b_.conn, old_code);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "wrong_key");
  auto rejoined = enable_sync(b_.conn, recovery_code(a_));
  ASSERT_TRUE(rejoined.ok()) << rejoined.error().text();
  EXPECT_TRUE(rejoined->enabled);
  EXPECT_EQ(rejoined->last_error, std::nullopt);
  sync(a_);
  expect_same("after the reset");
  EXPECT_EQ(b_.count("SELECT COUNT(*) FROM memories"), 4);
  EXPECT_EQ(b_.count("SELECT COUNT(*) FROM projects"), 2);
  EXPECT_EQ(body(b_, ids[2]), "B's later version");
  EXPECT_EQ(b_.count("SELECT private FROM projects WHERE root = '/srv/work/beta'"), 1);
}

}  // namespace
}  // namespace cairn::cloud
