/*
 * Drives the `claude` command line to read and change the plugin integration. Status is rebuilt
 * each time from the settings rule and from the output of "claude --version" and "claude plugin
 * list --json". The install writes the bundle, registers it as a marketplace, installs or updates
 * the plugin and enables it, may add the tool rule, and then reads the status again. The uninstall
 * runs the reverse steps and then removes the rule only when the record claims it.
 */
#include "app/integration/integration.h"

#include <nlohmann/json.hpp>

#include "app/integration/claude_program.h"
#include "app/integration/claude_settings.h"
#include "app/shell/config.h"
#include "core/store/db.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::integration {
namespace fs = std::filesystem;

namespace {

Result<std::string> run(const fs::path& claude, std::vector<std::string> args) {
  return run_claude(claude, args);
}

}  // namespace

std::string display_settings_path(const fs::path& settings, const fs::path& profile) {
  if (!util::path_starts_with(settings, profile)) return util::path_text(settings);
  // For example, settings "/home/u/.claude/settings.json" with profile "/home/u" gives
  // "~/.claude/settings.json".
  std::string rest = util::path_text(settings.lexically_relative(profile));
  // Settings equal to the profile gives ".", which becomes "~/".
  if (rest == ".") rest.clear();
  return "~/" + rest;
}

std::string clean_claude_version(std::string_view output) {
  constexpr std::string_view kSuffix = "(Claude Code)";
  std::string_view text = util::trim(output);
  while (text.ends_with(kSuffix)) text.remove_suffix(kSuffix.size());
  return std::string(util::trim(text));
}

void read_plugin_list(std::string_view output, IntegrationStatus& status) {
  // Parses without exceptions. Bad text gives a discarded value that is not an array, so the
  // status stays "not installed".
  nlohmann::json list = nlohmann::json::parse(output, nullptr, false);
  if (!list.is_array()) return;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    // Only the first entry whose id matches exactly is read; the loop returns after it.
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != kPluginId) {
      continue;
    }
    status.installed = true;
    auto enabled = entry.find("enabled");
    // A missing or non-boolean enabled counts as disabled.
    status.enabled = enabled != entry.end() && enabled->is_boolean() && enabled->get<bool>();
    auto version = entry.find("version");
    if (version != entry.end() && version->is_string()) {
      status.plugin_version = version->get<std::string>();
    }
    // A missing plugin version stays nullopt, which never equals the app version, so it reads as
    // an update being available.
    status.update_available = status.plugin_version != status.app_version;
    return;
  }
}

IntegrationStatus compute_integration_status() {
  IntegrationStatus s;
  s.app_version = shell::kAppVersion;
  fs::path settings = claude_settings_path();
  s.tools_allowed = tools_allowed(settings);
  s.settings_path = display_settings_path(settings, profile_dir());

  std::optional<fs::path> claude = find_claude();
  // Without claude, only the app version and the settings fields are filled.
  if (!claude) return s;
  s.claude_path = util::path_text(*claude);
  // A failed run leaves the field empty instead of failing the status.
  if (auto version = run(*claude, {"--version"}); version.ok()) {
    s.claude_version = clean_claude_version(*version);
  }
  if (auto list = run(*claude, {"plugin", "list", "--json"}); list.ok()) {
    read_plugin_list(*list, s);
  }
  return s;
}

Result<IntegrationStatus> install_or_update_plugin(bool allow) {
  std::optional<fs::path> claude = find_claude();
  // Checked before the bundle places are resolved, so nothing is written when claude is absent.
  if (!claude) return CoreError(kClaudeNotFound);
  CAIRN_TRY(BundlePlaces places, default_bundle_places());
  return install_or_update_plugin(allow, places);
}

Result<IntegrationStatus> install_or_update_plugin(bool allow, const BundlePlaces& places) {
  std::optional<fs::path> claude = find_claude();
  if (!claude) return CoreError(kClaudeNotFound);
  CAIRN_TRY(fs::path folder, write_plugin_bundle(places));

  // When adding the marketplace fails, it is updated by name instead. Only a failed update stops
  // the install.
  if (!run(*claude, {"plugin", "marketplace", "add", util::path_text(folder)}).ok()) {
    // Already registered (or registered elsewhere under the same name): refresh it instead.
    CAIRN_CHECK(run(*claude, {"plugin", "marketplace", "update", kMarketplaceName}));
  }
  // Read after registration; it decides between update and install.
  IntegrationStatus before = compute_integration_status();
  if (before.installed) {
    CAIRN_CHECK(run(*claude, {"plugin", "update", kPluginId}));
    if (!before.enabled) CAIRN_CHECK(run(*claude, {"plugin", "enable", kPluginId}));
  } else {
    CAIRN_CHECK(run(*claude, {"plugin", "install", kPluginId}));
  }
  // false leaves any existing rule in place.
  if (allow) CAIRN_CHECK(set_tools_allowed_in_settings(true));
  return compute_integration_status();
}

Result<IntegrationStatus> uninstall_integration_blocking() {
  std::optional<fs::path> claude = find_claude();
  if (!claude) return CoreError(kClaudeNotFound);
  CAIRN_CHECK(run(*claude, {"plugin", "uninstall", kPluginId}));
  (void)run(*claude, {"plugin", "marketplace", "remove", kMarketplaceName});
  CAIRN_CHECK(remove_tools_rule_if_added());
  return compute_integration_status();
}

void write_integration_status(util::JsonWriter& w, const IntegrationStatus& s) {
  w.begin_object()
      .field("claude_path", s.claude_path)
      .field("claude_version", s.claude_version)
      .field("installed", s.installed)
      .field("enabled", s.enabled)
      .field("plugin_version", s.plugin_version)
      .field("app_version", s.app_version)
      .field("update_available", s.update_available)
      .field("tools_allowed", s.tools_allowed)
      .field("settings_path", s.settings_path)
      .end_object();
}

std::string app_info_json() {
  util::JsonWriter w;
  w.begin_object()
      .field("data_dir", util::path_text(store::resolve_data_dir()))
      .field("version", shell::kAppVersion)
      .end_object();
  return w.take();
}

}  // namespace cairn::integration
