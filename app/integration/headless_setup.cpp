/*
 * Implements the argument scan for the process entry and the headless setup. run_setup opens the
 * store at the resolved data folder, imports Claude Code's projects, installs or updates the
 * plugin, marks onboarding done and builds the overview. CAIRN_TRY and CAIRN_CHECK return the
 * first error. setup_main prints either the JSON report or one error line.
 */
#include "app/integration/headless_setup.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "app/integration/integration.h"
#include "core/intake/import.h"
#include "core/store/db.h"
#include "core/store/settings.h"
#include "core/util/clock.h"
#include "core/util/paths.h"
#include "core/views/overview.h"

namespace cairn::integration {
using nlohmann::json;

// Flags only ever switch on: a repeated "--setup" stays true, and nothing turns allow_tools back
// on.
EntryMode scan_args(const std::vector<std::string>& args) {
  EntryMode mode;
  for (const std::string& a : args) {
    if (a == "--setup") mode.setup = true;
    if (a == "--no-allow-tools") mode.allow_tools = false;
  }
  return mode;
}

Result<std::string> run_setup(bool allow_tools) {
  // The store is opened first, so a data folder that cannot be opened fails before any import.
  CAIRN_TRY(store::DbConnection conn, store::open_database(store::resolve_data_dir()));
  CAIRN_TRY(intake::ImportCounts imported, intake::import_claude_projects(conn));
  CAIRN_TRY(IntegrationStatus status, install_or_update_plugin(allow_tools));
  // Recorded only after the plugin step succeeds, so a failed install leaves onboarding
  // unrecorded.
  CAIRN_CHECK(store::set_setting(conn, "onboarding_done", now_text()));
  CAIRN_TRY(views::Overview overview, views::build_overview(conn));

  // A generic JSON value: its objects are sorted maps, so the keys come out in byte order at every
  // level, the nested records included.
  auto text = [](const std::optional<std::string>& v) -> json { return v ? json(*v) : json(); };
  json report = {
      {"data_dir", util::path_text(store::resolve_data_dir())},
      {"imported",
       {{"added", imported.added},
        {"archived", imported.archived},
        {"chats", imported.chats},
        {"projects", imported.projects},
        {"unchanged", imported.unchanged},
        {"updated", imported.updated}}},
      {"integration",
       {{"app_version", status.app_version},
        {"claude_path", text(status.claude_path)},
        {"claude_version", text(status.claude_version)},
        {"enabled", status.enabled},
        {"installed", status.installed},
        {"plugin_version", text(status.plugin_version)},
        {"settings_path", status.settings_path},
        {"tools_allowed", status.tools_allowed},
        {"update_available", status.update_available}}},
      {"memories", overview.memories},
      {"projects", overview.projects.size()},
  };
  try {
    // dump throws on a string that is not valid UTF-8. That becomes an error result instead of an
    // exception.
    return report.dump(2) + "\n";
  } catch (const json::exception& e) {
    return CoreError(e.what()).context("the setup report cannot be turned into text");
  }
}

int setup_main(bool allow_tools, std::ostream& out, std::ostream& err) {
  auto report = run_setup(allow_tools);
  if (!report.ok()) {
    err << "Cairnstone setup failed: " << report.error().text() << "\n";
    err.flush();
    return 1;
  }
  out << *report;
  out.flush();
  return 0;
}

}  // namespace cairn::integration
