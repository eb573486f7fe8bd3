/*
 * Drives the cloud commands end to end against FakeCloud served over loopback HTTP. CloudWorld
 * owns the service, its server, the environment that points the client at it, and a CommandFixture
 * whose browser opener only records the addresses it is given. Tests call commands by name, then
 * check the JSON answers, stored settings and secrets, sync_state rows and FakeCloud's request
 * log; the log lets a test show whether a command reached the service at all. The lock test holds
 * cloud::SYNC_LOCK on the test thread and dispatches a sync asynchronously, to show that the sync
 * waits while other commands still answer.
 */
#include "app/commands/cloud_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/cloud/keys.h"
#include "core/cloud/sync_guard.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "core/util/json_writer.h"
#include "tests/support/command_fixture.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sync_fixture.h"

namespace cairn::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandFixture;
using testing::FakeCloud;
using testing::FakeCloudServer;
using testing::ScopedEnv;

// Secrets in the settings table and the cloud client pointed at the stand-in, set before any
// command thread starts.
struct CloudEnv {
  // Every proxy variable, in both cases, is removed so that a proxy set in the environment cannot
  // take over the loopback requests.
  explicit CloudEnv(const std::string& url) {
    env.set("CAIRNSTONE_SECRETS", "db").set("CAIRNSTONE_CLOUD_URL", url);
    for (const char* proxy : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                              "http_proxy"}) {
      env.unset(proxy);
    }
  }
  ScopedEnv env;
};

// A data folder whose cloud commands talk to the stand-in of the service over loopback HTTP.
struct CloudWorld {
  // Members are built in declaration order, and that order matters: the server needs `cloud`, and
  // `env` needs the server's base_url.
  FakeCloud cloud;
  // It is held by pointer so that a test can destroy the server and close its port.
  std::unique_ptr<FakeCloudServer> server = std::make_unique<FakeCloudServer>(cloud);
  CloudEnv env{server->base_url()};
  CommandFixture f;
  std::vector<std::string> opened;  // addresses handed to the browser

  CloudWorld() {
    // The opener captures `this`, so addresses land in this CloudWorld's `opened` list.
    f.commands->state().opener = [this](const std::string& url) -> Status {
      opened.push_back(url);
      return {};
    };
  }

  void sign_in(const std::string& email) {
    // The token is written directly, which signs in without going through the device-link flow.
    ASSERT_TRUE(store::write_secret(f.db, "cloud.token", cloud.sign_in(email)).ok());
  }
  std::optional<std::string> setting(const char* key) {
    auto value = store::get_setting(f.db, key);
    EXPECT_TRUE(value.ok());
    // If the read fails, EXPECT records it and nullopt is returned so the test can go on.
    return value.ok() ? *value : std::nullopt;
  }
  std::optional<std::string> secret(const char* key) {
    auto value = store::read_secret(f.db, key);
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }
  int64_t sync_state_rows() {
    auto n = f.db.query_row("SELECT COUNT(*) FROM sync_state",
                            [](const sql::Row& r) { return r.get_int(0); });
    EXPECT_TRUE(n.ok());
    // -1 cannot be a real count, so it marks a failed query.
    return n.ok() ? *n : -1;
  }
  json status(bool refresh = false) {
    // `refresh` is always sent because cloud_status requires the key.
    return json::parse(f.ok("cloud_status", refresh ? R"({"refresh":true})" : R"({"refresh":false})"));
  }
  void add_project() {
    f.run(
        "INSERT INTO projects (id, root, name, private, created_at) "
        "VALUES (1, '/home/u/code/app', 'app', 0, '2026-01-01T00:00:00Z')");
  }
};

std::string error_json(std::string_view text) { return util::json_string(text); }

TEST(CloudCommands, RunOnTheBlockingPoolWithAConnectionOfTheirOwn) {
  const CommandTable table = default_command_table();
  for (const char* name :
       {"cloud_status", "cloud_sign_in", "cloud_sign_in_poll", "cloud_sign_out", "cloud_enable",
        "cloud_disable", "cloud_sync_now", "cloud_recovery_code", "cloud_reset",
        "cloud_delete_account"}) {
    const CommandSpec* spec = table.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->where, Where::kDataDir) << name;
  }
}

TEST(CloudCommands, ArgumentErrorsAreAnsweredBeforeAnyWork) {
  CloudWorld w;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"cloud_status", "{}",
       "invalid args `refresh` for command `cloud_status`: command cloud_status missing required "
       "key refresh"},
      {"cloud_status", "[true]",
       "invalid args `refresh` for command `cloud_status`: command cloud_status missing required "
       "key refresh"},
      {"cloud_status", R"({"refresh":"yes"})",
       "invalid args `refresh` for command `cloud_status`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"cloud_status", R"({"refresh":null})",
       "invalid args `refresh` for command `cloud_status`: invalid type: null, expected a "
       "boolean"},
      {"cloud_status", R"({"refresh":1})",
       "invalid args `refresh` for command `cloud_status`: invalid type: integer `1`, expected a "
       "boolean"},
      {"cloud_enable", R"({"code":5})",
       "invalid args `code` for command `cloud_enable`: invalid type: integer `5`, expected a "
       "string"},
      {"cloud_enable", R"({"code":["ABCD"]})",
       "invalid args `code` for command `cloud_enable`: invalid type: sequence, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w.f.error(c.command, c.args), error_json(c.error)) << c.command << " " << c.args;
  }
  // An empty log shows that arguments are checked before run_blocking is reached.
  EXPECT_TRUE(w.cloud.request_log().empty()) << "a refused call never reached the service";
}

// The eight commands without arguments ignore whatever arguments come along; signed out, each
// gives its own answer.
TEST(CloudCommands, CommandsWithoutArgumentsIgnoreTheirArguments) {
  // While signed out, each command's answer comes from its own local check or from the service's
  // error code.
  CloudWorld w;
  struct Case {
    const char* command;
    bool ok;
    std::string answer;
  } cases[] = {
      {"cloud_sign_in_poll", false, error_json("sign_in_expired")},
      {"cloud_sign_out", true, "null"},
      {"cloud_disable", true, "null"},
      {"cloud_sync_now", false, error_json("signed_out")},
      {"cloud_recovery_code", false, error_json("no_key")},
      {"cloud_reset", false, error_json("signed_out")},
      {"cloud_delete_account", false, error_json("signed_out")},
  };
  // Even text that is not JSON is accepted, because these handlers never read their arguments.
  for (const char* args : {"{}", R"({"refresh":"yes","code":5})", "[1,2]", "not json"}) {
    for (const Case& c : cases) {
      Answer a = w.f.call(c.command, args);
      EXPECT_EQ(a.ok, c.ok) << c.command << " " << args << ": " << a.json;
      EXPECT_EQ(a.json, c.answer) << c.command << " " << args;
    }
  }
  // cloud_sign_in is checked apart because each call creates a new link; its answer must carry the
  // newest code FakeCloud issued.
  for (const char* args : {"{}", R"({"refresh":"yes","code":5})", "[1,2]", "not json"}) {
    Answer sign_in = w.f.call("cloud_sign_in", args);
    ASSERT_TRUE(sign_in.ok) << args << ": " << sign_in.json;
    EXPECT_EQ(json::parse(sign_in.json)["code"], w.cloud.link_codes().back()) << args;
  }
}

TEST(CloudCommands, SignInAnswersTheCodeAndAddressAndOpensTheAddress) {
  CloudWorld w;
  // Builds the expected answer from FakeCloud's i-th link code and the server address.
  auto link = [&](size_t i) {
    const std::string code = w.cloud.link_codes().at(i);
    return json({{"code", code}, {"url", w.server->base_url() + "/link/" + code}});
  };
  json first = json::parse(w.f.ok("cloud_sign_in"));
  EXPECT_EQ(first, link(0));
  // A new sign-in replaces the pending one.
  json second = json::parse(w.f.ok("cloud_sign_in"));
  EXPECT_EQ(second, link(1));
  EXPECT_EQ(w.opened, (std::vector<std::string>{link(0)["url"], link(1)["url"]}));
  // The page sees the code and the address; the link's id and secret stay here.
  EXPECT_EQ(w.status()["sign_in"], link(1));
}

TEST(CloudCommands, SignInWhoseBrowserFailsAnswersTheFailureAndKeepsTheLink) {
  CloudWorld w;
  // The context is put in front of the message, giving "running xdg-open: No such file or
  // directory".
  w.f.commands->state().opener = [](const std::string&) -> Status {
    return CoreError("No such file or directory").context("running xdg-open");
  };
  EXPECT_EQ(w.f.error("cloud_sign_in"), error_json("running xdg-open: No such file or directory"));
  const std::string code = w.cloud.link_codes().at(0);
  json status = w.status();
  EXPECT_FALSE(status["signed_in"].get<bool>());
  EXPECT_EQ(status["sign_in"], json({{"code", code}, {"url", w.server->base_url() + "/link/" + code}}));

  // Polling still works: the user opens the page by hand and approves it there.
  EXPECT_EQ(w.f.ok("cloud_sign_in_poll"), "false");
  w.cloud.approve(code, "ann@example.com");
  EXPECT_EQ(w.f.ok("cloud_sign_in_poll"), "true");
  EXPECT_TRUE(w.status()["signed_in"].get<bool>());
}

// The address comes from the service: one that is not https (or http on this machine) is never
// handed to xdg-open, whichever service gave it.
TEST(CloudCommands, SignInRefusesAnAddressThatIsNotHttps) {
  CloudWorld w;
  // The real opener is used, so the refusal comes from its own check of the address.
  w.f.commands->state().opener = integration::open_in_browser;
  // A plain http address to a remote host and a file address are both refused, and the link is
  // still stored each time.
  for (const char* base : {"http://cloud.example.com", "file:///usr/bin/xterm?"}) {
    w.cloud.set_base(base);
    EXPECT_EQ(w.f.error("cloud_sign_in"),
              error_json("refusing to open an address that is not https"))
        << base;
    EXPECT_EQ(w.status()["sign_in"]["url"], std::string(base) + "/link/" +
                                                 w.cloud.link_codes().back())
        << "the link stays stored";
  }
}

TEST(CloudCommands, RecoveryCodeIsTheStoredKeyInItsCanonicalForm) {
  CloudWorld w;
  EXPECT_EQ(w.f.error("cloud_recovery_code"), error_json("no_key"));

  const std::string canonical = cloud::format_recovery_code(testing::sync_test_key());
  std::string typed;  // as a user might have pasted it: lower case, no separators
  for (char c : canonical) {
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  ASSERT_TRUE(store::write_secret(w.f.db, "cloud.key", typed).ok());
  const std::string answer = json::parse(w.f.ok("cloud_recovery_code")).get<std::string>();
  EXPECT_EQ(answer, canonical);
  EXPECT_TRUE(std::regex_match(answer, std::regex("^([A-Z2-7]{4}-){12}[A-Z2-7]{3}[AQ]$")))
      << answer;

  // Stored text that is not a key surfaces as the bare code "invalid_key".
  ASSERT_TRUE(store::write_secret(w.f.db, "cloud.key", "not a key").ok());
  EXPECT_EQ(w.f.error("cloud_recovery_code"), error_json("invalid_key"));
}

TEST(CloudCommands, DisableOnlySwitchesSyncOff) {
  CloudWorld w;
  EXPECT_EQ(w.f.ok("cloud_disable"), "null") << "signed out, it still writes the switch";
  EXPECT_EQ(w.setting("cloud.enabled"), "off");

  w.sign_in("ann@example.com");
  w.add_project();
  json enabled = json::parse(w.f.ok("cloud_enable"));
  ASSERT_TRUE(enabled["enabled"].get<bool>()) << enabled;
  const auto key = w.secret("cloud.key");
  const int64_t rows = w.sync_state_rows();
  ASSERT_GT(rows, 0);
  // The request count is taken before disabling, to show that the disable adds no call.
  const size_t requests = w.cloud.request_log().size();

  EXPECT_EQ(w.f.ok("cloud_disable"), "null");
  EXPECT_EQ(w.setting("cloud.enabled"), "off");
  EXPECT_EQ(w.secret("cloud.key"), key);
  EXPECT_TRUE(w.secret("cloud.token").has_value());
  EXPECT_EQ(w.sync_state_rows(), rows);
  EXPECT_EQ(w.cloud.request_log().size(), requests) << "no service call";
  json status = w.status();
  EXPECT_FALSE(status["enabled"].get<bool>());
  EXPECT_TRUE(status["has_key"].get<bool>());
}

TEST(CloudCommands, ResetWithTheServiceDownAnswersOfflineAndChangesNothing) {
  CloudWorld w;
  w.sign_in("ann@example.com");
  w.add_project();
  ASSERT_TRUE(json::parse(w.f.ok("cloud_enable"))["enabled"].get<bool>());
  const auto key = w.secret("cloud.key");
  const int64_t rows = w.sync_state_rows();
  ASSERT_TRUE(key.has_value());
  ASSERT_GT(rows, 0);

  // Destroying the server closes the port, so the reset's service call fails as "offline" before
  // any local state changes.
  w.server.reset();  // the port closes: nothing answers there any more
  EXPECT_EQ(w.f.error("cloud_reset"), error_json("offline"));
  EXPECT_EQ(w.secret("cloud.key"), key);
  EXPECT_EQ(w.sync_state_rows(), rows);
  EXPECT_EQ(w.setting("cloud.enabled"), "on");
}

TEST(CloudCommands, ResetStartsAgainWithANewKey) {
  CloudWorld w;
  w.sign_in("ann@example.com");
  w.add_project();
  ASSERT_TRUE(json::parse(w.f.ok("cloud_enable"))["enabled"].get<bool>());
  const std::string old_code = json::parse(w.f.ok("cloud_recovery_code")).get<std::string>();

  json status = json::parse(w.f.ok("cloud_reset"));
  EXPECT_TRUE(status["enabled"].get<bool>()) << status;
  EXPECT_TRUE(status["has_key"].get<bool>()) << status;
  const std::string new_code = json::parse(w.f.ok("cloud_recovery_code")).get<std::string>();
  EXPECT_NE(new_code, old_code);
  auto key = cloud::parse_recovery_code(new_code);
  ASSERT_TRUE(key.ok());
  // FakeCloud's key id for the account matches the one derived from the new code, so the reset
  // sent the new key to the service.
  EXPECT_EQ(w.cloud.key_id("ann@example.com"), cloud::derive_key_id(*key));
  // One project was added, so exactly one live item is stored for the account.
  EXPECT_EQ(w.cloud.live_items("ann@example.com"), 1u) << "the project went up again";
}

// The page's whole road: sign in, turn sync on, sync, read the code, turn off, sign out.
TEST(CloudCommands, SignInEnableSyncAndSignOut) {
  CloudWorld w;
  w.add_project();
  json start = json::parse(w.f.ok("cloud_sign_in"));
  EXPECT_EQ(w.f.ok("cloud_sign_in_poll"), "false");
  w.cloud.approve(start["code"].get<std::string>(), "ann@example.com");
  EXPECT_EQ(w.f.ok("cloud_sign_in_poll"), "true");

  json status = w.status(true);
  EXPECT_TRUE(status["signed_in"].get<bool>());
  EXPECT_EQ(status["email"], "ann@example.com");
  EXPECT_FALSE(status["offline"].get<bool>());
  // A freshly linked account has no key yet, and the pending sign-in is gone once the poll
  // succeeded.
  EXPECT_EQ(status["account_has_key"], false);
  EXPECT_EQ(status["sign_in"], nullptr);

  // With a null code, enabling still leaves a key stored and runs a first sync, shown by
  // last_sync_at and pending 0.
  status = json::parse(w.f.ok("cloud_enable", R"({"code":null})"));
  EXPECT_TRUE(status["enabled"].get<bool>()) << status;
  EXPECT_TRUE(status["has_key"].get<bool>()) << status;
  EXPECT_FALSE(status["last_sync_at"].is_null()) << status;
  EXPECT_EQ(status["pending"], 0) << status;
  EXPECT_EQ(w.cloud.live_items("ann@example.com"), 1u);

  json report = json::parse(w.f.ok("cloud_sync_now"));
  std::vector<std::string> keys;
  // Iterating the parsed report gives its keys in sorted order, so this checks the exact set of
  // fields.
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "conflicts", "errors", "kept_local", "pulled",
                                            "pushed"}))
      << report;

  EXPECT_EQ(w.f.ok("cloud_disable"), "null");
  EXPECT_FALSE(w.status()["enabled"].get<bool>());
  EXPECT_EQ(w.f.ok("cloud_sign_out"), "null");
  status = w.status();
  EXPECT_FALSE(status["signed_in"].get<bool>());
  // Signing out removes the token and also leaves no key stored.
  EXPECT_FALSE(status["has_key"].get<bool>());
  EXPECT_EQ(w.secret("cloud.token"), std::nullopt);
}

TEST(CloudCommands, DeleteAccountForgetsTheCloudState) {
  CloudWorld w;
  w.sign_in("ann@example.com");
  // Enabling works without any project; the delete must then clear both the token and the key.
  ASSERT_TRUE(json::parse(w.f.ok("cloud_enable"))["enabled"].get<bool>());
  EXPECT_EQ(w.f.ok("cloud_delete_account"), "null");
  EXPECT_EQ(w.secret("cloud.token"), std::nullopt);
  EXPECT_EQ(w.secret("cloud.key"), std::nullopt);
  EXPECT_FALSE(w.status()["signed_in"].get<bool>());
}

TEST(CloudCommands, SyncNowWaitsWhileAnotherRunHoldsTheSyncLock) {
  CloudWorld w;
  w.sign_in("ann@example.com");
  w.add_project();
  ASSERT_TRUE(json::parse(w.f.ok("cloud_enable"))["enabled"].get<bool>());
  const size_t requests = w.cloud.request_log().size();

  // The promise is shared so that the callback owns it whichever thread answers, even after this
  // scope.
  auto answered = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = answered->get_future();
  {
    // While this lock is held, cloud_sync_now must wait for it inside the cloud code.
    std::unique_lock held(cloud::SYNC_LOCK);  // the worker's run, as far as anyone can tell
    w.f.commands->dispatch_command("cloud_sync_now", "{}",
                                   [answered](Answer a) { answered->set_value(std::move(a)); });
    // A timeout after 300 ms shows only that the sync is still waiting, not that it will never
    // answer.
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout) << "answered under the lock";
    EXPECT_EQ(w.cloud.request_log().size(), requests) << "no request while the run goes on";
    // Meanwhile the rest of the program carries on: the status reports the run, and the
    // commands on the shared connection answer.
    EXPECT_TRUE(w.status()["syncing"].get<bool>());
    EXPECT_TRUE(w.f.call("overview").ok);
  }
  // Leaving the block releases the lock, and the waiting sync then goes ahead; 60 s is only an
  // upper bound.
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  Answer a = answer.get();
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(json::parse(a.json).contains("pulled")) << a.json;
  EXPECT_GT(w.cloud.request_log().size(), requests);
  // Once the run has let go of the lock, the status stops reporting a sync.
  EXPECT_FALSE(w.status()["syncing"].get<bool>());
}

}  // namespace
}  // namespace cairn::commands
