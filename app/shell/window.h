// The desktop window: one GtkWindow holding a WebKitWebView that shows the page from the compiled-in
// assets on the scheme cairnstone://localhost/, with the command bridge, events and focus.
//
// Threads: create(), run() and every GTK/WebKit call happen on the main thread. The reply function
// handed to the command handler and emit() may be called from any thread: they marshal to the main
// loop. The bridge answers only our own page: messages from any other origin are dropped, every
// navigation away from the scheme is refused, and links open in the system handler only for http,
// https, mailto and tel.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/assets.h"
#include "core/util/error.h"

namespace cairn::shell {

inline constexpr const char* kAppOrigin = "cairnstone://localhost";
inline constexpr const char* kAppScheme = "cairnstone";

struct WindowConfig {
  std::string title = "Cairnstone";
  int width = 1240;
  int height = 820;
  int min_width = 920;
  int min_height = 600;
  std::string content_security_policy;
  // Where the web view keeps local storage and caches; fixed so that storage survives a restart.
  std::filesystem::path web_data_dir;
  AssetTable assets;
  std::string page = "index.html";
};

// A command's answer: ok with the value as JSON text, or not ok with the error text written as a
// JSON string. Callable once, from any thread.
using ReplyFn = std::function<void(bool ok, std::string payload)>;
// Starts a command and returns at once; the reply comes later, from any thread.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, ReplyFn reply)>;

class Window {
 public:
  // Requires: gtk_init has run; called on the main thread.
  static Result<std::unique_ptr<Window>> create(const WindowConfig& config,
                                                CommandHandler handler);
  ~Window();

  // Sends an event to the page: calls the listeners of `name` with the JSON payload. Any thread.
  // Events sent before the page has made its first call are held and delivered then.
  void emit(const std::string& name, const std::string& json);

  // Runs the GTK main loop until the window is closed; returns the exit code.
  int run();

  struct Impl;

 private:
  explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// True for the schemes the opener hands to the system: http, https, mailto, tel.
bool is_external_scheme(std::string_view url);
// Opens an address in the system's default handler; refuses every other scheme.
Status open_external(const std::string& url);

// The JavaScript injected at document start: window.__cairnstone and the link click rule.
const std::string& bridge_script();

}  // namespace cairn::shell
