// The plugin bundle: the folder `integration` of the data directory, which Claude Code registers
// as a marketplace holding one plugin ("cairnstone@cairnstone") with its manifest, MCP server
// entry, four hooks, three slash-command prompts and a copy of the sibling `cairnstone` executable.
//
// The JSON files are written pretty (2-space indent, keys in byte order at every level, no final
// line end) and the prompts as ASCII with "\r\n" line ends, so every write gives the same bytes.
// The whole bundle is rewritten on every call; a failure stops the work at its step and what was
// written before stays (the marketplace manifest is written last). The executable copy is replaced
// through a temporary file and a rename, so a copy that Claude Code is running at that moment is
// never overwritten in place. No lock is held; callers run this off the window thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "app/shell/config.h"
#include "core/util/error.h"

namespace cairn::integration {

inline constexpr const char* kMarketplaceName = "cairnstone";
inline constexpr const char* kPluginId = "cairnstone@cairnstone";
inline constexpr const char* kSiblingName = shell::kSiblingExecutable;

// Where the bundle goes and where its executable comes from.
struct BundlePlaces {
  std::filesystem::path data_dir;  // the bundle is written to data_dir/integration
  std::filesystem::path exe_dir;   // the folder that holds the sibling executable
  // Renames a file over another; tests make it fail to reach the move-aside path.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
};

// resolve_data_dir() and the folder of this process's own executable.
Result<BundlePlaces> default_bundle_places();

// The texts of the bundle's files, as written.
std::string plugin_json();
std::string mcp_json();
std::string hooks_json();
std::string marketplace_json();
std::string ideas_prompt();
std::string ideas_all_prompt();
std::string save_prompt();

// Writes the bundle and returns the `integration` folder.
Result<std::filesystem::path> write_plugin_bundle();
Result<std::filesystem::path> write_plugin_bundle(const BundlePlaces& places);

// Deletes every "{stem}.old-*" entry beside the target; best effort, nothing is reported.
void remove_old_binaries(const std::filesystem::path& target);

}  // namespace cairn::integration
