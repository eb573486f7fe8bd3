// Opens the real window on a small test page and prints, as one JSON line on standard output, what
// the page saw: whether its module script ran under the content security policy, a command's answer,
// an unknown command's rejection, an event, and a local-storage value kept from an earlier run.
// Usage: shell_probe WEB_DATA_DIR
#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/window.h"

namespace {

using cairn::shell::Asset;

std::vector<unsigned char> pack(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/assets/probe.js"></script></head><body><div id="root"></div></body></html>)";

const char* kScript = R"(
const api = window.__cairnstone;
const results = { module: true, inlineBlocked: window.inlineRan === undefined };
try {
  results.echo = await api.invoke("echo", { text: "line\u2028sep é", n: 3 });
  try { await api.invoke("nope", {}); results.unknown = "resolved"; }
  catch (e) { results.unknown = e; }
  const event = new Promise((resolve) => api.listen("test-event", resolve));
  await api.invoke("emit_test", {});
  results.event = await event;
  results.stored = localStorage.getItem("probe.key");
  localStorage.setItem("probe.key", "kept");
} catch (e) { results.error = String(e); }
await api.invoke("report", results);
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: shell_probe WEB_DATA_DIR\n";
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string page(kPage), script(kScript);
  auto page_packed = pack(page), script_packed = pack(script);
  const Asset assets[] = {
      {"/index.html", page_packed.data(), page_packed.size(), page.size()},
      {"/assets/probe.js", script_packed.data(), script_packed.size(), script.size()},
  };
  cairn::shell::WindowConfig config;
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  config.web_data_dir = argv[1];
  config.assets = cairn::shell::AssetTable(assets);

  cairn::shell::Window* window_ptr = nullptr;
  auto handler = [&](const std::string& name, const std::string& args,
                     cairn::shell::ReplyFn reply) {
    if (name == "echo") return reply(true, args);
    if (name == "emit_test") {
      window_ptr->emit("test-event", R"({"n":1})");
      return reply(true, "null");
    }
    if (name == "report") {
      std::cout << args << std::endl;
      reply(true, "null");
      // Give the storage a moment to reach the disk before the loop ends.
      g_timeout_add(1500, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; },
                    nullptr);
      return;
    }
    reply(false, "\"Command " + name + " not found\"");
  };
  auto window = cairn::shell::Window::create(config, handler);
  if (!window.ok()) {
    std::cerr << window.error().text() << "\n";
    return 1;
  }
  window_ptr = window->get();
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    std::cerr << "probe timed out\n";
    exit(3);
  }, nullptr);
  return (*window)->run();
}
