// Two computers of one account, each with its own data folder and connection, syncing through the
// stand-in service over loopback HTTP (the real client, libcurl included): sign-in, turning sync on
// with a new key and with the recovery code, edits on both sides, privacy, and a reset of the cloud
// copy that the other computer follows with the new code.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "core/cloud/items.h"
#include "core/cloud/keys.h"
#include "core/cloud/sync_guard.h"
#include "core/store/db.h"
#include "core/store/lifecycle.h"
#include "core/store/project_edits.h"
#include "core/store/projects.h"
#include "core/store/secret_store_memory.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "tests/support/at_statement.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/store_rows.h"

namespace cairn::cloud {
namespace {

using testing::AtStatement;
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
        .query_row(
            "SELECT body FROM memories WHERE id = ?1",
            [](const sql::Row& r) { return r.get_text(0); }, id)
        .value();
  }
  void edit(TestStore& m, const std::string& id, const std::string& text) {
    auto edited = store::update_memory(m.conn, id, store::Edit{.body = text},
                                       [](store::DbConnection&, const store::Memory&) {});
    ASSERT_TRUE(edited.ok()) << edited.error().text();
  }

  // Both computers signed in, A with sync on and the given ideas, B joined with A's code.
  std::vector<std::string> join_with(int ideas) {
    std::vector<std::string> ids;
    for (int i = 0; i < ideas; ++i) {
      auto made = store::create_user_memory(
          a_.conn, std::nullopt,
          store::Edit{.name = "idea " + std::to_string(i), .description = "d", .body = "first"});
      EXPECT_TRUE(made.ok()) << made.error().text();
      if (made.ok()) ids.push_back(made->id);
    }
    sign_in(a_, "machine-a");
    EXPECT_TRUE(enable_sync(a_.conn, std::nullopt).ok());
    sign_in(b_, "machine-b");
    return ids;
  }
  // A second connection to a computer's database, as the sibling's hooks or the window open it
  // (with the normal busy timeout).
  store::DbConnection other_connection(TestStore& m) {
    auto opened = store::open_database(m.dir.path());
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    return std::move(opened).value();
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

  // A resets the cloud copy: a new key. B hears "key_changed", turns sync off and drops the old
  // key, then joins again with the new code.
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

// The apply read the local side before it took the write lock: an edit that landed in between was
// judged unchanged, and the older version from the other computer replaced it (no conflict
// counted).
TEST_F(TwoMachines, AnEditMadeAsTheApplyStartsIsNotReplacedByAnOlderVersion) {
  std::vector<std::string> ids = join_with(3);
  ASSERT_TRUE(enable_sync(b_.conn, recovery_code(a_)).ok());
  expect_same("after joining");

  edit(b_, ids[1], "B's version");
  sync(b_);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // A's edit comes strictly later
  store::DbConnection window = other_connection(a_);
  {
    // A's user saves an edit of the same idea the moment A's apply begins to write.
    AtStatement at(a_.conn, "BEGIN IMMEDIATE", [&](int n) {
      if (n != 1) return;
      auto edited = store::update_memory(window, ids[1], store::Edit{.body = "A's later edit"},
                                         [](store::DbConnection&, const store::Memory&) {});
      ASSERT_TRUE(edited.ok()) << edited.error().text();
    });
    auto report = sync_with_cloud(a_.conn);
    ASSERT_TRUE(report.ok()) << report.error().text();
    ASSERT_GE(at.count(), 1);
    EXPECT_EQ(report->kept_local, 1u);
  }
  sync(b_);
  expect_same("after both synced");
  EXPECT_EQ(body(a_, ids[1]), "A's later edit");
  EXPECT_EQ(body(b_, ids[1]), "A's later edit");
}

// Joining an account held the write lock for the whole apply: an edit in the window (or the
// sibling's hooks) waiting out the normal 5 s busy timeout failed with "database is locked". Then
// the new memories a unit writes together held it for a whole batch of 256 whose writes had
// slowed: the edit got in after 4.3 s.
TEST_F(TwoMachines, AnotherWriterGetsInWhileALongApplyRuns) {
  join_with(400);
  auto own = store::create_user_memory(
      b_.conn, std::nullopt, store::Edit{.name = "B's own", .description = "d", .body = "before"});
  ASSERT_TRUE(own.ok()) << own.error().text();
  store::OpenOptions impatient;
  impatient.busy_timeout_ms = 2000;
  auto opened = store::open_database_with(b_.dir.path(), impatient);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  store::DbConnection window = std::move(opened).value();

  // After B's apply has written 50 events, an edit starts on another connection. Until it is
  // done, every further event of the apply takes 20 ms more, so what is left of the apply lasts
  // far over the edit's 2 s busy timeout: only an apply whose units stay short when its writes
  // slow down lets the edit through.
  std::atomic<bool> writer_done = false;
  Status written;
  std::thread writer;
  {
    AtStatement at(b_.conn, "INSERT INTO events", [&](int n) {
      if (n == 50) {
        writer = std::thread([&] {
          auto edited = store::update_memory(window, own->id, store::Edit{.body = "during"},
                                             [](store::DbConnection&, const store::Memory&) {});
          written = edited.ok() ? Status() : Status(edited.error());
          writer_done = true;
        });
      }
      if (n >= 50 && !writer_done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    auto joined = enable_sync(b_.conn, recovery_code(a_));
    ASSERT_TRUE(joined.ok()) << joined.error().text();
    EXPECT_EQ(joined->last_error, std::nullopt);
    ASSERT_GE(at.count(), 50);
  }
  writer.join();
  EXPECT_TRUE(written.ok()) << written.error().text();
  sync(b_);
  sync(a_);
  expect_same("after the join");
  EXPECT_EQ(a_.count("SELECT COUNT(*) FROM memories"), 401);
  EXPECT_EQ(body(a_, own->id), "during");
}

// One "signed_out" answer to a status refresh deleted the sync key: a user without the recovery
// code could never reach the cloud copy again. Signing in again and turning sync on needs no code.
TEST_F(TwoMachines, ASignedOutAnswerKeepsTheKey) {
  std::vector<std::string> ids = join_with(2);
  std::string code = recovery_code(a_);
  cloud_.fail_next("/v1/me", 401, R"({"error":"signed_out"})");
  auto gone = read_cloud_status(a_.conn, true);
  ASSERT_TRUE(gone.ok()) << gone.error().text();
  EXPECT_FALSE(gone->signed_in);
  EXPECT_TRUE(gone->has_key);

  sign_in(a_, "machine-a");
  auto again = enable_sync(a_.conn, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(again->enabled);
  EXPECT_EQ(again->last_error, std::nullopt);
  EXPECT_EQ(recovery_code(a_), code);
  edit(a_, ids[0], "after signing in again");
  sync(a_);
  ASSERT_TRUE(enable_sync(b_.conn, code).ok());
  expect_same("after B joined");
  EXPECT_EQ(body(b_, ids[0]), "after signing in again");
}

}  // namespace
}  // namespace cairn::cloud
