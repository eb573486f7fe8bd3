/*
 * Tests the changes to the tool rule in a JSON settings file. set_tools_allowed_in_settings adds
 * or removes the exact allow entry for the plugin's tools, tools_allowed reports whether that
 * entry is there, and remove_tools_rule_if_added takes it out only when a record file names this
 * settings file. Each case builds its files in a fresh TempDir, runs one change and reads the
 * results back byte for byte with slurp. The SettingsPlaces form also carries the record path and
 * a before_replace hook, which cases use to write the file in the middle of a change, as another
 * program saving it would.
 */
#include "app/integration/claude_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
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

// Reads the whole file as raw bytes. Returns nullopt when it cannot be opened, so a missing file
// compares equal to a case's "no file".
std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exact bytes a change writes when the rule is the only content: two-space indentation, keys
// in byte order and a final line end. Cases compare against it byte for byte.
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
  // One row: the file's bytes before, the switch, the expected bytes after, and whether a backup
  // of the bytes before must appear. The rows show these rules. A deny on a missing file writes
  // nothing. White space alone is taken as an empty object, so it is rewritten with a backup. A
  // deny removes every copy of the rule, duplicates included. Only the exact, case-sensitive
  // string is the rule. A deny that finds no rule leaves the compact text as it was and writes no
  // backup.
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
  // Each row gets its own folder, so no file or backup carries over from one row to the next.
  for (const Case& c : cases) {
    TempDir dir;
    // The cfg folder exists only when a row writes a file there. The "missing file, allow" row
    // therefore also needs the change to create the folder.
    fs::path settings = dir / "cfg/settings.json";
    if (c.before) dir.write("cfg/settings.json", *c.before);
    Status s = set_tools_allowed_in_settings(settings, c.allow);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().text();
    EXPECT_EQ(slurp(settings), c.after) << c.name;
    // The backup is the settings path with ".cairnstone-backup" appended, in the same folder. It
    // must hold the exact bytes from before, and only for rows that rewrote an existing file.
    EXPECT_EQ(slurp(dir / "cfg/settings.json.cairnstone-backup"),
              c.backup ? c.before : std::nullopt)
        << c.name;
    // The outcome read back: the rule is present exactly when the row allowed it and a file now
    // exists. Every allow row in the table ends with a file.
    EXPECT_EQ(tools_allowed(settings), c.allow && c.after.has_value()) << c.name;
  }
}

// An allow that finds the rule already present writes nothing. The compact text is not
// reformatted, and the older backup is neither replaced nor removed.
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
  // A bad input and the start of its expected message.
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
      {"nested 100,000 deep", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       " is nested more than 512 levels deep; not touching it"},
  };
  // Both directions are tried. A deny must refuse these inputs too rather than pass them as files
  // with no rule, unlike the well-formed "permissions without allow" row above, which a deny
  // leaves alone.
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
      // The message includes the parser's text, which can quote bytes of the input. The whole
      // message must still be valid UTF-8.
      EXPECT_TRUE(util::is_valid_utf8(text)) << c.name << ": " << text;
      EXPECT_EQ(slurp(settings), c.before) << c.name;
      // The refusal comes before any backup is taken, so none exists.
      EXPECT_FALSE(fs::exists(dir / "settings.json.cairnstone-backup")) << c.name;
      // A file that cannot be read as a settings object reports the rule as absent, whatever its
      // bytes hold.
      EXPECT_FALSE(tools_allowed(settings)) << c.name;
    }
  }
}

// The outer object plus 510 nested arrays make 511 levels. That is within the 512-level limit
// named in the refusal above, so the file is still rewritten and the rule added.
TEST(ToolsRule, DeepButBoundedSettingsAreStillChanged) {
  TempDir dir;
  const std::string deep = std::string(510, '[') + std::string(510, ']');
  auto settings = dir.write("settings.json", "{\"a\":" + deep + "}");
  ASSERT_TRUE(set_tools_allowed_in_settings(settings, true).ok());
  EXPECT_TRUE(tools_allowed(settings));
  auto text = slurp(settings);
  ASSERT_TRUE(text.has_value());
  // Compared as parsed values because the rewrite adds indentation. The nested arrays must come
  // back unchanged.
  EXPECT_EQ(nlohmann::json::parse(*text)["a"], nlohmann::json::parse(deep));
}

TEST(ToolsRule, UnreadableFileIsRefusedNotReplaced) {
  // A folder at the settings path opens but cannot be read, even for root.
  TempDir dir;
  fs::create_directories(dir / "settings.json");
  Status s = set_tools_allowed_in_settings(dir / "settings.json", true);
  ASSERT_FALSE(s.ok());
  // The message ends with the system's text for the failed read of a folder.
  EXPECT_EQ(s.error().text(), (dir / "settings.json").string() +
                                  " is not valid JSON; not touching it: Is a directory");
  // The folder stays where it is. It is not swapped for a file holding the rule.
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
  EXPECT_FALSE(tools_allowed(dir / "settings.json"));
}

// The change goes through a symlink to its target. The link stays a link, the target gets the rule
// and keeps mode 0600, and the backup is written beside the link, not beside the target.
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
  // Only the target file remains in its folder, so no temporary file is left next to the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1);
}

// Renames a fresh file over `path`, the way Claude Code saves its settings.
void write_atomically(const fs::path& path, const std::string& bytes) {
  // The temporary name sits in the same folder, so the rename replaces path in one step with a new
  // file.
  fs::path tmp = path;
  tmp += ".other-writer";
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, path);
}

// Follows links. A failed stat is recorded as a test failure and the zeroed struct is returned.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Files as users and Claude Code leave them. Each once lost what the user wrote: a dangling link
// was replaced by a plain file, a read-only file was replaced anyway (and its read-only backup then
// made every later change fail), a hard-linked file was split from its other name, and a change
// that Claude Code saved during the edit was overwritten.
TEST(ToolsRule, OrdinaryFilesKeepTheUsersBytes) {
  const std::string before = R"({"model":"opus"})";
  // The expected rewrite of before. Keys are in byte order, so permissions follows model.
  const std::string with_rule =
      "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n"
      "      \"mcp__plugin_cairnstone_cairn__*\"\n    ]\n  }\n}\n";
  // arrange builds the files and may set a before_replace hook on the places. check inspects the
  // folder after the change.
  struct Case {
    const char* name;
    std::function<void(const TempDir&, SettingsPlaces&)> arrange;
    std::string error;  // empty: the change succeeds
    std::function<void(const TempDir&)> check;
  } cases[] = {
      {"a dangling link is written through, creating its target",
       [](const TempDir& d, SettingsPlaces&) {
         fs::create_directories(d / "claude");
         // A relative target, resolved from the claude folder, that does not exist yet.
         fs::create_symlink("../dotfiles/claude/settings.json", d / "claude/settings.json");
       },
       "",
       [](const TempDir& d) {
         ASSERT_TRUE(fs::is_symlink(d / "claude/settings.json"));
         EXPECT_EQ(fs::read_symlink(d / "claude/settings.json"),
                   "../dotfiles/claude/settings.json");
         EXPECT_EQ(slurp(d / "dotfiles/claude/settings.json"), kOnlyRule);
         // No backup, because there were no bytes before.
         EXPECT_FALSE(fs::exists(d / "claude/settings.json.cairnstone-backup"));
       }},
      {"a link to a link is followed to the file",
       [&](const TempDir& d, SettingsPlaces&) {
         d.write("real/settings.json", before);
         fs::create_directories(d / "claude");
         fs::create_symlink(d / "real/settings.json", d / "middle.json");
         // Two hops: a relative link to a link with an absolute target. The backup still goes
         // beside the first link.
         fs::create_symlink("../middle.json", d / "claude/settings.json");
       },
       "",
       [&](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d / "middle.json"));
         EXPECT_TRUE(fs::is_symlink(d / "claude/settings.json"));
         EXPECT_EQ(slurp(d / "real/settings.json"), with_rule);
         EXPECT_EQ(slurp(d / "claude/settings.json.cairnstone-backup"), before);
       }},
      {"a read-only file is refused and left as it is",
       [&](const TempDir& d, SettingsPlaces&) {
         ::chmod(d.write("claude/settings.json", before).c_str(), 0444);
       },
       " is read-only; not changing it",
       [&](const TempDir& d) {
         EXPECT_EQ(slurp(d / "claude/settings.json"), before);
         // The mode is not loosened in order to write the file.
         EXPECT_EQ(stat_of(d / "claude/settings.json").st_mode & 0777, 0444u);
         EXPECT_FALSE(fs::exists(d / "claude/settings.json.cairnstone-backup"));
       }},
      {"a read-only backup from before does not block the change",
       [&](const TempDir& d, SettingsPlaces&) {
         d.write("claude/settings.json", before);
         ::chmod(d.write("claude/settings.json.cairnstone-backup", "old").c_str(), 0444);
       },
       "",
       [&](const TempDir& d) {
         EXPECT_EQ(slurp(d / "claude/settings.json"), with_rule);
         EXPECT_EQ(slurp(d / "claude/settings.json.cairnstone-backup"), before);
       }},
      {"a hard-linked file stays one file under both names",
       [&](const TempDir& d, SettingsPlaces&) {
         ::chmod(d.write("claude/settings.json", before).c_str(), 0640);
         // Two names for one file. Replacing the file by a rename would leave the second name
         // holding the old bytes.
         fs::create_hard_link(d / "claude/settings.json", d / "dotfiles-settings.json");
       },
       "",
       [&](const TempDir& d) {
         struct stat a = stat_of(d / "claude/settings.json");
         struct stat b = stat_of(d / "dotfiles-settings.json");
         // Same inode and a link count of two show that the rule was written into the existing
         // file, with its 0640 mode kept.
         EXPECT_EQ(a.st_ino, b.st_ino);
         EXPECT_EQ(a.st_nlink, 2u);
         EXPECT_EQ(a.st_mode & 0777, 0640u);
         EXPECT_EQ(slurp(d / "dotfiles-settings.json"), with_rule);
         EXPECT_EQ(slurp(d / "claude/settings.json.cairnstone-backup"), before);
       }},
      {"a change Claude Code saves during the edit is kept",
       [&](const TempDir& d, SettingsPlaces& p) {
         d.write("claude/settings.json", before);
         // Runs before the replace step. done makes it write only on the first call. The backup
         // then holds the other writer's bytes, which shows the change was redone from them rather
         // than from the first read.
         p.before_replace = [path = p.settings, done = false]() mutable {
           if (!done) write_atomically(path, R"({"model":"opus","theme":"dark"})");
           done = true;
         };
       },
       "",
       [](const TempDir& d) {
         EXPECT_EQ(slurp(d / "claude/settings.json"),
                   "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n"
                   "      \"mcp__plugin_cairnstone_cairn__*\"\n    ]\n  },\n"
                   "  \"theme\": \"dark\"\n}\n");
         EXPECT_EQ(slurp(d / "claude/settings.json.cairnstone-backup"),
                   R"({"model":"opus","theme":"dark"})");
       }},
      {"a change saved into a hard-linked file during the edit is kept",
       [&](const TempDir& d, SettingsPlaces& p) {
         d.write("claude/settings.json", before);
         fs::create_hard_link(d / "claude/settings.json", d / "other-name.json");
         p.before_replace = [path = p.settings, done = false]() mutable {
           // Rewrites the same file in place, keeping its inode. The expected result shows the
           // change is still redone from these bytes.
           if (!done) std::ofstream(path, std::ios::binary | std::ios::trunc) << R"({"a":1})";
           done = true;
         };
       },
       "",
       [](const TempDir& d) {
         EXPECT_EQ(slurp(d / "other-name.json"),
                   "{\n  \"a\": 1,\n  \"permissions\": {\n    \"allow\": [\n"
                   "      \"mcp__plugin_cairnstone_cairn__*\"\n    ]\n  }\n}\n");
       }},
      {"a file that never stops changing is given up, with the writer's last bytes kept",
       [&](const TempDir& d, SettingsPlaces& p) {
         d.write("claude/settings.json", before);
         // Saves a new file on every call, so the file never settles. n counts the calls.
         p.before_replace = [path = p.settings, n = 0]() mutable {
           write_atomically(path, "{\"n\":" + std::to_string(++n) + "}");
         };
       },
       " kept changing while the rule was being changed; not touching it",
       [](const TempDir& d) {
         // {"n":8} means the hook ran eight times before the change gave up. The writer's last
         // bytes stay.
         EXPECT_EQ(slurp(d / "claude/settings.json"), R"({"n":8})");
         EXPECT_EQ(std::distance(fs::directory_iterator(d / "claude"), fs::directory_iterator()), 2)
             << "only the file and its backup";
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // No record path and no hook unless arrange sets one.
    SettingsPlaces places{dir / "claude/settings.json", {}, {}};
    c.arrange(dir, places);
    Status s = set_tools_allowed_in_settings(places, true);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().text();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_TRUE(s.error().text().ends_with(c.error)) << c.name << ": " << s.error().text();
      // The error names the settings path, which lies under the temporary folder.
      EXPECT_TRUE(s.error().text().starts_with(dir.path().string())) << c.name;
    }
    SCOPED_TRACE(c.name);
    c.check(dir);
    // The ".cairnstone-new" file must not survive the change, whether it succeeded or failed.
    EXPECT_FALSE(fs::exists(dir / "claude/settings.json.cairnstone-new")) << c.name;
  }
}

// The uninstall once removed the rule even when the user had added it before the install: only a
// rule that the program recorded as its own addition is taken out again.
TEST(ToolsRule, UninstallRemovesOnlyTheRuleTheProgramAdded) {
  const std::string users_rule =
      R"({"permissions":{"allow":["Read","mcp__plugin_cairnstone_cairn__*"]}})";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    const char* record;  // nullptr: none before the install; "{settings}" for this file
    bool rule_after_uninstall;
  } cases[] = {
      {"the user's own rule stays", users_rule, nullptr, true},
      {"a rule the install added goes", R"({"permissions":{"allow":["Read"]}})", nullptr, false},
      {"a rule the install added to a new file goes", std::nullopt, nullptr, false},
      {"a rule recorded for another settings file stays", users_rule, "/elsewhere/settings.json",
       true},
      {"a rule recorded earlier for this file goes", users_rule, "{settings}", false},
  };
  // Each row installs, then uninstalls twice. When users_rule already holds the rule, the install
  // adds nothing and writes no record, so the rule stays. A record naming another settings file
  // does not count. A record naming this file makes the rule count as added, even though the file
  // already had it.
  for (const Case& c : cases) {
    TempDir dir;
    SettingsPlaces places{
        dir / "claude/settings.json", dir / "data/integration/tools-rule-added", {}};
    if (c.before) dir.write("claude/settings.json", *c.before);
    if (c.record) {
      // "{settings}" becomes this row's own settings path, so the record can name it.
      std::string named =
          c.record == std::string("{settings}") ? places.settings.string() : std::string(c.record);
      // The record holds the settings path and a line end.
      dir.write("data/integration/tools-rule-added", named + "\n");
    }
    ASSERT_TRUE(set_tools_allowed_in_settings(places, true).ok()) << c.name;
    ASSERT_TRUE(tools_allowed(places.settings)) << c.name;
    std::optional<std::string> installed = slurp(places.settings);
    ASSERT_TRUE(remove_tools_rule_if_added(places).ok()) << c.name;
    EXPECT_EQ(tools_allowed(places.settings), c.rule_after_uninstall) << c.name;
    // A kept rule means the settings bytes are not touched at all.
    if (c.rule_after_uninstall) EXPECT_EQ(slurp(places.settings), installed) << c.name;
    // Removing the rule also deletes the record, so the second uninstall finds nothing to take
    // out.
    if (!c.rule_after_uninstall) EXPECT_FALSE(fs::exists(places.record)) << c.name;
    // A second uninstall changes nothing more.
    std::optional<std::string> after = slurp(places.settings);
    ASSERT_TRUE(remove_tools_rule_if_added(places).ok()) << c.name;
    EXPECT_EQ(slurp(places.settings), after) << c.name;
  }
}

TEST(ToolsRule, TheUsersOwnSwitchAlwaysApplies) {
  // Turning the rule off by hand removes it whoever added it, and clears the record.
  TempDir dir;
  // A deny removes a rule that no record claims. The allow that follows adds the rule and writes
  // the record, and the next deny deletes the record.
  SettingsPlaces places{dir / "settings.json", dir / "tools-rule-added", {}};
  dir.write("settings.json", R"({"permissions":{"allow":["mcp__plugin_cairnstone_cairn__*"]}})");
  ASSERT_TRUE(set_tools_allowed_in_settings(places, false).ok());
  EXPECT_FALSE(tools_allowed(places.settings));
  ASSERT_TRUE(set_tools_allowed_in_settings(places, true).ok());
  EXPECT_EQ(slurp(places.record), places.settings.string() + "\n");
  ASSERT_TRUE(set_tools_allowed_in_settings(places, false).ok());
  EXPECT_FALSE(fs::exists(places.record));
}

TEST(ToolsRule, ARefusedAddLeavesNoRecord) {
  TempDir dir;
  // The record's folder does not exist. A refused add must not create it or the record.
  SettingsPlaces places{dir / "settings.json", dir / "rec/tools-rule-added", {}};
  dir.write("settings.json", "[1]");
  EXPECT_FALSE(set_tools_allowed_in_settings(places, true).ok());
  EXPECT_FALSE(fs::exists(places.record));
}

TEST(ToolsRule, SettingsPathFollowsTheConfigVariableElseTheProfile) {
  ScopedEnv env;
  // CLAUDE_CONFIG_DIR wins while it is set. Once it is unset, the path is HOME joined with
  // ".claude/settings.json".
  env.set("CLAUDE_CONFIG_DIR", "/cfg/claude").set("HOME", "/home/u");
  EXPECT_EQ(claude_settings_path(), fs::path("/cfg/claude/settings.json"));
  env.unset("CLAUDE_CONFIG_DIR");
  EXPECT_EQ(claude_settings_path(), fs::path("/home/u/.claude/settings.json"));
}

}  // namespace
}  // namespace cairn::integration
