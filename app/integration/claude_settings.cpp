#include "app/integration/claude_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/integration/claude_program.h"
#include "core/store/db.h"
#include "core/util/fd_write.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::integration {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

CoreError errno_error(int err) { return CoreError(std::strerror(err)); }

// The file's bytes, none when it does not exist, or the read error.
Result<std::optional<std::string>> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error(errno);
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errno_error(e);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// Claude Code's settings are a few levels deep. Writing a document back recurses once per level, so
// one nested deeper than this is refused (and left as it is) instead of risking the stack.
constexpr int kMaxSettingsDepth = 512;

// The settings document: {} for a missing or blank file; an error, with the file untouched, for
// one that cannot be read, is not a JSON object or is nested deeper than kMaxSettingsDepth.
// `bytes` is what read_bytes gave for `path`.
Result<json> read_document(const fs::path& path, Result<std::optional<std::string>> bytes) {
  auto not_touching = [&](CoreError e) {
    return std::move(e).context(util::path_text(path) + " is not valid JSON; not touching it");
  };
  if (!bytes.ok()) return not_touching(std::move(bytes).error());
  if (!*bytes) return json::object();
  const std::string& text = **bytes;
  if (!util::is_valid_utf8(text)) return not_touching(CoreError("the file is not UTF-8 text"));
  if (util::trim(text).empty()) return json::object();
  json doc;
  bool too_deep = false;
  // `depth` counts the containers open around the one that starts; one past the limit is dropped
  // at once, so nothing that deep is built.
  auto limit_depth = [&](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxSettingsDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  try {
    doc = json::parse(text, limit_depth);
  } catch (const json::exception& e) {
    // The message quotes the text byte by byte and may end inside a character.
    return not_touching(CoreError(util::to_valid_utf8(e.what())));
  }
  if (too_deep) {
    return CoreError(util::path_text(path) + " is nested more than " +
                     std::to_string(kMaxSettingsDepth) + " levels deep; not touching it");
  }
  if (!doc.is_object()) return CoreError("settings.json is not a JSON object");
  return doc;
}

// The file a path names once every symbolic link on it is followed, even a link whose target does
// not exist yet (that target is the file to create). A relative target is taken from the link's
// folder. A loop of links ends after 40 steps, as the kernel's own lookup does, with ELOOP.
Result<fs::path> follow_links(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    fs::path target = fs::read_symlink(at, ec);
    if (ec) return CoreError(ec.message());
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return errno_error(ELOOP);
}

// Writes `bytes` to a temporary file beside `path` with `mode`, flushed to the disk; the caller
// renames it or removes it.
Result<fs::path> write_temporary(const fs::path& path, const std::string& bytes, mode_t mode) {
  fs::path tmp = path;
  tmp += ".cairnstone-new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno_error(errno);
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (err != 0) {
    ::close(fd);
  } else {
    err = util::write_sync_close(fd, bytes);
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return errno_error(err);
  }
  return tmp;
}

Status rename_over(const fs::path& tmp, const fs::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) == 0) return {};
  int e = errno;
  ::unlink(tmp.c_str());
  return errno_error(e);
}

// Overwrites the file itself, keeping its inode: for a file with other names (hard links), which a
// rename would split from them. The backup already holds the old bytes if this stops halfway.
Status write_in_place(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  if (::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return errno_error(e);
  }
  int err = util::write_sync_close(fd, bytes);
  return err == 0 ? Status() : Status(errno_error(err));
}

bool holds_rule(const json& allow) {
  for (const json& item : allow) {
    if (item.is_string() && item.get_ref<const std::string&>() == kToolsRule) return true;
  }
  return false;
}

// The document with the rule present or absent; none when the list already is as asked.
Result<std::optional<json>> change_rule(json doc, bool allow) {
  if (!doc.contains("permissions")) doc["permissions"] = json::object();
  json& permissions = doc["permissions"];
  if (!permissions.is_object()) return CoreError("permissions is not an object");
  if (!permissions.contains("allow")) permissions["allow"] = json::array();
  json& list = permissions["allow"];
  if (!list.is_array()) return CoreError("permissions.allow is not a list");

  if (holds_rule(list) == allow) return std::optional<json>();
  if (allow) {
    list.push_back(kToolsRule);
  } else {
    json kept = json::array();
    for (json& item : list) {
      if (!(item.is_string() && item.get_ref<const std::string&>() == kToolsRule)) {
        kept.push_back(std::move(item));
      }
    }
    list = std::move(kept);
  }
  return std::optional<json>(std::move(doc));
}

// How many times an edit starts over when Claude Code keeps rewriting the file under it.
constexpr int kEditAttempts = 8;

enum class Edit { kUnchanged, kWritten };

// One read-change-write of the settings file. Sets `raced` (and writes nothing) when the file
// changed between the read and the moment its replacement was ready.
Result<Edit> edit_once(const SettingsPlaces& places, bool allow, bool& raced) {
  raced = false;
  const fs::path& settings = places.settings;
  CAIRN_TRY(fs::path real, follow_links(settings));
  auto read = read_bytes(real);
  std::optional<std::string> before;
  if (read.ok()) before = *read;
  CAIRN_TRY(json doc, read_document(settings, std::move(read)));
  CAIRN_TRY(auto changed, change_rule(std::move(doc), allow));
  if (!changed) return Edit::kUnchanged;

  mode_t mode = 0644;
  bool hard_linked = false;
  if (before) {
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return errno_error(errno);
    mode = st.st_mode & 07777;
    // Root may write anything, so the mode itself is asked too: a file nobody may write was made
    // read-only on purpose.
    if ((mode & 0222) == 0 || ::access(real.c_str(), W_OK) != 0) {
      return CoreError(util::path_text(real) + " is read-only; not changing it");
    }
    hard_linked = st.st_nlink > 1;
    fs::path backup = settings;
    backup.replace_extension("json.cairnstone-backup");
    CAIRN_TRY(fs::path tmp, write_temporary(backup, *before, (mode & 0777) | S_IWUSR));
    CAIRN_CHECK(rename_over(tmp, backup));
  }
  std::error_code ec;
  if (real.has_parent_path()) {
    fs::create_directories(real.parent_path(), ec);
    if (ec) return CoreError(ec.message());
  }
  std::string text = changed->dump(2) + "\n";

  auto unchanged = [&]() -> Result<bool> {
    if (places.before_replace) places.before_replace();
    CAIRN_TRY(auto now, read_bytes(real));
    return now == before;
  };
  if (hard_linked) {
    CAIRN_TRY(bool same, unchanged());
    if (!same) {
      raced = true;
      return Edit::kUnchanged;
    }
    CAIRN_CHECK(write_in_place(real, text));
    return Edit::kWritten;
  }
  CAIRN_TRY(fs::path tmp, write_temporary(real, text, mode));
  auto same = unchanged();
  if (!same.ok() || !*same) {
    ::unlink(tmp.c_str());
    if (!same.ok()) return std::move(same).error();
    raced = true;
    return Edit::kUnchanged;
  }
  CAIRN_CHECK(rename_over(tmp, real));
  return Edit::kWritten;
}

Result<Edit> edit_settings(const SettingsPlaces& places, bool allow) {
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    bool raced = false;
    CAIRN_TRY(Edit edit, edit_once(places, allow, raced));
    if (!raced) return edit;
  }
  return CoreError(util::path_text(places.settings) +
                   " kept changing while the rule was being changed; not touching it");
}

Status edit_settings_status(const SettingsPlaces& places, bool allow) {
  auto edit = edit_settings(places, allow);
  if (!edit.ok()) return std::move(edit).error();
  return {};
}

// The record holds the settings path the rule was added to, one line.
Status write_record(const fs::path& record, const fs::path& settings) {
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  if (ec) {
    return CoreError(ec.message()).context("recording the rule in " + util::path_text(record));
  }
  auto tmp = write_temporary(record, util::path_text(settings) + "\n", 0644);
  if (!tmp.ok()) {
    return std::move(tmp).error().context("recording the rule in " + util::path_text(record));
  }
  return rename_over(*tmp, record);
}

bool record_names(const fs::path& record, const fs::path& settings) {
  auto bytes = read_bytes(record);
  return bytes.ok() && *bytes && **bytes == util::path_text(settings) + "\n";
}

}  // namespace

fs::path claude_settings_path() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir) / "settings.json";
  return profile_dir() / ".claude" / "settings.json";
}

fs::path tools_rule_record_path() {
  return store::resolve_data_dir() / "integration" / "tools-rule-added";
}

Status set_tools_allowed_in_settings(bool allow) {
  return set_tools_allowed_in_settings({claude_settings_path(), tools_rule_record_path(), {}},
                                       allow);
}

Status set_tools_allowed_in_settings(const fs::path& settings, bool allow) {
  return set_tools_allowed_in_settings({settings, {}, {}}, allow);
}

Status set_tools_allowed_in_settings(const SettingsPlaces& places, bool allow) {
  if (places.record.empty()) return edit_settings_status(places, allow);
  if (!allow) {
    CAIRN_CHECK(edit_settings_status(places, false));
    ::unlink(places.record.c_str());
    return {};
  }
  // Recorded first, so a failure to record changes nothing in Claude Code's file.
  bool record = !record_names(places.record, places.settings) && !tools_allowed(places.settings);
  if (record) CAIRN_CHECK(write_record(places.record, places.settings));
  Status edit = edit_settings_status(places, true);
  if (!edit.ok() && record) ::unlink(places.record.c_str());
  return edit;
}

Status remove_tools_rule_if_added() {
  return remove_tools_rule_if_added({claude_settings_path(), tools_rule_record_path(), {}});
}

Status remove_tools_rule_if_added(const SettingsPlaces& places) {
  if (!record_names(places.record, places.settings)) return {};
  CAIRN_CHECK(edit_settings_status(places, false));
  ::unlink(places.record.c_str());
  return {};
}

bool tools_allowed() { return tools_allowed(claude_settings_path()); }

bool tools_allowed(const fs::path& settings) {
  auto bytes = read_bytes(settings);
  if (!bytes.ok() || !*bytes) return false;
  json doc = json::parse(**bytes, nullptr, false);
  if (!doc.is_object()) return false;
  auto permissions = doc.find("permissions");
  if (permissions == doc.end() || !permissions->is_object()) return false;
  auto list = permissions->find("allow");
  if (list == permissions->end() || !list->is_array()) return false;
  return holds_rule(*list);
}

}  // namespace cairn::integration
