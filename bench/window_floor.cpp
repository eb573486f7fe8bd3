// The floor of the window's start: the same window (GTK window, WebKit view, scheme, bridge and
// settings as the program's) on a one-line page that asks one command and shows its answer, with
// no database, no workers and no page bundle. window_bench starts it like the program and times it
// the same way (the first frame drawn after the first `overview` answer), so the difference
// between the two is what the program and its page add to WebKit's own start.
#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/render_policy.h"
#include "app/shell/window.h"

namespace {

std::vector<unsigned char> pack(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size, out.data());
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  cairn::shell::apply_start_settings(
      cairn::shell::software_start_settings(cairn::shell::current_render_facts()));
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "window_floor: cannot open the display\n");
    return 1;
  }
  const std::string page =
      "<!doctype html><meta charset=utf-8><p id=n>…</p><script type=module>"
      "window.__cairnstone.invoke('overview').then(a => { "
      "document.getElementById('n').textContent = a.projects + ' projects'; });</script>";
  const auto packed = pack(page);
  const cairn::shell::Asset assets[] = {{"/index.html", packed.data(), packed.size(), page.size()}};

  cairn::shell::WindowConfig config;
  config.content_security_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'";
  const char* home = std::getenv("HOME");
  config.web_data_dir = std::filesystem::path(home ? home : "/tmp") / "window-floor";
  config.assets = assets;
  auto window = cairn::shell::Window::create(
      config,
      [](const std::string&, const std::string&, cairn::shell::ReplyFn reply,
         std::shared_ptr<const cairn::util::StopFlag>) { reply(true, "{\"projects\":12}"); });
  if (!window.ok()) {
    std::fprintf(stderr, "window_floor: %s\n", window.error().text().c_str());
    return 1;
  }
  return (*window)->run();
}
