// What one answer of megabytes costs to cross into the page of a real WebKitGTK view, by the form it
// is sent in: a string in a script for the bridge's JSON.parse, or the body of a response of the
// app scheme that the page fetches when a small script tells it the answer is ready (read by fetch
// or by XMLHttpRequest), against the floor of a script of the same size that does nothing (a
// comment). The time runs from handing the script to the view until the web process says it has
// run (for a fetched body: until the page has parsed it), medians over rounds that alternate the
// forms. The page is served by a scheme of its own and keeps the parsed value. Runs under the
// display in $DISPLAY (bench/support/under_display.sh).
//
// Usage: window_answer [--items N] [--rounds N] [--answer FILE] [--only TEXT]
// The answer is N items (20,000 by default: 5.8 MB, the size of the large data's table answer)
// of the shape the inbox and the table send (ids, names, a 200-character text with a non-ASCII
// character, a project path, a number), or the text in FILE (an answer `commands_bench --dump`
// wrote). Two more forms read the body as the window's bridge does (app/shell/bridge_script.cpp:
// served in chunks that fit a message, each chunk decoded as it comes, the texts joined, then
// JSON.parse), once as the command wrote it and once with its characters past ASCII escaped, as
// the window sends it (app/shell/js_text.h, escape_past_ascii). --only runs the forms whose label
// holds TEXT, so that counters over the whole process (perf stat) tell one form's work.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/chunk_stream.h"
#include "app/shell/js_text.h"
#include "bench/support/bench_report.h"

namespace {

using namespace cairn::bench;

constexpr char kScheme[] = "answerbench";

// A form: its label, the script, and whether the script returns a promise that settles once the
// page has the value (then the body it fetches is `body`).
struct Form {
  std::string label;
  std::string script;
  bool awaits = false;
  std::string body;
  bool chunked = false;  // served in chunks that fit a message, as the window serves answers
};

struct Run {
  WebKitWebView* view = nullptr;
  std::vector<Form> forms;
  std::string served;  // the body of the next /answer request
  bool chunked = false;
  std::vector<Samples> samples;
  size_t form = 0;
  int round = 0, rounds = 15;
  double started = 0;
};

void send(Run& run);

void on_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value =
      run.forms[run.form].awaits
          ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)
          : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const double took = now_seconds() - run.started;
  if (error) {
    std::fprintf(stderr, "window_answer: %s: %s\n", run.forms[run.form].label.c_str(), error->message);
    g_error_free(error);
  } else {
    g_object_unref(value);
  }
  if (run.round > 0) run.samples[run.form].add(took);  // round 0 warms up
  if (++run.form == run.forms.size()) {
    run.form = 0;
    ++run.round;
  }
  if (run.round > run.rounds) return gtk_main_quit();
  // A pause between scripts lets the page collect what the last one left.
  g_timeout_add(150, [](gpointer data) -> gboolean {
    send(*static_cast<Run*>(data));
    return G_SOURCE_REMOVE;
  }, &run);
}

void send(Run& run) {
  const Form& form = run.forms[run.form];
  run.started = now_seconds();
  if (form.awaits) {
    run.served = form.body;
    run.chunked = form.chunked;
    webkit_web_view_call_async_javascript_function(run.view, form.script.c_str(),
                                                   static_cast<gssize>(form.script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_done, &run);
    return;
  }
  webkit_web_view_evaluate_javascript(run.view, form.script.c_str(),
                                      static_cast<gssize>(form.script.size()), nullptr, nullptr,
                                      nullptr, on_done, &run);
}

// The scheme serves the page and, at /answer, the body of the form now measured, as the window
// serves an answer: from memory, its bytes not copied again.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  auto* text = new std::string(path == "/answer" ? std::move(run.served)
                                                 : "<html><body>answer</body></html>");
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             text);
  GInputStream* stream = run.chunked && path == "/answer"
                             ? cairn::shell::chunk_stream_new(bytes)
                             : g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(
      response, path == "/answer" ? "application/json; charset=utf-8" : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  int items = 20000;
  std::string file, only;
  Run run;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--items") items = std::atoi(argv[i + 1]);
    else if (flag == "--rounds") run.rounds = std::atoi(argv[i + 1]);
    else if (flag == "--answer") file = argv[i + 1];
    else if (flag == "--only") only = argv[i + 1];
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::printf("window_answer: skipped: no display\n");
    return 0;
  }
  nlohmann::json answer = nlohmann::json::array();
  for (int i = 0; i < items; ++i) {
    answer.push_back({{"id", i},
                      {"name", "memory name " + std::to_string(i)},
                      {"body", std::string(180, 'x') + " caf\xc3\xa9 \"q\" " + std::to_string(i)},
                      {"project", "/home/user/project" + std::to_string(i % 200)},
                      {"score", i * 0.5}});
  }
  std::string payload = answer.dump();
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    payload = text.str();
  }
  std::string ascii = payload;
  cairn::shell::escape_past_ascii(ascii);
  print_run_info(
      "window_answer",
      (file.empty() ? format_count(static_cast<uint64_t>(items)) + " items, " : file + ", ") +
          format_bytes(payload.size()) + " of JSON; " + std::to_string(run.rounds) + " rounds");
  const std::string script =
      "window.__cairnstone._settle(7, true, " + cairn::shell::js_string(payload) + ")";
  const std::string small = R"({"a":1})";
  const std::string by_fetch =
      "return fetch('/answer').then((r) => r.text()).then((t) => { window.kept = JSON.parse(t); "
      "return 0; })";
  const std::string by_request =
      "return new Promise((resolve, reject) => { const r = new XMLHttpRequest(); "
      "r.open('GET', '/answer'); r.onload = () => { window.kept = JSON.parse(r.responseText); "
      "resolve(0); }; r.onerror = () => reject('failed'); r.send(); })";
  const std::string as_bridge =
      "return fetch('/answer', { cache: 'no-store' }).then(async (response) => { const decoder = "
      "new TextDecoder(); const texts = []; const reader = response.body.getReader(); for (let "
      "chunk = await reader.read(); !chunk.done; chunk = await reader.read()) "
      "texts.push(decoder.decode(chunk.value, { stream: true })); texts.push(decoder.decode()); "
      "window.kept = JSON.parse(texts.join('')); return 0; })";
  run.forms = {
      {"string for JSON.parse: _settle(id, ok, \"...\")", script, false, ""},
      {"floor: a comment of the same size", "/*" + std::string(script.size() - 5, 'x') + "*/0",
       false, ""},
      {"body of the scheme, fetch + text()", by_fetch, true, payload},
      {"body of the scheme, XMLHttpRequest", by_request, true, payload},
      {"small answer as a string",
       "window.__cairnstone._settle(7, true, " + cairn::shell::js_string(small) + ")", false, ""},
      {"small answer as a body, fetch", by_fetch, true, small},
      {"small answer as a body, XMLHttpRequest", by_request, true, small},
      {"floor: a promise that settles at once", "return Promise.resolve(0)", true, ""},
      {"body as the bridge reads it, as written", as_bridge, true, payload, true},
      {"body as the bridge reads it, past ASCII escaped", as_bridge, true, ascii, true},
  };
  std::erase_if(run.forms,
                [&](const Form& form) { return form.label.find(only) == std::string::npos; });
  run.samples.resize(run.forms.size());

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &run, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  run.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  gtk_widget_show_all(window);
  g_signal_connect(run.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event,
                                                            gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static const char kBridge[] =
        "window.__cairnstone = { _settle(id, ok, p) { window.kept = JSON.parse(p); } };";
    webkit_web_view_evaluate_javascript(
        view, kBridge, -1, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) { send(*static_cast<Run*>(data)); }, data);
  }), &run);
  webkit_web_view_load_uri(run.view, (std::string(kScheme) + "://localhost/index.html").c_str());
  gtk_main();

  for (size_t i = 0; i < run.forms.size(); ++i) {
    const Samples& s = run.samples[i];
    const Form& form = run.forms[i];
    std::printf("  %-48s median %9s  (best %s, worst %s; script %s, body %s)\n",
                form.label.c_str(), format_seconds(s.median()).c_str(),
                format_seconds(s.best()).c_str(), format_seconds(s.worst()).c_str(),
                format_bytes(form.script.size()).c_str(), format_bytes(form.body.size()).c_str());
  }
  return 0;
}
