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
Result<json> read_document(const fs::path& path) {
  auto not_touching = [&](CoreError e) {
    return std::move(e).context(util::path_text(path) + " is not valid JSON; not touching it");
  };
  auto bytes = read_bytes(path);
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

// Writes the text next to `path` and renames it over it, with the old file's permissions. A link
// at `path` stays a link: its target is what gets replaced.
Status replace_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::path real = path;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) real = resolved;
  }
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) mode = st.st_mode & 07777;
  fs::path tmp = real;
  tmp += ".cairnstone-new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
  if (::rename(tmp.c_str(), real.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errno_error(e);
  }
  return {};
}

bool holds_rule(const json& allow) {
  for (const json& item : allow) {
    if (item.is_string() && item.get_ref<const std::string&>() == kToolsRule) return true;
  }
  return false;
}

}  // namespace

fs::path claude_settings_path() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir) / "settings.json";
  return profile_dir() / ".claude" / "settings.json";
}

Status set_tools_allowed_in_settings(bool allow) {
  return set_tools_allowed_in_settings(claude_settings_path(), allow);
}

Status set_tools_allowed_in_settings(const fs::path& settings, bool allow) {
  CAIRN_TRY(json doc, read_document(settings));
  if (!doc.contains("permissions")) doc["permissions"] = json::object();
  json& permissions = doc["permissions"];
  if (!permissions.is_object()) return CoreError("permissions is not an object");
  if (!permissions.contains("allow")) permissions["allow"] = json::array();
  json& list = permissions["allow"];
  if (!list.is_array()) return CoreError("permissions.allow is not a list");

  if (holds_rule(list) == allow) return {};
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

  std::error_code ec;
  if (fs::exists(settings, ec)) {
    fs::path backup = settings;
    backup.replace_extension("json.cairnstone-backup");
    fs::copy_file(settings, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return CoreError(ec.message());
  }
  if (settings.has_parent_path()) {
    fs::create_directories(settings.parent_path(), ec);
    if (ec) return CoreError(ec.message());
  }
  return replace_file(settings, doc.dump(2) + "\n");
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
