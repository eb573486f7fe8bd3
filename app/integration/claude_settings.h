// The one permission rule that this program keeps in Claude Code's user settings: it allows every
// tool of the plugin's MCP server ("mcp__plugin_cairnstone_cairn__*").
//
// The settings file belongs to Claude Code, so nothing in it may be lost: a file that exists but
// cannot be read, is not UTF-8, is not JSON or has an unexpected shape is left byte for byte as it
// is and the change fails. A change copies the old file to "settings.json.cairnstone-backup" first,
// then writes the whole document (pretty, keys sorted, one final line end) to a temporary file in
// the same folder and renames it over the settings file, so a crash never leaves half a file.
// There is no lock: Claude Code may write the same file at any moment, as it may for any editor.
#pragma once

#include <filesystem>

#include "core/util/error.h"

namespace cairn::integration {

inline constexpr const char* kToolsRule = "mcp__plugin_cairnstone_cairn__*";

// $CLAUDE_CONFIG_DIR/settings.json when the variable is set, else ~/.claude/settings.json.
std::filesystem::path claude_settings_path();

// Makes sure the rule is present (allow) or absent (!allow); writes only when the list changes.
Status set_tools_allowed_in_settings(bool allow);
Status set_tools_allowed_in_settings(const std::filesystem::path& settings, bool allow);

// True only when the file reads, parses to an object whose `permissions` object holds an `allow`
// array that contains the rule; false on anything else, with nothing reported.
bool tools_allowed();
bool tools_allowed(const std::filesystem::path& settings);

}  // namespace cairn::integration
