#include "app/shell/window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/call_book.h"
#include "app/shell/chunk_stream.h"
#include "app/shell/frame_sync.h"
#include "app/shell/js_text.h"
#include "app/shell/page_probe.h"
#include "app/shell/render_policy.h"
#include "core/util/child_env.h"

namespace cairn::shell {

namespace {

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The trace of CAIRNSTONE_SHELL_TRACE: one JSON object a line, flushed at once, so a test or a
// benchmark outside the process can follow the window while it runs.
class Trace {
 public:
  Trace() {
    if (const char* path = std::getenv("CAIRNSTONE_SHELL_TRACE"); path && *path) {
      file_ = std::fopen(path, "a");
    }
  }
  ~Trace() {
    if (file_) std::fclose(file_);
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  bool on() const { return file_ != nullptr; }

  void record(nlohmann::json line) {
    if (!file_) return;
    line["mono_ms"] = monotonic_ms();
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

struct Window::Impl {
  WindowConfig config;
  CommandHandler handler;
  Trace trace;
  // The page's files, decompressed ahead of its first requests.
  std::unique_ptr<PreparedAssets> assets;
  // Carried by every message of the injected script; other frames cannot read it.
  std::string token;
  std::atomic<int> exit_code{0};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // Bumped on every page load: replies meant for an earlier load are dropped.
  std::atomic<uint64_t> load_generation{0};
  // A bench build's page probe is attached (app/shell/page_probe.h): answers also tell it.
  bool probe = false;

  // The last primary press on the view, for moving the window from the page's drag strip.
  double press_x = 0, press_y = 0;
  uint32_t press_time = 0;

  // The page's calls not answered yet, and the large answers waiting for the page to fetch them.
  // A dropped call's answer is not sent, a large one costing the page seconds.
  CallBook calls;

  std::mutex events_mutex;
  bool page_ready = false;  // the page has made its first call
  std::vector<std::pair<std::string, std::string>> held_events;
};

namespace {

using ImplPtr = std::shared_ptr<Window::Impl>;

bool on_our_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kAppOrigin);
  return u.size() > origin.size() && u.substr(0, origin.size()) == origin &&
         u[origin.size()] == '/';
}

void run_script(Window::Impl& impl, const std::string& script) {
  if (!impl.view) return;
  webkit_web_view_evaluate_javascript(impl.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void open_outside(Window::Impl& impl, const std::string& url) {
  impl.trace.record({{"event", "open"}, {"uri", url}});
  (void)open_external(url);
}

// Runs fn on the main loop, keeping the window state alive until then.
void on_main_thread(const ImplPtr& impl, std::function<void(Window::Impl&)> fn) {
  struct Call {
    std::weak_ptr<Window::Impl> impl;
    std::function<void(Window::Impl&)> fn;
  };
  auto* call = new Call{impl, std::move(fn)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        if (auto locked = c->impl.lock()) c->fn(*locked);
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
}

void deliver_event(Window::Impl& impl, const std::string& name, const std::string& json) {
  run_script(impl, "window.__cairnstone && window.__cairnstone._emit(" + js_string(name) + ", " +
                       js_string(json) + ")");
}

// Whether an answer crosses as the body of a response the page fetches rather than in a script:
// past the window's threshold, unless it starts with a byte order mark, which the page's decoding
// of a body would drop and the string form keeps.
bool crosses_as_body(const WindowConfig& config, const std::string& payload) {
  return payload.size() >= config.answer_body_bytes && !payload.starts_with("\xEF\xBB\xBF");
}

// The script that settles the page's call `id`. A small answer crosses as a string for the
// bridge's JSON.parse: a literal the script engine reads itself was tried and measured no faster,
// the time being the text's trip into the web process, which a script of the same size that does
// nothing pays too (bench/window_answer.cpp). A large one is held under `held_key` and the script
// only tells the bridge to fetch it. With a probe's time (took_ms >= 0) the probe is told once the
// bridge has the answer (app/shell/page_probe.h).
std::string answer_script(int64_t id, bool ok, const std::string& payload,
                          const std::string& held_key, const std::string& name, double took_ms) {
  const std::string call = std::to_string(id) + ", " + (ok ? "true" : "false") + ", ";
  const std::string probe =
      took_ms < 0 ? "" : "window.__cairnProbe && window.__cairnProbe.answered(" + js_string(name) +
                             ", " + std::to_string(took_ms) + ")";
  if (!held_key.empty()) {
    // The key is hex, so it needs no escaping inside the JavaScript string.
    return "window.__cairnstone._take(" + call + "\"" + held_key + "\"" +
           (probe.empty() ? "" : ", () => " + probe) + ")";
  }
  std::string script = "window.__cairnstone._settle(" + call + js_string(payload) + ")";
  if (!probe.empty()) script += "; " + probe;
  return script;
}

// The held answer the page asked for at `path` (kAnswerPath + key), handed out once; only to the
// view's own page.
std::optional<std::string> take_answer(Window::Impl& impl, WebKitURISchemeRequest* request,
                                       std::string_view path) {
  if (webkit_uri_scheme_request_get_web_view(request) != impl.view) return std::nullopt;
  return impl.calls.take(std::string(path.substr(std::string_view(kAnswerPath).size())));
}

// The bytes of a response, taken over rather than copied (the page's script is 270 KB, a large
// answer megabytes).
GBytes* bytes_taking(std::string text) {
  auto* held = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

// Finishes the request with `bytes` as `content_type`, or as an empty 404 when there is no content
// type, and with `headers`; takes over both.
void finish_response(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type,
                     SoupMessageHeaders* headers) {
  GInputStream* stream = chunk_stream_new(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  if (content_type) {
    webkit_uri_scheme_response_set_content_type(response, content_type);
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves an answer as it is, its bytes handed over rather than copied, never kept by the view's
// caches. Gone (404) when the key is unknown or was already used.
void serve_answer(WebKitURISchemeRequest* request, std::optional<std::string> answer) {
  const bool found = answer.has_value();
  GBytes* bytes = bytes_taking(found ? std::move(*answer) : std::string());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  finish_response(request, bytes, found ? "application/json; charset=utf-8" : nullptr, headers);
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "";
  if (on_our_origin(uri) && path.starts_with(kAnswerPath)) {
    std::optional<std::string> answer = take_answer(*impl, request, path);
    impl->trace.record({{"event", "serve"}, {"path", kAnswerPath}, {"found", answer.has_value()}});
    return serve_answer(request, std::move(answer));
  }
  std::optional<ServedAsset> asset;
  const double started = impl->trace.on() ? monotonic_ms() : 0;
  if (on_our_origin(uri)) asset = impl->assets->take(path);
  if (impl->trace.on()) {
    impl->trace.record({{"event", "serve"},
                        {"path", path},
                        {"found", asset.has_value()},
                        {"took_ms", monotonic_ms() - started}});
  }

  GBytes* bytes = bytes_taking(asset ? std::move(asset->bytes) : std::string());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset && asset->is_html)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                impl->config.content_security_policy.c_str());
  finish_response(request, bytes, asset ? asset->content_type.c_str() : nullptr, headers);
}

void mark_page_ready(const ImplPtr& impl) {
  std::vector<std::pair<std::string, std::string>> held;
  {
    std::lock_guard lock(impl->events_mutex);
    if (impl->page_ready) return;
    impl->page_ready = true;
    held.swap(impl->held_events);
  }
  for (auto& [name, json] : held) deliver_event(*impl, name, json);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& impl = *static_cast<ImplPtr*>(data);
  // Only our own page may reach the commands.
  const char* page = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  if (!on_our_origin(page)) {
    impl->trace.record({{"event", "refused"}, {"what", "message"}, {"uri", page ? page : ""}});
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string raw = text ? text : "";
  g_free(text);

  nlohmann::json message = nlohmann::json::parse(raw, nullptr, false);
  // The handler is reachable from every frame of the page; only the script injected into the top
  // frame knows the token.
  auto token = message.is_object() ? message.find("token") : message.end();
  if (!message.is_object() || token == message.end() || !token->is_string() ||
      token->get<std::string>() != impl->token) {
    impl->trace.record({{"event", "refused"}, {"what", "message"}, {"uri", page}});
    return;
  }
  if (message.contains("shell")) {
    if (message["shell"] == "open" && message.contains("url") && message["url"].is_string())
      open_outside(*impl, message["url"].get<std::string>());
    if (message["shell"] == "drag" && impl->press_time != 0)
      gtk_window_begin_move_drag(GTK_WINDOW(impl->window), 1, static_cast<gint>(impl->press_x),
                                 static_cast<gint>(impl->press_y), impl->press_time);
    return;
  }
  if (message.contains("drop")) {
    if (!message["drop"].is_number_integer()) return;
    const std::optional<std::string> stopped =
        impl->calls.drop(impl->load_generation.load(), message["drop"].get<int64_t>());
    // Traced while its command still runs, so that a benchmark sees how long it ran past the drop.
    if (stopped) impl->trace.record({{"event", "drop"}, {"name", *stopped}});
    return;
  }
  if (!message.contains("id") || !message["id"].is_number_integer() || !message.contains("cmd") ||
      !message["cmd"].is_string())
    return;
  mark_page_ready(impl);

  int64_t id = message["id"].get<int64_t>();
  std::string name = message["cmd"].get<std::string>();
  impl->trace.record({{"event", "invoke"}, {"name", name}});
  std::string args = message.contains("args") ? message["args"].dump() : "{}";
  uint64_t generation = impl->load_generation.load();
  std::shared_ptr<const util::StopFlag> stop = impl->calls.open(generation, id, name);
  std::weak_ptr<Window::Impl> weak = impl;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const double invoked = impl->probe ? monotonic_ms() : 0;
  ReplyFn reply = [weak, id, generation, answered, name, invoked](bool ok, std::string payload) {
    if (answered->exchange(true)) return;
    auto impl = weak.lock();
    if (!impl) return;
    impl->trace.record({{"event", "command"}, {"name", name}, {"ok", ok}});
    const double took_ms = impl->probe ? monotonic_ms() - invoked : -1;
    const size_t bytes = payload.size();
    // A body goes as ASCII (app/shell/js_text.h, escape_past_ascii): the page then takes it in
    // and parses it as text of one byte a character.
    const bool as_body = crosses_as_body(impl->config, payload);
    if (as_body) escape_past_ascii(payload);
    const CallBook::Answered answer = impl->calls.answer(generation, id, payload, as_body);
    if (answer.dropped) {
      impl->trace.record({{"event", "answer"}, {"stage", "dropped"}, {"name", name}});
      return;
    }
    // The script is written here, on the command's thread: escaping an answer of megabytes (the
    // inbox over 50,000 memories is 4.6 MB) would otherwise hold the main loop, which draws the
    // window and hands the page its input.
    std::string script = answer_script(id, ok, payload, answer.key, name, took_ms);
    payload = std::string();
    on_main_thread(impl, [generation, name, weak, bytes, key = answer.key,
                          script = std::move(script)](Window::Impl& w) {
      if (w.load_generation.load() != generation) return w.calls.forget(key);
      if (!w.trace.on() || !w.view) return run_script(w, script);
      // Traced: when the answer left the main loop and when the page had run it (for an answer
      // held for the page to fetch: the script that tells the page), so a benchmark can tell the
      // wait for the main loop from the crossing into the page.
      w.trace.record({{"event", "answer"}, {"stage", "sent"}, {"name", name},
                      {"bytes", script.size()}, {"answer_bytes", bytes},
                      {"held", !key.empty()}});
      struct Sent {
        std::weak_ptr<Window::Impl> impl;
        std::string name;
      };
      webkit_web_view_evaluate_javascript(
          w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                         result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (auto impl = sent->impl.lock())
              impl->trace.record({{"event", "answer"}, {"stage", "run"}, {"name", sent->name}});
          },
          new Sent{weak, name});
    });
  };
  impl->handler(name, args, std::move(reply), std::move(stop));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& impl = *static_cast<ImplPtr*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_our_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the view. Links the click rule sends out were already handed to
  // the system by the page script; a new window for a web address goes there under the same rule.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  NewWindowRequest asked;
  asked.uri = uri ? uri : "";
  asked.link_click = webkit_navigation_action_get_navigation_type(action) ==
                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                     webkit_navigation_action_is_user_gesture(action);
  asked.button = webkit_navigation_action_get_mouse_button(action);
  asked.meta_or_alt = (webkit_navigation_action_get_modifiers(action) &
                       (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  if (new_window && new_window_opens_outside(asked)) {
    open_outside(*impl, asked.uri);
  } else {
    impl->trace.record(
        {{"event", "refused"}, {"what", new_window ? "new-window" : "navigation"}, {"uri", asked.uri}});
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<ImplPtr*>(data);
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
    impl->trace.record(
        {{"event", "load"}, {"stage", event == WEBKIT_LOAD_COMMITTED ? "committed" : "finished"}});
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    impl->calls.start_load(impl->load_generation.fetch_add(1) + 1);
    std::lock_guard lock(impl->events_mutex);
    impl->page_ready = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    run_script(*impl, std::string("window.__cairnstone && window.__cairnstone._focus(") +
                          (gtk_window_is_active(GTK_WINDOW(impl->window)) ? "true" : "false") +
                          ")");
  }
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto& impl = *static_cast<ImplPtr*>(data);
  run_script(*impl, std::string("window.__cairnstone && window.__cairnstone._focus(") +
                        (gtk_window_is_active(GTK_WINDOW(window)) ? "true" : "false") + ")");
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event->button == 1) {
    impl->press_x = event->x_root;
    impl->press_y = event->y_root;
    impl->press_time = event->time;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  static_cast<Window::Impl*>(data)->trace.record({{"event", "draw"}});
  return FALSE;
}

}  // namespace

bool new_window_opens_outside(const NewWindowRequest& request) {
  return request.link_click && request.button == 1 && !request.meta_or_alt &&
         is_external_scheme(request.uri);
}

bool is_external_scheme(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (g_ascii_tolower(url[i]) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://") || starts("mailto:") || starts("tel:");
}

Status open_external(const std::string& url) {
  if (!is_external_scheme(url)) return CoreError("refusing to open " + url);
  // The handler is started with the user's environment, without the LD_PRELOAD this process
  // added for the web engine's processes (core/util/child_env.h).
  GAppLaunchContext* context = g_app_launch_context_new();
  if (util::UserPreload user = util::user_preload(); user.changed) {
    if (user.value) {
      g_app_launch_context_setenv(context, "LD_PRELOAD", user.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, "LD_PRELOAD");
    }
  }
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    CoreError e(error ? error->message : "no handler");
    if (error) g_error_free(error);
    return std::move(e).context("opening " + url);
  }
  return {};
}

Result<std::unique_ptr<Window>> Window::create(const WindowConfig& config,
                                               CommandHandler handler) {
  auto impl = std::make_shared<Impl>();
  impl->config = config;
  impl->handler = std::move(handler);
  impl->assets = std::make_unique<PreparedAssets>(config.assets);
  impl->token = random_key();
  impl->trace.record({{"event", "window"}, {"stage", "create"}});

  // The window class (X11) and application id (Wayland) come from these, read when the window is
  // realised: the desktop matches them with the launcher, not the binary's name.
  g_set_prgname(config.application_id.c_str());
  gdk_set_program_class(config.application_id.c_str());
  g_set_application_name(config.title.c_str());

  std::error_code ec;
  std::filesystem::create_directories(config.web_data_dir, ec);
  std::string data_dir = config.web_data_dir.string();
  std::string cache_dir = (config.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The web process gives back what a large screen left behind: the table over 50,000 memories
  // leaves about 100 MiB of garbage that WebKit's defaults (a limit of the machine's memory, up to
  // 3 GB) never reclaim. Against a limit of 160 MB it releases non-critical memory (caches) past a
  // third of it, as by default, and the critical too (the script heap's garbage) past 70%; it looks
  // every 5 s and is never killed. Measured with bench/window_bench on 50,000 memories, twenty
  // seconds after visiting the inbox, the map and the table: the web process 200 -> 166 MiB; at
  // rest the same memory, and 1.0 to 1.35% against 0.7% of one processor at load 20.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 160);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.7);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  impl->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data_manager, "memory-pressure-settings",
                                                  pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(impl->context, kAppScheme, serve_request, impl.get(),
                                         nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  static const char* const kAllow[] = {"cairnstone://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(impl->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The signal handlers hold the shared state through a heap pointer freed with the view.
  auto* holder = new ImplPtr(impl);
  g_signal_connect_data(content, "script-message-received::cairnstone",
                        G_CALLBACK(on_script_message), holder,
                        [](gpointer p, GClosure*) { delete static_cast<ImplPtr*>(p); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(content, "cairnstone");
  std::weak_ptr<Impl> traced = impl;
  impl->probe = attach_page_probe(content, [traced](const std::string& json) {
    auto w = traced.lock();
    if (!w) return;
    auto data = nlohmann::json::parse(json, nullptr, false);
    w->trace.record({{"event", "probe"}, {"data", data.is_discarded() ? nlohmann::json(json) : data}});
  });

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (impl->probe) start_page_probe_control(impl->view);
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, getenv("CAIRNSTONE_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!composite_on_gpu(current_render_facts()))
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* policy_holder = new ImplPtr(impl);
  g_signal_connect_data(impl->view, "decide-policy", G_CALLBACK(on_decide_policy),
                        new ImplPtr(impl),
                        [](gpointer p, GClosure*) { delete static_cast<ImplPtr*>(p); },
                        GConnectFlags(0));
  if (impl->trace.on()) {
    g_signal_connect_after(impl->view, "draw", G_CALLBACK(on_draw), impl.get());
  }
  g_signal_connect(impl->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(impl->view, "button-press-event", G_CALLBACK(on_button_press), impl.get());
  g_signal_connect_data(impl->view, "load-changed", G_CALLBACK(on_load_changed), policy_holder,
                        [](gpointer p, GClosure*) { delete static_cast<ImplPtr*>(p); },
                        GConnectFlags(0));

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  drop_frame_sync_without_compositor(impl->window);
  gtk_window_set_title(GTK_WINDOW(impl->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl->window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  auto* focus_holder = new ImplPtr(impl);
  g_signal_connect_data(impl->window, "notify::is-active", G_CALLBACK(on_active_changed),
                        focus_holder,
                        [](gpointer p, GClosure*) { delete static_cast<ImplPtr*>(p); },
                        GConnectFlags(0));
  g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Impl*>(data)->view = nullptr;
                     gtk_main_quit();
                   }),
                   impl.get());

  std::string start = std::string(kAppOrigin) + "/" + config.page;
  webkit_web_view_load_uri(impl->view, start.c_str());
  gtk_widget_show_all(impl->window);
  return std::unique_ptr<Window>(new Window(impl));
}

Window::~Window() = default;

void Window::emit(const std::string& name, const std::string& json) {
  on_main_thread(impl_, [name, json](Impl& w) {
    {
      std::lock_guard lock(w.events_mutex);
      if (!w.page_ready) {
        w.held_events.emplace_back(name, json);
        return;
      }
    }
    deliver_event(w, name, json);
  });
}

int Window::run() {
  gtk_main();
  return impl_->exit_code.load();
}

void Window::quit(int code) {
  on_main_thread(impl_, [code](Impl& w) {
    w.exit_code.store(code);
    gtk_main_quit();
  });
}

}  // namespace cairn::shell
