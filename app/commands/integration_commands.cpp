// The commands of the Claude Code connection. The three that run `claude` go to the blocking pool;
// set_tools_allowed and app_info only touch a file or the environment and run on a task worker.
// None of them uses the shared connection or DataDir.
#include "app/commands/command_table.h"
#include "app/integration/claude_settings.h"
#include "app/integration/integration.h"

namespace cairn::commands {
namespace {

std::string status_json(const integration::IntegrationStatus& s) {
  JsonWriter w;
  integration::write_integration_status(w, s);
  return w.take();
}

Result<std::string> answer(Result<integration::IntegrationStatus> status) {
  if (!status.ok()) return std::move(status).error();
  return status_json(*status);
}

}  // namespace

void add_integration_commands(CommandTable& table) {
  table.add("integration_status", Where::kBlocking, [](AppState&, const Args&) {
    return Result<std::string>(status_json(integration::compute_integration_status()));
  });
  table.add("install_integration", Where::kBlocking,
            [](AppState&, const Args& args) -> Result<std::string> {
              CAIRN_TRY(bool allow, args.boolean("allowTools"));
              return answer(integration::install_or_update_plugin(allow));
            });
  table.add("uninstall_integration", Where::kBlocking, [](AppState&, const Args&) {
    return answer(integration::uninstall_integration_blocking());
  });
  table.add("set_tools_allowed", Where::kTask,
            [](AppState&, const Args& args) -> Result<std::string> {
              CAIRN_TRY(bool allow, args.boolean("allow"));
              CAIRN_CHECK(integration::set_tools_allowed_in_settings(allow));
              return std::string("null");
            });
  table.add("app_info", Where::kTask, [](AppState&, const Args&) {
    return Result<std::string>(integration::app_info_json());
  });
}

}  // namespace cairn::commands
