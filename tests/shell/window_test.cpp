// The real window under a display: the page is served from the scheme with its content security
// policy, the bridge answers and refuses, events arrive, local storage survives a restart, and the
// program itself shows the built page on imported data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/config.h"
#include "app/shell/page_probe.h"
#include "app/shell/render_policy.h"
#include "app/shell/window.h"
#include "core/intake/import.h"
#include "core/store/db.h"
#include "core/store/settings.h"
#include "tests/support/claude_tree.h"
#include "tests/support/temp_dir.h"

// Last: Xlib defines macros (Status, None, Bool) that would change the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

bool have_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// The lines of a window trace (CAIRNSTONE_SHELL_TRACE).
std::vector<nlohmann::json> read_trace(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

size_t count_events(const std::vector<nlohmann::json>& trace, const nlohmann::json& pattern) {
  size_t n = 0;
  for (const auto& line : trace) {
    bool all = true;
    for (const auto& [key, value] : pattern.items()) {
      if (!line.contains(key) || line[key] != value) all = false;
    }
    if (all) ++n;
  }
  return n;
}

TEST(ShellWindow, PageRunsUnderThePolicyAndTalksThroughTheBridge) {
  if (!have_display()) GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
  cairn::testing::TempDir dir;
  const fs::path trace = dir / "trace.jsonl";
  const std::string probe =
      "CAIRNSTONE_SHELL_TRACE=" + trace.string() + " " + SHELL_PROBE + " " + dir.path().string();
  int status = 0;
  std::string first = run_capture(probe, &status);
  // The probe ends through the window's quit(4): the loop's exit code is the process's.
  ASSERT_TRUE(WIFEXITED(status)) << first;
  ASSERT_EQ(WEXITSTATUS(status), 4) << first;
  auto r = nlohmann::json::parse(first);
  EXPECT_FALSE(r.contains("error")) << first;
  EXPECT_EQ(r["module"], true);
  EXPECT_EQ(r["inlineBlocked"], true) << "an inline script ran: the policy header is missing";
  EXPECT_EQ(r["echo"], nlohmann::json::parse(R"({"text":"line\u2028sep é","n":3})"));
  EXPECT_EQ(r["unknown"], "Command nope not found");
  EXPECT_EQ(r["event"], nlohmann::json::parse(R"({"n":1})"));
  EXPECT_TRUE(r["stored"].is_null());

  // What the window must refuse: another frame found the message handler, but neither its message
  // nor the page's own one without the token reached a command.
  EXPECT_EQ(r["frame"], "posted");
  EXPECT_EQ(r["marked"], false);
  EXPECT_EQ(r["popup"], "blocked");
  EXPECT_EQ(r["stayed"], "cairnstone://localhost/index.html");
  const auto lines = read_trace(trace);
  EXPECT_EQ(count_events(lines, {{"event", "refused"}, {"what", "message"}}), 2u);
  EXPECT_EQ(count_events(lines, {{"event", "refused"},
                                 {"what", "navigation"},
                                 {"uri", "https://example.com/away"}}),
            1u);
  EXPECT_EQ(count_events(lines, {{"event", "open"}}), 0u) << "nothing went to the system handler";
  EXPECT_EQ(count_events(lines, {{"event", "command"}, {"name", "echo"}, {"ok", true}}), 1u);
  EXPECT_EQ(count_events(lines, {{"event", "command"}, {"name", "nope"}, {"ok", false}}), 1u);

  std::string second = run_capture(probe, &status);
  ASSERT_TRUE(WIFEXITED(status)) << second;
  ASSERT_EQ(WEXITSTATUS(status), 4) << second;
  EXPECT_EQ(nlohmann::json::parse(second)["stored"], "kept");
}

TEST(ShellWindow, AnswersReachThePageAsTheValuesTheCommandsWrote) {
  if (!have_display()) GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
  // "answers": the large answer crosses as a body the page fetches, the others in a script;
  // "bodies": every answer crosses as a body.
  struct Mode {
    const char* name;
    size_t held;
  };
  for (const Mode mode : {Mode{"answers", 1}, Mode{"bodies", 8}}) {
    SCOPED_TRACE(mode.name);
    cairn::testing::TempDir dir;
    const fs::path trace = dir / "trace.jsonl";
    int status = 0;
    const std::string out = run_capture("CAIRNSTONE_SHELL_TRACE=" + trace.string() + " " +
                                            SHELL_PROBE + " " + dir.path().string() + " " + mode.name,
                                        &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    ASSERT_EQ(WEXITSTATUS(status), 4) << out;
    const auto r = nlohmann::json::parse(out);
    struct Case {
      const char* kind;
      nlohmann::json expected;
    };
    const Case cases[] = {
        {"unicode",
         {{"value",
           {{"t", "caf\u00e9 \u2028\u2029 \U0001F600 </script><script>window.ranScript=1</script>"}}}}},
        {"invalid_utf8", {{"value", {{"t", "a\uFFFDz\uFFFD"}}}}},
        // A member named __proto__ is a plain member, as JSON.parse makes it, not the prototype.
        {"proto",
         {{"own", {"__proto__", "k"}}, {"polluted", nullptr}, {"inner", true}, {"plain", true}}},
        {"large", {{"count", 100000}, {"same", true}}},
        {"error", {{"error", "no \"caf\u00e9\" \u2028 </script> here"}, {"type", "string"}}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(r[c.kind], c.expected) << c.kind << ": " << out;
    }
    // An answer that is not JSON is refused with the parser's error, and none of it runs as script;
    // one that starts with a byte order mark crosses in the script, the mark kept.
    for (const char* kind : {"not_json", "empty", "bom"}) {
      ASSERT_TRUE(r[kind].contains("error")) << kind << ": " << out;
      EXPECT_EQ(r[kind]["type"], "string") << kind;
      EXPECT_NE(r[kind]["error"].get<std::string>().find("SyntaxError"), std::string::npos) << kind;
    }
    EXPECT_EQ(r["ranScript"], false);

    // A dropped call rejects with its own text; dropped while it ran, its answer never crossed
    // into the page; one dropped before it was sent never reached the window.
    EXPECT_EQ(r["dropped"]["before"], nlohmann::json({{"error", "the call was dropped"}})) << out;
    EXPECT_EQ(r["dropped"]["during"], nlohmann::json({{"error", "the call was dropped"}})) << out;
    EXPECT_EQ(r["dropped"]["kept"], nlohmann::json({"__proto__", "k"})) << out;
    // The read the page dropped was told to stop, and the trace marks its drop; the call that may
    // write and the read not dropped were not.
    const nlohmann::json dropped_error = {{"error", "the call was dropped"}};
    EXPECT_EQ(r["stops"]["dropped"], nlohmann::json::array({dropped_error, dropped_error})) << out;
    EXPECT_EQ(r["stops"]["kept"], nlohmann::json({{"value", nullptr}})) << out;
    EXPECT_EQ(r["stops"]["seen"], nlohmann::json({{"stop_read dropped", "stopped"},
                                                  {"stop_write dropped", "no flag"},
                                                  {"stop_read kept", "running"}}))
        << out;
    const auto lines = read_trace(trace);
    EXPECT_EQ(count_events(lines, {{"event", "drop"}, {"name", "stop_read"}}), 1u);
    EXPECT_EQ(count_events(lines, {{"event", "invoke"}, {"name", "answer_case"}}), 10u);
    EXPECT_EQ(
        count_events(lines, {{"event", "answer"}, {"stage", "dropped"}, {"name", "answer_case"}}),
        1u);
    EXPECT_EQ(
        count_events(lines, {{"event", "answer"}, {"stage", "dropped"}, {"name", "stop_read"}}),
        1u);
    EXPECT_EQ(count_events(lines, {{"event", "answer"}, {"stage", "sent"}, {"name", "answer_case"}}),
              9u);
    EXPECT_EQ(count_events(lines, {{"event", "answer"},
                                   {"stage", "sent"},
                                   {"name", "answer_case"},
                                   {"held", true}}),
              mode.held);

    // A held answer is served once: its address asked again is not found.
    EXPECT_EQ(r["fetched"], mode.held) << out;
    EXPECT_EQ(r["again"], nlohmann::json(std::vector<int>(mode.held, 404))) << out;
  }
}

TEST(ShellWindow, OnlyAPlainPrimaryClickOnAWebLinkOpensANewWindowOutside) {
  using cairn::shell::NewWindowRequest;
  struct Case {
    const char* name;
    NewWindowRequest request;
    bool outside;
  };
  const Case cases[] = {
      {"plain click on https", {"https://example.org/", true, 1, false}, true},
      {"plain click on mailto", {"mailto:a@example.org", true, 1, false}, true},
      {"plain click on tel", {"tel:+1555", true, 1, false}, true},
      {"upper-case scheme", {"HTTP://example.org/", true, 1, false}, true},
      {"a script's window.open", {"https://example.org/", false, 0, false}, false},
      {"middle button", {"https://example.org/", true, 2, false}, false},
      {"with Meta or Alt", {"https://example.org/", true, 1, true}, false},
      {"file address", {"file:///etc/passwd", true, 1, false}, false},
      {"javascript address", {"javascript:alert(1)", true, 1, false}, false},
      {"our own scheme", {"cairnstone://localhost/index.html", true, 1, false}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cairn::shell::new_window_opens_outside(c.request), c.outside) << c.name;
  }
}

// ---- The program itself ----

// Starts a program with extra environment variables; its output goes to `log`.
pid_t spawn_with(const std::string& program, const std::vector<std::string>& extra_env,
                 const fs::path& log) {
  std::vector<std::string> env = extra_env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const std::string& x : extra_env) overridden |= x.rfind(key + "=", 0) == 0;
    if (!overridden) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process with a bounded number of polls; its wait status, or none.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// The top-level X window whose WM_CLASS instance is `instance`, searched below the root.
std::optional<Window> find_window(Display* display, const std::string& instance) {
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    Window w = pending.back();
    pending.pop_back();
    XClassHint hint{};
    if (XGetClassHint(display, w, &hint)) {
      const bool match = hint.res_name && instance == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) pending.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return std::nullopt;
}

std::string class_of(Display* display, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(display, w, &hint)) {
    out = std::string(hint.res_name ? hint.res_name : "") + "/" +
          std::string(hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

std::string title_of(Display* display, Window w) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, w, name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// Saves the window's area of the screen as a PNG and answers how many colours it shows.
size_t screenshot(Display* display, Window w, const fs::path& png) {
  XWindowAttributes attrs{};
  XGetWindowAttributes(display, w, &attrs);
  XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  std::vector<unsigned char> rgb(static_cast<size_t>(attrs.width) * attrs.height * 3);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      colours.insert(p);
      unsigned char* out = &rgb[(static_cast<size_t>(y) * attrs.width + x) * 3];
      out[0] = static_cast<unsigned char>((p >> 16) & 0xFF);
      out[1] = static_cast<unsigned char>((p >> 8) & 0xFF);
      out[2] = static_cast<unsigned char>(p & 0xFF);
    }
  }
  XDestroyImage(image);
  fs::create_directories(png.parent_path());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, attrs.width,
                               attrs.height, attrs.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return colours.size();
}

// Asks the window to close, as the close button of a window manager would.
void close_window(Display* display, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, w, False, NoEventMask, &event);
  XFlush(display);
}

// Kills the program at the end of a test that did not see it end.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0 && kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Whether the process maps a shared library whose file name starts with `name`.
bool maps_library(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
  }
  return false;
}

// Follows the program's trace until the page's change-marker poll has been answered twice, the
// program ends (`*ended`), or two minutes pass; gives the trace as last read.
std::vector<nlohmann::json> trace_after_two_polls(const fs::path& trace, pid_t pid, bool* ended) {
  const nlohmann::json answered = {{"event", "command"}, {"name", "change_marker"}, {"ok", true}};
  std::vector<nlohmann::json> lines;
  *ended = false;
  for (int i = 0; i < 600; ++i) {
    lines = read_trace(trace);
    if (count_events(lines, answered) >= 2) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      *ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return lines;
}

TEST(DesktopWindow, ShowsTheBuiltPageOnImportedDataAndEndsWithItsWindow) {
  if (!have_display() || !std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  cairn::testing::TempDir dir;
  const fs::path data = dir / "data", home = dir / "home", trace = dir / "trace.jsonl";
  fs::create_directories(home);
  auto sample = cairn::testing::build_sample_tree(dir / "claude");
  {
    auto conn = cairn::store::open_database(data);
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    cairn::intake::ImportPlaces places;
    places.projects_dir = sample.projects_dir;
    places.home = home;
    auto counts = cairn::intake::import_claude_projects(*conn, places);
    ASSERT_TRUE(counts.ok()) << counts.error().text();
    // A known user: the frame, not the onboarding, and no tour.
    ASSERT_TRUE(cairn::store::set_setting(*conn, "onboarding_done", "2026-01-01T00:00:00Z").ok());
    ASSERT_TRUE(cairn::store::set_setting(*conn, "tour_done", "2026-01-01T00:00:00Z").ok());
  }

  const pid_t pid = spawn_with(DESKTOP_BIN,
                               {"CAIRNSTONE_HOME=" + data.string(), "HOME=" + home.string(),
                                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                "CLAUDE_CONFIG_DIR=" + sample.config_dir.string(),
                                "CAIRNSTONE_SHELL_TRACE=" + trace.string()},
                               dir / "desktop.log");
  ASSERT_GT(pid, 0);
  Reaper reaper{pid};

  // The page polls the change marker every two seconds: two answers show the polling runs.
  bool ended = false;
  const std::vector<nlohmann::json> lines = trace_after_two_polls(trace, pid, &ended);
  ASSERT_FALSE(ended) << "the program ended early";
  EXPECT_GE(count_events(lines, {{"event", "command"}, {"name", "change_marker"}, {"ok", true}}),
            2u);
  EXPECT_GE(count_events(lines, {{"event", "command"}, {"name", "overview"}, {"ok", true}}), 1u);
  EXPECT_GE(count_events(lines, {{"event", "command"}, {"name", "get_settings"}, {"ok", true}}),
            1u);
  EXPECT_EQ(count_events(lines, {{"event", "refused"}}), 0u) << "the page itself was refused";
  EXPECT_GE(count_events(lines, {{"event", "draw"}}), 1u);
  // Without a GPU the program draws nothing with GL: Mesa's driver (and its libLLVM) stays out of
  // its process, also once the web process has started.
  if (!cairn::shell::has_render_node("/dev/dri")) {
    EXPECT_FALSE(maps_library(pid, "libEGL_mesa")) << "the program loaded Mesa's EGL";
    EXPECT_FALSE(maps_library(pid, "libLLVM")) << "the program loaded libLLVM";
  }

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  auto window = find_window(display, cairn::shell::kIdentifier);
  ASSERT_TRUE(window) << "no window of class " << cairn::shell::kIdentifier;
  EXPECT_EQ(class_of(display, *window),
            std::string(cairn::shell::kIdentifier) + "/" + cairn::shell::kIdentifier);
  EXPECT_EQ(title_of(display, *window), cairn::shell::kWindowTitle);
  XWindowAttributes attrs{};
  XGetWindowAttributes(display, *window, &attrs);
  EXPECT_EQ(attrs.width, cairn::shell::kWindowWidth);
  EXPECT_EQ(attrs.height, cairn::shell::kWindowHeight);

  const char* out = std::getenv("CAIRN_TEST_OUTPUT");
  const fs::path png = fs::path(out ? out : fs::temp_directory_path().string()) / "shell" /
                       "desktop-window.png";
  // A drawn frame has the sidebar, texts and dots: far more than a blank or single-colour window.
  EXPECT_GT(screenshot(display, *window, png), 50u) << "see " << png;

  close_window(display, *window);
  XCloseDisplay(display);
  auto status = wait_for_exit(pid, std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the program did not end with its window";
  reaper.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The bench build's page probe runs a script file named in the environment as part of the page,
// with the page's reach to every command: the shipped program must never do that.
TEST(DesktopWindow, PageProbeScriptRunsOnlyInABenchBuild) {
  if (!have_display() || !std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  cairn::testing::TempDir dir;
  const fs::path data = dir / "data", home = dir / "home", trace = dir / "trace.jsonl";
  fs::create_directories(home);
  {
    auto conn = cairn::store::open_database(data);
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    ASSERT_TRUE(cairn::store::set_setting(*conn, "onboarding_done", "2026-01-01T00:00:00Z").ok());
    ASSERT_TRUE(cairn::store::set_setting(*conn, "tour_done", "2026-01-01T00:00:00Z").ok());
  }
  // Seen through both roads: its own message handler, and a command only it would invoke.
  const fs::path script = dir.write("probe.js", R"JS(
    const probe = window.webkit.messageHandlers.cairnstoneProbe;
    const post = (m) => probe && probe.postMessage(JSON.stringify(m));
    window.__cairnProbe = { answered: (name) => post({ reply: 'answered', name }) };
    post({ reply: 'loaded' });
    addEventListener('DOMContentLoaded', () => window.__cairnstone.invoke('probe_was_here').catch(() => {}));
  )JS");
  fs::create_directories(dir / "claude" / "projects");
  const pid_t pid = spawn_with(DESKTOP_BIN,
                               {"CAIRNSTONE_HOME=" + data.string(), "HOME=" + home.string(),
                                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                "CLAUDE_CONFIG_DIR=" + (dir / "claude").string(),
                                "CAIRNSTONE_SHELL_TRACE=" + trace.string(),
                                "CAIRNSTONE_PAGE_PROBE=" + script.string()},
                               dir / "desktop.log");
  ASSERT_GT(pid, 0);
  Reaper reaper{pid};
  // Two answers to the page's marker poll: the page has run well past its start.
  bool ended = false;
  const std::vector<nlohmann::json> lines = trace_after_two_polls(trace, pid, &ended);
  ASSERT_FALSE(ended) << "the program ended early";
  ASSERT_GE(count_events(lines, {{"event", "command"}, {"name", "change_marker"}, {"ok", true}}),
            2u);
  const size_t invoked = count_events(lines, {{"event", "invoke"}, {"name", "probe_was_here"}});
  const size_t loaded = count_events(lines, {{"event", "probe"}, {"data", {{"reply", "loaded"}}}});
  size_t answered = 0;
  for (const auto& line : lines) {
    if (line.value("event", "") == "probe" && line["data"].value("reply", "") == "answered")
      ++answered;
  }
  if (cairn::shell::kPageProbeBuilt) {
    EXPECT_EQ(invoked, 1u);
    EXPECT_EQ(loaded, 1u);
    EXPECT_GE(answered, 2u);
  } else {
    EXPECT_EQ(invoked, 0u) << "the shipped program ran a script from its environment";
    EXPECT_EQ(loaded + answered, 0u);
  }
}

TEST(ShellWindow, AnEventOfTheUsageWorkerReachesThePage) {
  if (!have_display()) GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
  cairn::testing::TempDir dir;
  // One transcript with one assistant message: the first scan rewrites its usage.
  nlohmann::json line = {
      {"type", "assistant"}, {"sessionId", "0d6c1b62-3a4b-4c5d-8e9f-0a1b2c3d4e5f"},
      {"cwd", "/nonexistent-cairn/probe"}, {"timestamp", "2026-01-05T10:00:00Z"},
      {"message",
       {{"id", "msg_1"}, {"role", "assistant"}, {"model", "claude-sonnet-4-5"},
        {"content", nlohmann::json::array({{{"type", "text"}, {"text", "hi"}}})},
        {"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"cache_creation_input_tokens", 0},
                   {"cache_read_input_tokens", 0}}}}}};
  dir.write("claude/projects/-nonexistent-cairn-probe/0d6c1b62-3a4b-4c5d-8e9f-0a1b2c3d4e5f.jsonl",
            line.dump() + "\n");
  int status = 0;
  std::string out = run_capture("CLAUDE_CONFIG_DIR=" + (dir / "claude").string() + " " +
                                    SHELL_PROBE + " " + (dir / "data").string() + " usage",
                                &status);
  // The probe's report ends it through the window's quit(4).
  ASSERT_TRUE(WIFEXITED(status)) << out;
  ASSERT_EQ(WEXITSTATUS(status), 4) << out;
  auto r = nlohmann::json::parse(out);
  EXPECT_EQ(r, nlohmann::json::parse(R"({"usage":{"payload":null}})")) << out;
}

TEST(DesktopStart, UnopenableDatabaseExitsWith101AndNoWindow) {
  cairn::testing::TempDir dir;
  auto file = dir.write("not-a-folder", "x");
  int status = 0;
  // No display is needed: the database is opened before anything of the window exists.
  std::string err = run_capture("env -u DISPLAY -u WAYLAND_DISPLAY CAIRNSTONE_HOME=" +
                                    file.string() + " " + DESKTOP_BIN + " 2>&1",
                                &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(err.rfind("could not open the Cairnstone database: creating " + file.string(), 0), 0u)
      << err;
}

}  // namespace
