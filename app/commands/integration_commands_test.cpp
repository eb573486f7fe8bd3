// The integration commands through the dispatcher: argument errors, the answers' shapes, and the
// settings and data-folder commands that run without `claude`.
#include <gtest/gtest.h>

#include "tests/support/command_fixture.h"
#include "tests/support/fake_claude.h"
#include "tests/support/scoped_env.h"

namespace cairn::commands {
namespace {

using testing::CommandFixture;
using testing::ScopedEnv;
using testing::TempDir;

TEST(IntegrationCommands, ArgumentsAreReadByKey) {
  CommandFixture f;
  EXPECT_EQ(f.error("install_integration"),
            "\"invalid args `allowTools` for command `install_integration`: command "
            "install_integration missing required key allowTools\"");
  EXPECT_EQ(f.error("set_tools_allowed", R"({"allow":"yes"})").substr(0, 60),
            "\"invalid args `allow` for command `set_tools_allowed`: inval");
}

TEST(IntegrationCommands, StatusAndInstallWithoutClaude) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string()).unset("CLAUDE_CONFIG_DIR").set("PATH", "/nonexistent");
  CommandFixture f;
  EXPECT_EQ(f.ok("integration_status"),
            R"({"claude_path":null,"claude_version":null,"installed":false,"enabled":false,)"
            R"("plugin_version":null,"app_version":"0.6.10","update_available":false,)"
            R"("tools_allowed":false,"settings_path":"~/.claude/settings.json"})");
  EXPECT_EQ(f.error("install_integration", R"({"allowTools":true})"),
            "\"Claude Code was not found on this PC\"");
  EXPECT_EQ(f.error("uninstall_integration"), "\"Claude Code was not found on this PC\"");
}

TEST(IntegrationCommands, SetToolsAllowedWritesTheRuleAndAnswersNull) {
  TempDir cfg, data;
  ScopedEnv env;
  env.set("CLAUDE_CONFIG_DIR", cfg.path().string()).set("CAIRNSTONE_HOME", data.path().string());
  CommandFixture f;
  EXPECT_EQ(f.ok("set_tools_allowed", R"({"allow":true})"), "null");
  EXPECT_NE(testing::read_lines(cfg / "settings.json").size(), 0u);
  // The program notes that it added the rule, so an uninstall may take it out again.
  EXPECT_EQ(testing::read_lines(data / "integration/tools-rule-added"),
            std::vector<std::string>{(cfg / "settings.json").string()});
  cfg.write("settings.json", "[]");
  EXPECT_EQ(f.error("set_tools_allowed", R"({"allow":false})"),
            "\"settings.json is not a JSON object\"");
}

TEST(IntegrationCommands, AppInfoReadsTheDataFolderAtCallTime) {
  ScopedEnv env;
  env.set("CAIRNSTONE_HOME", "/tmp/elsewhere");
  CommandFixture f;  // its own DataDir is a scratch folder, which app_info does not use
  EXPECT_EQ(f.ok("app_info"), R"({"data_dir":"/tmp/elsewhere","version":"0.6.10"})");
}

}  // namespace
}  // namespace cairn::commands
