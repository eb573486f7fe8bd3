/*
 * Writes the plugin bundle into the data folder: the JSON manifests, the hook and MCP entries, the
 * command prompts and a copy of the sibling executable. The file texts come from small builders
 * that all go through pretty(), and crlf() gives the prompts "\r\n" line ends. write_plugin_bundle
 * creates the folders, writes the texts, replaces the executable through a temporary file and
 * renames, and writes the marketplace manifest last. BundlePlaces supplies the two folders and an
 * optional rename hook used by copy_executable.
 */
#include "app/integration/plugin_bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/integration/plugin_prompts.h"
#include "app/shell/config.h"
#include "core/store/db.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::integration {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kPluginDescription =
    "Shared memory across all your projects: Claude starts every session with what it learned "
    "elsewhere, and you review it all in the Cairnstone dashboard.";
constexpr const char* kHooksDescription =
    "Cairnstone: briefing at session start, capture hints before compaction, ideas at the end of "
    "turns, session log";
// Kept literal in the JSON; nothing here expands ${CLAUDE_PLUGIN_ROOT}.
constexpr const char* kCommand = "${CLAUDE_PLUGIN_ROOT}/bin/cairnstone";

// nlohmann's objects are std::maps, so dump(2) sorts keys bytewise at every level and adds no
// final line end: the form Claude Code's files are written in.
std::string pretty(const json& doc) { return doc.dump(2); }

// Puts '\r' before every '\n' and copies everything else unchanged, so "a\nb\n" becomes
// "a\r\nb\r\n".
std::string crlf(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

// One hook group holding one command hook that runs the executable with ["hook", event_arg]. A
// timeout of 0 or less leaves the "timeout" key out, as for session-end.
json hook(const char* event_arg, int timeout) {
  json h = {{"args", {"hook", event_arg}}, {"command", kCommand}, {"type", "command"}};
  if (timeout > 0) h["timeout"] = timeout;
  return json::array({{{"hooks", json::array({h})}}});
}

// Carries only the system message, with no context added.
CoreError errno_error(int err) { return CoreError(std::strerror(err)); }

// O_TRUNC replaces an existing file's content; the 0644 mode applies only to a file that is
// created. The loop resumes after partial writes and retries on EINTR, and a failing close is
// reported too.
Status write_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errno_error(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return errno_error(errno);
  return {};
}

// Existing folders are no error. A file in the way returns the system message alone, with no
// context.
Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return CoreError(ec.message());
  return {};
}

// Used when BundlePlaces has no rename hook.
std::error_code plain_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// A clock before the epoch gives 0 rather than a negative suffix.
int64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// Puts a fresh copy of the sibling executable at bin/cairnstone without ever writing into the
// file at that name: a copy that Claude Code runs right now keeps running from its old inode.
Status copy_executable(const BundlePlaces& places, const fs::path& bin) {
  fs::path source = places.exe_dir / kSiblingName;
  std::error_code ec;
  // A missing path, a folder or any stat error all give the same not-found message.
  if (!fs::is_regular_file(source, ec)) {
    return CoreError("bundled cairnstone binary not found at " + util::path_text(source));
  }
  fs::path target = bin / kSiblingName;
  // For "cairnstone" this gives "cairnstone.new" in the same folder, so the final rename stays on
  // one filesystem.
  fs::path tmp = fs::path(target).replace_extension("new");
  // The error is cleared because a missing leftover is the usual case.
  fs::remove(tmp, ec);  // a leftover of an interrupted run
  ec.clear();
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    // The mode is set on the temporary copy before it takes the target's name.
    fs::permissions(tmp, fs::perms(0755), fs::perm_options::replace, ec);
  }
  if (ec) {
    return CoreError(ec.message())
        .context("copying " + util::path_text(source) + " to " + util::path_text(tmp));
  }
  auto rename = places.rename ? places.rename : plain_rename;
  // A nonzero error code means the first rename failed, for example with "text file busy".
  if (rename(tmp, target)) {
    // The first failure is dropped: the target is moved aside and the copy takes its name.
    if (fs::exists(target, ec)) {
      // A name like "cairnstone.old-1234", which remove_old_binaries later matches by its
      // "cairnstone.old-" prefix.
      fs::path aside = fs::path(target).replace_extension("old-" + std::to_string(unix_millis()));
      if (std::error_code moved = rename(target, aside)) {
        return CoreError(moved.message()).context("moving " + util::path_text(target) + " aside");
      }
    }
    if (std::error_code replaced = rename(tmp, target)) {
      return CoreError(replaced.message()).context("replacing " + util::path_text(target));
    }
  }
  // This also deletes the copy just moved aside. A process already running it keeps its inode.
  remove_old_binaries(target);
  return {};
}

}  // namespace

std::string plugin_json() {
  return pretty({{"description", kPluginDescription},
                 {"keywords", {"memory", "knowledge-base", "mcp"}},
                 {"name", "cairnstone"},
                 {"version", shell::kAppVersion}});
}

// Declares the MCP server "cairn", run as the bundled executable with the argument "mcp".
std::string mcp_json() {
  return pretty({{"mcpServers", {{"cairn", {{"args", {"mcp"}}, {"command", kCommand}}}}}});
}

// Four hooks with timeouts of 5, none, 10 and 10; dump(2) writes the event keys in byte order.
std::string hooks_json() {
  return pretty({{"description", kHooksDescription},
                 {"hooks",
                  {{"PreCompact", hook("pre-compact", 5)},
                   {"SessionEnd", hook("session-end", 0)},
                   {"SessionStart", hook("session-start", 10)},
                   {"Stop", hook("stop", 10)}}}});
}

std::string marketplace_json() {
  // The plugin's description is the one of the plugin manifest.
  json plugin = json::parse(plugin_json());
  // "./plugin" is relative to the integration folder, where the plugin's files are written.
  return pretty({{"description", "Cairnstone for Claude Code"},
                 {"name", kMarketplaceName},
                 {"owner", {{"name", "Cairnstone"}}},
                 {"plugins", json::array({{{"description", plugin["description"]},
                                           {"name", "cairnstone"},
                                           {"source", "./plugin"},
                                           {"version", shell::kAppVersion}}})}});
}

std::string ideas_prompt() { return crlf(prompts::kIdeasPrompt); }
std::string ideas_all_prompt() { return crlf(prompts::kIdeasAllPrompt); }
std::string save_prompt() { return crlf(prompts::kSavePrompt); }

// Reads the /proc/self/exe link, so it depends on a Linux-style /proc. The executable's folder is
// the parent of the resolved path.
Result<BundlePlaces> default_bundle_places() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return CoreError(ec.message());
  if (!exe.has_parent_path()) return CoreError("no exe dir");
  return BundlePlaces{store::resolve_data_dir(), exe.parent_path(), nullptr};
}

Result<fs::path> write_plugin_bundle() {
  // The data folder is resolved before the executable's: it is the bundle's first need.
  CAIRN_TRY(BundlePlaces places, default_bundle_places());
  return write_plugin_bundle(places);
}

// Order matters: folders, text files, executable, then the marketplace manifest. A failed copy
// therefore leaves any earlier marketplace.json in place.
Result<fs::path> write_plugin_bundle(const BundlePlaces& places) {
  const fs::path root = places.data_dir / "integration";
  const fs::path plugin = root / "plugin";
  for (const fs::path& dir : {root / ".claude-plugin", plugin / ".claude-plugin", plugin / "hooks",
                              plugin / "commands", plugin / "bin"}) {
    CAIRN_CHECK(make_dirs(dir));
  }
  CAIRN_CHECK(write_file(plugin / ".claude-plugin" / "plugin.json", plugin_json()));
  CAIRN_CHECK(write_file(plugin / ".mcp.json", mcp_json()));
  CAIRN_CHECK(write_file(plugin / "hooks" / "hooks.json", hooks_json()));
  CAIRN_CHECK(write_file(plugin / "commands" / "ideas.md", ideas_prompt()));
  CAIRN_CHECK(write_file(plugin / "commands" / "ideas-all.md", ideas_all_prompt()));
  CAIRN_CHECK(write_file(plugin / "commands" / "save.md", save_prompt()));
  CAIRN_CHECK(copy_executable(places, plugin / "bin"));
  CAIRN_CHECK(write_file(root / ".claude-plugin" / "marketplace.json", marketplace_json()));
  return root;
}

// For a target "…/cairnstone" it deletes "cairnstone.old-*" beside it and nothing else. A stem
// that is not valid UTF-8 skips the cleanup. An iteration error ends the loop silently, and each
// deletion failure is ignored.
void remove_old_binaries(const fs::path& target) {
  std::string stem = target.stem().string();
  if (!util::is_valid_utf8(stem)) return;
  const std::string prefix = stem + ".old-";
  std::error_code ec;
  fs::directory_iterator it(target.parent_path(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = util::path_text(it->path().filename());
    if (name.starts_with(prefix)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace cairn::integration
