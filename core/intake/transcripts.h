// Claude Code's session transcripts recorded as chats: the cheap two-pass reader and the import of
// one folder's transcripts into `sessions`.
//
// A transcript is read at most twice and never whole when large: its first 400 lines and, for files
// over 512 KiB, only the last 512 KiB, where only title lines are parsed. TranscriptAccumulator is
// the pure part (lines in, summary out) so most behaviour is tested without files. The import skips
// files whose "size:mtime" mark is unchanged, writes each session row as an item of the caller's
// write units (write_units.h), several rows an upsert, and never deletes rows. File trouble is
// never an error; database failures are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/write_units.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

// The rank of a title line: a later title replaces the current one when its rank is equal or
// higher.
enum class TitleKind : uint8_t { kSummary = 1, kAiTitle = 2, kCustomTitle = 3 };

struct TitleLine {
  TitleKind kind;
  std::string text;  // trimmed, at most 120 characters

  bool operator==(const TitleLine&) const = default;
};

// The members of one transcript line that the chat import reads.
struct TranscriptLine {
  bool is_object = false;
  std::optional<std::string> type;
  bool is_sidechain = false;  // member isSidechain is true
  bool is_meta = false;       // member isMeta is true
  std::optional<std::string> timestamp;
  std::optional<std::string> cwd;
  // message.content when a string; for an array, the text of its first "text" item.
  std::optional<std::string> message_text;
  std::optional<TitleLine> title;
};

// What one transcript yields. Field order is the column order.
struct TranscriptSummary {
  std::optional<std::string> started_at;    // first valid timestamp, as UTC timestamp text
  std::optional<std::string> title;         // best title line, at most 120 characters
  std::optional<std::string> first_prompt;  // first real prompt's first line, at most 200
  std::optional<std::string> cwd;           // first cwd, as written

  bool operator==(const TranscriptSummary&) const = default;
};

// A "summary", "ai-title" or "custom-title" line's rank and text (its own member, else "title").
std::optional<TitleLine> parse_title_line(const nlohmann::json& value);
// The first element of the array that is an object whose "type" is the string "text".
const nlohmann::json* first_text_item(const nlohmann::json& array);
// The members read from a parsed line (all absent for a value that is not an object).
TranscriptLine read_transcript_line(const nlohmann::json& value);

// Folds a transcript's lines into a summary.
class TranscriptAccumulator {
 public:
  // A line of the first pass, without its line end. Returns false once the transcript is known
  // to be a sidechain (its first parsed line said so): feeding more changes nothing.
  bool add_line(std::string_view line);
  // A line from the tail of a large file: only title lines are looked at.
  void add_tail_line(std::string_view line);

  // Whether the next line must be given whatever it holds. Once false it stays false: only a
  // line holding a title marker (a \u escape included, see find_title_marker) can then change
  // the summary, and add_line passes over the others.
  bool wants_every_line() const {
    return !(parsed_any_ && summary_.started_at && summary_.cwd && summary_.first_prompt);
  }
  bool is_sidechain() const { return sidechain_; }
  // None for a sidechain, or when neither a prompt nor a title was found.
  std::optional<TranscriptSummary> summary() const;

 private:
  void take_title(std::optional<TitleLine> title);

  bool parsed_any_ = false;
  bool sidechain_ = false;
  TranscriptSummary summary_;
  std::optional<TitleKind> title_kind_;
};

// Reads a transcript; none when it is not a chat or cannot be read.
std::optional<TranscriptSummary> read_transcript(const std::filesystem::path& path);

// True for a UUID in one of its text forms: 32 hex digits, 8-4-4-4-12, that form in braces, or
// that form after "urn:uuid:". Hex digits of either case.
bool is_uuid_text(std::string_view text);

// The change mark of a transcript: "{size}:{mtime seconds}".
std::string transcript_mark(uint64_t size, int64_t mtime_seconds);

// The same text without allocating, for walks that compare many marks with the stored ones.
class TranscriptMark {
 public:
  TranscriptMark(uint64_t size, int64_t mtime_seconds);
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[48];  // 20 digits, ":", 19 digits
  size_t size_ = 0;
};

// A top-level transcript of a folder as listed: the name's stem and what its mark is made of.
struct TranscriptFile {
  std::string session_id;  // the name without ".jsonl"
  uint64_t size = 0;
  int64_t mtime = 0;  // whole seconds, as the listing gives them
};

// The folder's "<uuid>.jsonl" entries that are regular files (links followed), in the order of
// their names' bytes; none when the folder cannot be listed. Touches no database, so a run lists
// its folders on helper threads.
std::optional<std::vector<TranscriptFile>> list_transcripts(const std::filesystem::path& folder);

// Records every top-level "<uuid>.jsonl" of the folder whose mark changed as a chat of the
// project; returns the number of rows written. Unlistable folders and unreadable files count 0.
Result<uint64_t> import_folder_sessions(store::DbConnection& conn, int64_t project_id,
                                        const std::filesystem::path& folder);
// The same with each session row an item of the caller's write units.
Result<uint64_t> import_folder_sessions(store::DbConnection& conn, WriteUnits& units,
                                        int64_t project_id, const std::filesystem::path& folder);

// The chats of a run's folders in two steps, so that the transcripts are read on helper threads
// well ahead of the writing: add_folder looks up each folder's transcripts (reads only, all before
// the first write), start_reading starts reading the changed ones, and write_folder writes each
// folder's rows in listing order, folder after folder in the order they were added. The rows come
// out as if each folder had been looked up just before its rows were written: a session id met in
// an earlier folder is decided again at writing time against the mark written for it in this run.
// Nothing but write_folder may write `sessions` between the first add_folder and the last
// write_folder. Dropping the plan stops the helpers after their current file.
class SessionPlan {
 public:
  SessionPlan();
  SessionPlan(SessionPlan&&) noexcept;
  SessionPlan& operator=(SessionPlan&&) noexcept;
  ~SessionPlan();

  // Looks up the folder's transcripts and returns its number for write_folder; fails, adding
  // nothing, when the lookup cannot start. A lookup failing on the way ends the folder's list
  // there: the transcripts found before it are still written, and write_folder then answers the
  // failure. Requires: start_reading has not been called.
  Result<size_t> add_folder(store::DbConnection& conn, const std::filesystem::path& folder);
  // The same with the folder listed already (list_transcripts of `folder`).
  Result<size_t> add_folder(store::DbConnection& conn, const std::filesystem::path& folder,
                            const std::optional<std::vector<TranscriptFile>>& files);
  // Reads every stored mark at once, so the lookups of the folders added after it are made in
  // memory: one indexed lookup per transcript was half of a re-import of 10,000 transcripts
  // (bench/import_bench). When the read fails, they are made by the index. Requires: called in the
  // read snapshot of those add_folder calls (the caller's sql::in_one_read), before start_reading.
  void read_marks(store::DbConnection& conn);
  // Whether a lookup failed: a folder added after it would be written after that failure.
  bool lookup_failed() const;
  // Starts reading the changed transcripts of every folder added.
  void start_reading();
  // Writes the chats of folder `n` as items of the caller's write units and returns their number;
  // answers the folder's failed lookup, if any, after its rows. Folders are written in the order
  // they were added, each at most once; a folder passed over is never written.
  Result<uint64_t> write_folder(store::DbConnection& conn, WriteUnits& units, size_t n,
                                int64_t project_id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace cairn::intake
