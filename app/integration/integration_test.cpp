/*
 * Tests for the Claude Code integration, run against a fake `claude` script found on a scratch
 * PATH. Each test builds a FakeWorld, steers the fake through environment variables, then checks
 * three things: the status, the files written and the exact sequence of `claude` command lines
 * recorded in `claude.log`. FAKE_CLAUDE_LIST names a JSON file whose text the fake prints for
 * `plugin list --json`. FAKE_CLAUDE_FAIL holds a "|"-separated list of command lines the fake
 * fails with the output "no such thing".
 */
#include "app/integration/integration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/integration/claude_settings.h"
#include "tests/support/fake_claude.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Serializes a status through write_integration_status, so tests compare the exact JSON, key order
// included.
std::string status_json(const IntegrationStatus& s) {
  util::JsonWriter w;
  write_integration_status(w, s);
  return w.take();
}

// A scratch profile with the fake claude on PATH, a stub sibling and a data folder.
struct FakeWorld {
  TempDir home, tools, exe, data;
  ScopedEnv env;
  fs::path claude;

  // HOME points to a scratch folder and CLAUDE_CONFIG_DIR is unset, so the settings file resolves
  // to ~/.claude/settings.json inside the scratch profile. With with_claude false, no `claude` is
  // put on PATH at all.
  explicit FakeWorld(bool with_claude = true) {
    env.set("HOME", home.path().string()).unset("CLAUDE_CONFIG_DIR");
    env.unset("FAKE_CLAUDE_FAIL").unset("FAKE_CLAUDE_LIST").unset("FAKE_CLAUDE_VERSION");
    env.set("CAIRNSTONE_HOME", data.path().string());
    if (with_claude) claude = testing::write_fake_claude(tools.path());
    // The tools folder comes first and only system folders follow, so the fake is the only
    // `claude` that can be found.
    env.set("PATH", tools.path().string() + ":/usr/bin:/bin");
    // install_or_update_plugin copies this stub as the bundle's executable; without it, installs
    // fail before any `claude` call.
    testing::write_script(exe / "cairnstone", "#!/bin/sh\n");
  }
  // A null rename makes the bundle use a plain filesystem rename.
  BundlePlaces places() const { return {data.path(), exe.path(), nullptr}; }
  void list(const std::string& json) {
    env.set("FAKE_CLAUDE_LIST", tools.write("list.json", json).string());
  }
  // One line per `claude` invocation, holding its arguments. An empty list means the fake never
  // ran.
  Lines calls() const { return testing::read_lines(tools / "claude.log"); }
  fs::path settings() const { return home / ".claude/settings.json"; }
};

// Builds a plugin list where another plugin comes first and the cairnstone entry second, with the
// given fields spliced in. For example, entry(R"("enabled":false)") ends in
// {"id":"cairnstone@cairnstone","enabled":false}]. The lookup must therefore match on id rather
// than take index 0.
std::string entry(const std::string& fields) {
  return R"([{"id":"other@x","enabled":true,"version":"1"},{"id":"cairnstone@cairnstone",)" +
         fields + "}]";
}

// Without `claude`, the status is still computed from the settings under CLAUDE_CONFIG_DIR, whose
// path is shown in full because it is not under HOME. Both install and uninstall fail with the
// same message, and the install creates no bundle folder.
TEST(IntegrationStatus, WithoutClaudeOnlyTheSettingsAreRead) {
  FakeWorld w(false);
  TempDir cfg;
  cfg.write("settings.json", R"({"permissions":{"allow":["mcp__plugin_cairnstone_cairn__*"]}})");
  w.env.set("CLAUDE_CONFIG_DIR", cfg.path().string());
  IntegrationStatus s = compute_integration_status();
  EXPECT_EQ(status_json(s),
            R"({"claude_path":null,"claude_version":null,"installed":false,"enabled":false,)"
            R"("plugin_version":null,"app_version":"0.6.10","update_available":false,)"
            R"("tools_allowed":true,"settings_path":")" +
                (cfg / "settings.json").string() + R"("})");

  auto install = install_or_update_plugin(true, w.places());
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error().text(), "Claude Code was not found on this PC");
  EXPECT_FALSE(fs::exists(w.data / "integration")) << "nothing is written without claude";
  auto uninstall = uninstall_integration_blocking();
  ASSERT_FALSE(uninstall.ok());
  EXPECT_EQ(uninstall.error().text(), "Claude Code was not found on this PC");
}

// Only a JSON boolean true counts as enabled, and only a JSON string counts as a version. An
// installed plugin with a missing or different version reports an update. A plugin that is not
// installed never reports one, and neither does output that is not a JSON array.
TEST(IntegrationStatus, ReadsVersionAndTheFirstPluginEntry) {
  struct Case {
    const char* name;
    std::string list;
    bool installed, enabled;
    std::optional<std::string> version;
    bool update;
  } cases[] = {
      {"current and enabled", entry(R"("enabled":true,"version":"0.6.10")"), true, true, "0.6.10",
       false},
      {"older version", entry(R"("enabled":true,"version":"0.6.9")"), true, true, "0.6.9", true},
      {"no version", entry(R"("enabled":false)"), true, false, std::nullopt, true},
      {"enabled as a text", entry(R"("enabled":"true","version":"0.6.10")"), true, false, "0.6.10",
       false},
      {"version as a number", entry(R"("enabled":true,"version":6)"), true, true, std::nullopt,
       true},
      {"not in the list", R"([{"id":"cairnstone@elsewhere","enabled":true}])", false, false,
       std::nullopt, false},
      {"not an array", R"({"id":"cairnstone@cairnstone"})", false, false, std::nullopt, false},
      {"not JSON", "Loading plugins...", false, false, std::nullopt, false},
  };
  // Each case gets a fresh FakeWorld, so no settings or log carry over between cases.
  for (const Case& c : cases) {
    FakeWorld w;
    w.list(c.list);
    IntegrationStatus s = compute_integration_status();
    EXPECT_EQ(s.claude_path, w.claude.string()) << c.name;
    EXPECT_EQ(s.claude_version, "2.1.3") << c.name;
    EXPECT_EQ(s.installed, c.installed) << c.name;
    EXPECT_EQ(s.enabled, c.enabled) << c.name;
    EXPECT_EQ(s.plugin_version, c.version) << c.name;
    EXPECT_EQ(s.update_available, c.update) << c.name;
    // The default settings path lies under HOME, so it is shown with a tilde.
    EXPECT_EQ(s.settings_path, "~/.claude/settings.json") << c.name;
  }
}

// Both runs fail here, so the path is still known but the version is null. The plugin reads as not
// installed even though the list file would contain it.
TEST(IntegrationStatus, FailedRunsGiveNullVersionAndNotInstalled) {
  FakeWorld w;
  w.list(entry(R"("enabled":true,"version":"0.6.10")"));
  w.env.set("FAKE_CLAUDE_FAIL", "--version|plugin list --json");
  IntegrationStatus s = compute_integration_status();
  EXPECT_TRUE(s.claude_path.has_value());
  EXPECT_EQ(s.claude_version, std::nullopt);
  EXPECT_FALSE(s.installed);
}

// Surrounding whitespace is trimmed and a trailing "(Claude Code)" is stripped as often as it
// repeats directly.
TEST(IntegrationStatus, VersionTextLosesTrailingSuffixes) {
  EXPECT_EQ(clean_claude_version("2.1.3 (Claude Code)\n"), "2.1.3");
  EXPECT_EQ(clean_claude_version("  2.1.3\r\n"), "2.1.3");
  EXPECT_EQ(clean_claude_version("2.1.3(Claude Code)(Claude Code)"), "2.1.3");
  // Removals are not trimmed in between, so a spaced second suffix stays.
  EXPECT_EQ(clean_claude_version("x (Claude Code) (Claude Code)"), "x (Claude Code)");
  // A text that is only the suffix becomes empty.
  EXPECT_EQ(clean_claude_version("(Claude Code)"), "");
}

// The tilde is used only when the home folder is a whole leading path component. "/home/user2"
// shares the text prefix "/home/u" but is not under it, while a home of "/" turns "/settings.json"
// into "~/settings.json".
TEST(IntegrationStatus, SettingsPathUnderTheProfileIsShownWithATilde) {
  EXPECT_EQ(display_settings_path("/home/u/.claude/settings.json", "/home/u"),
            "~/.claude/settings.json");
  EXPECT_EQ(display_settings_path("/home/user2/settings.json", "/home/u"),
            "/home/user2/settings.json");
  EXPECT_EQ(display_settings_path("/cfg/settings.json", "/home/u"), "/cfg/settings.json");
  EXPECT_EQ(display_settings_path("/settings.json", "/"), "~/settings.json");
}

// Sequence: add the bundle folder as a marketplace, read the status (`--version`, `plugin list`),
// install because the list lacks the plugin, then read the status again for the result. Allowing
// tools writes the rule into the profile's settings.
TEST(InstallPlugin, FreshInstallRegistersInstallsAndAllowsTools) {
  FakeWorld w;
  auto s = install_or_update_plugin(true, w.places());
  ASSERT_TRUE(s.ok()) << s.error().text();
  std::string folder = (w.data / "integration").string();
  EXPECT_EQ(w.calls(),
            (Lines{"plugin marketplace add " + folder, "--version", "plugin list --json",
                   "plugin install cairnstone@cairnstone", "--version", "plugin list --json"}));
  EXPECT_TRUE(s->tools_allowed);
  EXPECT_TRUE(tools_allowed(w.settings()));
  EXPECT_TRUE(fs::exists(w.data / "integration/plugin/bin/cairnstone"));
}

// A listed plugin is updated instead of installed, and enabled only when its entry says disabled.
// With allowTools false, no settings file is created.
TEST(InstallPlugin, InstalledPluginIsUpdatedAndEnabledOnlyWhenDisabled) {
  for (bool enabled : {false, true}) {
    FakeWorld w;
    w.list(entry(std::string(R"("version":"0.6.9","enabled":)") + (enabled ? "true" : "false")));
    auto s = install_or_update_plugin(false, w.places());
    ASSERT_TRUE(s.ok()) << s.error().text();
    Lines expected = {"plugin marketplace add " + (w.data / "integration").string(), "--version",
                      "plugin list --json", "plugin update cairnstone@cairnstone"};
    if (!enabled) expected.push_back("plugin enable cairnstone@cairnstone");
    expected.insert(expected.end(), {"--version", "plugin list --json"});
    EXPECT_EQ(w.calls(), expected) << "enabled " << enabled;
    EXPECT_FALSE(fs::exists(w.settings())) << "allowTools false adds no rule";
  }
}

// A failed marketplace add is retried as a marketplace update. calls[2] and calls[3] are the
// status reads, so the install is at index 4.
TEST(InstallPlugin, FailedMarketplaceAddFallsBackToUpdate) {
  FakeWorld w;
  std::string add = "plugin marketplace add " + (w.data / "integration").string();
  w.env.set("FAKE_CLAUDE_FAIL", add);
  auto s = install_or_update_plugin(false, w.places());
  ASSERT_TRUE(s.ok()) << s.error().text();
  Lines calls = w.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], add);
  EXPECT_EQ(calls[1], "plugin marketplace update cairnstone");
  EXPECT_EQ(calls[4], "plugin install cairnstone@cairnstone");

  // When the update fails too, its error is returned as "claude <args> failed: <output>".
  w.env.set("FAKE_CLAUDE_FAIL", add + "|plugin marketplace update cairnstone");
  s = install_or_update_plugin(false, w.places());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "claude plugin marketplace update cairnstone failed: no such thing");
}

// The install failure returns before the permission rule is written, so no settings file appears.
TEST(InstallPlugin, FailingInstallStopsBeforeTheRule) {
  FakeWorld w;
  w.env.set("FAKE_CLAUDE_FAIL", "plugin install cairnstone@cairnstone");
  auto s = install_or_update_plugin(true, w.places());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "claude plugin install cairnstone@cairnstone failed: no such thing");
  EXPECT_FALSE(fs::exists(w.settings()));
}

// Passing false leaves a rule already present untouched byte for byte, and the result still
// reports the tools as allowed.
TEST(InstallPlugin, AllowFalseKeepsAnExistingRule) {
  FakeWorld w;
  ASSERT_TRUE(set_tools_allowed_in_settings(w.settings(), true).ok());
  std::string before = slurp(w.settings());
  auto s = install_or_update_plugin(false, w.places());
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(s->tools_allowed);
  EXPECT_EQ(slurp(w.settings()), before);
}

// The bundle is written before any `claude` call, so a missing executable fails with no invocation
// logged.
TEST(InstallPlugin, MissingSiblingRunsNoClaude) {
  FakeWorld w;
  fs::remove(w.exe / "cairnstone");
  auto s = install_or_update_plugin(true, w.places());
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().text().starts_with("bundled cairnstone binary not found at "));
  EXPECT_TRUE(w.calls().empty());
}

// Uninstall order: uninstall the plugin, remove the marketplace (whose failure is ignored), then
// read the status. The rule that the install added is removed, but the bundle folder stays on
// disk.
TEST(UninstallPlugin, RemovesPluginMarketplaceAndRuleButKeepsTheBundle) {
  FakeWorld w;
  ASSERT_TRUE(install_or_update_plugin(true, w.places()).ok());
  fs::remove(w.tools / "claude.log");
  w.env.set("FAKE_CLAUDE_FAIL", "plugin marketplace remove cairnstone");  // ignored
  auto s = uninstall_integration_blocking();
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(w.calls(),
            (Lines{"plugin uninstall cairnstone@cairnstone", "plugin marketplace remove cairnstone",
                   "--version", "plugin list --json"}));
  EXPECT_FALSE(s->tools_allowed);
  EXPECT_TRUE(fs::exists(w.data / "integration/plugin/bin/cairnstone"));
}

// The uninstall once removed the rule even when the user had put it there before the install.
TEST(UninstallPlugin, KeepsARuleTheUserHadAddedBeforeTheInstall) {
  FakeWorld w;
  std::string users = R"({"permissions":{"allow":["mcp__plugin_cairnstone_cairn__*"]}})";
  fs::create_directories(w.settings().parent_path());
  std::ofstream(w.settings()) << users;
  ASSERT_TRUE(install_or_update_plugin(true, w.places()).ok());
  auto s = uninstall_integration_blocking();
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(s->tools_allowed);
  EXPECT_EQ(slurp(w.settings()), users);
}

// A failed plugin uninstall stops at once: one logged call, and the rule stays.
TEST(UninstallPlugin, FailingUninstallLeavesTheRule) {
  FakeWorld w;
  ASSERT_TRUE(set_tools_allowed_in_settings(w.settings(), true).ok());
  w.env.set("FAKE_CLAUDE_FAIL", "plugin uninstall cairnstone@cairnstone");
  auto s = uninstall_integration_blocking();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "claude plugin uninstall cairnstone@cairnstone failed: no such thing");
  EXPECT_TRUE(tools_allowed(w.settings()));
  EXPECT_EQ(w.calls().size(), 1u);
}

// The data folder is read from CAIRNSTONE_HOME on each call, and quotes in it are escaped in the
// JSON.
TEST(AppInfo, FollowsTheDataFolderVariableAtCallTime) {
  ScopedEnv env;
  env.set("CAIRNSTONE_HOME", "/tmp/one");
  EXPECT_EQ(app_info_json(), R"({"data_dir":"/tmp/one","version":"0.6.10"})");
  env.set("CAIRNSTONE_HOME", "/tmp/two \"q\"");
  EXPECT_EQ(app_info_json(), R"({"data_dir":"/tmp/two \"q\"","version":"0.6.10"})");
}

}  // namespace
}  // namespace cairn::integration
