// The token-usage report: what the usage page shows, built from the rows the usage scan keeps.
//
// build_usage_report sums usage_daily over a window of local days (per day, per chat with its
// title and project, per project, and in total) and reads the time of the last completed scan. It
// only reads, on the caller's connection and thread, and fails whole with SQLite's error; it takes
// no lock, so it may run while a scan writes and sees each transcript before or after its rewrite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

// input_new is input plus cache_write: the tokens sent to the model that its cache did not hold.
// Every field order below is the order of the JSON form.
struct UsageTotals {
  int64_t input_new = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t calls = 0;

  bool operator==(const UsageTotals&) const = default;
};

struct UsageDay {
  std::string day;  // local date, "%Y-%m-%d"
  int64_t input_new = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t calls = 0;
  int64_t chats = 0;  // distinct sessions with usage that day

  bool operator==(const UsageDay&) const = default;
};

struct UsageChat {
  std::string id;     // the session id; its main and subagent transcripts count together
  std::string title;  // chat_title of the stored chat, else "Chat " and the id's start
  std::optional<int64_t> project_id;  // the chat's project, else its Claude Code folder's
  std::optional<std::string> project_name;
  std::string first_day;  // first and last day with usage in the window
  std::string last_day;
  int64_t input_new = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t calls = 0;
  std::vector<std::string> models;
  bool known = false;  // a chat row exists, and neither it nor its project is removed

  bool operator==(const UsageChat&) const = default;
};

struct UsageProject {
  std::optional<int64_t> project_id;  // none: the chats without a project
  std::optional<std::string> name;
  int64_t input_new = 0;
  int64_t output = 0;
  int64_t cache_read = 0;
  int64_t calls = 0;
  int64_t chats = 0;

  bool operator==(const UsageProject&) const = default;
};

struct UsageReport {
  std::optional<std::string> updated_at;  // the setting usage_updated_at
  std::optional<std::string> since;       // the earliest day stored at all, none when empty
  UsageTotals totals;
  std::vector<UsageDay> days;          // days with usage, oldest first
  std::vector<UsageChat> chats;        // heaviest first (input_new + output), at most 500
  std::vector<UsageProject> projects;  // heaviest first, over every chat of the window

  bool operator==(const UsageReport&) const = default;
};

// At most this many chats are listed; totals and projects count them all.
inline constexpr size_t kUsageReportChats = 500;

// The report for today and the `days` - 1 local days before it (0 counts as 1), or for every day
// when `days` is none. Sums beyond the largest signed 64-bit value read as that value.
Result<UsageReport> build_usage_report(store::DbConnection& conn, std::optional<uint32_t> days);

// The first local day of the report's window, "%Y-%m-%d" ("0000-00-00" for every day).
std::string usage_window_start(std::optional<uint32_t> days);

// The pieces between commas, in order, none dropped or trimmed: "a,,b," gives "a", "", "b", "".
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace cairn::intake
