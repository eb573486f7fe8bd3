// The connection to Claude Code: its status, the install or update of the plugin (optionally with
// the tool permission rule) and the uninstall.
//
// The program keeps nothing about the integration: it lives in Claude Code's plugin and marketplace
// registrations, in the bundle and in the settings rule, and every status is computed afresh (two
// `claude` runs when Claude Code is found). Everything here starts processes and blocks: callers
// run it on the blocking pool, a worker thread or the headless setup's main thread. No lock is
// taken; overlapping calls each run their own `claude` processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/integration/plugin_bundle.h"
#include "core/util/error.h"
#include "core/util/json_writer.h"

namespace cairn::integration {

// Field order is the JSON order of the commands and the "plugin-updated" event.
struct IntegrationStatus {
  std::optional<std::string> claude_path;
  std::optional<std::string> claude_version;
  bool installed = false;
  bool enabled = false;
  std::optional<std::string> plugin_version;
  std::string app_version;
  bool update_available = false;
  bool tools_allowed = false;
  std::string settings_path;

  bool operator==(const IntegrationStatus&) const = default;
};

inline constexpr const char* kClaudeNotFound = "Claude Code was not found on this PC";

// The settings path for display: "~/" and the rest when it lies inside the profile folder (whole
// components compared), else the full path.
std::string display_settings_path(const std::filesystem::path& settings,
                                  const std::filesystem::path& profile);

// The version text of "claude --version": trimmed, every trailing "(Claude Code)" taken off, and
// trimmed again.
std::string clean_claude_version(std::string_view output);

// Reads the plugin's entry from the output of "claude plugin list --json" into the status
// (installed, enabled, plugin_version, update_available); anything unreadable is "not installed".
void read_plugin_list(std::string_view output, IntegrationStatus& status);

// Never fails: what cannot be determined takes its null or false value.
IntegrationStatus compute_integration_status();

// Registers the bundle as a marketplace, installs or updates the plugin (enabling it when it was
// disabled) and, with allow, adds the tool rule (false never removes it). Fails with
// "Claude Code was not found on this PC" before writing anything when there is no `claude`.
Result<IntegrationStatus> install_or_update_plugin(bool allow);
Result<IntegrationStatus> install_or_update_plugin(bool allow, const BundlePlaces& places);

// Uninstalls the plugin, removes the marketplace (its failure ignored) and the tool rule. The
// `integration` folder stays.
Result<IntegrationStatus> uninstall_integration_blocking();

// Compact JSON in record order, null for absent texts.
void write_integration_status(util::JsonWriter& w, const IntegrationStatus& s);
// {"data_dir", "version"} with data_dir resolved at the time of the call.
std::string app_info_json();

}  // namespace cairn::integration
