// The shipped program's page probe: absent (see page_probe.h).
#include "app/shell/page_probe.h"

namespace cairn::shell {

const bool kPageProbeBuilt = false;

bool attach_page_probe(WebKitUserContentManager*, std::function<void(const std::string&)>) {
  return false;
}

void start_page_probe_control(WebKitWebView*) {}

}  // namespace cairn::shell
