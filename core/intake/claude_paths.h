// Where Claude Code keeps its project folders, how it names them, and which
// working directories are temporary or scratch places that the import and the
// usage scan leave alone.
//
// Claude Code names the folder of a working directory by replacing every
// character other than an ASCII letter or digit with "-"; decode_project_dir
// searches the disk for a directory whose encoding matches a name. Everything
// here is pure text work except claude_projects_dir (reads the environment),
// system_temp_text (asks the C++ library) and decode_project_dir (lists
// folders). Safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cairn::intake {

// $CLAUDE_CONFIG_DIR/projects when the variable is set (an empty value gives
// the relative "projects"); else <home>/.claude/projects; else the relative
// ".claude/projects". Never fails.
std::filesystem::path claude_projects_dir();
// The same from given values: the variable's value (none when unset) and the
// home folder.
std::filesystem::path claude_projects_dir(const std::optional<std::string>& config_dir_env,
                                          const std::optional<std::filesystem::path>& profile);

// Claude Code's folder name for a path text: ASCII letters and digits stay,
// every other character becomes one "-" (an ill-formed UTF-8 sequence counts as
// one character).
std::string encode_project_dir(std::string_view path_text);

// The existing directory below `base` whose encoding, after a leading "-",
// matches `rest`
// (`rest` empty: `base` itself). Entries are tried in byte order of their
// names, backtracking, so the result does not depend on the order the system
// lists them in; directory links are followed. None when nothing matches or a
// folder cannot be listed.
std::optional<std::filesystem::path> decode_project_dir(const std::filesystem::path& base,
                                                        std::string_view rest);

// Every "\" turned into "/", trailing "/" removed, one "/" appended ("" gives
// "/").
std::string normalize_slashes(std::string_view text);

// The system's temporary folder as text, or none when the C++ library cannot
// name one.
std::optional<std::string> system_temp_text();

// True when a working directory is a temporary or scratch place: under /tmp/,
// /private/tmp/, /var/folders/ or /private/var/folders/; under the temporary
// folder (compared lower-cased; the rule is skipped when the folder is unknown
// or is "/", which would make every path scratch); in a Claude scratch
// workspace; or, for a drive path, under AppData's Temp or Claude scratch
// workspaces.
bool is_scratch_path(std::string_view text, const std::optional<std::string>& temp_dir);
// The same with system_temp_text().
bool is_scratch_path(std::string_view text);

}  // namespace cairn::intake
