#include "core/intake/write_back.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/intake/claude_paths.h"
#include "core/intake/memory_files.h"
#include "core/util/fd_write.h"
#include "core/util/json_writer.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace fs = std::filesystem;

namespace {

// Another program may guard the file or its folder for a moment; a rename refused for permission
// is tried this often, waiting 50 ms longer before each retry: about 2.75 s in all.
constexpr int kRenameAttempts = 11;
constexpr int kRenameWaitStepMs = 50;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "2025-06-01T12:30:45.123Z"
std::string utc_millis_text(TimePoint t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  std::string whole = format_utc(secs);
  whole.pop_back();  // "Z"
  return fmt::format("{}.{:03}Z", whole, (ms - secs).count());
}

// The front matter lines as written in the file, leading blank lines left out.
std::vector<std::string> existing_lines(std::string_view text) {
  std::vector<std::string> lines;
  const FrontMatterSplit split = split_front_matter(text);
  if (!split.block) return lines;
  for (std::string_view line : front_matter_lines(*split.block)) {
    if (!lines.empty() || !util::trim(line).empty()) lines.emplace_back(line);
  }
  return lines;
}

// A front matter line's key: the trimmed text before the first ":" of the trimmed line.
std::optional<std::string_view> key_of(std::string_view line) {
  const std::string_view trimmed = util::trim(line);
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return util::trim(trimmed.substr(0, colon));
}

size_t indent_of(std::string_view line) { return line.size() - util::trim_start(line).size(); }

// A value written over several lines (a "|" or ">" block, or a folded scalar) continues on the
// lines indented deeper than its key. Left behind under a rewritten one-line value they would
// break the file for Claude Code's YAML reader, so they go with the old value. Blank lines at the
// end of the run are kept: they belong to what follows.
void drop_continuation(std::vector<std::string>& lines, size_t from, size_t key_indent) {
  size_t end = from;
  size_t last_deeper = from;
  while (end < lines.size()) {
    const bool blank = util::trim(lines[end]).empty();
    if (!blank && indent_of(lines[end]) <= key_indent) break;
    ++end;
    if (!blank) last_deeper = end;
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from),
              lines.begin() + static_cast<std::ptrdiff_t>(last_deeper));
}

bool is_metadata_line(std::string_view line) { return util::trim_end(line) == "metadata:"; }

std::string errno_text(int err) { return std::system_category().message(err); }

// Writes the content to a fresh temporary file. Whatever stood at that path before (a file left by
// an earlier failed rename, or a link planted there) is removed first, so the write never follows
// a link.
Status write_temp_file(const fs::path& tmp, std::string_view content, mode_t mode) {
  auto failed = [&](int err) {
    return CoreError(errno_text(err)).context(fmt::format("writing {}", util::path_text(tmp)));
  };
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return failed(errno);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failed(errno);
  // Flushed before the rename so that a crash never leaves the memory file empty.
  if (const int err = util::write_sync_close(fd, content); err != 0) {
    ::unlink(tmp.c_str());
    return failed(err);
  }
  return {};
}

Status rename_into_place(const fs::path& tmp, const fs::path& path,
                         const WriteBackOptions& options) {
  for (int attempt = 1;; ++attempt) {
    const int err = options.rename(tmp, path);
    if (err == 0) return {};
    const bool denied = err == EACCES || err == EPERM;
    if (!denied || attempt == kRenameAttempts) {
      return CoreError(errno_text(err)).context(fmt::format("replacing {}", util::path_text(path)));
    }
    options.sleep(std::chrono::milliseconds(kRenameWaitStepMs * attempt));
  }
}

// Refuses a file outside Claude Code's projects folder: the stored source path has its links
// resolved, so a memory file that is a link would otherwise let an edit rewrite any file the user
// can write.
Status check_inside_projects(const fs::path& file, const fs::path& projects_dir) {
  std::error_code ec;
  const fs::path projects = fs::canonical(projects_dir, ec);
  if (ec || !util::path_starts_with(file, projects)) {
    return CoreError(fmt::format("{} is not inside Claude Code's projects folder {}",
                                 util::path_text(file), util::path_text(projects_dir)));
  }
  return {};
}

store::EventRefs about(const store::Memory& memory, std::optional<std::string> detail) {
  store::EventRefs refs;
  refs.memory_id = memory.id;
  refs.project_id = memory.project_id;
  refs.detail = std::move(detail);
  return refs;
}

// Everything after the file was read; any error ends in one "write_back_failed" event.
Status write_back_file(store::DbConnection& conn, const store::Memory& memory, const fs::path& path,
                       std::string_view old_text, mode_t mode, const WriteBackOptions& options) {
  CAIRN_CHECK(check_inside_projects(path, options.projects_dir));

  CAIRN_TRY(std::optional<std::optional<std::string>> stored,
            conn.query_optional(
                "SELECT source_hash FROM memories WHERE id = ?1",
                [](const sql::Row& row) { return row.get_opt_text(0); }, memory.id));
  bool changed_outside = !stored || !*stored || **stored != source_hash(old_text);
  std::optional<MemoryFile> file;
  if (changed_outside) {
    file = parse_memory_file(old_text, util::path_text(fs::path(*memory.source_path).filename()));
    // A file that already holds this very memory is this program's own write whose edit never
    // committed (the process died in between): nothing of Claude Code's to keep.
    changed_outside = file->name != memory.name || file->description != memory.description ||
                      file->body != memory.body || file->type != memory.type;
  }
  if (changed_outside) {
    // What Claude Code wrote there is kept before it is overwritten.
    store::Memory before;
    before.id = memory.id;
    before.name = file->name;
    before.description = file->description;
    before.body = file->body;
    CAIRN_CHECK(store::add_memory_version(conn, before, "claude-code"));
  }

  const std::string content = rewrite_memory_file(old_text, memory, current_clock().now());
  fs::path tmp = path;
  tmp.replace_extension("md.cairnstone-tmp");
  CAIRN_CHECK(write_temp_file(tmp, content, mode));
  CAIRN_CHECK(rename_into_place(tmp, path, options));

  CAIRN_CHECK(conn.execute("UPDATE memories SET source_hash = ?1 WHERE id = ?2",
                           source_hash(content), memory.id));
  std::optional<std::string> detail;
  if (changed_outside) detail = "over a change in the file";
  CAIRN_CHECK(store::log_event(conn, "written_back", about(memory, std::move(detail))));
  return {};
}

}  // namespace

std::string write_front_matter_value(std::string_view text, bool force) {
  bool plain = !force && !text.empty() && is_ascii_alnum(text.front());
  for (size_t i = 0; plain && i < text.size(); ++i) {
    const char c = text[i];
    plain = is_ascii_alnum(c) || c == ' ' || c == '.' || c == '_' || c == '-';
  }
  if (plain) return std::string(text);

  // The JSON string form: the escapes YAML reads in a double-quoted value, non-ASCII kept as it is.
  return util::json_string(text);
}

std::string rewrite_memory_file(std::string_view old_text, const store::Memory& memory,
                                TimePoint now) {
  std::vector<std::string> lines = existing_lines(old_text);
  // Only the first line can start with "---": the rest of an opening marker longer than three
  // dashes. Written on a line of its own it would close the new front matter early, leaving every
  // key after it in the body; it carries nothing, so it goes.
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("---"); });
  const std::string modified = utc_millis_text(now);
  bool has_description = false;
  bool has_name = false;
  bool has_type = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    const std::optional<std::string_view> key = key_of(line);
    if (!key) continue;
    std::optional<std::string> value;
    if (*key == "description" && !has_description) {
      has_description = true;
      value = write_front_matter_value(memory.description, true);
    } else if (*key == "name" && !has_name) {
      has_name = true;
      value = write_front_matter_value(memory.name, false);
    } else if (*key == "type" && !has_type) {
      has_type = true;
      value = memory.type;
    } else if (*key == "modified") {
      value = modified;
    }
    if (!value) continue;
    const size_t indent = indent_of(line);
    line = fmt::format("{}{}: {}", std::string_view(line).substr(0, indent), *key, *value);
    drop_continuation(lines, i + 1, indent);
  }

  if (!has_description) {
    lines.insert(lines.begin(), fmt::format("description: {}",
                                            write_front_matter_value(memory.description, true)));
  }
  if (!has_name) {
    lines.insert(lines.begin(),
                 fmt::format("name: {}", write_front_matter_value(memory.name, false)));
  }
  if (!has_type) {
    auto metadata = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return is_metadata_line(l); });
    if (metadata != lines.end()) {
      lines.insert(metadata + 1, fmt::format("  type: {}", memory.type));
    } else {
      lines.push_back(fmt::format("type: {}", memory.type));
    }
  }
  return fmt::format("---\n{}\n---\n\n{}\n", fmt::join(lines, "\n"), util::trim(memory.body));
}

WriteBackOptions system_write_back_options() {
  WriteBackOptions options;
  options.projects_dir = claude_projects_dir();
  options.rename = [](const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  options.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  return options;
}

void write_back_memory(store::DbConnection& conn, const store::Memory& memory) {
  write_back_memory_with(conn, memory, system_write_back_options());
}

void write_back_memory_with(store::DbConnection& conn, const store::Memory& memory,
                            const WriteBackOptions& options) {
  if (memory.author != "import" || !memory.source_path) return;

  // A file that is gone, unreadable or not UTF-8 is left alone without a word: the next import
  // deals with it.
  std::error_code ec;
  const fs::path path = fs::canonical(fs::path(*memory.source_path), ec);
  if (ec) return;
  const std::optional<std::string> text = read_memory_text(path);
  if (!text) return;
  // The new file keeps the old one's permissions.
  struct stat st;
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;

  Status status = write_back_file(conn, memory, path, *text, mode, options);
  if (!status.ok()) {
    // Its own failure has nowhere left to go.
    (void)store::log_event(conn, "write_back_failed", about(memory, status.error().text()));
  }
}

}  // namespace cairn::intake
