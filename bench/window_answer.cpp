// What one answer of megabytes costs to cross into the page of a real WebKitGTK view, in the form
// the window sends it (a string for the bridge's JSON.parse), against the floor of a script of the
// same size that does nothing (a comment): the time from handing the script to the view until the
// web process says it has run, medians over rounds that alternate the two. The page holds a
// stand-in of the bridge's _settle that keeps the value. Runs under the display in $DISPLAY (bench/support/under_display.sh).
//
// Usage: window_answer [--items N] [--rounds N]
// The answer is N items (20,000 by default: 5.8 MB, the size of the large data's table answer)
// of the shape the inbox and the table send (ids, names, a 200-character text with a non-ASCII
// character, a project path, a number).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/js_text.h"
#include "bench/support/bench_report.h"

namespace {

using namespace cairn::bench;

struct Run {
  WebKitWebView* view = nullptr;
  std::vector<std::pair<std::string, std::string>> forms;  // label, script
  std::vector<Samples> samples;
  size_t form = 0;
  int round = 0, rounds = 15;
  double started = 0;
};

void send(Run& run);

void on_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const double took = now_seconds() - run.started;
  if (error) {
    std::fprintf(stderr, "window_answer: %s: %s\n", run.forms[run.form].first.c_str(), error->message);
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
  const std::string& script = run.forms[run.form].second;
  run.started = now_seconds();
  webkit_web_view_evaluate_javascript(run.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_done, &run);
}

}  // namespace

int main(int argc, char** argv) {
  int items = 20000;
  Run run;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--items") items = std::atoi(argv[i + 1]);
    else if (flag == "--rounds") run.rounds = std::atoi(argv[i + 1]);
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
  const std::string payload = answer.dump();
  print_run_info("window_answer", format_count(static_cast<uint64_t>(items)) + " items, " +
                                      format_bytes(payload.size()) + " of JSON; " +
                                      std::to_string(run.rounds) + " rounds");
  const std::string script =
      "window.__cairnstone._settle(7, true, " + cairn::shell::js_string(payload) + ")";
  const std::string small = R"({"a":1})";
  run.forms = {
      {"string for JSON.parse: _settle(id, ok, \"...\")", script},
      {"floor: a comment of the same size", "/*" + std::string(script.size() - 5, 'x') + "*/0"},
      {"small answer as a string",
       "window.__cairnstone._settle(7, true, " + cairn::shell::js_string(small) + ")"},
  };
  run.samples.resize(run.forms.size());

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
  webkit_web_view_load_html(run.view, "<html><body>answer</body></html>", "http://localhost/");
  gtk_main();

  for (size_t i = 0; i < run.forms.size(); ++i) {
    const Samples& s = run.samples[i];
    std::printf("  %-48s median %9s  (best %s, worst %s; script %s)\n", run.forms[i].first.c_str(),
                format_seconds(s.median()).c_str(), format_seconds(s.best()).c_str(),
                format_seconds(s.worst()).c_str(), format_bytes(run.forms[i].second.size()).c_str());
  }
  return 0;
}
