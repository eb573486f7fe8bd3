// Opens the real window on a small test page and prints, as one JSON line on standard output, what
// the page saw: whether its module script ran under the content security policy, a command's answer,
// an unknown command's rejection, an event, a local-storage value kept from an earlier run, and what
// became of the attempts the window must refuse: a message without the bridge's token, one from
// another frame, a script's new window and a navigation off the scheme. It runs the
// program's own dispatcher and ends through the window's quit with exit code 4, which the process
// must return. Usage: shell_probe DATA_DIR
//
// shell_probe DATA_DIR answers instead asks the answers that are hard to carry into a page (text
// outside ASCII, line separators, a closing script tag, invalid UTF-8, a member named __proto__,
// megabytes, error texts, a text that is not JSON at all, one that starts with a byte order mark)
// and reports what the page received, and what became of calls the page dropped. Answers of a
// megabyte or more cross as a response body the page fetches; shell_probe DATA_DIR bodies asks the
// same answers with every one crossing that way, and both report whether an answer's address
// served a second time.
//
// shell_probe DATA_DIR usage instead starts the program's usage refresh worker at once over
// $CLAUDE_CONFIG_DIR and reports the payload of the "usage-updated" event that reaches the page.
#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/commands/background_workers.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "app/shell/config.h"
#include "app/shell/window.h"
#include "core/store/db.h"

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

  // Refused: a message without the token, as any script but the injected one would send it.
  window.webkit.messageHandlers.cairnstone.postMessage(JSON.stringify({ id: 900, cmd: "mark", args: {} }));
  // Refused: another frame that finds the handler. The policy keeps frames of other origins from
  // loading or running script at all (a sandboxed frame's script does not run), so the frame here
  // is one of the page's own without the injected script, which is what any other frame would be.
  results.frame = await new Promise((resolve) => {
    window.addEventListener("message", (e) => resolve(e.data), { once: true });
    const frame = document.createElement("iframe");
    frame.src = "/frame.html";
    document.body.append(frame);
    setTimeout(() => resolve("no answer from the frame"), 10000);
  });
  // Refused: a new window that no click asked for, and leaving the scheme.
  results.popup = window.open("https://example.org/popup") === null ? "blocked" : "opened";
  location.assign("https://example.com/away");
  await new Promise((resolve) => setTimeout(resolve, 1000));
  results.stayed = location.href;
  results.marked = await api.invoke("was_marked", {});
} catch (e) { results.error = String(e); }
await api.invoke("report", { results: JSON.stringify(results) });
)";

const char* kUsageScript = R"(
const api = window.__cairnstone;
const results = {};
try {
  const usage = new Promise((resolve) => api.listen("usage-updated", (p) => resolve({ payload: p })));
  await api.invoke("start_usage_worker", {});
  results.usage = await usage;
} catch (e) { results.error = String(e); }
await api.invoke("report", { results: JSON.stringify(results) });
)";

const char* kAnswersScript = R"(
const api = window.__cairnstone;
const results = {};
// The addresses the bridge fetched answers from.
const fetched = [];
const fetchAnswer = window.fetch;
window.fetch = function (url, ...rest) {
  fetched.push(String(url));
  return fetchAnswer.call(this, url, ...rest);
};
const kinds = ["unicode", "invalid_utf8", "proto", "large", "error", "not_json", "empty", "bom"];
for (const kind of kinds) {
  try {
    const value = await api.invoke("answer_case", { kind });
    if (kind === "proto") {
      results[kind] = { own: Object.keys(value), polluted: value.polluted ?? null,
                        inner: value.__proto__.polluted ?? null,
                        plain: Object.getPrototypeOf(value) === Object.prototype };
    } else if (kind === "large") {
      const text = (i) => "\u00e9\u2028\u2029</script>\"\\ " + i;
      results[kind] = { count: value.length,
                        same: value.every((item, i) => item.i === i && item.t === text(i)) };
    } else {
      results[kind] = { value };
    }
  } catch (e) {
    results[kind] = { error: e, type: typeof e };
  }
}
// Calls the page drops (their signal aborts): before they are sent, and while the command runs; a
// call whose signal never aborts is answered as any other.
const settled = (call) => call.then((value) => ({ value }), (error) => ({ error }));
const before = new AbortController();
before.abort();
const during = new AbortController();
const never = new AbortController();
const calls = [
  settled(api.invoke("answer_case", { kind: "unicode" }, before.signal)),
  settled(api.invoke("answer_case", { kind: "slow" }, during.signal)),
  settled(api.invoke("answer_case", { kind: "proto" }, never.signal)),
];
during.abort();
const [sentNot, cutOff, kept] = await Promise.all(calls);
// The dropped command runs to its end all the same; the window then must not send its answer.
await new Promise((resolve) => setTimeout(resolve, 1000));
results.dropped = { before: sentNot, during: cutOff, kept: kept.value ? Object.keys(kept.value) : kept };
results.ranScript = window.ranScript ?? false;
results.fetched = fetched.length;
results.again = await Promise.all(fetched.map((url) => fetchAnswer(url).then((r) => r.status, (e) => String(e))));
// A read the page drops while it runs is told to stop; a call that may write is not, nor is a read
// the page keeps (after the fetched answers were counted: these add their own in "bodies").
const stopDrop = new AbortController();
const stopCalls = [
  settled(api.invoke("stop_read", { wait: true }, stopDrop.signal)),
  settled(api.invoke("stop_write", { wait: true }, stopDrop.signal)),
];
stopDrop.abort();
results.stops = { dropped: await Promise.all(stopCalls) };
results.stops.kept = await settled(api.invoke("stop_read", { wait: false }));
// The dropped read ends once told; its answer never reaches the page.
for (let i = 0; i < 600; ++i) {
  const seen = await api.invoke("stops_seen", {});
  if (seen["stop_read dropped"] && seen["stop_write dropped"]) break;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
results.stops.seen = await api.invoke("stops_seen", {});
await api.invoke("report", { results: JSON.stringify(results) });
)";

const char* kFramePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/assets/frame.js"></script></head><body></body></html>)";

const char* kFrameScript = R"(
let said;
try {
  window.webkit.messageHandlers.cairnstone.postMessage(
      JSON.stringify({ id: 901, cmd: "mark", args: {}, token: "0123456789abcdef0123456789abcdef" }));
  said = "posted";
} catch (e) { said = "no handler: " + e; }
parent.postMessage(said, "*");
)";

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (argc != 2 && !(argc == 3 && (mode == "usage" || mode == "answers" || mode == "bodies"))) {
    std::cerr << "usage: shell_probe DATA_DIR [usage|answers|bodies]\n";
    return 2;
  }
  gtk_init(&argc, &argv);
  std::filesystem::path dir = argv[1];
  std::string page(kPage), script(mode == "usage"     ? kUsageScript
                                              : mode != "" ? kAnswersScript
                                                                  : kScript), frame_page(kFramePage),
      frame_script(kFrameScript);
  auto page_packed = pack(page), script_packed = pack(script);
  auto frame_page_packed = pack(frame_page), frame_script_packed = pack(frame_script);
  const Asset assets[] = {
      {"/index.html", page_packed.data(), page_packed.size(), page.size()},
      {"/assets/probe.js", script_packed.data(), script_packed.size(), script.size()},
      {"/frame.html", frame_page_packed.data(), frame_page_packed.size(), frame_page.size()},
      {"/assets/frame.js", frame_script_packed.data(), frame_script_packed.size(),
       frame_script.size()},
  };
  cairn::shell::WindowConfig config;
  config.content_security_policy = cairn::shell::kContentSecurityPolicy;
  config.web_data_dir = dir / "webview";
  config.assets = cairn::shell::AssetTable(assets);
  if (mode == "bodies") config.answer_body_bytes = 0;

  // The program's own command table, with three commands of the probe's.
  using namespace cairn::commands;
  CommandTable table = default_command_table();
  table.add("echo", Where::kTask, [](AppState&, const Args& args) -> cairn::Result<std::string> {
    CAIRN_TRY(std::string text, args.text("text"));
    CAIRN_TRY(int64_t n, args.integer("n"));
    return nlohmann::json{{"text", text}, {"n", n}}.dump();
  });
  table.add("emit_test", Where::kTask, [](AppState& state, const Args&) -> cairn::Result<std::string> {
    state.events->emit("test-event", R"({"n":1})");
    return std::string("null");
  });
  table.add("start_usage_worker", Where::kTask,
            [](AppState& state, const Args&) -> cairn::Result<std::string> {
              EventSink* events = state.events;
              std::filesystem::path data = state.data_dir.path;
              spawn_worker([data, events] {
                run_usage_refresh_loop(data, events, system_worker_clock(),
                                       {std::chrono::milliseconds(0), std::chrono::hours(1)});
              });
              return std::string("null");
            });
  table.add("answer_case", Where::kTask,
            [](AppState&, const Args& args) -> cairn::Result<std::string> {
              CAIRN_TRY(std::string kind, args.text("kind"));
              if (kind == "unicode")
                return std::string("{\"t\":\"caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 "
                                   "\xf0\x9f\x98\x80 </script><script>window.ranScript=1"
                                   "</script>\"}");
              if (kind == "invalid_utf8") return std::string("{\"t\":\"a\x80z\xe2\x82\"}");
              if (kind == "proto")
                return std::string(R"({"__proto__":{"polluted":true},"k":1})");
              if (kind == "slow") {
                // The page drops this one while it runs.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return std::string(R"({"slow":true})");
              }
              if (kind == "large") {
                // About 4 MB, the size of the large data's inbox.
                nlohmann::json items = nlohmann::json::array();
                for (int i = 0; i < 100000; ++i)
                  items.push_back({{"i", i}, {"t", "\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9</script>\"\\ " +
                                                       std::to_string(i)}});
                return items.dump();
              }
              if (kind == "error")
                return cairn::CoreError("no \"caf\xc3\xa9\" \xe2\x80\xa8 </script> here");
              if (kind == "not_json") return std::string("1); window.ranScript = true; (1");
              if (kind == "empty") return std::string();
              // Not JSON either: a byte order mark is no JSON space, and must not be lost on the way.
              if (kind == "bom") return std::string("\xEF\xBB\xBF{\"a\":1}");
              return cairn::CoreError("unknown kind " + kind);
            });
  // Record what their call's stop flag said: "stop_read" only reads, "stop_write" runs where a
  // write would. Asked with "wait", a call waits for its flag to be set (at most a minute).
  static std::mutex stops_mutex;
  static nlohmann::json stops = nlohmann::json::object();
  auto stop_case = [](const Args& args) -> cairn::Result<std::string> {
    CAIRN_TRY(bool wait, args.boolean("wait"));
    const cairn::util::StopFlag* stop = args.stop();
    for (int i = 0; wait && stop != nullptr && i < 6000 && !stop->stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(stops_mutex);
    stops[args.command() + (wait ? " dropped" : " kept")] = stop == nullptr   ? "no flag"
                                                            : stop->stopped() ? "stopped"
                                                                              : "running";
    return std::string("null");
  };
  table.add("stop_read", Where::kReader,
            [stop_case](AppState&, const Args& args) { return stop_case(args); });
  table.add("stop_write", Where::kCairn,
            [stop_case](AppState&, const Args& args) { return stop_case(args); });
  table.add("stops_seen", Where::kTask, [](AppState&, const Args&) -> cairn::Result<std::string> {
    std::lock_guard lock(stops_mutex);
    return stops.dump();
  });
  static std::atomic<bool> marked{false};
  table.add("mark", Where::kTask, [](AppState&, const Args&) -> cairn::Result<std::string> {
    marked = true;
    return std::string("null");
  });
  table.add("was_marked", Where::kTask, [](AppState&, const Args&) -> cairn::Result<std::string> {
    return std::string(marked ? "true" : "false");
  });
  static cairn::shell::Window* shown = nullptr;
  table.add("report", Where::kTask, [](AppState&, const Args& args) -> cairn::Result<std::string> {
    CAIRN_TRY(std::string results, args.text("results"));
    std::cout << results << std::endl;
    // Give the storage a moment to reach the disk before the loop ends.
    g_timeout_add(1500, [](gpointer) -> gboolean { shown->quit(4); return G_SOURCE_REMOVE; },
                  nullptr);
    return std::string("null");
  });

  auto conn = cairn::store::open_database(dir);
  if (!conn.ok()) {
    std::cerr << conn.error().text() << "\n";
    return 1;
  }
  struct Events final : EventSink {
    cairn::shell::Window* window = nullptr;
    void emit(std::string_view name, std::string_view json) override {
      window->emit(std::string(name), std::string(json));
    }
  } events;
  Commands commands(std::move(conn).value(), dir, &events, std::move(table));

  auto window = cairn::shell::Window::create(
      config, [&](const std::string& name, const std::string& args, cairn::shell::ReplyFn reply,
                  std::shared_ptr<const cairn::util::StopFlag> stop) {
        commands.dispatch_command(
            name, args, [reply = std::move(reply)](Answer a) { reply(a.ok, std::move(a.json)); },
            std::move(stop));
      });
  if (!window.ok()) {
    std::cerr << window.error().text() << "\n";
    return 1;
  }
  events.window = window->get();
  shown = window->get();
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    std::cerr << "probe timed out\n";
    _exit(3);
  }, nullptr);
  int code = (*window)->run();
  _exit(code);  // commands still running end with the process, as in the program
}
