/*
 * Checks the path rules through tables of cases: encoding of ASCII, multi-byte and ill-formed
 * text, slash normalization, the scratch rules with and without a temporary folder, and the
 * projects folder from the variable or the home folder. Decoding is checked against a real tree of
 * folders, a file and a directory link built in a fresh temporary folder. Each row prints its
 * input on failure, so a broken case can be told apart from the others.
 */
#include "core/intake/claude_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;

TEST(ClaudePaths, EncodeKeepsAsciiLettersAndDigitsOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Byte counts do not matter: the two-byte sequence after "caf" and the four-byte one after
  // "/emoji/" each give a single "-", while each of the two ill-formed bytes after "/bad/" gives
  // its own.
  const Case cases[] = {
      {"/home/u/x", "-home-u-x"},
      {"C:\\Users\\me\\my.app", "C--Users-me-my-app"},
      {"/srv/caf\xC3\xA9 bar", "-srv-caf--bar"},
      {"/emoji/\xF0\x9F\x98\x80!", "-emoji---"},
      {"/bad/\xFF\xFE", "-bad---"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_project_dir(c.input), c.expected) << c.input;
}

TEST(ClaudePaths, NormalizeSlashesEndsWithExactlyOneSlash) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Any run of trailing slashes collapses to one, and the empty text becomes the root.
  const Case cases[] = {
      {"C:\\Temp\\", "C:/Temp/"},
      {"C:/Temp", "C:/Temp/"},
      {"/tmp///", "/tmp/"},
      {"", "/"},
      {"/", "/"},
      {"a\\b/c", "a/b/c/"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_slashes(c.input), c.expected) << c.input;
}

TEST(ClaudePaths, ScratchPathRules) {
  struct Case {
    const char* path;
    std::optional<std::string> temp;
    bool scratch;
  };
  const std::optional<std::string> none;
  // "/tmpfiles/x" is not scratch because the prefix must end at a whole component, and "/TMP/x" is
  // not scratch because these prefixes keep their case.
  const Case cases[] = {
      {"/tmp", none, true},
      {"/tmp/x/y", none, true},
      {"/tmpfiles/x", none, false},
      {"/private/tmp/a", none, true},
      {"/var/folders/ab/T/x", none, true},
      {"/private/var/folders/x", none, true},
      {"/TMP/x", none, false},
      {"/home/u/code", none, false},
      // The temporary folder, compared lower-cased, itself included.
      {"/scratch/Build/x", std::string("/scratch/build/"), true},
      {"/scratch", std::string("/scratch"), true},
      {"/scratchy/x", std::string("/scratch"), false},
      // An unknown or root temporary folder must not make every path scratch.
      {"/home/u/code", std::string(""), false},
      {"/home/u/code", std::string("/"), false},
      {"/Users/me/Library/Application Support/Claude/scratch-workspaces/abc", none, true},
      {"/Users/me/library/application support/claude/scratch-workspaces/abc", none, false},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\x", none, true},
      {"c:/users/me/appdata/roaming/claude/scratch-workspaces/w", none, true},
      {"/home/u/AppData/Local/Temp/x", none, false},
      {"C:\\Users\\me\\code", none, false},
  };
  for (const Case& c : cases) {
    // The message prints the temporary folder, or "(unknown)", so failing rows that share a path
    // can be told apart.
    EXPECT_EQ(is_scratch_path(c.path, c.temp), c.scratch)
        << c.path << " with temp " << c.temp.value_or("(unknown)");
  }
}

TEST(ClaudePaths, ProjectsDirFromEnvironmentOrProfile) {
  // The variable wins over the home folder whenever it is set, even when it is empty, which gives
  // the relative "projects".
  EXPECT_EQ(claude_projects_dir(std::string("/cfg/claude"), fs::path("/home/u")),
            fs::path("/cfg/claude/projects"));
  EXPECT_EQ(claude_projects_dir(std::string(""), fs::path("/home/u")), fs::path("projects"));
  EXPECT_EQ(claude_projects_dir(std::nullopt, fs::path("/home/u")),
            fs::path("/home/u/.claude/projects"));
  EXPECT_EQ(claude_projects_dir(std::nullopt, std::nullopt), fs::path(".claude/projects"));
}

TEST(ClaudePaths, DecodeFindsTheDirectoryBehindAFolderName) {
  // Decoding starts from this folder's path rather than "/", so the tree under it is all the
  // search can see.
  testing::TempDir tmp;
  fs::create_directories(tmp / "me/my.app");
  fs::create_directories(tmp / "only/a-b");
  fs::create_directories(tmp / "only/a");  // a exists but holds no b: the search backtracks
  fs::create_directories(tmp / "both/my/app");
  fs::create_directories(tmp / "both/my.app");
  // A plain file named like a path step must not be descended into, so "-file-x" finds nothing.
  tmp.write("file/x", "not a folder");
  fs::create_directories(tmp / "target/deep");
  // The directory link checks that decoding follows links into their target's subfolders.
  fs::create_directory_symlink(tmp / "target", tmp / "link");

  struct Case {
    const char* rest;
    std::optional<fs::path> expected;
  };
  // "-me-my" finds nothing: under "me" the only entry encodes to "my-app", which is longer than
  // the "my" left to match.
  const Case cases[] = {
      {"", tmp.path()},
      {"-me-my-app", tmp / "me/my.app"},
      {"-only-a-b", tmp / "only/a-b"},
      // Entries tried in byte order: "my" comes before "my.app".
      {"-both-my-app", tmp / "both/my/app"},
      {"-file-x", std::nullopt},
      {"-link-deep", tmp / "link/deep"},
      {"-me-my", std::nullopt},
      {"me-my-app", std::nullopt},
      {"-nothing", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_project_dir(tmp.path(), c.rest), c.expected) << c.rest;
  // A base that cannot be listed answers none rather than throwing, since the listing is made with
  // an error code.
  EXPECT_EQ(decode_project_dir(tmp / "missing", "-x"), std::nullopt);
}

}  // namespace
}  // namespace cairn::intake
