// Two and three computers of one account, each a data folder of its own driven through the
// command layer as the page drives it (share, make private, remove, delete for good, reset, rejoin,
// import), syncing through the stand-in of the service over loopback HTTP. Each case is one way
// ordinary use lost, duplicated or leaked data while the status said "up to date"; each ends by
// comparing every idea's text and state, and every project's name, topics and removed state, on
// all machines.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/store/projects.h"
#include "tests/support/claude_tree.h"
#include "tests/support/command_fixture.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::FakeCloud;
using testing::FakeCloudServer;
using testing::ScopedEnv;

constexpr const char* kEmail = "ada@example.com";

// One computer: a data folder with its own database and secrets (kept in its settings table).
struct Machine {
  CommandFixture f;

  Machine() {
    f.commands->state().opener = [](const std::string&) -> Status { return {}; };
  }

  json ok(std::string_view command, const json& args = json::object()) {
    return json::parse(f.ok(command, args.dump()));
  }
  std::string error(std::string_view command, const json& args = json::object()) {
    return json::parse(f.error(command, args.dump())).get<std::string>();
  }

  // A project as the import would make it.
  int64_t project(const std::string& root) {
    return store::get_or_create_project(f.db, root).value();
  }
  std::string idea(std::optional<int64_t> project, const std::string& name,
                   const std::string& body) {
    json args = {{"edit", {{"name", name}, {"description", "about " + name}, {"body", body}}}};
    if (project) args["projectId"] = *project;
    return ok("create_memory", args)["id"].get<std::string>();
  }
  void edit(const std::string& id, const std::string& body) {
    ok("edit_memory", {{"id", id}, {"edit", {{"body", body}}}});
  }

  template <class... A>
  std::optional<std::string> text(const std::string& sql, const A&... args) {
    auto value = f.db.query_optional(
        sql, [](const sql::Row& r) { return r.get_opt_text(0); }, args...);
    EXPECT_TRUE(value.ok()) << sql;
    return value.ok() && *value ? **value : std::optional<std::string>();
  }
  template <class... A>
  int64_t count(const std::string& sql, const A&... args) {
    auto n = f.db.query_row(sql, [](const sql::Row& r) { return r.get_int(0); }, args...);
    EXPECT_TRUE(n.ok()) << sql;
    return n.ok() ? *n : -1;
  }
  std::optional<int64_t> project_id(const std::string& root) {
    auto id = f.db.query_optional(
        "SELECT id FROM projects WHERE root = ?1", [](const sql::Row& r) { return r.get_int(0); },
        root);
    return id.ok() ? *id : std::nullopt;
  }
  std::string body(const std::string& id) {
    return text("SELECT body FROM memories WHERE id = ?1", id).value_or("<gone>");
  }

  // Every idea by id: its texts, state and project root.
  std::map<std::string, std::string> ideas() {
    std::map<std::string, std::string> out;
    auto rows = f.db.query_all(
        "SELECT m.id, m.name || ' | ' || m.description || ' | ' || m.body || ' | ' || m.status || "
        "' | ' || COALESCE(m.hidden_status, '-') || ' | ' || COALESCE(p.root, '-') "
        "FROM memories m LEFT JOIN projects p ON p.id = m.project_id",
        [](const sql::Row& r) -> Result<std::pair<std::string, std::string>> {
          CAIRN_TRY(std::string id, r.get_text(0));
          CAIRN_TRY(std::string what, r.get_text(1));
          return std::pair(id, what);
        });
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) out.insert(rows->begin(), rows->end());
    return out;
  }
  // Every project by root: its name, topics, removed state and privacy.
  std::map<std::string, std::string> projects() {
    std::map<std::string, std::string> out;
    auto rows = f.db.query_all(
        "SELECT p.root, p.name || ' | ' || COALESCE((SELECT group_concat(topic, ',') FROM "
        "(SELECT topic FROM project_topics t WHERE t.project_id = p.id ORDER BY topic)), '') || "
        "' | ' || (CASE WHEN p.hidden_at IS NULL THEN 'shown' ELSE 'removed' END) || ' | ' || "
        "(CASE WHEN p.private THEN 'private' ELSE 'shared' END) FROM projects p",
        [](const sql::Row& r) -> Result<std::pair<std::string, std::string>> {
          CAIRN_TRY(std::string root, r.get_text(0));
          CAIRN_TRY(std::string what, r.get_text(1));
          return std::pair(root, what);
        });
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) out.insert(rows->begin(), rows->end());
    return out;
  }
};

class SyncCases : public ::testing::Test {
 protected:
  SyncCases() {
    env_.set("CAIRNSTONE_SECRETS", "db").set("CAIRNSTONE_CLOUD_URL", server_->base_url());
    for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                              "HTTP_PROXY", "http_proxy"}) {
      env_.unset(proxy);
    }
  }

  // The device-link sign-in as the page drives it, the browser's approval done by the stand-in.
  void sign_in(Machine& m) {
    json started = m.ok("cloud_sign_in");
    cloud_.approve(started["code"].get<std::string>(), kEmail);
    ASSERT_EQ(m.ok("cloud_sign_in_poll"), json(true));
  }
  // Turning sync on: a new key, or the recovery code of another machine.
  json enable(Machine& m, const std::optional<std::string>& code = std::nullopt) {
    json status = m.ok("cloud_enable", {{"code", code ? json(*code) : json(nullptr)}});
    EXPECT_EQ(status["last_error"], json(nullptr)) << status.dump();
    return status;
  }
  std::string code(Machine& m) { return m.ok("cloud_recovery_code").get<std::string>(); }
  void join(Machine& m, Machine& with) {
    sign_in(m);
    enable(m, code(with));
  }
  // One sync run that must succeed without item problems; its report.
  json sync(Machine& m) {
    json report = m.ok("cloud_sync_now");
    EXPECT_EQ(report["errors"], 0) << report.dump();
    return report;
  }
  int64_t pending(Machine& m) {
    json status = m.ok("cloud_status", {{"refresh", false}});
    return status["pending"].is_number() ? status["pending"].get<int64_t>() : -1;
  }
  // Every idea and project the same on all machines.
  void expect_same(std::initializer_list<Machine*> machines) {
    Machine* first = *machines.begin();
    for (Machine* m : machines) {
      EXPECT_EQ(m->ideas(), first->ideas());
      EXPECT_EQ(m->projects(), first->projects());
    }
  }

  FakeCloud cloud_;
  std::unique_ptr<FakeCloudServer> server_ = std::make_unique<FakeCloudServer>(cloud_);
  ScopedEnv env_;
};

// A share into a private project carried the project's root to the cloud; the other
// machine made the project (default name, shared) and pushed it, and it came back over the private
// one: renamed, its topics gone, restored from removal with its discarded ideas.
TEST_F(SyncCases, APrivateProjectNeverLeavesNorIsOverwrittenThroughAShare) {
  Machine a, b;
  int64_t q = a.project("/srv/work/q");
  int64_t p = a.project("/srv/work/p");
  std::string shared = a.idea(q, "deploy", "blue-green");
  std::string inside = a.idea(p, "secret", "the plan");
  a.ok("rename_project", {{"id", p}, {"name", "Secret plans"}});
  a.ok("set_project_topics", {{"id", p}, {"topics", {"alpha", "beta"}}});
  a.ok("set_project_private", {{"id", p}, {"private", true}});
  a.ok("share_ideas", {{"ids", {shared}}, {"targets", {p}}});
  a.ok("remove_project", {{"id", p}});
  const std::string private_p = "Secret plans | alpha,beta | removed | private";
  ASSERT_EQ(a.projects()["/srv/work/p"], private_p);

  sign_in(a);
  enable(a);
  join(b, a);
  sync(a);
  EXPECT_EQ(b.project_id("/srv/work/p"), std::nullopt) << "the private project reached B";
  EXPECT_EQ(b.body(shared), "blue-green");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM memory_shares"), 0);

  // B works in the same folder: its own project P (default name, shared) and an idea there.
  int64_t b_p = b.project("/srv/work/p");
  b.idea(b_p, "b's note", "from B");
  sync(b);
  sync(a);
  EXPECT_EQ(a.projects()["/srv/work/p"], private_p);
  EXPECT_EQ(a.text("SELECT status || '/' || hidden_status FROM memories WHERE id = ?1", inside),
            "archived/reviewed");
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM memory_shares"), 1);
  EXPECT_EQ(pending(a), 0);
  EXPECT_EQ(pending(b), 0);

  // Everything but the private project and what it holds is the same on both machines.
  EXPECT_EQ(a.projects()["/srv/work/q"], b.projects()["/srv/work/q"]);
  EXPECT_EQ(a.ideas()[shared], b.ideas()[shared]);
  EXPECT_EQ(b.projects()["/srv/work/p"], "p |  | shown | shared");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM memories WHERE id = ?1", inside), 0);
}

// A project made private on A and shared again stayed private on B, and the ideas B
// made there in the meantime never synced ("pending 0").
TEST_F(SyncCases, PrivacyTravelsBothWays) {
  Machine a, b;
  int64_t p = a.project("/srv/work/p");
  std::string first = a.idea(p, "build", "make");
  sign_in(a);
  enable(a);
  join(b, a);

  a.ok("set_project_private", {{"id", p}, {"private", true}});
  sync(a);
  sync(b);
  int64_t b_p = *b.project_id("/srv/work/p");
  EXPECT_EQ(b.projects()["/srv/work/p"], "p |  | shown | private");
  std::string made_on_b = b.idea(b_p, "tests", "run them");
  EXPECT_EQ(pending(b), 0) << "a private project's ideas stay home";

  a.ok("set_project_private", {{"id", p}, {"private", false}});
  sync(a);
  sync(b);
  sync(a);
  EXPECT_EQ(b.projects()["/srv/work/p"], "p |  | shown | shared");
  EXPECT_EQ(a.body(made_on_b), "run them");
  EXPECT_EQ(pending(a), 0);
  EXPECT_EQ(pending(b), 0);
  expect_same({&a, &b});

  // A project B makes private itself stays private whatever A sends.
  b.ok("set_project_private", {{"id", b_p}, {"private", true}});
  // The change marks are Unix milliseconds: A's rename comes strictly later.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  a.ok("rename_project", {{"id", p}, {"name", "renamed on A"}});
  sync(b);
  sync(a);
  sync(b);
  EXPECT_EQ(b.projects()["/srv/work/p"], "p |  | shown | private");
  EXPECT_EQ(a.projects()["/srv/work/p"], "renamed on A |  | shown | shared");
  EXPECT_EQ(b.body(first), "make");
}

// An idea deleted for good on A was only archived on B, which pushed the archived copy
// back: it came up again in A's trash.
TEST_F(SyncCases, DeletedForGoodStaysDeletedEverywhere) {
  Machine a, b;
  int64_t p = a.project("/srv/work/p");
  std::string gone = a.idea(p, "old", "obsolete");
  std::string kept = a.idea(p, "new", "current");
  sign_in(a);
  enable(a);
  join(b, a);

  a.ok("archive", {{"id", gone}});
  a.ok("delete_idea", {{"id", gone}});
  sync(a);
  sync(b);
  sync(a);
  sync(b);
  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->count("SELECT COUNT(*) FROM memories WHERE id = ?1", gone), 0);
    EXPECT_EQ(m->ok("removed")["ideas_total"], 0);
    EXPECT_EQ(m->body(kept), "current");
    EXPECT_EQ(pending(*m), 0);
  }
  expect_same({&a, &b});
}

// B's offline edit was lost when A reset the cloud copy and B rejoined with the new
// code: every item A pushed again was stamped "now", and B's items without a mark were judged
// "now" as well.
TEST_F(SyncCases, AnOfflineEditSurvivesACloudResetAndRejoin) {
  Machine a, b;
  int64_t p = a.project("/srv/work/p");
  std::string x = a.idea(p, "x", "first x");
  std::string y = a.idea(p, "y", "first y");
  a.idea(std::nullopt, "style", "tabs");
  sign_in(a);
  enable(a);
  join(b, a);
  sync(a);

  // Later than A's last change of y, by the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  b.edit(y, "B's offline text");

  json reset = a.ok("cloud_reset");
  EXPECT_EQ(reset["last_error"], json(nullptr));
  EXPECT_EQ(b.error("cloud_sync_now"), "key_changed");
  json rejoined = enable(b, code(a))["last_report"];
  EXPECT_EQ(rejoined["conflicts"], 0) << rejoined.dump();
  EXPECT_EQ(rejoined["kept_local"], 1) << rejoined.dump();
  sync(a);
  sync(b);
  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->body(y), "B's offline text");
    EXPECT_EQ(m->body(x), "first x");
    EXPECT_EQ(pending(*m), 0);
  }
  expect_same({&a, &b});
}

// Ids are 32 random bits per machine; a pulled idea with the id of another local idea
// silently replaced it.
TEST_F(SyncCases, TwoIdeasUnderOneIdBothSurvive) {
  Machine a, b;
  int64_t p = a.project("/srv/work/p");
  std::string id = a.idea(p, "a's idea", "from A");
  sign_in(a);
  enable(a);

  // B made its own idea before joining, and drew the same id (forced here).
  int64_t b_p = b.project("/srv/work/p");
  std::string b_id = b.idea(b_p, "b's idea", "from B");
  b.f.run("UPDATE memories SET id = ?1, created_at = '2025-03-01T08:00:00Z' WHERE id = ?2", id,
          b_id);
  b.f.run("UPDATE events SET memory_id = ?1 WHERE memory_id = ?2", id, b_id);
  b.f.run("UPDATE sync_dirty SET ref = ?1 WHERE kind = 'memory' AND ref = ?2", id, b_id);
  join(b, a);
  sync(a);

  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->count("SELECT COUNT(*) FROM memories"), 2);
    EXPECT_EQ(m->body(id), "from A");
    EXPECT_EQ(m->count("SELECT COUNT(*) FROM memories WHERE body = 'from B' AND created_at = "
                       "'2025-03-01T08:00:00Z'"),
              1);
    EXPECT_EQ(pending(*m), 0);
  }
  expect_same({&a, &b});
}

// B joined, then imported the same Claude Code memory files as A and held every
// imported idea twice for good; the received source was never stored, so a third machine kept the
// duplicates too.
TEST_F(SyncCases, TheSameMemoryFilesImportedOnTwoMachinesEndAsOneIdeaEach) {
  testing::TempDir claude;
  testing::ClaudeTree tree(claude.path());
  auto folder = tree.folder("/srv/work/app");
  tree.write_transcript(folder, testing::TranscriptBuilder("0f3c2a4e-1111-4222-8333-444455556666")
                                    .cwd("/srv/work/app")
                                    .at("2026-01-01T10:00:00Z")
                                    .user("hello"));
  for (int i = 0; i < 5; ++i) {
    tree.write_memory(folder, "note_" + std::to_string(i) + ".md",
                      testing::memory_file_text({"name: Note " + std::to_string(i),
                                                 "description: imported", "type: project"},
                                                "Body " + std::to_string(i)));
  }
  env_.set("CLAUDE_CONFIG_DIR", claude.path().string());

  Machine a, b, c;
  EXPECT_EQ(a.ok("refresh_import")["added"], 5);
  sign_in(a);
  enable(a);
  join(b, a);
  json imported = b.ok("refresh_import");
  EXPECT_EQ(imported["added"], 0) << imported.dump();
  sync(b);
  sync(a);
  sync(b);
  for (Machine* m : {&a, &b}) {
    EXPECT_EQ(m->count("SELECT COUNT(*) FROM memories WHERE status != 'archived'"), 5);
    EXPECT_EQ(m->count("SELECT COUNT(*) FROM memories"), 5);
    EXPECT_EQ(pending(*m), 0);
  }
  // B's copies are tied to its own files now: an edit there reaches the file.
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM memories WHERE source_path LIKE ?1",
                    std::string(folder / "memory") + "/%"),
            5);
  expect_same({&a, &b});

  // Signed out and in again, B sends everything with its source; a third machine joins and
  // imports too.
  b.ok("cloud_sign_out");
  sign_in(b);
  enable(b, code(a));
  join(c, a);
  EXPECT_EQ(c.ok("refresh_import")["added"], 0);
  sync(c);
  sync(a);
  sync(b);
  sync(c);
  for (Machine* m : {&a, &b, &c}) {
    EXPECT_EQ(m->count("SELECT COUNT(*) FROM memories"), 5);
    EXPECT_EQ(pending(*m), 0);
  }
  expect_same({&a, &b, &c});
}

// The service answered a push with "rejected" and an older authentic payload, and the
// old text came back; a pull can replay an old version the same way.
TEST_F(SyncCases, AnOlderVersionFromTheServiceIsNeverApplied) {
  Machine a, b;
  int64_t p = a.project("/srv/work/p");
  std::string x = a.idea(p, "x", "v1");
  sign_in(a);
  enable(a);
  // x's item id: the one pushed again when only x changes; then the payload of its first version.
  std::string x_item, old_payload;
  a.edit(x, "v2");
  size_t before = cloud_.request_log().size();
  sync(a);
  auto log = cloud_.request_log();
  for (size_t i = before; i < log.size(); ++i) {
    if (log[i].path == "/v1/sync/push") {
      json items = json::parse(log[i].body)["items"];
      ASSERT_EQ(items.size(), 1u);
      x_item = items[0]["id"].get<std::string>();
    }
  }
  ASSERT_FALSE(x_item.empty());
  for (const auto& request : log) {
    if (request.path != "/v1/sync/push") continue;
    json body = json::parse(request.body);
    for (const json& item : body["items"]) {
      if (item["id"] == x_item) {
        old_payload = item["payload"].get<std::string>();
        break;
      }
    }
    if (!old_payload.empty()) break;
  }
  ASSERT_FALSE(old_payload.empty());
  join(b, a);
  EXPECT_EQ(b.body(x), "v2");

  // A pushes v3; the service keeps it from A and sends v1 back as the version it holds.
  a.edit(x, "v3");
  json rejected = {{"accepted", json::array()},
                   {"rejected",
                    {{{"id", x_item},
                      {"rev", 0},
                      {"ts", 4102444800000},
                      {"deleted", false},
                      {"payload", old_payload}}}}};
  cloud_.fail_next("/v1/sync/push", 200, rejected.dump());
  json report = a.ok("cloud_sync_now");
  EXPECT_EQ(a.body(x), "v3");
  EXPECT_EQ(report["errors"], 1) << report.dump();

  // A pull that replays v1 as the newest version changes nothing either.
  sync(a);
  EXPECT_EQ(a.body(x), "v3");
  json replay = {{"items",
                  {{{"id", x_item},
                    {"rev", 0},
                    {"ts", 4102444800000},
                    {"deleted", false},
                    {"payload", old_payload}}}},
                 {"more", false}};
  cloud_.fail_next("/v1/sync/pull", 200, replay.dump());
  json pulled = b.ok("cloud_sync_now");
  EXPECT_EQ(b.body(x), "v2");
  EXPECT_EQ(pulled["errors"], 1) << pulled.dump();
  sync(b);
  for (Machine* m : {&a, &b}) EXPECT_EQ(m->body(x), "v3");
  expect_same({&a, &b});
}

}  // namespace
}  // namespace cairn::commands
