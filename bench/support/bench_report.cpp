/*
 * Prints the run header and the figures that the benchmark programs share, and takes the
 * measurements behind them. Wall time comes from a monotonic clock, and repeated runs are
 * collected in Samples for median, best, worst and spread. Resident size is read from
 * /proc/self/status. For the peak of one piece of work, measure_in_child runs /proc/self/exe again
 * through the shell, and the child's report_child_peak prints a "child-peak" line that the parent
 * parses from the captured output. Shell helpers quote paths and capture output or exit status.
 * The argument parser exits with a usage line on anything it does not know.
 */
#include "bench/support/bench_report.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cairn::bench {
namespace {

// Returns the text after ": " on the first line that starts with "model name" (rfind at position 0
// is a prefix test), or "unknown" when no such line is read.
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// Converts the first /proc/self/status line starting with `key` from KiB to bytes: for "VmHWM:
// 20480 kB", stoull skips the spaces after the key and stops at " kB", giving 20480 * 1024 =
// 20,971,520. Returns 0 when no line matches.
uint64_t status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

// Needs both macros, so an optimised build that keeps assertions counts as unoptimised and
// print_run_info warns about it too.
bool optimised_build() {
#if defined(__OPTIMIZE__) && defined(NDEBUG)
  return true;
#else
  return false;
#endif
}

void print_run_info(std::string_view program, std::string_view data) {
  // The source folder, as the build names it (__FILE__ may be relative under a compiler cache).
  std::string source = CAIRN_SOURCE_DIR;
  // Standard error goes to /dev/null, so outside a repository the output is empty and the commit
  // reads "unknown".
  std::string commit =
      shell_output(fmt::format("git -C '{}' rev-parse --short HEAD 2>/dev/null", source));
  if (commit.empty()) commit = "unknown";
  // Untracked files are excluded, so any output means a tracked file differs from the commit.
  if (!shell_output(
           fmt::format("git -C '{}' status --porcelain --untracked-files=no 2>/dev/null", source))
           .empty()) {
    commit += " (with uncommitted changes)";
  }
  char date[40];
  std::time_t now = std::time(nullptr);
  // gmtime keeps the printed "UTC" suffix true; the 23 characters of "YYYY-MM-DD HH:MM:SS UTC" fit
  // in the 40-byte buffer.
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
#if defined(__OPTIMIZE__) && defined(NDEBUG)
  const char* build = "Release (optimised, NDEBUG)";
#elif defined(__OPTIMIZE__)
  const char* build = "optimised with assertions";
#else
  const char* build = "NOT OPTIMISED";
#endif
  fmt::print("== {}\n", program);
  fmt::print("commit:  {}\ndate:    {}\ncpu:     {} ({} threads)\nbuild:   {}, SQLite {}\n", commit,
             date, cpu_model(), std::thread::hardware_concurrency(), build, sqlite3_libversion());
  fmt::print("data:    {}\n", data);
  double load = 0;
  // Reads only the first /proc/loadavg field, the one-minute average; when it cannot be read, no
  // load line is printed.
  if (std::ifstream in("/proc/loadavg"); in >> load) {
    // hardware_concurrency may report 0, hence the floor of 1; with 8 threads, a load above 4.0
    // counts as busy.
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    fmt::print("load:    {:.1f} over the last minute{}\n", load,
               load > cpus / 2.0 ? " (a busy machine: expect noisy figures)" : "");
  }
  if (!optimised_build()) {
    fmt::print(
        "WARNING: built without optimisation; these figures mean nothing. Configure with "
        "-DCMAKE_BUILD_TYPE=Release (bench/run.sh does).\n");
  }
  // Flushed so the header comes out ahead of anything a later child process or shell command
  // writes to the same output.
  std::fflush(stdout);
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double time_once(const std::function<void()>& work) {
  double start = now_seconds();
  work();
  return now_seconds() - start;
}

// Sorts a copy, so `seconds` keeps the order of the runs; an even count averages the middle two,
// e.g. {3,1,4,2} gives (2+3)/2 = 2.5.
double Samples::median() const {
  if (seconds.empty()) return 0;
  std::vector<double> s = seconds;
  std::sort(s.begin(), s.end());
  size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

double Samples::best() const {
  return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end());
}

double Samples::worst() const {
  return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
}

// Example: best 10 ms, worst 12 ms and median 11 ms give 2/11, about 0.18; the median check avoids
// dividing by zero.
double Samples::spread() const {
  double m = median();
  if (seconds.size() < 2 || m <= 0) return 0;
  return (worst() - best()) / m;
}

// Warmup results are discarded; runs <= 0 gives empty Samples whose statistics are all 0.
Samples repeat(int runs, int warmup, const std::function<void()>& work) {
  for (int i = 0; i < warmup; ++i) work();
  Samples s;
  for (int i = 0; i < runs; ++i) s.add(time_once(work));
  return s;
}

// 0.01234 s becomes 12.34 ms and prints "12.3 ms"; 0.00085 s becomes 850 us and prints "850 us";
// anything under 1 us still prints in us, e.g. "0.50 us".
std::string format_seconds(double seconds) {
  auto three = [](double v, const char* unit) {
    if (v >= 100) return fmt::format("{:.0f} {}", v, unit);
    if (v >= 10) return fmt::format("{:.1f} {}", v, unit);
    return fmt::format("{:.2f} {}", v, unit);
  };
  if (seconds >= 1) return three(seconds, "s");
  if (seconds >= 1e-3) return three(seconds * 1e3, "ms");
  return three(seconds * 1e6, "us");
}

// Divides by 1024 until below 1024 or at TiB: 1,610,612,736 gives "1.5 GiB"; values under 1024
// print as the exact integer.
std::string format_bytes(uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  if (u == 0) return fmt::format("{} B", bytes);
  if (v >= 100) return fmt::format("{:.0f} {}", v, units[u]);
  return fmt::format("{:.1f} {}", v, units[u]);
}

// A comma goes before digit i when the digits left, size - i, are a multiple of three: "1234567"
// gets commas at i = 1 and i = 4, giving "1,234,567".
std::string format_count(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// False when the file cannot be opened or the write fails; on success the VmHWM figure read by
// peak_rss_bytes starts again from the current size.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  if (!out) return false;
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

uint64_t peak_rss_bytes() { return status_kib("VmHWM:"); }
uint64_t current_rss_bytes() { return status_kib("VmRSS:"); }

// The child is this same binary, found through /proc/self/exe; if that link cannot be read, ok
// stays false. rfind takes the last "child-peak " line, so other output the child prints before it
// does not matter. Both numbers must parse, or the result stays not ok.
ChildPeak measure_in_child(const std::string& arguments) {
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  ChildPeak out;
  if (ec) return out;
  std::string line = shell_output(fmt::format("{} {}", shell_quote(self), arguments));
  size_t at = line.rfind("child-peak ");
  unsigned long long before = 0, peak = 0;
  if (at != std::string::npos &&
      std::sscanf(line.c_str() + at, "child-peak %llu %llu", &before, &peak) == 2) {
    out = {true, before, peak};
  }
  return out;
}

void report_child_peak(uint64_t before) {
  std::printf("child-peak %llu %llu\n", static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(peak_rss_bytes()));
  std::fflush(stdout);
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The command's exit status is ignored; only its standard output is captured. Stripping trailing
// \n and \r lets a one-line answer be used or compared as is.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Flushes first so this program's buffered output appears before the command's. A failed start or
// a death by signal both give -1.
int shell_run(const std::string& command) {
  std::fflush(stdout);
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The label is left-aligned in 34 columns and the value right-aligned in 12.
void print_figure(std::string_view label, std::string_view value, std::string_view comparison) {
  fmt::print("  {:<34} {:>12}  {}\n", label, value, comparison);
  std::fflush(stdout);
}

// A reference <= 0 means it was not measured; 0.0142 against 0.01 prints "1.42x cat floor".
std::string ratio_text(double value, double reference, std::string_view reference_name) {
  if (reference <= 0) return fmt::format("(no {} measured)", reference_name);
  return fmt::format("{:.2f}x {}", value / reference, reference_name);
}

// 0.0775 against a goal of 0.25 prints "0.31 of goal 250 ms (met)".
std::string goal_text(double value, double goal) {
  return fmt::format("{:.2f} of goal {} ({})", value / goal, format_seconds(goal),
                     value <= goal ? "met" : "MISSED");
}

// With a value of 1.63 times the floor and times = 2, 1.63 <= 2 gives "met"; {:g} prints 2 as "2".
std::string floor_goal_text(double value, double floor, double times, std::string_view floor_name) {
  if (floor <= 0) return fmt::format("(no {} measured)", floor_name);
  return fmt::format("{:.2f}x {} (goal {:g}x: {})", value / floor, floor_name, times,
                     value <= times * floor ? "met" : "MISSED");
}

// Takes flag and value in pairs; a flag with no value after it falls through to the usage line and
// exit status 2. A count that is not a number reads as 0 from atoi and is raised to 1.
DirAndCount parse_dir_and_count(int argc, char** argv, std::string_view program,
                                std::string_view count_flag, int default_count) {
  DirAndCount out{std::filesystem::temp_directory_path(), default_count};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      out.dir = argv[++i];
    } else if (a == count_flag && i + 1 < argc) {
      out.count = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %.*s [--dir DIR] [%.*s N]\n", static_cast<int>(program.size()),
                   program.data(), static_cast<int>(count_flag.size()), count_flag.data());
      std::exit(2);
    }
  }
  return out;
}

}  // namespace cairn::bench
