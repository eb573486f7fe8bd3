// The token-usage scan: the assistant token counts that Claude Code writes into its session
// transcripts, summed per transcript file, local day and model into usage_files and usage_daily.
//
// UsageAccumulator is the pure part: transcript lines in, per-(day, model) sums out. It keeps one
// record per message (repeated lines of one message count once), reads any count that is not a JSON
// integer in 0..INT64_MAX as 0 and saturates its sums, so it never fails. Local days follow the
// process's time zone (TZ, read through localtime_r). scan_usage walks Claude Code's projects
// folder, rereads whole every transcript whose size:mtime mark changed, and rewrites that file's
// rows together in a short write unit (write_units.h); a failing write rolls back its unit, whose
// files the next scan reads again. It walks the folder on a thread of its own and reads files on up
// to four more, all joined before it returns; every database statement runs on the caller's thread,
// in the walk's order. Neither takes
// a lock: callers serialise scans with the process-wide scan lock, and each uses its own
// connection. Nothing here deletes the rows of transcripts that have vanished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/write_units.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

// The sums of one local day and model.
struct UsageRow {
  std::string day;  // local date, "%Y-%m-%d"
  std::string model;
  int64_t input = 0;
  int64_t output = 0;
  int64_t cache_write = 0;
  int64_t cache_read = 0;
  int64_t calls = 0;  // distinct assistant messages

  bool operator==(const UsageRow&) const = default;
};

// Which JSON parser reads the lines that pass the byte filter. Both give the same rows (lines that
// simdjson refuses go to nlohmann); simdjson, the default, summed 1 GiB of transcripts 7 to 12
// times faster in bench/usage_scan_bench.
enum class UsageJsonParser { kSimdjson, kNlohmann };

class UsageAccumulator {
 public:
  explicit UsageAccumulator(UsageJsonParser parser = UsageJsonParser::kSimdjson);
  ~UsageAccumulator();
  UsageAccumulator(const UsageAccumulator&) = delete;
  UsageAccumulator& operator=(const UsageAccumulator&) = delete;

  // Feeds one line without its "\n" (a "\r" before it may stay: it is white space after the JSON
  // value). Lines are numbered from 0 in the order fed, every line counting.
  void add_line(std::string_view line);

  // Feeds transcript bytes in pieces of any size: lines end at "\n" and may span pieces. Call
  // finish_bytes() after the last piece. Feed a file either by lines or by bytes, not both.
  void add_bytes(std::string_view bytes);
  // The same without a copy: returns room for at least `n` bytes that a reader fills in place, then
  // commit_bytes() says how many it filled. The room stays valid until the next call.
  char* reserve_bytes(size_t n);
  void commit_bytes(size_t n);
  // Ends the bytes of a file. With `complete`, a last line without "\n" counts; without it (the
  // read failed midway) that partial line is dropped.
  void finish_bytes(bool complete = true);

  // The sums per (day, model), ordered by day, then model (byte order).
  std::vector<UsageRow> rows() const;

  // Forgets everything fed, to start the next file; buffers are kept for reuse.
  void clear();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// What one scan did: transcript files considered, and those whose rows were rewritten.
struct UsageScanCounts {
  uint64_t examined = 0;
  uint64_t changed = 0;

  bool operator==(const UsageScanCounts&) const = default;
};

// Rescans the transcripts under `projects_dir` (Claude Code's "projects" folder) and sets the
// setting usage_updated_at. File-system trouble skips the folder or file; the first database
// failure ends the scan with its error (the units committed before it stay). Requires: no
// transaction is open on `conn`.
Result<UsageScanCounts> scan_usage(store::DbConnection& conn,
                                   const std::filesystem::path& projects_dir);
// The same with other bounds for its write units (tests shorten them).
Result<UsageScanCounts> scan_usage_in_units(store::DbConnection& conn,
                                            const std::filesystem::path& projects_dir,
                                            WriteUnits::Limits units);

}  // namespace cairn::intake
