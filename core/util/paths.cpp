#include "core/util/paths.h"

#include <vector>

#include "core/util/text.h"

namespace cairn::util {

namespace {

// The non-empty components of a path, in order. A trailing separator yields an empty last
// component in std::filesystem; it says nothing about which folder is meant.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string normalize_posix_path(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string normalize_windows_path(std::string_view text) {
  // The extended-length prefix is tested before slashes are converted, so "//?/" is kept.
  if (text.size() >= 4 && text.substr(0, 4) == "\\\\?\\") text.remove_prefix(4);
  std::string out(text);
  if (out.empty()) return out;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (out.size() == 1) return out;
  if (is_ascii_letter(out[0]) && out[1] == ':' && out[0] >= 'a') out[0] = char(out[0] - 'a' + 'A');
  if (out.size() >= 4) {
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  std::vector<std::filesystem::path> want = components(prefix);
  if (want.empty()) return false;
  std::vector<std::filesystem::path> have = components(path);
  if (have.size() < want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (have[i].native() != want[i].native()) return false;
  }
  return true;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::vector<std::filesystem::path> left = components(a);
  std::vector<std::filesystem::path> right = components(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i].native() != right[i].native()) return false;
  }
  return true;
}

}  // namespace cairn::util
