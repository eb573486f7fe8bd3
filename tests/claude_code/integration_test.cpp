// The integration against Claude Code's real command-line program, offline in a scratch profile:
// the install registers the bundle as a marketplace and installs the plugin, the status reads it
// back, a disabled plugin is enabled again, the uninstall takes everything out, and a real session
// runs the plugin's hooks and MCP server through the bundled executable.
#include "app/integration/integration.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/integration/claude_settings.h"
#include "tests/support/claude_code_world.h"
#include "tests/support/fake_claude.h"

namespace cairn::integration {
namespace {

using testing::ClaudeCodeWorld;
using testing::slurp_file;
using testing::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

struct World : ClaudeCodeWorld {
  TempDir exe;
  fs::path calls = exe / "calls.log";
  World() {
    // The sibling stand-in records how Claude Code calls it and reads its input to the end.
    testing::write_script(exe / "cairnstone",
                          "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\ncat >/dev/null\n");
  }
  BundlePlaces places() const { return {data.path(), exe.path(), nullptr}; }
};

#define REQUIRE_CLAUDE_CODE(w) \
  ASSERT_TRUE((w).installed()) << (w).claude << " is missing: run scripts/install-deps.sh"

TEST(ClaudeCode, InstallRegistersEnablesAndAllowsTheTools) {
  World w;
  REQUIRE_CLAUDE_CODE(w);
  const std::string before = R"({"model":"sonnet"})";
  fs::create_directories(w.settings().parent_path());
  { std::ofstream(w.settings()) << before; }

  auto s = install_or_update_plugin(true, w.places());
  ASSERT_TRUE(s.ok()) << s.error().text();
  json entry = w.plugin("cairnstone@cairnstone");
  ASSERT_TRUE(entry.is_object()) << w.run({"plugin", "list", "--json"});
  EXPECT_EQ(entry["enabled"], true);
  EXPECT_EQ(entry["version"], "0.6.10");

  IntegrationStatus status = compute_integration_status();
  EXPECT_EQ(status, *s);
  EXPECT_EQ(status.claude_path, w.claude.string());
  EXPECT_EQ(status.claude_version, "2.1.346");
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.plugin_version, "0.6.10");
  EXPECT_FALSE(status.update_available);
  EXPECT_TRUE(status.tools_allowed);
  EXPECT_EQ(status.settings_path, "~/.claude/settings.json");

  // The rule is there once, beside what the user and Claude Code keep in the file; the backup
  // holds the file as it was just before the rule went in.
  json settings = json::parse(slurp_file(w.settings()));
  EXPECT_EQ(settings["model"], "sonnet");
  EXPECT_EQ(std::count(settings["permissions"]["allow"].begin(),
                       settings["permissions"]["allow"].end(), kToolsRule),
            1);
  json backup = json::parse(slurp_file(w.home / ".claude/settings.json.cairnstone-backup"));
  EXPECT_EQ(backup["model"], "sonnet");
  EXPECT_FALSE(backup.contains("permissions"));

  // Installing again changes nothing of the rule.
  ASSERT_TRUE(install_or_update_plugin(true, w.places()).ok());
  settings = json::parse(slurp_file(w.settings()));
  EXPECT_EQ(settings["permissions"]["allow"].size(), 1u);
}

TEST(ClaudeCode, SecondInstallEnablesADisabledPlugin) {
  World w;
  REQUIRE_CLAUDE_CODE(w);
  ASSERT_TRUE(install_or_update_plugin(false, w.places()).ok());
  ASSERT_FALSE(w.run({"plugin", "disable", "cairnstone@cairnstone"}).empty());
  EXPECT_EQ(w.plugin("cairnstone@cairnstone")["enabled"], false);
  EXPECT_FALSE(compute_integration_status().enabled);

  auto s = install_or_update_plugin(false, w.places());
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(s->installed);
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->tools_allowed);
  EXPECT_EQ(w.plugin("cairnstone@cairnstone")["enabled"], true);
}

TEST(ClaudeCode, UninstallRemovesPluginMarketplaceAndRule) {
  World w;
  REQUIRE_CLAUDE_CODE(w);
  ASSERT_TRUE(install_or_update_plugin(true, w.places()).ok());
  auto s = uninstall_integration_blocking();
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_FALSE(s->installed);
  EXPECT_FALSE(s->tools_allowed);
  EXPECT_TRUE(w.plugin("cairnstone@cairnstone").is_null());
  json markets = json::parse(w.run({"plugin", "marketplace", "list", "--json"}), nullptr, false);
  ASSERT_TRUE(markets.is_array());
  for (const json& m : markets) EXPECT_NE(m.value("name", ""), "cairnstone") << m;
  EXPECT_FALSE(tools_allowed(w.settings()));
  EXPECT_TRUE(fs::exists(w.data / "integration/plugin/bin/cairnstone"));

  // With the plugin gone, a second uninstall is Claude Code's own failure, reported as such.
  auto again = uninstall_integration_blocking();
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(
      again.error().text().starts_with("claude plugin uninstall cairnstone@cairnstone failed: "))
      << again.error().text();
}

// A stand-in of the Messages API that answers every message with one streamed text reply.
class MessagesStandIn {
 public:
  MessagesStandIn() {
    server_.Post("/v1/messages", [](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body, nullptr, false);
      std::string model = body.is_object() ? body.value("model", "claude") : "claude";
      if (!(body.is_object() && body.value("stream", false))) {
        res.set_content(json{{"id", "msg_1"},
                             {"type", "message"},
                             {"role", "assistant"},
                             {"model", model},
                             {"content", json::array({{{"type", "text"}, {"text", "Hello."}}})},
                             {"stop_reason", "end_turn"},
                             {"stop_sequence", nullptr},
                             {"usage", {{"input_tokens", 5}, {"output_tokens", 2}}}}
                            .dump(),
                        "application/json");
        return;
      }
      auto event = [](const char* name, const json& data) {
        return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
      };
      std::string sse =
          event("message_start", {{"type", "message_start"},
                                  {"message",
                                   {{"id", "msg_1"},
                                    {"type", "message"},
                                    {"role", "assistant"},
                                    {"model", model},
                                    {"content", json::array()},
                                    {"stop_reason", nullptr},
                                    {"stop_sequence", nullptr},
                                    {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}}}}) +
          event("content_block_start", {{"type", "content_block_start"},
                                        {"index", 0},
                                        {"content_block", {{"type", "text"}, {"text", ""}}}}) +
          event("content_block_delta", {{"type", "content_block_delta"},
                                        {"index", 0},
                                        {"delta", {{"type", "text_delta"}, {"text", "Hello."}}}}) +
          event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
          event("message_delta",
                {{"type", "message_delta"},
                 {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                 {"usage", {{"output_tokens", 2}}}}) +
          event("message_stop", {{"type", "message_stop"}});
      res.set_content(sse, "text/event-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; stop() needs the accept loop to have started.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~MessagesStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(ClaudeCode, ASessionRunsTheHooksAndTheMcpServerOfTheBundle) {
  World w;
  REQUIRE_CLAUDE_CODE(w);
  ASSERT_TRUE(install_or_update_plugin(true, w.places()).ok());
  MessagesStandIn api;
  TempDir project;
  w.env.set("ANTHROPIC_BASE_URL", api.url()).set("ANTHROPIC_API_KEY", "sk-test");

  // claude runs in the scratch project through a small shell step (run_claude keeps the caller's
  // working directory).
  fs::path runner = testing::write_script(
      w.exe / "in-project", "#!/bin/sh\ncd '" + project.path().string() + "' && exec '" +
                                w.claude.string() + "' \"$@\"\n");
  auto out = run_claude(runner, {"-p", "hi"});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "Hello.\n");
  auto calls = testing::read_lines(w.calls);
  for (const char* expected : {"hook session-start", "mcp", "hook stop", "hook session-end"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end())
        << expected << " missing; calls: " << ::testing::PrintToString(calls);
  }
}

}  // namespace
}  // namespace cairn::integration
