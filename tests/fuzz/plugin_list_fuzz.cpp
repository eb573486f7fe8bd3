// What Claude Code's `claude plugin list --json` and `claude --version` print, as any version of it
// (or something else named `claude`) may print it: the plugin list read into the status, and the
// version text cleaned. The output reaches the readers as run_claude gives it, with bytes that are
// not UTF-8 replaced. The status must stay consistent: an entry that is not ours changes nothing,
// and "update available" means exactly that the installed version is not this program's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/integration/integration.h"
#include "app/shell/config.h"
#include "core/util/text.h"

using namespace cairn;
using namespace cairn::integration;

namespace {

[[noreturn]] void fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(output.size()), output.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output =
      util::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  IntegrationStatus status;
  status.app_version = shell::kAppVersion;
  read_plugin_list(output, status);
  if (!status.installed) {
    if (status.enabled || status.plugin_version || status.update_available) {
      fail("a plugin that is not installed has a state", output);
    }
  } else if (status.update_available != (status.plugin_version != status.app_version)) {
    fail("update_available disagrees with the versions", output);
  }
  if (status.app_version != shell::kAppVersion) fail("the list changed the program's version", output);

  const std::string version = clean_claude_version(output);
  if (version != util::trim(version)) fail("the version keeps spaces at an end", version);
  if (!util::is_valid_utf8(version)) fail("the version is not UTF-8", version);
  return 0;
}
