#include "app/shell/render_policy.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace cairn::shell {
namespace {

bool flag_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::string_view(value) != "0";
}

}  // namespace

bool composite_on_gpu(const RenderFacts& facts) {
  return facts.has_render_node && !facts.software_requested && !facts.gl_forced_software;
}

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

RenderFacts current_render_facts() {
  RenderFacts facts;
  facts.software_requested = flag_set("CAIRNSTONE_SOFTWARE_RENDERING");
  facts.gl_forced_software = flag_set("LIBGL_ALWAYS_SOFTWARE");
  facts.has_render_node = has_render_node("/dev/dri");
  return facts;
}

std::vector<StartSetting> software_start_settings(const RenderFacts& facts) {
  if (facts.has_render_node) return {};
  // GDK_GL: GTK's GL, whose probe picks the visuals. WEBKIT_DISABLE_DMABUF_RENDERER: WebKit's
  // compositing check, which would otherwise also find GTK's GL off and warn about it.
  // WEBKIT_WEB_RENDER_DEVICE_FILE: the GPU device WebKit hands the web process, which it otherwise
  // looks up through EGL when it starts that process, loading Mesa and libLLVM into the program
  // for good (about 9 MB of private memory). Without a render node there is none to find; a file
  // that is no GPU device gives the web process none either, as the look-up did.
  return {{"GDK_GL", "disable"},
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
          {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}};
}

void apply_start_settings(const std::vector<StartSetting>& settings) {
  for (const StartSetting& s : settings) ::setenv(s.name, s.value, /*overwrite=*/0);
}

}  // namespace cairn::shell
