// Start-up and memory of the real window, under the display in $DISPLAY (bench/window_bench.sh
// starts a virtual one and a private D-Bus session).
//
// Each program under test (the desktop program, and an older build of it to compare with) is
// started on generated data of three sizes: "small" (12 projects, 1,000 memories), "20 projects"
// (5,000 memories) and "large" (300 projects, 50,000 memories), all with the onboarding and tour
// recorded. Followed through its CAIRNSTONE_SHELL_TRACE file, a run gives:
// - the time from starting the process to the page's first change_marker call answered, and to
//   the first frame the view drew after the page's first overview answer (the frame with its
//   counts);
// - the proportional (PSS) and resident (RSS) memory of the program and its WebKit processes
//   together, at rest some seconds after that frame (--rest, default 5, 30 and 60 s), and how
//   much of the PSS is the program's map of cairn.db (page cache, dropped under pressure);
// - with --visit 1, the same after visiting the inbox, the map, the map's table and the map again
//   (clicks through the X server's test extension at the controls' places in the window's
//   default size; the commands each visit made the page call are printed, to show it happened),
//   some seconds after the last visit (--after, default 5 s).
// The floor (window_floor beside this program: the same window and settings on a one-line page)
// is measured in the same rounds on the small size. Runs are interleaved (round by round, every
// size and program in turn); the first round is cold, the start figures are medians of the rest.
//
// Usage: window_bench [--desktop [LABEL=]PATH]... [--runs N] [--sizes small,20,large]
//                     [--rest 5,30,60] [--visit 0|1] [--after 5,30] [--floor 0|1] [--dir DIR]
//                     [--traces DIR]  (keeps each run's window trace there)
// Without a desktop program or a display the program says so and measures nothing (bench/run.sh
// builds no desktop program).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "bench/support/spawn.h"
#include "core/store/db.h"
#include "core/store/settings.h"

#ifdef CAIRN_WINDOW_CLICKS
// Last: Xlib defines macros (Status, None, Bool) that would change the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#endif

namespace cairn::bench {
namespace {

struct Program {
  std::string label;
  fs::path path;
  bool floor = false;
};

struct Size {
  std::string label;
  size_t projects = 0, memories = 0, chats = 0;
  fs::path data;
};

struct Options {
  std::vector<Program> programs;
  fs::path dir = fs::temp_directory_path();
  fs::path traces;  // where each run's window trace is kept (--traces); not kept when empty
  int runs = 3;
  std::vector<std::string> sizes = {"small", "20", "large"};
  std::vector<int> rest = {5, 30, 60};
  std::vector<int> after = {5};  // seconds after the last visit
  bool visit = true;
  bool floor = true;
};

struct RunFigures {
  bool ok = false;
  double marker_ms = 0;   // process start to the first change_marker call answered
  double painted_ms = 0;  // process start to the first draw after the first overview answer
  std::vector<std::pair<uint64_t, uint64_t>> at_rest;      // PSS, RSS per --rest point
  std::vector<uint64_t> database_at_rest;                  // of the PSS, the mapped cairn.db
  std::vector<uint64_t> database_after_visit;              // per --after point
  std::vector<std::pair<uint64_t, uint64_t>> after_visit;  // PSS, RSS per --after point
  std::vector<std::string> after_visit_by_process;         // PSS MiB per process, per point
  std::vector<std::string> at_rest_by_process;
  std::vector<std::string> visit_calls;  // per visit, the commands the page called
  size_t processes = 0;
  std::map<std::string, double> first_answer_ms;  // per command, from process start
  std::map<std::string, double> stages;           // first time of each start-up stage
  double serve_ms = 0;                            // serving the assets (decompression) in all
};

// The stages of the start, in order, as the window's trace names them.
const std::vector<std::string> kStages = {
    "window created",      "first draw",       "page committed",    "page loaded",
    "first invoke",        "overview invoked", "overview answered", "painted",
    "frame's answers run", "frame drawn"};

// The answers the frame with the counts is built from: the page builds it once all of them have
// run in it (the window's trace marks each answer's script as run).
const std::set<std::string> kFrameAnswers = {"get_settings", "onboarding_done", "tour_done",
                                             "overview"};

std::string stage_of(const nlohmann::json& line) {
  const std::string event = line.value("event", ""), name = line.value("name", "");
  const std::string stage = line.value("stage", "");
  if (event == "window") return "window created";
  if (event == "draw") return "first draw";
  if (event == "load") return stage == "committed" ? "page committed" : "page loaded";
  if (event == "invoke") return name == "overview" ? "overview invoked" : "first invoke";
  if (event == "command" && name == "overview") return "overview answered";
  return "";
}

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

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

// The process and every descendant (the WebKit web and network processes are children).
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (pid_t c : children[out[i]]) out.push_back(c);
  }
  return out;
}

// "Pss:" and "Rss:" of /proc/PID/smaps_rollup, in bytes.
std::pair<uint64_t, uint64_t> pss_rss(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string line;
  uint64_t pss = 0, rss = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    if (!(fields >> key >> kib)) continue;  // the first line names the address range
    if (key == "Pss:") pss = kib * 1024;
    if (key == "Rss:") rss = kib * 1024;
  }
  return {pss, rss};
}

// The PSS of the mappings of cairn.db in /proc/PID/smaps: SQLite reads the database through a map
// of the file, whose pages are the page cache's (clean, shared, dropped under pressure) but count
// in the process's PSS.
uint64_t mapped_database_pss(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string line;
  bool database = false;
  uint64_t pss = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      database = line.ends_with("/cairn.db");
      continue;
    }
    if (database && line.rfind("Pss:", 0) == 0) pss += std::stoull(line.substr(4)) * 1024;
  }
  return pss;
}

// The PSS of a process's mappings that name no file ([heap] and anonymous maps).
uint64_t anonymous_pss(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string line;
  bool anonymous = false;
  uint64_t pss = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      const size_t path = line.find_first_of("/[", line.find(' '));
      anonymous = path == std::string::npos || line.compare(path, 6, "[heap]") == 0;
      continue;
    }
    if (anonymous && line.rfind("Pss:", 0) == 0) pss += std::stoull(line.substr(4)) * 1024;
  }
  return pss;
}

std::pair<uint64_t, uint64_t> tree_memory(pid_t root, size_t* processes,
                                          std::string* by_process = nullptr) {
  uint64_t pss = 0, rss = 0;
  size_t n = 0;
  for (pid_t p : process_tree(root)) {
    auto [a, b] = pss_rss(p);
    pss += a;
    rss += b;
    ++n;
    if (by_process) {
      std::ifstream comm(fmt::format("/proc/{}/comm", p));
      std::string name;
      std::getline(comm, name);
      *by_process += fmt::format(" {} {:.1f} (anonymous {:.1f});", name,
                                 static_cast<double>(a) / (1024.0 * 1024.0),
                                 static_cast<double>(anonymous_pss(p)) / (1024.0 * 1024.0));
    }
  }
  if (processes) *processes = n;
  return {pss, rss};
}

// Where the page's controls are in the window's default size (1240 x 820 at the screen's top
// left: Xvfb runs no window manager), with the map as the first screen.
struct Click {
  const char* what;
  int x, y;
};
constexpr Click kVisits[] = {
    {"inbox (sidebar)", 76, 134},
    {"map (sidebar)", 58, 104},
    {"table (the map's switch)", 449, 38},
    {"map (the map's switch)", 369, 38},
};
constexpr int kVisitSeconds = 3;

#ifdef CAIRN_WINDOW_CLICKS
void click_at(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(display, 1, True, 0);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(display, 1, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}
#endif

void sleep_until(double at_ms) {
  const double now = monotonic_ms();
  if (at_ms > now)
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>((at_ms - now) * 1e3)));
}

RunFigures run_once(const Options& options, const Size& size, const Program& program, int index) {
  RunFigures figures;
  const fs::path trace = options.dir / fmt::format("trace-{}.jsonl", index);
  const fs::path home = options.dir / ("home-" + size.label);
  fs::create_directories(home);
  std::vector<std::string> env = {"CAIRNSTONE_HOME=" + size.data.string(), "HOME=" + home.string(),
                                  "XDG_DATA_HOME=" + (home / "share").string(),
                                  "CLAUDE_CONFIG_DIR=" + (home / "claude").string(),
                                  "CAIRNSTONE_SHELL_TRACE=" + trace.string()};
  const double start = monotonic_ms();
  const pid_t pid = spawn_with_settings(program.path.string(), std::move(env));
  if (pid < 0) return figures;

  // The floor's page never polls the marker.
  // "painted" is the first draw after the overview's answer left the program; "frame drawn" the
  // first draw after the page had run every answer the frame is built from. The second is the
  // frame with its counts even where the overview is answered before the page has drawn its empty
  // document, which the first would then take for it.
  std::optional<double> marker, overview, painted, frame_answers, frame_drawn;
  std::set<std::string> run;
  for (int i = 0;
       i < 1200 && !((marker || program.floor) && painted && (frame_drawn || program.floor)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.clear();
    frame_answers.reset();
    frame_drawn.reset();
    for (const auto& line : read_trace(trace)) {
      const double at = line.value("mono_ms", 0.0);
      const std::string event = line.value("event", "");
      const std::string name = line.value("name", "");
      if (event == "command" && !figures.first_answer_ms.count(name)) {
        figures.first_answer_ms[name] = at - start;
      }
      if (const std::string stage = stage_of(line);
          !stage.empty() && !figures.stages.count(stage)) {
        figures.stages[stage] = at - start;
        if (stage == "overview invoked" && !figures.stages.count("first invoke"))
          figures.stages["first invoke"] = at - start;
      }
      if (event == "command" && name == "change_marker" && !marker) marker = at;
      if (event == "command" && name == "overview" && !overview) overview = at;
      if (event == "draw" && overview && at >= *overview && !painted) painted = at;
      if (event == "answer" && line.value("stage", "") == "run" && kFrameAnswers.count(name) &&
          run.insert(name).second && run.size() == kFrameAnswers.size())
        frame_answers = at;
      if (event == "draw" && frame_answers && at >= *frame_answers && !frame_drawn)
        frame_drawn = at;
    }
  }
  if (frame_answers) figures.stages["frame's answers run"] = *frame_answers - start;
  if (frame_drawn) figures.stages["frame drawn"] = *frame_drawn - start;
  if ((marker || program.floor) && painted) {
    figures.marker_ms = marker ? *marker - start : 0;
    figures.painted_ms = *painted - start;
    figures.stages["painted"] = figures.painted_ms;
    for (const auto& line : read_trace(trace)) {
      if (line.value("event", "") == "serve") figures.serve_ms += line.value("took_ms", 0.0);
    }
    for (int seconds : options.rest) {
      sleep_until(*painted + seconds * 1e3);
      figures.at_rest_by_process.emplace_back();
      figures.at_rest.push_back(
          tree_memory(pid, &figures.processes, &figures.at_rest_by_process.back()));
      figures.database_at_rest.push_back(mapped_database_pss(pid));
    }
    if (options.visit && !program.floor) {
#ifdef CAIRN_WINDOW_CLICKS
      for (const Click& c : kVisits) {
        const size_t seen = read_trace(trace).size();
        click_at(c.x, c.y);
        std::this_thread::sleep_for(std::chrono::seconds(kVisitSeconds));
        std::set<std::string> called;
        const auto lines = read_trace(trace);
        for (size_t i = seen; i < lines.size(); ++i) {
          if (lines[i].value("event", "") == "invoke") called.insert(lines[i].value("name", ""));
        }
        std::string text = std::string(c.what) + ":";
        for (const std::string& name : called) text += " " + name;
        figures.visit_calls.push_back(text);
      }
      const double visited = monotonic_ms();
      for (int seconds : options.after) {
        sleep_until(visited + seconds * 1e3);
        figures.after_visit_by_process.emplace_back();
        figures.after_visit.push_back(
            tree_memory(pid, nullptr, &figures.after_visit_by_process.back()));
        figures.database_after_visit.push_back(mapped_database_pss(pid));
      }
#endif
    }
    figures.ok = true;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (!options.traces.empty()) {
    std::error_code ec;
    fs::create_directories(options.traces, ec);
    fs::copy_file(trace,
                  options.traces / fmt::format("{}-{}-{}.jsonl", size.label, program.label, index),
                  fs::copy_options::overwrite_existing, ec);
  }
  fs::remove(trace);
  return figures;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::optional<Size> size_named(const std::string& name) {
  if (name == "small") return Size{"small", 12, 1000, 150, {}};
  if (name == "20") return Size{"20 projects", 20, 5000, 2000, {}};
  if (name == "large") return Size{"large", 300, 50000, 10000, {}};
  return std::nullopt;
}

std::string mib(double bytes) { return fmt::format("{:.0f} MiB", bytes / (1024.0 * 1024.0)); }

int run(int argc, char** argv) {
  Options options;
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--desktop") {
      const size_t eq = value.find('=');
      Program p;
      p.label = eq == std::string::npos ? "program" : value.substr(0, eq);
      p.path = eq == std::string::npos ? value : value.substr(eq + 1);
      options.programs.push_back(p);
    } else if (flag == "--runs") {
      options.runs = std::stoi(value);
    } else if (flag == "--dir") {
      options.dir = value;
    } else if (flag == "--traces") {
      options.traces = value;
    } else if (flag == "--sizes") {
      options.sizes = split(value);
    } else if (flag == "--rest") {
      options.rest.clear();
      for (const std::string& s : split(value)) options.rest.push_back(std::stoi(s));
    } else if (flag == "--after") {
      options.after.clear();
      for (const std::string& s : split(value)) options.after.push_back(std::stoi(s));
    } else if (flag == "--visit") {
      options.visit = value != "0";
    } else if (flag == "--floor") {
      options.floor = value != "0";
    } else {
      std::cerr << "window_bench: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (options.programs.empty())
    options.programs.push_back({"program", here / "cairnstone-desktop"});
  if (options.rest.empty()) options.rest.push_back(5);
  for (const Program& p : options.programs) {
    if (!fs::exists(p.path) || !std::getenv("DISPLAY")) {
      std::cout << "window_bench: skipped: needs the desktop program (" << p.path.string()
                << ") and a display; bench/window_bench.sh builds it and starts a virtual one\n";
      return 0;
    }
  }
  std::vector<Size> sizes;
  for (const std::string& name : options.sizes) {
    auto size = size_named(name);
    if (!size) {
      std::cerr << "window_bench: unknown size " << name << " (small, 20, large)\n";
      return 2;
    }
    sizes.push_back(*size);
  }
  Program floor{"floor (empty window)", here / "window_floor", true};
  const bool with_floor = options.floor && fs::exists(floor.path);

  options.dir = options.dir / fmt::format("cairn-window-bench-{}", getpid());
  fs::create_directories(options.dir);
  std::string described;
  for (Size& size : sizes) {
    Scale scale = scale_named("large");
    scale.db_projects = size.projects;
    scale.memories = size.memories;
    scale.chats = size.chats;
    size.data = options.dir / ("data-" + std::to_string(size.memories));
    DbFacts facts = populate_database(
        size.data, options.dir / ("transcripts-" + std::to_string(size.memories)), scale);
    auto conn = store::open_database(size.data);
    if (!conn.ok() || !store::set_setting(*conn, "onboarding_done", "2026-01-01T00:00:00Z").ok() ||
        !store::set_setting(*conn, "tour_done", "2026-01-01T00:00:00Z").ok()) {
      std::cerr << "could not mark the onboarding done\n";
      return 1;
    }
    described += fmt::format(
        "{}{}: {} memories ({} open), {} projects, {} chats, {}", described.empty() ? "" : "; ",
        size.label, format_count(facts.memories), format_count(facts.open_memories),
        format_count(facts.projects), format_count(facts.chats), format_bytes(facts.file_bytes));
  }
  print_run_info("window_bench",
                 fmt::format("{}; {} rounds, the first cold; at rest after {} s", described,
                             options.runs, fmt::join(options.rest, ", ")));

  // results[size][program]
  std::map<std::string, std::map<std::string, std::vector<RunFigures>>> results;
  int index = 0;
  for (int r = 0; r < options.runs; ++r) {
    for (const Size& size : sizes) {
      for (const Program& p : options.programs) {
        RunFigures f = run_once(options, size, p, index++);
        if (!f.ok)
          std::cerr << p.label << ", " << size.label << ": run " << r << " did not draw the page\n";
        results[size.label][p.label].push_back(f);
      }
      if (with_floor && &size == &sizes.front()) {
        results[size.label][floor.label].push_back(run_once(options, size, floor, index++));
      }
    }
  }

  for (const Size& size : sizes) {
    std::cout << fmt::format("\n== {}\n", size.label);
    std::vector<Program> shown = options.programs;
    if (with_floor && &size == &sizes.front()) shown.push_back(floor);
    for (const Program& p : shown) {
      const auto& all = results[size.label][p.label];
      std::cout << fmt::format("{}:\n", p.label);
      std::vector<double> marker, painted;
      std::vector<std::vector<double>> pss(options.rest.size()), rss(options.rest.size()),
          database(options.rest.size());
      std::vector<std::vector<double>> visit_pss(options.after.size()),
          visit_rss(options.after.size()), visit_database(options.after.size());
      for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i].ok) continue;
        for (size_t k = 0; k < all[i].at_rest.size(); ++k) {
          pss[k].push_back(static_cast<double>(all[i].at_rest[k].first));
          rss[k].push_back(static_cast<double>(all[i].at_rest[k].second));
          database[k].push_back(static_cast<double>(all[i].database_at_rest[k]));
        }
        for (size_t k = 0; k < all[i].after_visit.size(); ++k) {
          visit_pss[k].push_back(static_cast<double>(all[i].after_visit[k].first));
          visit_rss[k].push_back(static_cast<double>(all[i].after_visit[k].second));
          visit_database[k].push_back(static_cast<double>(all[i].database_after_visit[k]));
        }
        if (i == 0) continue;  // the cold round
        marker.push_back(all[i].marker_ms);
        painted.push_back(all[i].painted_ms);
      }
      if (!all.empty() && all[0].ok) {
        std::cout << fmt::format(
            "  cold: first change_marker {:.0f} ms, first painted frame {:.0f} ms\n",
            all[0].marker_ms, all[0].painted_ms);
      }
      if (!painted.empty()) {
        const auto [lo, hi] = std::minmax_element(painted.begin(), painted.end());
        std::cout << fmt::format(
            "  warm, median of {}: first change_marker {:.0f} ms, first painted frame {:.0f} ms "
            "(best {:.0f}, worst {:.0f})\n",
            painted.size(), median(marker), median(painted), *lo, *hi);
        std::cout << "  stages, median ms from process start:";
        for (const std::string& stage : kStages) {
          std::vector<double> at;
          for (size_t i = 1; i < all.size(); ++i) {
            if (all[i].ok && all[i].stages.count(stage)) at.push_back(all[i].stages.at(stage));
          }
          if (!at.empty()) std::cout << fmt::format(" {} {:.0f};", stage, median(at));
        }
        // The page's share of each start, from its commit to the frame with the counts: less at the
        // mercy of WebKit's process start than the figure from the process's start, and not moved
        // by where in the page's script its first command leaves.
        std::vector<double> page_part;
        for (size_t i = 1; i < all.size(); ++i) {
          if (all[i].ok && all[i].stages.count("page committed"))
            page_part.push_back(all[i].painted_ms - all[i].stages.at("page committed"));
        }
        if (!page_part.empty()) {
          std::cout << fmt::format(
              "  each warm round, ms: page committed -> painted {:.0f} (median {:.0f}); painted "
              "{:.0f}\n",
              fmt::join(page_part, ", "), median(page_part), fmt::join(painted, ", "));
        }
        std::vector<double> to_frame, frame_at;
        for (size_t i = 1; i < all.size(); ++i) {
          if (all[i].ok && all[i].stages.count("page committed") &&
              all[i].stages.count("frame drawn")) {
            frame_at.push_back(all[i].stages.at("frame drawn"));
            to_frame.push_back(frame_at.back() - all[i].stages.at("page committed"));
          }
        }
        if (!to_frame.empty()) {
          std::cout << fmt::format(
              "  each warm round, ms: page committed -> frame drawn {:.0f} (median {:.0f}); frame "
              "drawn {:.0f} (median {:.0f})\n",
              fmt::join(to_frame, ", "), median(to_frame), fmt::join(frame_at, ", "),
              median(frame_at));
        }
        std::vector<double> serve;
        for (size_t i = 1; i < all.size(); ++i) serve.push_back(all[i].serve_ms);
        std::cout << fmt::format(" serving the assets took {:.1f} ms in all\n", median(serve));
        std::cout << "  first answers of the last round (ms from process start):";
        std::vector<std::pair<double, std::string>> answers;
        for (const auto& [name, ms] : all.back().first_answer_ms) answers.emplace_back(ms, name);
        std::sort(answers.begin(), answers.end());
        for (const auto& [ms, name] : answers) std::cout << fmt::format(" {} {:.0f}", name, ms);
        std::cout << "\n";
      }
      for (size_t k = 0; k < options.rest.size(); ++k) {
        if (pss[k].empty()) continue;
        std::cout << fmt::format(
            "  at rest {:>2} s: PSS {} (RSS {}), of it the mapped cairn.db {}, median of {}\n",
            options.rest[k], mib(median(pss[k])), mib(median(rss[k])), mib(median(database[k])),
            pss[k].size());
      }
      for (size_t k = 0; k < options.after.size(); ++k) {
        if (visit_pss[k].empty()) continue;
        std::cout << fmt::format(
            "  {:>2} s after the visits: PSS {} (RSS {}), of it the mapped cairn.db {}, median of "
            "{}\n",
            options.after[k], mib(median(visit_pss[k])), mib(median(visit_rss[k])),
            mib(median(visit_database[k])), visit_pss[k].size());
      }
      for (size_t k = 0; k < all.back().at_rest_by_process.size(); ++k) {
        std::cout << fmt::format("    at rest {} s, by process (MiB, last round):{}\n",
                                 options.rest[k], all.back().at_rest_by_process[k]);
      }
      for (size_t k = 0; k < all.back().after_visit_by_process.size(); ++k) {
        std::cout << fmt::format("    {} s after, by process (MiB, last round):{}\n",
                                 options.after[k], all.back().after_visit_by_process[k]);
      }
      if (!visit_pss.empty() && !visit_pss[0].empty()) {
        for (const std::string& v : all.back().visit_calls) std::cout << "    " << v << "\n";
      }
    }
  }
  std::error_code ec;
  fs::remove_all(options.dir, ec);
  return 0;
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) { return cairn::bench::run(argc, argv); }
