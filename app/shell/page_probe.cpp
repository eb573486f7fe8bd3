// The bench build's page probe (see page_probe.h).
#include "app/shell/page_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cairn::shell {

// Lets callers know this build carries the probe; page_probe_off.cpp defines it false.
const bool kPageProbeBuilt = true;

namespace {

// An unset variable and an empty one both count as not asked for.
const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// State shared by every call of on_control for the one control FIFO.
struct Control {
  WebKitWebView* view = nullptr;  // a weak pointer: cleared when the view goes
  std::string pending;            // the part of a line read so far
};

// Runs each complete line as script in the view; empty lines, and lines that arrive after the view
// is gone, are dropped, and the watch stays installed in every case.
gboolean on_control(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  char buffer[65536];
  const ssize_t n = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
  if (n <= 0) return G_SOURCE_CONTINUE;  // opened read-write: no end of file, only no data yet
  control->pending.append(buffer, static_cast<size_t>(n));
  // A line split across reads, such as "a()" followed later by its newline, runs only once the
  // newline is in.
  for (size_t end; (end = control->pending.find('\n')) != std::string::npos;) {
    const std::string line = control->pending.substr(0, end);
    control->pending.erase(0, end + 1);
    // No callback is passed, so the script's result and any error go unread.
    if (control->view && !line.empty())
      webkit_web_view_evaluate_javascript(control->view, line.c_str(),
                                          static_cast<gssize>(line.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool attach_page_probe(WebKitUserContentManager* content,
                       std::function<void(const std::string& json)> record) {
  const char* path = setting("CAIRNSTONE_PAGE_PROBE");
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A missing, unreadable or empty file leaves the probe unattached and returns false.
  if (!in || text.str().empty()) return false;

  static const char* const kAllow[] = {"cairnstone://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(text.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  using Record = std::function<void(const std::string&)>;
  // The handler gets its own heap copy of record, which the destroy notify deletes when the
  // handler is disconnected.
  g_signal_connect_data(
      content, "script-message-received::cairnstoneProbe",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        char* json = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        (*static_cast<Record*>(data))(json ? json : "");
        g_free(json);
      }),
      new Record(std::move(record)), [](gpointer p, GClosure*) { delete static_cast<Record*>(p); },
      GConnectFlags(0));
  // Registering the name lets the page post to window.webkit.messageHandlers.cairnstoneProbe,
  // which fires the signal connected above.
  webkit_user_content_manager_register_script_message_handler(content, "cairnstoneProbe");
  return true;
}

void start_page_probe_control(WebKitWebView* view) {
  const char* path = setting("CAIRNSTONE_PAGE_PROBE_CONTROL");
  // Both settings are required, so a FIFO without a probe script runs nothing.
  if (!path || !setting("CAIRNSTONE_PAGE_PROBE")) return;
  // Read-write, so the FIFO never reports an end when a writer closes it.
  const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Never freed, since the watch keeps using it; the weak pointer sets view to null when the view
  // is destroyed, which on_control checks before each line.
  auto* control = new Control{view, {}};  // lives as long as the process
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&control->view));
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_add_watch(channel, G_IO_IN, on_control, control);
  // The watch holds its own reference to the channel, so dropping this one does not close it.
  g_io_channel_unref(channel);
}

}  // namespace cairn::shell
