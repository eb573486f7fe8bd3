/*
 * Pins the byte rules of the two stored path forms, the UTF-8 repair done by path_text, and the
 * component-wise comparisons, each as a table of named rows. Windows-form texts are plain strings
 * to normalize_windows_path, so its rows hold on this platform. In the prefix test such a text is
 * one component and matches no shorter text.
 */
#include "core/util/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace cairn::util {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Paths, WindowsFormFollowsItsByteRules) {
  // The prefix written with slashes is kept because the prefix is tested before slashes become
  // backslashes. "C:" followed by two backslashes loses one, ending at three bytes, and five
  // backslashes likewise shrink to three.
  const TextCase cases[] = {
      {"extended prefix and trailing separator", "\\\\?\\D:\\code\\x\\", "D:\\code\\x"},
      {"lone drive is upper-cased", "c:", "C:"},
      {"doubled separator after drive", "C:\\\\", "C:\\"},
      {"drive root stays", "C:\\", "C:\\"},
      {"trailing separator", "C:\\foo\\", "C:\\foo"},
      {"slashes become backslashes", "c:/work/app/src", "C:\\work\\app\\src"},
      {"prefix keeps UNC as written", "\\\\?\\UNC\\s\\sh", "UNC\\s\\sh"},
      {"prefix written with slashes is kept", "//?/C:/x", "\\\\?\\C:\\x"},
      {"prefix alone leaves nothing", "\\\\?\\", ""},
      {"empty", "", ""},
      {"one slash", "/", "\\"},
      {"one letter", "c", "c"},
      {"separators keep three bytes", "\\\\\\\\\\", "\\\\\\"},
      {"no drive: letter case kept", "ab:\\x", "ab:\\x"},
      {"digit before colon is not a drive", "1:\\x\\", "1:\\x"},
      {"upper-case drive unchanged", "D:\\A\\", "D:\\A"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(normalize_windows_path(c.input), c.expected) << c.name;
}

TEST(Paths, PosixFormOnlyDropsTrailingSlashes) {
  // Only trailing slashes go, and never the last byte, so three slashes leave the root. A
  // backslash is an ordinary byte here, so a trailing one stays.
  const TextCase cases[] = {
      {"root stays", "/", "/"},
      {"empty stays", "", ""},
      {"trailing slash", "/home/u/app/", "/home/u/app"},
      {"several trailing slashes", "/home/u/app///", "/home/u/app"},
      {"only slashes become root", "///", "/"},
      {"backslash is a file-name byte", "/a\\b\\", "/a\\b\\"},
      {"inner doubled slash kept", "/a//b", "/a//b"},
      {"relative", "src/x/", "src/x"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(normalize_posix_path(c.input), c.expected) << c.name;
}

TEST(Paths, PathTextRepairsInvalidBytes) {
  EXPECT_EQ(path_text(std::filesystem::path("/home/u/caf\xC3\xA9")), "/home/u/caf\xC3\xA9");
  EXPECT_EQ(path_text(std::filesystem::path("/home/u/x\xFFy")), "/home/u/x\uFFFDy");
}

TEST(Paths, PrefixesCompareWholeComponentsExactly) {
  struct Case {
    const char* name;
    const char* path;
    const char* prefix;
    bool starts;
  };
  // Both empty-prefix rows follow from the empty component list: a prefix with no components
  // matches nothing, not even another empty path.
  const Case cases[] = {
      {"ancestor", "/a/b/c", "/a/b", true},
      {"itself", "/a/b", "/a/b", true},
      {"prefix with trailing slash", "/a/b/c", "/a/b/", true},
      {"path with trailing slash", "/a/b/", "/a/b", true},
      {"partial component", "/a/bc", "/a/b", false},
      {"letter case differs", "/a/B/c", "/a/b", false},
      {"longer prefix", "/a", "/a/b", false},
      {"relative prefix against absolute path", "/a/b", "a", false},
      {"empty prefix excludes nothing", "/a/b", "", false},
      {"empty both", "", "", false},
      {"windows text is one component", "C:\\data\\x", "C:\\data", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_starts_with(c.path, c.prefix), c.starts) << c.name;
}

TEST(Paths, SameComponentsIgnoresOnlyTrailingSlash) {
  // The trailing slash adds an empty component that the comparison drops, so the two forms match.
  // Letter case and a missing root still make the paths differ.
  EXPECT_TRUE(same_components("/home/u", "/home/u/"));
  EXPECT_FALSE(same_components("/home/u", "/home/U"));
  EXPECT_FALSE(same_components("/home/u", "/home"));
  EXPECT_FALSE(same_components("/home/u", "home/u"));
}

}  // namespace
}  // namespace cairn::util
