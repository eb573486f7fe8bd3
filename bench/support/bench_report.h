// What every benchmark program prints and measures the same way: the run header (commit, date,
// CPU, build type, data size, and a loud warning when the program was built without optimisation),
// timing with a median and a spread, ratios against a floor or a peer from the same run, and the
// peak resident size of one piece of work.
//
// Single-threaded helpers for stand-alone programs; nothing here is used by the program itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::bench {

// Prints the run header. `data` says what the figures were measured on (sizes, seed).
void print_run_info(std::string_view program, std::string_view data);

// True when this program was compiled with optimisation and without assertions.
bool optimised_build();

// Seconds since an arbitrary start, monotonic.
double now_seconds();

// Wall time of one call of `work`, in seconds.
double time_once(const std::function<void()>& work);

// Times of repeated runs of one piece of work, in seconds.
struct Samples {
  std::vector<double> seconds;

  void add(double s) { seconds.push_back(s); }
  size_t size() const { return seconds.size(); }
  double median() const;
  double best() const;
  double worst() const;
  // Spread as (worst - best) / median; 0 for fewer than two samples.
  double spread() const;
};

// Runs `work` `runs` times after `warmup` unmeasured runs.
Samples repeat(int runs, int warmup, const std::function<void()>& work);

// "12.3 ms", "1.24 s", "850 us": three significant digits in the unit that suits.
std::string format_seconds(double seconds);
// "1.5 GiB", "320 MiB", "12 KiB".
std::string format_bytes(uint64_t bytes);
// "2,000,000"
std::string format_count(uint64_t n);

// Peak resident size (VmHWM) of this process since the last reset_peak_rss, in bytes.
// reset_peak_rss returns false where the kernel does not let a process reset its peak; the peak
// then counts from the start of the process.
bool reset_peak_rss();
uint64_t peak_rss_bytes();
uint64_t current_rss_bytes();

// Peak resident size of one piece of work measured in a fresh process: this program run again
// with `arguments` (a child mode that does the work once and then calls report_child_peak), so the
// figure holds nothing of the generated data this process still keeps. `before` is what the child
// held once set up, just before the work.
struct ChildPeak {
  bool ok = false;
  uint64_t before = 0;
  uint64_t peak = 0;
};
ChildPeak measure_in_child(const std::string& arguments);
// In the child: prints the line that measure_in_child reads.
void report_child_peak(uint64_t before);

// A path quoted for the shell.
std::string shell_quote(const std::string& text);

// Output of a shell command with trailing line ends removed ("" when it cannot run).
std::string shell_output(const std::string& command);
// Runs a shell command and returns its exit status (-1 when it cannot run).
int shell_run(const std::string& command);

// One printed figure: "label  value  ratio× floor-name" laid out in columns.
void print_figure(std::string_view label, std::string_view value, std::string_view comparison);
// "1.42x cat floor" or "0.31 of goal 250 ms (met)"
std::string ratio_text(double value, double reference, std::string_view reference_name);
std::string goal_text(double value, double goal);
// "1.63x read floor (goal 2x: met)": a ratio against a floor and the goal set as a multiple of it.
std::string floor_goal_text(double value, double floor, double times, std::string_view floor_name);

// The arguments of a benchmark that takes "--dir DIR" (where its data is made; the temporary folder
// by default) and one repeat count such as "--runs N" (at least 1). Prints a usage line and exits
// on anything else.
struct DirAndCount {
  std::filesystem::path dir;
  int count = 1;
};
DirAndCount parse_dir_and_count(int argc, char** argv, std::string_view program,
                                std::string_view count_flag, int default_count);

}  // namespace cairn::bench
