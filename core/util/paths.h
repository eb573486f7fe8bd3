// Path texts: the two stored forms of a folder path, conversion of a path to UTF-8 text, and
// component-wise comparison.
//
// Everything here is pure text work: nothing touches the file system or the environment. Paths
// compare component by component with the platform's rules (std::filesystem); a Windows-form text
// ("C:\work") is one plain component on POSIX, so it matches only itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cairn::util {

// The POSIX stored form: trailing "/" removed while the text is longer than one byte, so "/" stays
// "/" and "" stays "". Nothing else changes.
std::string normalize_posix_path(std::string_view text);

// The Windows stored form, worked on bytes: a leading "\\?\" dropped, every "/" turned into "\", a
// drive letter upper-cased, trailing "\" removed while the text is longer than 3 bytes. Kept for
// roots that arrive from Windows machines; this platform stores the POSIX form.
std::string normalize_windows_path(std::string_view text);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// True when `prefix` names `path` or one of its ancestors, comparing component by component and
// exactly (case-sensitive). Empty components (from a trailing "/") are ignored. A prefix with no
// components is a prefix of nothing.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// True when both paths have the same components, compared exactly.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace cairn::util
