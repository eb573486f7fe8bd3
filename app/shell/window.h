// The desktop window: one GtkWindow holding a WebKitWebView that shows the page from the compiled-in
// assets on the scheme cairnstone://localhost/, with the command bridge, events and focus.
//
// Threads: create(), run() and every GTK/WebKit call happen on the main thread. The reply function
// handed to the command handler and emit() may be called from any thread: they marshal to the main
// loop. The bridge answers only our own page: messages from any other origin are dropped, every
// navigation away from the scheme is refused, messages that do not carry the token of the script we
// injected into the top frame (so from any other frame) are dropped, and links open in the system
// handler only for http, https, mailto and tel. A large answer is held for the page to fetch once
// from the scheme, under a key of 128 random bits, and only by the view's own page
// (app/shell/call_book.h).
//
// For tests and benchmarks, CAIRNSTONE_SHELL_TRACE names a file that receives one JSON line per
// window creation, page load stage, asset served (with the time its decompression took), command
// invoked and answered, refusal, external open and drawn frame, each stamped with the monotonic
// clock in milliseconds (comparable between processes). Unset, nothing is recorded.
//
// The view composites on the GPU only when the machine has one (app/shell/render_policy.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/assets.h"
#include "app/shell/config.h"
#include "core/util/error.h"
#include "core/util/stop_flag.h"

namespace cairn::shell {

inline constexpr const char* kAppOrigin = "cairnstone://localhost";
inline constexpr const char* kAppScheme = "cairnstone";
// Where the page fetches an answer held for it: kAnswerPath followed by the answer's key.
inline constexpr const char* kAnswerPath = "/answer/";
// Answers from this size on cross as a response body the page fetches, smaller ones in a script
// (bench/window_answer: at 2 MiB the body took 27 ms against 64 for the script, a 7-byte one
// about 28 ms against 1.5).
inline constexpr size_t kAnswerBodyBytes = size_t{1} << 20;

struct WindowConfig {
  // The desktop's name for the program: the X11 window class and the Wayland application id, which
  // the desktop matches with the program's launcher to name and group the window.
  std::string application_id = kIdentifier;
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
  // Answers of this many bytes or more cross as a response body (tests lower it to send every
  // answer that way).
  size_t answer_body_bytes = kAnswerBodyBytes;
};

// A command's answer: ok with the value as JSON text, or not ok with the error text written as a
// JSON string. Callable once, from any thread.
using ReplyFn = std::function<void(bool ok, std::string payload)>;
// Starts a command and returns at once; the reply comes later, from any thread. `stop` is set once
// the page drops the call (or leaves the page load) before its answer came: a command that only
// reads may then end early, and its answer, whatever it is, is not sent.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, ReplyFn reply,
                       std::shared_ptr<const util::StopFlag> stop)>;

class Window {
 public:
  // Requires: gtk_init has run; called on the main thread.
  static Result<std::unique_ptr<Window>> create(const WindowConfig& config,
                                                CommandHandler handler);
  ~Window();

  // Sends an event to the page: calls the listeners of `name` with the JSON payload. Any thread.
  // Events sent before the page has made its first call are held and delivered then.
  void emit(const std::string& name, const std::string& json);

  // Runs the GTK main loop until the window is closed (exit code 0) or quit() is called; returns
  // the exit code.
  int run();
  // Ends the loop with the given exit code. Any thread.
  void quit(int code);

  struct Impl;

 private:
  explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// True for the schemes the opener hands to the system: http, https, mailto, tel.
bool is_external_scheme(std::string_view url);
// Opens an address in the system's default handler; refuses every other scheme.
Status open_external(const std::string& url);

// The JavaScript injected at document start of the top frame: window.__cairnstone and the link
// click rule. Every message it posts carries `token`, which no other frame can read.
std::string bridge_script(const std::string& token);

// A request of the page for a new window, as the view describes it.
struct NewWindowRequest {
  std::string uri;
  bool link_click = false;  // a click on a link, not a script's window.open
  unsigned button = 0;      // 1 is the primary button
  bool meta_or_alt = false;
};
// Whether the request goes to the system's handler: the rule for links, a plain primary click on a
// link to an http, https, mailto or tel address. Everything else is refused.
bool new_window_opens_outside(const NewWindowRequest& request);

}  // namespace cairn::shell
