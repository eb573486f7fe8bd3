#include "app/integration/claude_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/util/text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr const char* kOnlyRule = R"({
  "permissions": {
    "allow": [
      "mcp__plugin_cairnstone_cairn__*"
    ]
  }
}
)";

// Changes that write: the file after, and the backup (none when no backup is written).
TEST(ToolsRule, ChangesTable) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    bool allow;
    std::optional<std::string> after;  // none: no file
    bool backup;                       // the backup holds `before`
  } cases[] = {
      {"missing file, allow", std::nullopt, true, kOnlyRule, false},
      {"missing file, deny", std::nullopt, false, std::nullopt, false},
      {"white space only, allow", " \n\t ", true, kOnlyRule, true},
      {"rule twice among others, deny",
       R"j({"permissions":{"allow":["Bash(ls)","mcp__plugin_cairnstone_cairn__*","Read",)j"
       R"j("mcp__plugin_cairnstone_cairn__*","Edit"]}})j",
       false,
       "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\",\n      \"Read\",\n"
       "      \"Edit\"\n    ]\n  }\n}\n",
       true},
      {"unsorted keys and other values come back sorted and kept",
       R"({"z":1.5,"model":"opus","permissions":{"deny":[],"allow":["Read"]},"big":12345678901234})",
       true,
       "{\n  \"big\": 12345678901234,\n  \"model\": \"opus\",\n  \"permissions\": {\n"
       "    \"allow\": [\n      \"Read\",\n      \"mcp__plugin_cairnstone_cairn__*\"\n    ],\n"
       "    \"deny\": []\n  },\n  \"z\": 1.5\n}\n",
       true},
      {"other case or spaces are not the rule",
       R"({"permissions":{"allow":["MCP__plugin_cairnstone_cairn__*"," mcp__plugin_cairnstone_cairn__*"]}})",
       true,
       "{\n  \"permissions\": {\n    \"allow\": [\n      \"MCP__plugin_cairnstone_cairn__*\",\n"
       "      \" mcp__plugin_cairnstone_cairn__*\",\n      \"mcp__plugin_cairnstone_cairn__*\"\n"
       "    ]\n  }\n}\n",
       true},
      {"permissions without allow, deny", R"({"permissions":{}})", false, R"({"permissions":{}})",
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::path settings = dir / "cfg/settings.json";
    if (c.before) dir.write("cfg/settings.json", *c.before);
    Status s = set_tools_allowed_in_settings(settings, c.allow);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().text();
    EXPECT_EQ(slurp(settings), c.after) << c.name;
    EXPECT_EQ(slurp(dir / "cfg/settings.json.cairnstone-backup"),
              c.backup ? c.before : std::nullopt)
        << c.name;
    EXPECT_EQ(tools_allowed(settings), c.allow && c.after.has_value()) << c.name;
  }
}

TEST(ToolsRule, RulePresentAndAllowedTouchesNeitherFileNorBackup) {
  TempDir dir;
  std::string before = R"({"permissions":{"allow":["mcp__plugin_cairnstone_cairn__*"]}})";
  auto settings = dir.write("settings.json", before);
  dir.write("settings.json.cairnstone-backup", "old backup");
  ASSERT_TRUE(set_tools_allowed_in_settings(settings, true).ok());
  EXPECT_EQ(slurp(settings), before);
  EXPECT_EQ(slurp(dir / "settings.json.cairnstone-backup"), "old backup");
}

// Bad input is refused with its message and the file stays byte for byte as it was. A file that
// could not be read (or was not UTF-8) once counted as empty and was replaced by the rule alone.
TEST(ToolsRule, RefusalsLeaveTheFileUnchanged) {
  struct Case {
    const char* name;
    std::string before;
    std::string error_prefix;
  } cases[] = {
      {"invalid JSON",
       "{\"a\":", " is not valid JSON; not touching it: [json.exception.parse_error"},
      {"not UTF-8", "{\"a\":\"\xE9t\xE9\"}",
       " is not valid JSON; not touching it: the file is not UTF-8 text"},
      {"UTF-16", std::string("\xFF\xFE{\0}\0", 6), " is not valid JSON; not touching it"},
      {"array root", "[1]", "settings.json is not a JSON object"},
      {"permissions null", R"({"permissions":null})", "permissions is not an object"},
      {"allow not a list", R"({"permissions":{"allow":"x"}})", "permissions.allow is not a list"},
      // The parser's message cuts U+078D in two; the error is UTF-8 all the same (checked below).
      {"invalid JSON after a two-byte character", "{\"a\": [{\xde\x8d\": 1}]}",
       " is not valid JSON; not touching it: [json.exception.parse_error"},
      // Writing it back would recurse once per level, past the end of the stack.
      {"nested 100,000 deep",
       "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       " is nested more than 512 levels deep; not touching it"},
  };
  for (const Case& c : cases) {
    for (bool allow : {true, false}) {
      TempDir dir;
      auto settings = dir.write("settings.json", c.before);
      Status s = set_tools_allowed_in_settings(settings, allow);
      ASSERT_FALSE(s.ok()) << c.name;
      std::string text = s.error().text();
      std::string expected =
          c.error_prefix.starts_with(" ") ? settings.string() + c.error_prefix : c.error_prefix;
      EXPECT_TRUE(text.starts_with(expected)) << c.name << ": " << text;
      EXPECT_TRUE(util::is_valid_utf8(text)) << c.name << ": " << text;
      EXPECT_EQ(slurp(settings), c.before) << c.name;
      EXPECT_FALSE(fs::exists(dir / "settings.json.cairnstone-backup")) << c.name;
      EXPECT_FALSE(tools_allowed(settings)) << c.name;
    }
  }
}

TEST(ToolsRule, DeepButBoundedSettingsAreStillChanged) {
  TempDir dir;
  const std::string deep = std::string(510, '[') + std::string(510, ']');
  auto settings = dir.write("settings.json", "{\"a\":" + deep + "}");
  ASSERT_TRUE(set_tools_allowed_in_settings(settings, true).ok());
  EXPECT_TRUE(tools_allowed(settings));
  auto text = slurp(settings);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(nlohmann::json::parse(*text)["a"], nlohmann::json::parse(deep));
}

TEST(ToolsRule, UnreadableFileIsRefusedNotReplaced) {
  // A folder at the settings path opens but cannot be read, even for root.
  TempDir dir;
  fs::create_directories(dir / "settings.json");
  Status s = set_tools_allowed_in_settings(dir / "settings.json", true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), (dir / "settings.json").string() +
                                  " is not valid JSON; not touching it: Is a directory");
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
  EXPECT_FALSE(tools_allowed(dir / "settings.json"));
}

TEST(ToolsRule, WriteKeepsPermissionsAndALinkStaysALink) {
  TempDir dir;
  auto real = dir.write("dotfiles/settings.json", "{}");
  ::chmod(real.c_str(), 0600);
  fs::create_directories(dir / "claude");
  fs::create_symlink(real, dir / "claude/settings.json");
  ASSERT_TRUE(set_tools_allowed_in_settings(dir / "claude/settings.json", true).ok());
  EXPECT_TRUE(fs::is_symlink(dir / "claude/settings.json"));
  EXPECT_EQ(slurp(real), kOnlyRule);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(dir / "claude/settings.json.cairnstone-backup"), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1);
}

TEST(ToolsRule, SettingsPathFollowsTheConfigVariableElseTheProfile) {
  ScopedEnv env;
  env.set("CLAUDE_CONFIG_DIR", "/cfg/claude").set("HOME", "/home/u");
  EXPECT_EQ(claude_settings_path(), fs::path("/cfg/claude/settings.json"));
  env.unset("CLAUDE_CONFIG_DIR");
  EXPECT_EQ(claude_settings_path(), fs::path("/home/u/.claude/settings.json"));
}

}  // namespace
}  // namespace cairn::integration
