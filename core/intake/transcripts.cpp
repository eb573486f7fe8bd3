#include "core/intake/transcripts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/intake/chats.h"
#include "core/intake/claude_files.h"
#include "core/intake/transcript_bytes.h"
#include "core/util/clock.h"
#include "core/util/ordered_readers.h"
#include "core/util/paths.h"
#include "core/util/rfc3339.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFirstPassLines = 400;
constexpr uint64_t kTailBytes = 524288;
constexpr size_t kTitleChars = 120;
constexpr size_t kPromptChars = 200;

// last_active_at keeps the later of the stored and the new time. SQLite's two-argument MAX is NULL
// when either side is NULL, so a NULL new time keeps the stored one instead of wiping it.
constexpr std::string_view kUpsertHead =
    "INSERT INTO sessions (id, project_id, started_at, title, first_prompt, cwd, last_active_at,\n"
    "                      transcript_path, transcript_mark)\n"
    "VALUES ";
constexpr std::string_view kUpsertRow = "(?,?,?,?,?,?,?,?,?)";
constexpr std::string_view kUpsertTail =
    "\nON CONFLICT(id) DO UPDATE SET\n"
    "  project_id = COALESCE(sessions.project_id, excluded.project_id),\n"
    "  started_at = MIN(sessions.started_at, excluded.started_at),\n"
    "  title = COALESCE(excluded.title, sessions.title),\n"
    "  first_prompt = COALESCE(sessions.first_prompt, excluded.first_prompt),\n"
    "  cwd = COALESCE(sessions.cwd, excluded.cwd),\n"
    "  last_active_at = COALESCE(MAX(COALESCE(sessions.last_active_at, ''),\n"
    "                                excluded.last_active_at), sessions.last_active_at),\n"
    "  transcript_path = excluded.transcript_path,\n"
    "  transcript_mark = excluded.transcript_mark";

// A folder's sessions are upserted several rows a statement: one statement per row cost some
// 78,000 instructions a row, much of it the statement's own start, journal and end rather than
// the row (bench/import_bench, callgrind). SQLite runs the rows of one statement one after the
// other, each seeing the rows before it and firing the triggers as its own statement would.
constexpr size_t kMaxUpsertRows = 64;

// The upsert of n rows (n a power of two up to kMaxUpsertRows), built once.
const std::string& upsert_rows_sql(size_t n) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (size_t rows = 1; rows <= kMaxUpsertRows; rows *= 2) {
      out.push_back(sql::rows_statement(kUpsertHead, kUpsertRow, rows, kUpsertTail));
    }
    return out;
  }();
  size_t index = 0;
  while ((size_t{1} << index) < n) ++index;
  return texts[index];
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool true_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<nlohmann::json> parse_json(std::string_view line) {
  nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool holds_title_marker(std::string_view line, bool escapes) {
  return find_title_marker(line, escapes) != std::string_view::npos;
}

// A table rather than three ranges: the usage scan checks every name of a 15,000-transcript tree
// on each rescan (bench/usage_scan_bench).
constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("0123456789abcdefABCDEF"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_hex(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

bool is_hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<TitleLine> parse_title_line(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* type = string_member(value, "type");
  if (!type) return std::nullopt;
  const char* member;
  TitleKind kind;
  if (*type == "summary") {
    member = "summary";
    kind = TitleKind::kSummary;
  } else if (*type == "ai-title") {
    member = "aiTitle";
    kind = TitleKind::kAiTitle;
  } else if (*type == "custom-title") {
    member = "customTitle";
    kind = TitleKind::kCustomTitle;
  } else {
    return std::nullopt;
  }
  auto it = value.find(member);
  if (it == value.end()) it = value.find("title");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::string_view text = util::trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return TitleLine{kind, first_line_clipped(text, kTitleChars)};
}

const nlohmann::json* first_text_item(const nlohmann::json& array) {
  if (!array.is_array()) return nullptr;
  for (const nlohmann::json& item : array) {
    if (!item.is_object()) continue;
    const std::string* type = string_member(item, "type");
    if (type && *type == "text") return &item;
  }
  return nullptr;
}

TranscriptLine read_transcript_line(const nlohmann::json& value) {
  TranscriptLine line;
  if (!value.is_object()) return line;
  line.is_object = true;
  if (const std::string* s = string_member(value, "type")) line.type = *s;
  line.is_sidechain = true_member(value, "isSidechain");
  line.is_meta = true_member(value, "isMeta");
  if (const std::string* s = string_member(value, "timestamp")) line.timestamp = *s;
  if (const std::string* s = string_member(value, "cwd")) line.cwd = *s;
  auto message = value.find("message");
  if (message != value.end() && message->is_object()) {
    auto content = message->find("content");
    if (content != message->end()) {
      if (content->is_string()) {
        line.message_text = content->get<std::string>();
      } else if (const nlohmann::json* item = first_text_item(*content)) {
        if (const std::string* s = string_member(*item, "text")) line.message_text = *s;
      }
    }
  }
  line.title = parse_title_line(value);
  return line;
}

void TranscriptAccumulator::take_title(std::optional<TitleLine> title) {
  if (!title) return;
  if (title_kind_ && *title_kind_ > title->kind) return;
  title_kind_ = title->kind;
  summary_.title = std::move(title->text);
}

bool TranscriptAccumulator::add_line(std::string_view text) {
  if (sidechain_) return false;
  // Once a line has parsed and the start, the working directory and the prompt are known, a line
  // can only bring a title, and a title line's type is one of three texts that its bytes must then
  // hold as written (only a \u escape could spell them otherwise). Other lines skip the parser,
  // which took two thirds of a first import (16.4 s for 10,000 transcripts in bench/import_bench).
  if (!wants_every_line() && !holds_title_marker(text, /*escapes=*/true)) {
    return true;
  }
  std::optional<nlohmann::json> value = parse_json(text);
  if (!value) return true;
  TranscriptLine line = read_transcript_line(*value);
  if (!parsed_any_) {
    parsed_any_ = true;
    if (line.is_sidechain) {
      sidechain_ = true;
      return false;
    }
  }
  if (!summary_.started_at && line.timestamp) {
    summary_.started_at = util::rfc3339_to_utc_text(*line.timestamp);
  }
  if (!summary_.cwd && line.cwd) summary_.cwd = std::move(line.cwd);
  if (!summary_.first_prompt && line.type == "user" && !line.is_meta && line.message_text) {
    std::string_view prompt = util::trim(*line.message_text);
    bool refused = prompt.empty() || prompt.front() == '<' || prompt.starts_with("Caveat:");
    if (!refused) summary_.first_prompt = first_line_clipped(prompt, kPromptChars);
  }
  take_title(std::move(line.title));
  return true;
}

void TranscriptAccumulator::add_tail_line(std::string_view text) {
  if (!holds_title_marker(text, /*escapes=*/false)) return;
  std::optional<nlohmann::json> value = parse_json(text);
  if (value) take_title(parse_title_line(*value));
}

std::optional<TranscriptSummary> TranscriptAccumulator::summary() const {
  if (sidechain_ || (!summary_.first_prompt && !summary_.title)) return std::nullopt;
  return summary_;
}

namespace {

// A reader thread's bytes, kept from one transcript to the next; grown without filling.
class ReadBuffer {
 public:
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  std::string_view view(size_t begin, size_t end) const {
    return std::string_view(data_.get() + begin, end - begin);
  }
  void clear() { size_ = 0; }
  // Room for `bytes` in all without moving what is held: sized from the file's size before
  // reading, so the buffer of a new reader thread is not grown and copied piece by piece (the
  // copies were 0.19 G instructions of a medium first import in callgrind).
  void reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(bytes);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = bytes;
  }
  // Appends what one pread from `fd` at `offset` gives, up to `want` bytes or the room left when
  // there is some; the count read, 0 at the end, -1 on an error.
  ssize_t append_pread(int fd, uint64_t offset, size_t want) {
    if (size_ == capacity_) reserve(std::max(size_ + want, capacity_ * 2));
    want = std::min(want, capacity_ - size_);
    while (true) {
      ssize_t n = ::pread(fd, data_.get() + size_, want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) size_ += static_cast<size_t>(n);
      return n;
    }
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Reads are this large: the head of most transcripts is most of the file, and 8 KiB reads cost a
// system call per 8 KiB where the lines are tool output of tens of KiB.
constexpr size_t kReadPiece = 262144;

// A line of the buffer: [begin, end) without its line end.
struct LineSpan {
  size_t begin;
  size_t end;
};

// The first pass's lines, at most kFirstPassLines, read into `buffer` as LineReader reads them: a
// "\r" before the "\n" dropped, a last line without "\n" kept as it is, and on a read error only
// the lines completed before it.
std::vector<LineSpan> read_head_lines(int fd, uint64_t size, ReadBuffer& buffer) {
  std::vector<LineSpan> lines;
  buffer.clear();
  // The byte past the end finds the end. Capped: the first 400 lines of a file of many MiB are
  // usually a small part of it, and a longer head still grows the buffer.
  buffer.reserve(static_cast<size_t>(std::min<uint64_t>(size + 1, uint64_t{16} << 20)));
  size_t line_start = 0;
  size_t scanned = 0;
  uint64_t offset = 0;
  bool eof = false;
  while (lines.size() < kFirstPassLines) {
    const char* base = buffer.data();
    const void* newline = scanned < buffer.size()
                              ? std::memchr(base + scanned, '\n', buffer.size() - scanned)
                              : nullptr;
    if (newline) {
      size_t end = static_cast<size_t>(static_cast<const char*>(newline) - base);
      scanned = end + 1;
      if (end > line_start && base[end - 1] == '\r') --end;
      lines.push_back({line_start, end});
      line_start = scanned;
      continue;
    }
    scanned = buffer.size();
    if (eof) {
      if (line_start < buffer.size()) lines.push_back({line_start, buffer.size()});
      break;
    }
    ssize_t n = buffer.append_pread(fd, offset, kReadPiece);
    if (n < 0) break;
    if (n == 0) eof = true;
    offset += static_cast<uint64_t>(std::max<ssize_t>(n, 0));
  }
  return lines;
}

// Everything from `offset` to the end of the file; false on a read error.
bool read_rest(int fd, uint64_t offset, uint64_t size, ReadBuffer& buffer) {
  buffer.clear();
  buffer.reserve(static_cast<size_t>(size - offset) + 1);
  while (true) {
    ssize_t n = buffer.append_pread(fd, offset, kReadPiece);
    if (n < 0) return false;
    if (n == 0) return true;
    offset += static_cast<uint64_t>(n);
  }
}

// Feeds the first pass's lines. While the accumulator wants every line they go one by one; after
// that only a line holding a title marker can change the summary, and those are found by one
// search over the rest of the lines' bytes instead of a test of each line.
bool feed_head(TranscriptAccumulator& acc, const ReadBuffer& buffer,
               const std::vector<LineSpan>& lines) {
  size_t i = 0;
  for (; i < lines.size() && acc.wants_every_line(); ++i) {
    if (!acc.add_line(buffer.view(lines[i].begin, lines[i].end))) return false;
  }
  if (i == lines.size()) return true;
  const size_t region_end = lines.back().end;
  size_t from = lines[i].begin;
  while (from < region_end) {
    size_t hit = find_title_marker(buffer.view(from, region_end), /*escapes=*/true);
    if (hit == std::string_view::npos) break;
    hit += from;
    while (lines[i].end < hit) ++i;  // a marker holds no line end: its line ends at or after it
    acc.add_line(buffer.view(lines[i].begin, lines[i].end));
    if (++i == lines.size()) break;
    from = lines[i].begin;
  }
  return true;
}

// The tail's lines after its first (which may be a fragment) that hold a title marker, as
// split_lines would cut them, each given to the accumulator.
void feed_tail(TranscriptAccumulator& acc, std::string_view text) {
  const size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return;
  size_t from = first_end + 1;
  while (from < text.size()) {
    size_t hit = find_title_marker(text.substr(from), /*escapes=*/false);
    if (hit == std::string_view::npos) return;
    hit += from;
    const size_t begin = text.rfind('\n', hit) + 1;  // at least first_end + 1
    size_t end = text.find('\n', hit);
    const bool has_end = end != std::string_view::npos;
    if (!has_end) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (has_end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    acc.add_tail_line(line);
    if (!has_end) return;
    from = end + 1;
  }
}

std::optional<TranscriptSummary> read_transcript_with(const fs::path& path, ReadBuffer& buffer) {
  std::optional<RegularFile> file = RegularFile::open(path);
  if (!file) return std::nullopt;
  const uint64_t size = file->size();

  TranscriptAccumulator acc;
  std::vector<LineSpan> lines = read_head_lines(file->fd(), size, buffer);
  if (!lines.empty() && !is_valid_utf8_fast(buffer.view(lines.front().begin, lines.back().end))) {
    // A line end never sits inside a character, so the region is valid exactly when every line
    // is: only now look for the first line that is not, which ends the pass.
    size_t valid = 0;
    while (is_valid_utf8_fast(buffer.view(lines[valid].begin, lines[valid].end))) ++valid;
    lines.resize(valid);
  }
  if (!lines.empty() && !feed_head(acc, buffer, lines)) return std::nullopt;

  // The tail of a large file holds the titles Claude Code appends as a session goes on.
  std::optional<RegularFile> again = RegularFile::open(path);
  if (!again) return std::nullopt;
  if (size > kTailBytes) {
    if (!read_rest(again->fd(), size - kTailBytes, size, buffer)) return std::nullopt;
    std::string_view tail = buffer.view(0, buffer.size());
    if (is_valid_utf8_fast(tail)) {
      feed_tail(acc, tail);
    } else {
      feed_tail(acc, util::to_valid_utf8(tail));
    }
  }
  return acc.summary();
}

}  // namespace

std::optional<TranscriptSummary> read_transcript(const fs::path& path) {
  ReadBuffer buffer;
  return read_transcript_with(path, buffer);
}

bool is_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32:
      for (char c : text) {
        if (!is_hex(c)) return false;
      }
      return true;
    case 36:
      return is_hyphenated_uuid(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45:
      return text.starts_with("urn:uuid:") && is_hyphenated_uuid(text.substr(9));
    default:
      return false;
  }
}

TranscriptMark::TranscriptMark(uint64_t size, int64_t mtime_seconds) {
  char* end = text_ + sizeof text_;
  char* p = std::to_chars(text_, end, size).ptr;
  *p++ = ':';
  p = std::to_chars(p, end, mtime_seconds < 0 ? 0 : mtime_seconds).ptr;
  size_ = static_cast<size_t>(p - text_);
}

std::string transcript_mark(uint64_t size, int64_t mtime_seconds) {
  return std::string(TranscriptMark(size, mtime_seconds).text());
}

std::optional<std::vector<TranscriptFile>> list_transcripts(const fs::path& folder) {
  std::optional<DirList> dir = DirList::open(AT_FDCWD, folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<TranscriptFile> files;
  for (const std::string& name : dir->sorted_names()) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "jsonl")
      continue;
    const std::string_view stem = std::string_view(name).substr(0, dot);
    if (!util::is_valid_utf8(stem) || !is_uuid_text(stem)) continue;
    struct stat st;
    if (::fstatat(dir->fd(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({std::string(stem), static_cast<uint64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec)});
  }
  return files;
}

namespace {

constexpr const char* kSelectMarkSql = "SELECT transcript_mark FROM sessions WHERE id = ?1";

// A transcript of a planned folder that may be written: its mark differed from the stored one when
// looked up, or its session id was planned in an earlier folder too, whose row may be written
// first in this run.
struct PlannedTranscript {
  std::string session_id;
  // The file's folder, shared by the folder's transcripts: the file's path is made by the thread
  // that reads it. Made for each of 10,000 transcripts while planning, the paths were over half of
  // the planning's instructions in a first import (bench/import_bench), ahead of any reading.
  std::shared_ptr<const fs::path> folder;
  int64_t mtime = 0;
  std::string mark;
  std::optional<std::string> stored;  // the mark stored when looked up
  bool changed = false;               // the mark differed when looked up: read ahead
  bool decided_again = false;         // decided again when written
  size_t read = 0;                    // its place among the reads ahead, when changed
};

// A transcript read, with the texts of its row that come from the file's listing rather than its
// lines, made on the reading thread.
struct TranscriptRead {
  TranscriptSummary summary;
  std::string mtime_text;
  std::string path_text;
};

std::optional<TranscriptRead> read_planned(const PlannedTranscript& t, ReadBuffer& buffer) {
  const fs::path path = *t.folder / (t.session_id + ".jsonl");
  std::optional<TranscriptSummary> summary = read_transcript_with(path, buffer);
  if (!summary) return std::nullopt;
  return TranscriptRead{std::move(*summary), format_utc(TimePoint(std::chrono::seconds(t.mtime))),
                        util::path_text(path)};
}

// The changed transcripts of a run are read on a few threads and handed back in listing order,
// so the rows are still written one after the other in that order. Reading is most of a first
// import: 2.9 s with one reader for 10,000 transcripts, against 1.1 s for the tools to read the
// same bytes (bench/import_bench).
constexpr size_t kMaxTranscriptReaders = 4;

// How many transcripts the readers may read past the one the writer takes. The writer stops for
// every few hundred new memories (a 256-row insert with its full-text flush, 30 ms and more); with
// a window of 256 the readers filled it within such a stop and stood idle, and the writer then
// waited for them (a cold import of the large tree of bench/import_bench). A read summary is a few
// short texts (a title of at most 120 characters, a prompt of 200, a path), so this window holds a
// few MiB at most.
constexpr size_t kTranscriptsAhead = 4096;

// A session row ready to be written.
struct SessionRow {
  const PlannedTranscript* transcript;
  TranscriptRead read;
};

// The texts are bound where they lie: `rows` outlive the statement's use.
Status bind_session_rows(sql::Statement& stmt, int64_t project_id,
                         std::span<const SessionRow> rows) {
  sql::Statement::Binder bind(stmt);
  for (const SessionRow& row : rows) {
    const TranscriptSummary& summary = row.read.summary;
    bind(sql::unowned(row.transcript->session_id));
    bind(project_id);
    bind(sql::unowned(summary.started_at ? *summary.started_at : row.read.mtime_text));
    bind(sql::unowned(summary.title));
    bind(sql::unowned(summary.first_prompt));
    bind(sql::unowned(summary.cwd));
    bind(sql::unowned(row.read.mtime_text));
    bind(sql::unowned(row.read.path_text));
    bind(sql::unowned(row.transcript->mark));
  }
  return bind.status();
}

// Upserts the rows in as few statements as their count allows. When a statement fails (SQLite
// undoes it whole), its rows are written one a statement, so those before the failing row stay
// written, with the error of the one that fails, as when each row had its statement.
Status upsert_session_rows(store::DbConnection& conn, int64_t project_id,
                           std::span<const SessionRow> rows) {
  while (!rows.empty()) {
    size_t n = kMaxUpsertRows;
    while (n > rows.size()) n /= 2;
    std::span<const SessionRow> part = rows.first(n);
    Status ran = [&]() -> Status {
      CAIRN_TRY(sql::StatementUse upsert, conn.use(upsert_rows_sql(n)));
      CAIRN_CHECK(bind_session_rows(*upsert, project_id, part));
      return upsert->run();
    }();
    if (!ran.ok()) {
      if (n == 1) return ran;
      for (size_t i = 0; i < n; ++i)
        CAIRN_CHECK(upsert_session_rows(conn, project_id, part.subspan(i, 1)));
    }
    rows = rows.subspan(n);
  }
  return {};
}

// The stored mark of one session, by the index.
Result<std::optional<std::string>> look_up_mark(sql::Statement& select_mark,
                                                const std::string& session_id) {
  CAIRN_CHECK(select_mark.bind_all(session_id));
  auto read = [&]() -> Result<std::optional<std::string>> {
    CAIRN_TRY(bool has_row, select_mark.step());
    if (!has_row) return std::optional<std::string>();
    return select_mark.row().get_opt_text(0);
  };
  Result<std::optional<std::string>> stored = read();
  // Reset at once: a statement left open would hold back the commit of the upserts.
  CAIRN_CHECK(select_mark.reset());
  return stored;
}

using MarksById = std::unordered_map<std::string, std::string>;

// Every stored mark by session id, in one pass. A row without a mark is left out, as is one whose
// id is not text (a lookup by a file's name, which binds text, never finds it): neither makes a
// transcript unchanged. None when the read fails.
std::optional<MarksById> read_stored_marks(store::DbConnection& conn) {
  auto read = [&]() -> Result<MarksById> {
    MarksById marks;
    CAIRN_TRY(sql::Statement all, conn.prepare("SELECT id, transcript_mark FROM sessions"));
    while (true) {
      CAIRN_TRY(bool has_row, all.step());
      if (!has_row) break;
      const sql::Row row = all.row();
      if (row.type(0) != SQLITE_TEXT || row.is_null(1)) continue;
      CAIRN_TRY(std::string mark, row.get_text(1));
      marks.emplace(row.text_view(0), std::move(mark));
    }
    return marks;
  }();
  if (!read.ok()) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

struct SessionPlan::State {
  struct Folder {
    std::vector<PlannedTranscript> transcripts;
    Status walked;  // the lookup's failure, answered after the folder's rows
  };

  // Whether the transcript is to be written now: its mark differs from the one stored, which is
  // the one this run wrote for its id in an earlier folder, else the one looked up.
  bool changed_now(const PlannedTranscript& t) const {
    if (!t.decided_again) return t.changed;
    auto written = written_marks.find(t.session_id);
    if (written != written_marks.end()) return written->second != t.mark;
    return !(t.stored && *t.stored == t.mark);
  }
  void note_written(const PlannedTranscript& t) {
    if (repeated_ids.contains(t.session_id)) written_marks[t.session_id] = t.mark;
  }
  // The transcript's read ahead, the reads before it that were not taken dropped.
  std::optional<TranscriptRead> take(const PlannedTranscript& t) {
    if (!t.changed) return std::nullopt;
    while (taken < t.read) (void)readers->take(taken++);
    ++taken;
    return readers->take(t.read);
  }

  std::vector<Folder> folders;
  // Every stored mark, when read_marks read them; else each transcript is looked up by the index.
  std::optional<MarksById> marks;
  bool failed = false;
  bool reading = false;
  // Hashes of the session ids planned so far (a collision only decides a row again), the ids
  // planned in more than one folder, and the mark this run last wrote for each of those.
  std::unordered_set<size_t> planned_ids;
  std::unordered_set<std::string> repeated_ids;
  std::unordered_map<std::string, std::string> written_marks;
  // For a transcript decided again that was not read ahead.
  ReadBuffer own_buffer;
  std::vector<const PlannedTranscript*> reads;
  size_t taken = 0;
  // Last: dropped first, so the helpers stop before what they read goes.
  std::optional<util::OrderedReaders<std::optional<TranscriptRead>>> readers;
};

SessionPlan::SessionPlan() : state_(std::make_unique<State>()) {}
SessionPlan::SessionPlan(SessionPlan&&) noexcept = default;
SessionPlan& SessionPlan::operator=(SessionPlan&&) noexcept = default;
SessionPlan::~SessionPlan() = default;

Result<size_t> SessionPlan::add_folder(store::DbConnection& conn, const fs::path& folder) {
  return add_folder(conn, folder, list_transcripts(folder));
}

Result<size_t> SessionPlan::add_folder(store::DbConnection& conn, const fs::path& folder,
                                       const std::optional<std::vector<TranscriptFile>>& files) {
  State& s = *state_;
  assert(!s.reading);
  State::Folder planned;
  if (files) {
    // Kept for the run when the caller keeps statements (the import does): preparing the lookup
    // and the upsert (with the triggers it fires) for each of 10,000 transcripts cost a sixth of
    // a first import.
    std::optional<sql::StatementUse> select_mark;
    if (!s.marks) {
      CAIRN_TRY(sql::StatementUse use, conn.use(kSelectMarkSql));
      select_mark.emplace(std::move(use));
    }
    std::vector<PlannedTranscript>& out = planned.transcripts;
    const auto shared_folder = std::make_shared<const fs::path>(folder);
    auto walk = [&]() -> Status {
      for (const TranscriptFile& file : *files) {
        const TranscriptMark mark(file.size, file.mtime);
        const std::string* stored = nullptr;
        std::optional<std::string> looked_up;
        if (s.marks) {
          auto found = s.marks->find(file.session_id);
          if (found != s.marks->end()) stored = &found->second;
        } else {
          CAIRN_TRY(looked_up, look_up_mark(**select_mark, file.session_id));
          if (looked_up) stored = &*looked_up;
        }
        const bool changed = !(stored && *stored == mark.text());
        // Ids are unique within a folder, so a hit is an earlier folder's.
        const bool again =
            !s.planned_ids.insert(std::hash<std::string_view>{}(file.session_id)).second;
        if (again) s.repeated_ids.insert(file.session_id);
        if (!changed && !again) continue;
        out.push_back({file.session_id, shared_folder, file.mtime, std::string(mark.text()),
                       stored ? std::optional<std::string>(*stored) : std::nullopt, changed,
                       again});
      }
      return {};
    };
    // The lookups share one read snapshot, ended before anything is written (or the caller's,
    // which they join): each lookup on its own took and dropped the read lock and checked the
    // file and its write-ahead log again, about as much as the lookup itself, 10,000 times in a
    // re-import (bench/import_bench).
    planned.walked = sql::in_one_read(conn, walk);
  }
  s.failed = s.failed || !planned.walked.ok();
  s.folders.push_back(std::move(planned));
  return s.folders.size() - 1;
}

void SessionPlan::read_marks(store::DbConnection& conn) {
  assert(!state_->reading);
  state_->marks = read_stored_marks(conn);
}

bool SessionPlan::lookup_failed() const { return state_->failed; }

void SessionPlan::start_reading() {
  State& s = *state_;
  s.reading = true;
  s.marks.reset();
  for (State::Folder& folder : s.folders) {
    for (PlannedTranscript& t : folder.transcripts) {
      if (!t.changed) continue;
      t.read = s.reads.size();
      s.reads.push_back(&t);
    }
  }
  if (s.reads.empty()) return;
  s.readers.emplace(
      s.reads.size(), kMaxTranscriptReaders,
      [&reads = s.reads] {
        return [&reads, buffer = std::make_shared<ReadBuffer>()](size_t i) {
          return read_planned(*reads[i], *buffer);
        };
      },
      kTranscriptsAhead);
}

Result<uint64_t> SessionPlan::write_folder(store::DbConnection& conn, WriteUnits& units, size_t n,
                                           int64_t project_id) {
  State& s = *state_;
  assert(s.reading);
  State::Folder& folder = s.folders[n];
  uint64_t written = 0;
  // Rows wait here until kMaxUpsertRows are read or the folder ends. A folder with nothing
  // changed, the usual case, or only transcripts that yield no chat (read again on every run),
  // prepares no upsert and none of the triggers it fires (a quarter of a re-import's time in the
  // sessions, bench/import_bench).
  std::vector<SessionRow> batch;
  batch.reserve(std::min(folder.transcripts.size(), kMaxUpsertRows));
  auto write_batch = [&]() -> Status {
    if (batch.empty()) return {};
    CAIRN_CHECK(units.enter());
    CAIRN_CHECK(upsert_session_rows(conn, project_id, batch));
    for (const SessionRow& row : batch) s.note_written(*row.transcript);
    written += batch.size();
    batch.clear();
    return units.boundary();
  };
  for (const PlannedTranscript& t : folder.transcripts) {
    std::optional<TranscriptRead> read = s.take(t);
    if (!s.changed_now(t)) continue;
    if (!t.changed) read = read_planned(t, s.own_buffer);
    if (!read) continue;
    batch.push_back({&t, std::move(*read)});
    if (batch.size() == kMaxUpsertRows) CAIRN_CHECK(write_batch());
  }
  CAIRN_CHECK(write_batch());
  CAIRN_CHECK(folder.walked);
  return written;
}

Result<uint64_t> import_folder_sessions(store::DbConnection& conn, int64_t project_id,
                                        const fs::path& folder) {
  WriteUnits units(conn);
  CAIRN_TRY(uint64_t written, import_folder_sessions(conn, units, project_id, folder));
  CAIRN_CHECK(units.commit());
  return written;
}

Result<uint64_t> import_folder_sessions(store::DbConnection& conn, WriteUnits& units,
                                        int64_t project_id, const fs::path& folder) {
  SessionPlan plan;
  CAIRN_TRY(size_t n, plan.add_folder(conn, folder));
  plan.start_reading();
  return plan.write_folder(conn, units, n, project_id);
}

}  // namespace cairn::intake
