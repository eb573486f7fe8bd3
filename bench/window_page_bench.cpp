// The page's figures in the real window: WebKitGTK under the display in $DISPLAY, the same figures
// that web/bench/mapSpeed.mjs and web/bench/listSpeed.mjs take in Chromium, on the same data.
//
// It runs a bench build of the desktop program (CAIRN_PAGE_PROBE=ON: bench/window_page_bench.sh
// builds one) with the page recorder web/bench/windowProbe.js injected, drives real input through
// the X server's test extension (presses, pointer moves, wheel notches as buttons 4 and 5, keys),
// and reads the recorder's figures from the window's trace. Per data set and run, two starts:
// - the map: the first frame that shows every project, from the end of the map's answer; frame
//   intervals while panning (60 pointer moves from empty background), while wheel zooming (10
//   notches in, 10 out, 10 in) and while the springs settle after a project drag cut short by
//   Escape; how long 10 notches take; one pointer move after idling; how many projects "Fit"
//   shows;
// - the lists (the map screen opening as the table): the floor (a key the page ignores, to the
//   next frame), the inbox's first paint after a change to the file, J, A, the table's first paint,
//   table -> map, and the inbox again with nothing changed; each from the input event (its time as
//   the page received it) to the frame after the one that first shows the result, with the
//   command's time inside it.
// Input is paced as a quick user's: pointer moves 8 ms apart, wheel notches 16 ms apart.
//
// Usage: window_page_bench [--desktop PATH] [--data LABEL=DIR]... [--runs N] [--idle-ms MS]
//                          [--parts map,lists] [--dir DIR] [--traces DIR] [--table-wait-ms MS]
// --table-wait-ms waits that much longer after the last A before the press that opens the table (0
// by default): past the page's 500 ms input pause, the inbox's reload is then sent before the
// press and is under way when the click drops it, as it often was at a high load.
// DIR holds cairn.db (copied for each start, never changed) and, when present, the Claude Code
// folder claude/ that the page's import reads; without it an empty one. --traces keeps each start's
// window trace (CAIRNSTONE_SHELL_TRACE) in that folder, named after the start.
#include <fmt/format.h>

#include <iostream>

#include "bench/support/bench_report.h"
#include "bench/support/spawn.h"

#ifdef CAIRN_WINDOW_CLICKS
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/store/db.h"
#include "core/store/settings.h"

// Last: Xlib defines macros (Status, None, Bool) that would change the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>


namespace cairn::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void sleep_ms(double ms) {
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1e3)));
}

// Real input through the X server: the window sits at the screen's top left (Xvfb runs no window
// manager) and the view fills it, so the page's points are the screen's.
class Input {
 public:
  Input() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the display");
  }
  ~Input() { XCloseDisplay(display_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void move(double x, double y) {
    XTestFakeMotionEvent(display_, -1, static_cast<int>(x), static_cast<int>(y), 0);
    XSync(display_, False);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(display_, b, down ? True : False, 0);
    XSync(display_, False);
  }
  void click(double x, double y) {
    move(x, y);
    sleep_ms(50);
    button(1, true);
    sleep_ms(30);
    button(1, false);
  }
  // One wheel notch: button 4 turns up (zooms in), 5 down.
  void notch(unsigned b) {
    button(b, true);
    button(b, false);
  }
  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, 0);
    XSync(display_, False);
    sleep_ms(20);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// One start of the program with the recorder, its trace read as it grows.
class Session {
 public:
  Session(const fs::path& program, const fs::path& dir, const fs::path& data,
          const fs::path& claude, const std::string& probe_text) {
    trace_ = dir / "trace.jsonl";
    fifo_ = dir / "control";
    const fs::path probe = dir / "probe.js";
    std::ofstream(probe) << probe_text;
    if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    std::vector<std::string> env = {
        "CAIRNSTONE_HOME=" + data.string(),       "HOME=" + (dir / "home").string(),
        "XDG_DATA_HOME=" + (dir / "share").string(), "CLAUDE_CONFIG_DIR=" + claude.string(),
        "CAIRNSTONE_SHELL_TRACE=" + trace_.string(), "CAIRNSTONE_PAGE_PROBE=" + probe.string(),
        "CAIRNSTONE_PAGE_PROBE_CONTROL=" + fifo_.string()};
    pid_ = spawn_with_settings(program.string(), std::move(env));
    if (pid_ < 0) throw std::runtime_error("cannot start " + program.string());
  }
  ~Session() {
    if (control_ >= 0) close(control_);
    if (file_) std::fclose(file_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one line of script in the page.
  void send(const std::string& script) {
    for (int i = 0; control_ < 0 && i < 2000; ++i) {
      control_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (control_ < 0) sleep_ms(5);
    }
    if (control_ < 0) throw std::runtime_error("the program never opened its control");
    const std::string line = script + "\n";
    if (write(control_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("writing to the control failed");
  }

  // The recorder's reply with this tag (a probe line of the trace).
  json wait(const std::string& tag, double timeout_ms = 180'000) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<int64_t>(timeout_ms * 1e3));
    while (std::chrono::steady_clock::now() < until) {
      if (auto it = replies_.find(tag); it != replies_.end()) {
        json out = it->second;
        replies_.erase(it);
        return out;
      }
      if (!poll()) sleep_ms(4);
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) throw std::runtime_error("the program ended");
    }
    throw std::runtime_error("no reply " + tag + " from the page");
  }

  // Sends `call(tag, ...)` to the recorder and waits for its reply; `armed` waits for tag-armed.
  json ask(const std::string& call, const std::string& args = "", bool armed = false) {
    const std::string tag = fmt::format("{}-{}", call, ++asked_);
    send(fmt::format("window.__cairnProbe.{}({}{}{})", call, json(tag).dump(),
                     args.empty() ? "" : ", ", args));
    return wait(armed ? tag + "-armed" : tag);
  }
  std::string last_tag() const { return fmt::format("-{}", asked_); }

 private:
  // Reads the lines the trace gained; true when there were any.
  bool poll() {
    if (!file_) file_ = std::fopen(trace_.c_str(), "r");
    if (!file_) return false;
    bool any = false;
    char buffer[1 << 16];
    while (std::fgets(buffer, sizeof buffer, file_)) {
      partial_ += buffer;
      if (partial_.empty() || partial_.back() != '\n') continue;
      auto line = json::parse(partial_, nullptr, false);
      partial_.clear();
      any = true;
      if (line.is_object() && line.value("event", "") == "probe" && line["data"].is_object()) {
        const json& data = line["data"];
        if (data.contains("reply")) replies_[data["reply"].get<std::string>()] = data;
      }
    }
    std::clearerr(file_);
    return any;
  }

  pid_t pid_ = -1;
  fs::path trace_, fifo_;
  int control_ = -1;
  std::FILE* file_ = nullptr;
  std::string partial_;
  std::map<std::string, json> replies_;
  int asked_ = 0;
};

double percentile(std::vector<double> list, double p) {
  if (list.empty()) return 0;
  std::sort(list.begin(), list.end());
  return list[std::min(list.size() - 1, static_cast<size_t>(p / 100 * list.size()))];
}
double median(const std::vector<double>& list) { return percentile(list, 50); }

std::string ms(double v) {
  return v >= 1000 ? fmt::format("{:.2f} s", v / 1000) : fmt::format("{:.1f} ms", v);
}
std::string runs(const std::vector<double>& list) {
  std::vector<std::string> out;
  for (double v : list) out.push_back(ms(v));
  return fmt::format("{}", fmt::join(out, ", "));
}

std::vector<double> numbers(const json& list) {
  std::vector<double> out;
  for (const json& v : list) out.push_back(v.get<double>());
  return out;
}

struct DataSet {
  std::string label;
  fs::path dir;
};

struct Options {
  fs::path desktop, dir = fs::temp_directory_path(), probe = CAIRN_PROBE_SCRIPT, traces;
  std::vector<DataSet> sets;
  int runs = 2;
  int idle_ms = 21'000;
  int table_wait_ms = 0;
  bool map = true, lists = true;
};

// A fresh copy of the data set for one start, onboarding and tour recorded.
fs::path prepare(const DataSet& set, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  for (const char* name : {"cairn.db", "cairn.db-wal"}) {
    if (fs::exists(set.dir / name)) fs::copy_file(set.dir / name, dir / "data" / name);
  }
  auto conn = store::open_database(dir / "data");
  if (!conn.ok() || !store::set_setting(*conn, "onboarding_done", "2026-01-01T00:00:00Z").ok() ||
      !store::set_setting(*conn, "tour_done", "2026-01-01T00:00:00Z").ok())
    throw std::runtime_error("cannot prepare " + set.dir.string());
  return dir / "data";
}

fs::path claude_folder(const DataSet& set, const fs::path& dir) {
  if (fs::exists(set.dir / "claude" / "projects")) return set.dir / "claude";
  fs::create_directories(dir / "claude" / "projects");
  return dir / "claude";
}

std::string probe_text(const Options& options, bool table_mode) {
  std::ifstream in(options.probe);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) throw std::runtime_error("cannot read " + options.probe.string());
  return fmt::format("window.__cairnProbeOptions = {{ tableMode: {} }};\n{}", table_mode,
                     text.str());
}

struct MapFigures {
  std::vector<double> first, pan, zoom, settle, notches, idle, fits;
  double projects = 0;
};

void measure_map(const Options& options, const DataSet& set, int run, Input& input,
                 MapFigures& f) {
  const fs::path dir = options.dir / fmt::format("map-{}-{}", set.label, run);
  const fs::path data = prepare(set, dir);
  Session s(options.desktop, dir, data, claude_folder(set, dir), probe_text(options, false));
  const json first = s.wait("first-frame");
  f.first.push_back(first["ms"].get<double>());
  f.projects = first["projects"].get<double>();
  std::cout << fmt::format("  run {}: first frame {} ({} projects; the answer took {} in the "
                           "program)\n",
                           run + 1, ms(f.first.back()), f.projects, ms(first["took"].get<double>()));
  sleep_ms(1000);
  const json fit = s.ask("fit");
  f.fits.push_back(fit["fit"].get<double>());

  const json free = s.ask("free");
  if (free.contains("missing")) throw std::runtime_error("no empty background to pan from");
  const double x = free["x"].get<double>(), y = free["y"].get<double>();
  s.ask("start");
  input.move(x, y);
  sleep_ms(8);
  input.button(1, true);
  for (int i = 0; i < 60; ++i) {
    sleep_ms(8);
    input.move(x - i * 4, y - i * 2);
  }
  input.button(1, false);
  s.send(R"(window.__cairnProbe.stopAfter("pan", "pointerup", 1))");
  for (double v : numbers(s.wait("pan")["frames"])) f.pan.push_back(v);

  input.move(700, 450);
  sleep_ms(50);
  s.ask("start");
  s.ask("notches", "10", true);
  const std::string notches_tag = "notches" + s.last_tag();
  for (int i = 0; i < 10; ++i) {
    input.notch(4);
    sleep_ms(16);
  }
  f.notches.push_back(s.wait(notches_tag)["ms"].get<double>());
  s.send(R"(window.__cairnProbe.stopAfter("zoom", "wheel", 20))");
  for (int i = 0; i < 20; ++i) {
    input.notch(i < 10 ? 5 : 4);
    sleep_ms(16);
  }
  const json zoom = s.wait("zoom", 60'000);
  for (double v : numbers(zoom["frames"])) f.zoom.push_back(v);
  if (zoom.value("seen", 0) < 20)
    std::cout << fmt::format("  run {}: the page saw {} of the last 20 notches\n", run + 1,
                             zoom.value("seen", 0));
  std::cout << fmt::format("  run {}: panned, zoomed (10 notches in {})\n", run + 1,
                           ms(f.notches.back()));

  const json tag = s.ask("rect", R"JS("[data-project-tag]:not(.hidden)", null, 10)JS");
  s.ask("start");
  if (!tag.contains("missing")) {
    const double tx = tag["x"].get<double>(), ty = tag["y"].get<double>();
    input.move(tx, ty);
    sleep_ms(8);
    input.button(1, true);
    for (int i = 0; i < 10; ++i) {
      sleep_ms(8);
      input.move(tx + 20 + i * 8, ty + 20 + i * 6);
    }
    input.key(XK_Escape);
    input.button(1, false);
  }
  sleep_ms(1500);
  s.send(R"(window.__cairnProbe.stopAfter("settle", "pointerup", 0))");
  for (double v : numbers(s.wait("settle")["frames"])) f.settle.push_back(v);

  input.move(5, 815);
  sleep_ms(options.idle_ms);
  s.ask("idle", "", true);
  const std::string idle_tag = "idle" + s.last_tag();
  input.move(640, 500);
  f.idle.push_back(s.wait(idle_tag, 60'000)["ms"].get<double>());
  std::cout << fmt::format("  run {}: idle pointer move {}, fit shows {} of {}\n", run + 1,
                           ms(f.idle.back()), f.fits.back(), f.projects);
}

struct ListFigures {
  std::vector<double> floor, inbox, inbox_cmd, inbox_at, again, again_cmd, j, a, table, table_cmd,
      table_at, to_map, elements;
};

// From the input `act` makes to the frame after the one that first shows `condition`.
json timed(Session& s, const std::string& condition, const std::string& after,
           const std::string& answer, const std::function<void()>& act) {
  s.ask("arm", fmt::format("{}, {}, {}", json(condition).dump(), json(after).dump(),
                           answer.empty() ? "null" : json(answer).dump()),
        true);
  const std::string tag = "arm" + s.last_tag();
  act();
  return s.wait(tag);
}

double value_or(const json& v, const char* key, double fallback) {
  return v.contains(key) && v[key].is_number() ? v[key].get<double>() : fallback;
}

void measure_lists(const Options& options, const DataSet& set, int run, Input& input,
                   ListFigures& f) {
  const fs::path dir = options.dir / fmt::format("lists-{}-{}", set.label, run);
  const fs::path data = prepare(set, dir);
  Session s(options.desktop, dir, data, claude_folder(set, dir), probe_text(options, true));
  // What the control runs before the page's document exists is lost.
  s.wait("injected");
  s.ask("waitFor", R"("row")");
  sleep_ms(1500);
  input.move(620, 500);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 10; ++i) {
    f.floor.push_back(value_or(timed(s, "any", "keydown", "", [&] { input.key(XK_x); }), "took", nan));
  }
  s.ask("rename", std::to_string(run + 1));
  auto click_on = [&](const std::string& args) {
    const json at = s.ask("rect", args);
    if (at.contains("missing")) throw std::runtime_error("no " + args + " on the page");
    return [&input, x = at["x"].get<double>(), y = at["y"].get<double>()] { input.click(x, y); };
  };
  const json inbox = timed(s, "card", "pointerdown", "inbox", click_on(R"("[data-tour=\"nav-inbox\"]")"));
  f.inbox.push_back(value_or(inbox, "took", nan));
  f.inbox_cmd.push_back(value_or(inbox, "command", nan));
  f.inbox_at.push_back(value_or(inbox, "arrived", nan));
  input.move(620, 500);
  for (int i = 0; i < 20; ++i)
    f.j.push_back(value_or(timed(s, "next", "keydown", "", [&] { input.key(XK_j); }), "took", nan));
  for (int i = 0; i < 5; ++i) {
    f.a.push_back(value_or(timed(s, "gone", "keydown", "", [&] { input.key(XK_a); }), "took", nan));
    sleep_ms(300);
  }
  sleep_ms(options.table_wait_ms);
  const json table = timed(s, "row", "pointerdown", "ideas", click_on(R"("[data-tour=\"nav-map\"]")"));
  f.table.push_back(value_or(table, "took", nan));
  f.table_cmd.push_back(value_or(table, "command", nan));
  f.table_at.push_back(value_or(table, "arrived", nan));
  sleep_ms(500);
  f.elements.push_back(s.ask("elements")["count"].get<double>());
  const json to_map = timed(s, "map", "pointerdown", "",
                            click_on(R"("[data-tour=\"view-switch\"] [role=\"radio\"]", "Map")"));
  f.to_map.push_back(value_or(to_map, "took", nan));
  sleep_ms(1500);
  const json again = timed(s, "card", "pointerdown", "inbox", click_on(R"("[data-tour=\"nav-inbox\"]")"));
  f.again.push_back(value_or(again, "took", nan));
  f.again_cmd.push_back(value_or(again, "command", nan));
  std::cout << fmt::format("  run {}: inbox {}, table {}, table -> map {}, inbox again {}\n",
                           run + 1, ms(f.inbox.back()), ms(f.table.back()), ms(f.to_map.back()),
                           ms(f.again.back()));
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int run(int argc, char** argv) {
  Options options;
  options.desktop = fs::read_symlink("/proc/self/exe").parent_path() / "cairnstone-desktop";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--desktop") {
      options.desktop = value;
    } else if (flag == "--data") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) {
        std::cerr << "window_page_bench: --data wants LABEL=DIR\n";
        return 2;
      }
      options.sets.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else if (flag == "--runs") {
      options.runs = std::stoi(value);
    } else if (flag == "--idle-ms") {
      options.idle_ms = std::stoi(value);
    } else if (flag == "--table-wait-ms") {
      options.table_wait_ms = std::stoi(value);
    } else if (flag == "--parts") {
      options.map = value.find("map") != std::string::npos;
      options.lists = value.find("lists") != std::string::npos;
    } else if (flag == "--dir") {
      options.dir = value;
    } else if (flag == "--traces") {
      options.traces = value;
    } else {
      std::cerr << "window_page_bench: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (options.sets.empty()) {
    std::cerr << "window_page_bench: name the data with --data LABEL=DIR (a folder holding "
                 "cairn.db)\n";
    return 2;
  }
  for (const DataSet& set : options.sets) {
    if (!fs::exists(set.dir / "cairn.db")) {
      std::cerr << "window_page_bench: no cairn.db in " << set.dir << "\n";
      return 2;
    }
  }
  if (!fs::exists(options.desktop) || !std::getenv("DISPLAY")) {
    std::cout << "window_page_bench: skipped: needs a bench build of the desktop program ("
              << options.desktop.string()
              << ") and a display; bench/window_page_bench.sh builds it and starts a virtual one\n";
    return 0;
  }
  std::string described;
  for (const DataSet& set : options.sets)
    described += fmt::format("{}{}: {}", described.empty() ? "" : "; ", set.label, set.dir.string());
  print_run_info("window_page_bench",
                 fmt::format("{}; {} runs; WebKitGTK, 1240x820 window; load {}", described,
                             options.runs, load_average()));
  options.dir = options.dir / fmt::format("cairn-window-page-bench-{}", getpid());
  fs::create_directories(options.dir);
  Input input;
  for (const DataSet& set : options.sets) {
    if (options.map) {
      std::cout << fmt::format("\n== {}: the map (load {})\n", set.label, load_average());
      MapFigures f;
      for (int r = 0; r < options.runs; ++r) measure_map(options, set, r, input, f);
      std::cout << fmt::format("first frame after the map's answer: median {} (runs {}); goal < "
                               "500 ms\n",
                               ms(median(f.first)), runs(f.first));
      for (const auto& [label, list] : {std::pair{"pan", &f.pan}, std::pair{"wheel zoom", &f.zoom},
                                        std::pair{"springs settling", &f.settle}}) {
        std::cout << fmt::format("{}: {} frames, p50 {}, p95 {}; goal p95 < 33 ms (aim 16.7)\n",
                                 label, list->size(), ms(percentile(*list, 50)),
                                 ms(percentile(*list, 95)));
      }
      std::cout << fmt::format("10 wheel notches: median {} (runs {})\n", ms(median(f.notches)),
                               runs(f.notches));
      std::cout << fmt::format("one pointer move after idling: median {} (runs {}); goal < 50 ms\n",
                               ms(median(f.idle)), runs(f.idle));
      std::cout << fmt::format("\"Fit\" shows {} of {} projects\n",
                               *std::min_element(f.fits.begin(), f.fits.end()), f.projects);
    }
    if (options.lists) {
      std::cout << fmt::format("\n== {}: the lists (load {})\n", set.label, load_average());
      ListFigures f;
      for (int r = 0; r < options.runs; ++r) measure_lists(options, set, r, input, f);
      auto line = [](const char* name, const std::vector<double>& list, const char* goal,
                     const std::string& extra = "") {
        std::cout << fmt::format("  {:<20} median {:>9}  (runs {})  goal < {}{}\n", name,
                                 ms(median(list)), runs(list), goal, extra);
      };
      line("floor (ignored key)", f.floor, "—");
      line("inbox first paint", f.inbox, "300 ms",
           fmt::format("; the inbox answer took {} and arrived at {}", ms(median(f.inbox_cmd)),
                       ms(median(f.inbox_at))));
      line("inbox again", f.again, "300 ms",
           fmt::format("; the inbox answer took {}", ms(median(f.again_cmd))));
      line("J", f.j, "50 ms", fmt::format("; p95 {}", ms(percentile(f.j, 95))));
      line("A", f.a, "100 ms");
      line("table first paint", f.table, "500 ms",
           fmt::format("; the ideas answer took {} and arrived at {}; {} elements",
                       ms(median(f.table_cmd)), ms(median(f.table_at)), median(f.elements)));
      line("table -> map", f.to_map, "500 ms");
    }
  }
  std::error_code ec;
  if (!options.traces.empty()) {
    fs::create_directories(options.traces, ec);
    for (const auto& start : fs::directory_iterator(options.dir, ec)) {
      if (fs::exists(start.path() / "trace.jsonl"))
        fs::copy_file(start.path() / "trace.jsonl",
                      options.traces / (start.path().filename().string() + ".jsonl"),
                      fs::copy_options::overwrite_existing, ec);
    }
  }
  fs::remove_all(options.dir, ec);
  return 0;
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) {
  try {
    return cairn::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "window_page_bench: " << e.what() << "\n";
    return 1;
  }
}
#else
int main() {
  std::cout << "window_page_bench: skipped: built without the window (the desktop program and "
               "X11's test extension)\n";
  return 0;
}
#endif
