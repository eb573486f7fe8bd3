#include "core/intake/transcripts.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/intake/chats.h"
#include "core/intake/claude_files.h"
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
constexpr const char* kUpsertSql =
    "INSERT INTO sessions (id, project_id, started_at, title, first_prompt, cwd, last_active_at,\n"
    "                      transcript_path, transcript_mark)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "  project_id = COALESCE(sessions.project_id, excluded.project_id),\n"
    "  started_at = MIN(sessions.started_at, excluded.started_at),\n"
    "  title = COALESCE(excluded.title, sessions.title),\n"
    "  first_prompt = COALESCE(sessions.first_prompt, excluded.first_prompt),\n"
    "  cwd = COALESCE(sessions.cwd, excluded.cwd),\n"
    "  last_active_at = COALESCE(MAX(COALESCE(sessions.last_active_at, ''),\n"
    "                                excluded.last_active_at), sessions.last_active_at),\n"
    "  transcript_path = excluded.transcript_path,\n"
    "  transcript_mark = excluded.transcript_mark";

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

// Whether a line holds "-title\"" or "\"summary\"", or, when `escapes`, a \u escape: one pass over
// the bytes, sixteen at a time, for the byte pairs that start them. Three plain searches cost
// 0.9 s of a 6 s first import (bench/import_bench): the lines are mostly tool output.
bool holds_title_marker(std::string_view line, bool escapes) {
  const char* p = line.data();
  const size_t n = line.size();
  auto marker_at = [&](size_t i) {
    std::string_view rest(p + i, n - i);
    return (escapes && rest.starts_with("\\u")) || rest.starts_with("-title\"") ||
           rest.starts_with("\"summary\"");
  };
  using Bytes = unsigned char __attribute__((vector_size(16)));
  const unsigned char escape = escapes ? '\\' : 0;
  // Three bytes for the two longer markers: "s alone starts many keys of a JSON line
  // ("sessionId", "stop_reason", ...), and each such hit sent its sixteen bytes to the byte-wise
  // test. Callgrind of a medium first import: this scan 1.03 -> 0.96 G instructions.
  size_t i = 0;
  for (; i + 18 <= n; i += 16) {
    Bytes a, b, c;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + 1, 16);
    std::memcpy(&c, p + i + 2, 16);
    auto hit = ((a == escape) & (b == 'u')) | ((a == '-') & (b == 't') & (c == 'i')) |
               ((a == '"') & (b == 's') & (c == 'u'));
    uint64_t lanes[2];
    std::memcpy(lanes, &hit, 16);
    if ((lanes[0] | lanes[1]) == 0) continue;
    for (size_t j = i; j < i + 16; ++j) {
      if (marker_at(j)) return true;
    }
  }
  for (; i + 1 < n; ++i) {
    if (marker_at(i)) return true;
  }
  return false;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
  if (parsed_any_ && summary_.started_at && summary_.cwd && summary_.first_prompt &&
      !holds_title_marker(text, /*escapes=*/true)) {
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

std::optional<TranscriptSummary> read_transcript(const fs::path& path) {
  std::optional<RegularFile> file = RegularFile::open(path);
  if (!file) return std::nullopt;
  const uint64_t size = file->size();

  TranscriptAccumulator acc;
  {
    LineReader reader(*file);
    std::string line;
    for (size_t n = 0; n < kFirstPassLines; ++n) {
      if (reader.next(line) != LineReader::Next::kLine) break;
      if (!util::is_valid_utf8(line)) break;
      if (!acc.add_line(line)) return std::nullopt;
    }
  }

  // The tail of a large file holds the titles Claude Code appends as a session goes on.
  std::optional<RegularFile> again = RegularFile::open(path);
  if (!again) return std::nullopt;
  if (size > kTailBytes) {
    std::optional<std::string> tail = again->read_from(size - kTailBytes);
    if (!tail) return std::nullopt;
    std::string text = util::is_valid_utf8(*tail) ? std::move(*tail) : util::to_valid_utf8(*tail);
    std::vector<std::string_view> lines = split_lines(text);
    for (size_t i = 1; i < lines.size(); ++i) acc.add_tail_line(lines[i]);  // the first is cut
  }
  return acc.summary();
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

std::string transcript_mark(uint64_t size, int64_t mtime_seconds) {
  return fmt::format("{}:{}", size, mtime_seconds < 0 ? 0 : mtime_seconds);
}

namespace {

// A transcript whose mark changed since the import last recorded it.
struct ChangedTranscript {
  std::string session_id;
  fs::path path;
  int64_t mtime = 0;
  std::string mark;
};

// The changed transcripts of a folder are read on a few threads and handed back in listing order,
// so the rows are still written one after the other in that order. Reading is most of a first
// import: 2.9 s with one reader for 10,000 transcripts, against 1.1 s for the tools to read the
// same bytes (bench/import_bench).
constexpr size_t kMaxTranscriptReaders = 4;

}  // namespace

Result<uint64_t> import_folder_sessions(store::DbConnection& conn, int64_t project_id,
                                        const fs::path& folder) {
  WriteUnits units(conn);
  CAIRN_TRY(uint64_t written, import_folder_sessions(conn, units, project_id, folder));
  CAIRN_CHECK(units.commit());
  return written;
}

Result<uint64_t> import_folder_sessions(store::DbConnection& conn, WriteUnits& units,
                                        int64_t project_id, const fs::path& folder) {
  std::optional<std::vector<std::string>> names = list_folder_sorted(folder);
  if (!names) return uint64_t{0};

  // Prepared once per folder: preparing the upsert (with the triggers it fires) for each of
  // 10,000 transcripts cost a sixth of a first import. The upsert is prepared below.
  CAIRN_TRY(sql::Statement select_mark,
            conn.prepare("SELECT transcript_mark FROM sessions WHERE id = ?1"));

  // First the transcripts whose mark changed, in listing order. A failing lookup still lets the
  // transcripts found before it be written, as they would have been before the lookup ran.
  std::vector<ChangedTranscript> changed;
  auto walk = [&]() -> Status {
    for (const std::string& name : *names) {
      size_t dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "jsonl")
        continue;
      std::string session_id = name.substr(0, dot);
      if (!util::is_valid_utf8(session_id) || !is_uuid_text(session_id)) continue;

      fs::path path = folder / name;
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
      std::string mark = transcript_mark(static_cast<uint64_t>(st.st_size), mtime);

      CAIRN_CHECK(select_mark.bind_all(session_id));
      CAIRN_TRY(bool has_row, select_mark.step());
      std::optional<std::string> stored;
      if (has_row) {
        CAIRN_TRY(stored, select_mark.row().get_opt_text(0));
      }
      // Reset at once: a statement left open would hold back the commit of the upserts.
      CAIRN_CHECK(select_mark.reset());
      if (stored && *stored == mark) continue;
      changed.push_back({std::move(session_id), std::move(path), mtime, std::move(mark)});
    }
    return {};
  };
  // The lookups share one read snapshot, ended before anything is written: each lookup on its own
  // took and dropped the read lock and checked the file and its write-ahead log again, about as
  // much as the lookup itself, 10,000 times in a re-import (bench/import_bench).
  Status walked = sql::in_one_read(conn, walk);

  uint64_t written = 0;
  if (changed.empty()) {
    CAIRN_CHECK(walked);
    return written;
  }
  // Only now: a folder with nothing changed, the usual case, need not prepare the upsert and the
  // triggers it fires (a quarter of a re-import's time in the sessions, bench/import_bench).
  CAIRN_TRY(sql::Statement upsert, conn.prepare(kUpsertSql));
  util::OrderedReaders<std::optional<TranscriptSummary>> readers(
      changed.size(), kMaxTranscriptReaders,
      [&changed] { return [&changed](size_t i) { return read_transcript(changed[i].path); }; });
  for (size_t i = 0; i < changed.size(); ++i) {
    std::optional<TranscriptSummary> summary = readers.take(i);
    if (!summary) {
      CAIRN_CHECK(units.boundary());
      continue;
    }
    const ChangedTranscript& t = changed[i];
    const std::string mtime_text =
        format_utc(TimePoint(std::chrono::seconds(static_cast<int64_t>(t.mtime))));
    const std::string started_at = summary->started_at.value_or(mtime_text);
    CAIRN_CHECK(units.enter());
    CAIRN_CHECK(upsert.bind_all(t.session_id, project_id, started_at, summary->title,
                                summary->first_prompt, summary->cwd, mtime_text,
                                util::path_text(t.path), t.mark));
    Status ran = upsert.run();
    CAIRN_CHECK(upsert.reset());
    CAIRN_CHECK(ran);
    ++written;
    CAIRN_CHECK(units.boundary());
  }
  CAIRN_CHECK(walked);
  return written;
}

}  // namespace cairn::intake
