/*
 * Locates Claude Code's projects folder, turns a path into its folder name, searches the disk
 * backwards from such a name, and tells scratch working directories apart. decode_project_dir
 * calls encode_project_dir on each directory entry and recurses into the entries that match.
 * is_scratch_path builds on normalize_slashes, so every prefix test compares texts that end in
 * exactly one "/".
 */
#include "core/intake/claude_paths.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/util/known_folders.h"
#include "core/util/paths.h"
#include "core/util/text.h"

namespace cairn::intake {

namespace fs = std::filesystem;

std::filesystem::path claude_projects_dir(const std::optional<std::string>& config_dir_env,
                                          const std::optional<fs::path>& profile) {
  fs::path config;
  if (config_dir_env) {
    config = fs::path(*config_dir_env);
  } else if (profile && !profile->empty()) {
    config = *profile / ".claude";
  } else {
    config = ".claude";
  }
  return config / "projects";
}

std::filesystem::path claude_projects_dir() {
  std::optional<std::string> env;
  if (const char* value = std::getenv("CLAUDE_CONFIG_DIR")) env = value;
  return claude_projects_dir(env, util::known_folder(util::KnownFolder::kProfile));
}

std::string encode_project_dir(std::string_view path_text) {
  std::string out;
  out.reserve(path_text.size());
  size_t pos = 0;
  while (pos < path_text.size()) {
    // next_char moves pos past one whole character, so a multi-byte character adds a single "-" to
    // the output.
    char32_t c = util::next_char(path_text, pos);
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // The cast keeps a byte only when the code point is ASCII, so it never truncates.
    out += keep ? static_cast<char>(c) : '-';
  }
  return out;
}

std::optional<fs::path> decode_project_dir(const fs::path& base, std::string_view rest) {
  if (rest.empty()) return base;
  // Each level of the name starts with the "-" that stood for a separator, so a rest like
  // "me-my-app" fails at once.
  if (rest.front() != '-') return std::nullopt;
  std::string_view tail = rest.substr(1);

  // Claude Code's folder name does not say which "-" was a separator, so every
  // entry whose encoding starts the tail is a candidate. Sorting makes the
  // first full match reproducible.
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, fs::path>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failing step ends the listing with the entries gathered so far instead of failing the
    // search.
    if (ec) break;
    entries.emplace_back(it->path().filename().native(), it->path());
  }
  std::sort(entries.begin(), entries.end());

  for (const auto& [name, path] : entries) {
    std::string e = encode_project_dir(name);
    // Skipping empty encodings makes every step use up at least one character of the tail.
    if (e.empty() || tail.substr(0, e.size()) != e) continue;
    // The match must end at the tail's end or at a "-", so "my" matches "my-app" but "m" does not;
    // the leftover "-" becomes the next level's leading separator.
    if (e.size() < tail.size() && tail[e.size()] != '-') continue;
    std::error_code dir_ec;
    // is_directory follows links, so a linked folder is descended into and plain files are passed
    // over.
    if (!fs::is_directory(path, dir_ec)) continue;
    // A failing deeper search falls through to the next candidate. For "-only-a-b", "a" matches
    // first but holds no "b", so "a-b" is tried next.
    if (auto found = decode_project_dir(path, tail.substr(e.size()))) return found;
  }
  return std::nullopt;
}

std::string normalize_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  // Stripping every trailing "/" and adding one makes the prefixes match whole components: "/tmp"
  // becomes "/tmp/", while "/tmpfiles/" never starts with "/tmp/".
  out += '/';
  return out;
}

std::optional<std::string> system_temp_text() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // An empty answer is treated like an error.
  if (ec || temp.empty()) return std::nullopt;
  return util::path_text(temp);
}

bool is_scratch_path(std::string_view text, const std::optional<std::string>& temp_dir) {
  const std::string d = normalize_slashes(text);
  auto starts = [](std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
  };
  auto contains = [](std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
  };
  for (std::string_view prefix :
       {"/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/"}) {
    // These prefixes are compared with their case as written, so "/TMP/x" is not scratch.
    if (starts(d, prefix)) return true;
  }
  const std::string ld = util::to_lower(d);
  if (temp_dir) {
    std::string t = normalize_slashes(*temp_dir);
    // An unknown temporary folder reads as "/", under which every absolute path
    // lies.
    if (t != "/" && starts(ld, util::to_lower(t))) return true;
  }
  // The macOS scratch workspace is matched case-sensitively on the unlowered text.
  if (contains(d, "/Library/Application Support/Claude/scratch-workspaces/")) return true;
  // A ":" as the second character marks a drive path such as "C:/"; its AppData rules compare
  // lower-cased text whose backslashes are already slashes.
  if (ld.size() > 1 && ld[1] == ':' &&
      (contains(ld, "/appdata/local/temp/") ||
       contains(ld, "/appdata/roaming/claude/scratch-workspaces/")))
    return true;
  return false;
}

bool is_scratch_path(std::string_view text) { return is_scratch_path(text, system_temp_text()); }

}  // namespace cairn::intake
