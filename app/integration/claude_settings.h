// The one permission rule that this program keeps in Claude Code's user settings: it allows every
// tool of the plugin's MCP server ("mcp__plugin_cairnstone_cairn__*").
//
// The settings file belongs to Claude Code and to the user, so no byte they wrote may be lost:
// - a file that exists but cannot be read, is not UTF-8, is not JSON or has an unexpected shape is
//   left as it is and the change fails; so is a file its owner made read-only;
// - a change first writes the old bytes to "settings.json.cairnstone-backup" (through a temporary
//   file and a rename, so an old read-only backup never blocks it), then writes the whole document
//   (pretty, keys sorted, one final line end) to a temporary file beside the real file and renames
//   it over that file, so a crash never leaves half a file;
// - a symbolic link stays a link, even a dangling one: the file it names is written (and created);
// - a file with several names (hard links) is rewritten in place after the backup, so every name
//   keeps seeing the same file;
// - Claude Code may rewrite the file at any moment and takes no lock: just before the new text
//   replaces the file, the file is read again, and when it changed meanwhile the edit starts over
//   from the new bytes.
// The program also records, in its data folder, that it added the rule itself, so an uninstall
// removes only a rule that the program put there.
#pragma once

#include <filesystem>
#include <functional>

#include "core/util/error.h"

namespace cairn::integration {

inline constexpr const char* kToolsRule = "mcp__plugin_cairnstone_cairn__*";

// $CLAUDE_CONFIG_DIR/settings.json when the variable is set, else ~/.claude/settings.json.
std::filesystem::path claude_settings_path();

// The record that the program added the rule: data folder/integration/tools-rule-added, holding
// the settings path the rule was added to.
std::filesystem::path tools_rule_record_path();

// Where a settings change reads and writes. `before_replace` runs just before the last check that
// the file is unchanged (tests put a concurrent writer there).
struct SettingsPlaces {
  std::filesystem::path settings;
  std::filesystem::path record;  // empty: nothing is recorded
  std::function<void()> before_replace;
};

// Makes sure the rule is present (allow) or absent (!allow); writes only when the list changes.
// Adding the rule records it; removing it (the user's own choice) clears the record.
Status set_tools_allowed_in_settings(bool allow);
Status set_tools_allowed_in_settings(const SettingsPlaces& places, bool allow);
Status set_tools_allowed_in_settings(const std::filesystem::path& settings, bool allow);

// The uninstall's step: removes the rule only when the record says this program added it to this
// settings file, and clears the record. A rule the user had added stays.
Status remove_tools_rule_if_added();
Status remove_tools_rule_if_added(const SettingsPlaces& places);

// True only when the file reads, parses to an object whose `permissions` object holds an `allow`
// array that contains the rule; false on anything else, with nothing reported.
bool tools_allowed();
bool tools_allowed(const std::filesystem::path& settings);

}  // namespace cairn::integration
