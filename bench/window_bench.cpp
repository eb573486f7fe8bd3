// Start-up and memory of the real window: the desktop program started on a generated cairn.db of
// 300 projects and 50,000 memories, under the display in $DISPLAY (bench/window_bench.sh starts a
// virtual one). Per run: the time from starting the process to the page's first change_marker call
// (the page has booted and its start-up reads are done), to the first frame the view drew after the
// page's first overview answer (the frame with its counts), and, at rest five seconds later, the
// proportional (PSS) and resident (RSS) memory of the program and its WebKit processes together.
// The first run is cold; the figures are the median of the warm runs. Each variant of the view's
// settings (the environment variables the window reads) is measured in the same run, interleaved.
//
// Usage: window_bench [--desktop PATH] [--runs N] [--dir DIR] [--projects N] [--memories N]
// --desktop defaults to cairnstone-desktop beside this program; without it or without a display
// the program says so and measures nothing (bench/run.sh builds no desktop program).
#include <fmt/format.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_report.h"
#include "bench/support/scale_data.h"
#include "core/store/db.h"
#include "core/store/settings.h"

extern char** environ;

namespace cairn::bench {
namespace {

struct Options {
  fs::path desktop;
  fs::path dir = fs::temp_directory_path();
  int runs = 6;
  size_t projects = 300;
  size_t memories = 50000;
};

struct Variant {
  std::string label;
  std::vector<std::string> env;  // extra environment of the program
};

struct RunFigures {
  bool ok = false;
  double marker_ms = 0;   // process start to the first change_marker call answered
  double painted_ms = 0;  // process start to the first draw after the first overview answer
  uint64_t pss = 0, rss = 0;
  size_t processes = 0;
  std::map<std::string, double> first_answer_ms;  // per command, from process start
};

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

RunFigures run_once(const Options& options, const fs::path& data, const Variant& variant,
                    int index) {
  RunFigures figures;
  const fs::path trace = options.dir / fmt::format("trace-{}.jsonl", index);
  const fs::path home = options.dir / "home";
  fs::create_directories(home);
  std::vector<std::string> env = {"CAIRNSTONE_HOME=" + data.string(), "HOME=" + home.string(),
                                  "XDG_DATA_HOME=" + (home / "share").string(),
                                  "CLAUDE_CONFIG_DIR=" + (home / "claude").string(),
                                  "CAIRNSTONE_SHELL_TRACE=" + trace.string()};
  env.insert(env.end(), variant.env.begin(), variant.env.end());
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
      env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = options.desktop.string();
  char* argv[] = {program.data(), nullptr};

  const double start = monotonic_ms();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return figures;

  std::optional<double> marker, overview, painted;
  for (int i = 0; i < 1200 && !(marker && painted); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& line : read_trace(trace)) {
      const double at = line.value("mono_ms", 0.0);
      const std::string event = line.value("event", "");
      const std::string name = line.value("name", "");
      if (event == "command" && !figures.first_answer_ms.count(name)) {
        figures.first_answer_ms[name] = at - start;
      }
      if (event == "command" && name == "change_marker" && !marker) marker = at;
      if (event == "command" && name == "overview" && !overview) overview = at;
      if (event == "draw" && overview && at >= *overview && !painted) painted = at;
    }
  }
  if (marker && painted) {
    // At rest: the marker polls every two seconds, nothing else moves.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (pid_t p : process_tree(pid)) {
      auto [pss, rss] = pss_rss(p);
      figures.pss += pss;
      figures.rss += rss;
      ++figures.processes;
    }
    figures.marker_ms = *marker - start;
    figures.painted_ms = *painted - start;
    figures.ok = true;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove(trace);
  return figures;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--desktop") options.desktop = value;
    else if (flag == "--runs") options.runs = std::stoi(value);
    else if (flag == "--dir") options.dir = value;
    else if (flag == "--projects") options.projects = std::stoul(value);
    else if (flag == "--memories") options.memories = std::stoul(value);
  }
  if (options.desktop.empty()) {
    options.desktop = fs::read_symlink("/proc/self/exe").parent_path() / "cairnstone-desktop";
  }
  if (!fs::exists(options.desktop) || !std::getenv("DISPLAY")) {
    std::cout << "window_bench: skipped: needs the desktop program (" << options.desktop.string()
              << ") and a display; bench/window_bench.sh builds it and starts a virtual one\n";
    return 0;
  }
  options.dir = options.dir / fmt::format("cairn-window-bench-{}", getpid());
  fs::create_directories(options.dir);

  Scale scale = scale_named("large");
  scale.db_projects = options.projects;
  scale.memories = options.memories;
  const fs::path data = options.dir / "data";
  DbFacts facts = populate_database(data, options.dir / "transcripts", scale);
  {
    auto conn = store::open_database(data);
    if (!conn.ok() || !store::set_setting(*conn, "onboarding_done", "2026-01-01T00:00:00Z").ok() ||
        !store::set_setting(*conn, "tour_done", "2026-01-01T00:00:00Z").ok()) {
      std::cerr << "could not mark the onboarding done\n";
      return 1;
    }
  }
  print_run_info("window_bench",
                 fmt::format("cairn.db of {} memories ({} open), {} projects, {} chats, {}; {} runs "
                             "per variant, the first cold",
                             format_count(facts.memories), format_count(facts.open_memories),
                             format_count(facts.projects), format_count(facts.chats),
                             format_bytes(facts.file_bytes), options.runs));

  const std::vector<Variant> variants = {
      {"default", {}},
      {"software rendering", {"CAIRNSTONE_SOFTWARE_RENDERING=1"}},
  };
  std::map<std::string, std::vector<RunFigures>> results;
  int index = 0;
  for (int r = 0; r < options.runs; ++r) {
    for (const Variant& v : variants) {
      RunFigures f = run_once(options, data, v, index++);
      if (!f.ok) std::cerr << v.label << ": run " << r << " did not draw the page\n";
      results[v.label].push_back(f);
    }
  }

  for (const Variant& v : variants) {
    const auto& all = results[v.label];
    std::vector<double> marker, painted, pss, rss;
    for (size_t i = 1; i < all.size(); ++i) {
      if (!all[i].ok) continue;
      marker.push_back(all[i].marker_ms);
      painted.push_back(all[i].painted_ms);
      pss.push_back(static_cast<double>(all[i].pss));
      rss.push_back(static_cast<double>(all[i].rss));
    }
    std::cout << fmt::format("\n{}:\n", v.label);
    if (!all.empty() && all[0].ok) {
      std::cout << fmt::format("  cold run: first change_marker {:.0f} ms, first painted frame {:.0f} ms\n",
                               all[0].marker_ms, all[0].painted_ms);
    }
    if (marker.empty()) {
      std::cout << "  no warm run drew the page\n";
      continue;
    }
    std::cout << "  first answers of the last run (ms from process start):";
    std::vector<std::pair<double, std::string>> answers;
    for (const auto& [name, ms] : all.back().first_answer_ms) answers.emplace_back(ms, name);
    std::sort(answers.begin(), answers.end());
    for (const auto& [ms, name] : answers) std::cout << fmt::format(" {} {:.0f}", name, ms);
    std::cout << "\n";
    const auto [lo_p, hi_p] = std::minmax_element(painted.begin(), painted.end());
    std::cout << fmt::format(
        "  warm, median of {}: first change_marker {:.0f} ms, first painted frame {:.0f} ms "
        "(best {:.0f}, worst {:.0f}); goal: under 700 ms: {}\n",
        marker.size(), median(marker), median(painted), *lo_p, *hi_p,
        median(painted) < 700 ? "met" : "not met");
    std::cout << fmt::format(
        "  at rest, {} processes: PSS {} (RSS {}); goal: under 250 MiB: {}\n",
        all.back().processes, format_bytes(static_cast<uint64_t>(median(pss))),
        format_bytes(static_cast<uint64_t>(median(rss))),
        median(pss) < 250.0 * 1024 * 1024 ? "met" : "not met");
  }
  std::error_code ec;
  fs::remove_all(options.dir, ec);
  return 0;
}

}  // namespace
}  // namespace cairn::bench

int main(int argc, char** argv) { return cairn::bench::run(argc, argv); }
