/*
 * Tests for the plugin bundle writer in scratch folders. They cover the text files against golden
 * fixtures in the source tree and the line-end and key-order rules. They also cover the executable
 * copy: its mode, the cleanup of old copies, the move-aside path and its error messages. A rename
 * hook in BundlePlaces simulates rename failures.
 */
#include "app/integration/plugin_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/fake_claude.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// CAIRN_SOURCE_DIR is a compile-time definition; the fixtures mirror the layout under the
// integration folder.
const fs::path kGolden = fs::path(CAIRN_SOURCE_DIR) / "tests/fixtures/plugin_bundle";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Paths relative to the integration folder. Only the first lies outside the plugin folder, which
// the missing-sibling test relies on.
constexpr const char* kTextFiles[] = {
    ".claude-plugin/marketplace.json",
    "plugin/.claude-plugin/plugin.json",
    "plugin/.mcp.json",
    "plugin/hooks/hooks.json",
    "plugin/commands/ideas.md",
    "plugin/commands/ideas-all.md",
    "plugin/commands/save.md",
};

struct Bundle {
  TempDir data, exe;
  BundlePlaces places() const { return {data.path(), exe.path(), nullptr}; }
  fs::path root() const { return data / "integration"; }
  fs::path bin() const { return root() / "plugin/bin"; }
  // The executable the bundle copies; its body lets tests tell the new copy from an old one.
  void stub(std::string_view body = "#!/bin/sh\necho stub\n") const {
    testing::write_script(exe / "cairnstone", std::string(body));
  }
};

// Two runs on the same folder must give identical bytes, so rewriting over an existing bundle
// changes nothing.
TEST(PluginBundle, WritesEveryTextFileByteForByteAndAgainTheSame) {
  Bundle b;
  b.stub();
  for (int run = 0; run < 2; ++run) {
    auto root = write_plugin_bundle(b.places());
    ASSERT_TRUE(root.ok()) << root.error().text();
    EXPECT_EQ(*root, b.root());
    for (const char* rel : kTextFiles) {
      std::string golden = slurp(kGolden / rel);
      // A missing fixture reads as empty and would otherwise match a missing output.
      ASSERT_FALSE(golden.empty()) << rel;
      EXPECT_EQ(slurp(b.root() / rel), golden) << rel << " (run " << run << ")";
    }
  }
}

TEST(PluginBundle, JsonHasNoFinalLineEndAndPromptsEndEveryLineWithCrLf) {
  EXPECT_NE(hooks_json().back(), '\n');
  auto hooks = nlohmann::json::parse(hooks_json());
  EXPECT_FALSE(hooks["hooks"]["SessionEnd"][0]["hooks"][0].contains("timeout"));
  EXPECT_EQ(hooks["hooks"]["PreCompact"][0]["hooks"][0]["timeout"], 5);
  // dump(2) sorts keys bytewise, so PreCompact comes before SessionEnd and SessionStart before
  // Stop.
  EXPECT_LT(hooks_json().find("\"PreCompact\""), hooks_json().find("\"SessionEnd\""));
  EXPECT_LT(hooks_json().find("\"SessionStart\""), hooks_json().find("\"Stop\""));
  for (const std::string& prompt : {ideas_prompt(), ideas_all_prompt(), save_prompt()}) {
    ASSERT_TRUE(prompt.ends_with("\r\n"));
    for (size_t i = prompt.find('\n'); i != std::string::npos; i = prompt.find('\n', i + 1)) {
      // Guards the i - 1 index below; a leading '\n' would have no '\r' before it.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(prompt[i - 1], '\r');
    }
  }
}

// Only the old copies and the stale ".new" leftover are removed; other files beside the executable
// and in the bundle root stay.
TEST(PluginBundle, CopiesTheSiblingExecutableWithModeAndRemovesOldCopiesOnly) {
  Bundle b;
  b.stub("#!/bin/sh\necho new\n");
  fs::create_directories(b.bin());
  testing::write_script(b.bin() / "cairnstone", "old");
  testing::write_script(b.bin() / "cairnstone.old-1", "older");
  testing::write_script(b.bin() / "notes.txt", "mine");
  testing::write_script(b.bin() / "cairnstone.new", "stale half copy");
  testing::write_script(b.root() / "extra.txt", "kept");

  auto root = write_plugin_bundle(b.places());
  ASSERT_TRUE(root.ok()) << root.error().text();
  EXPECT_EQ(slurp(b.bin() / "cairnstone"), "#!/bin/sh\necho new\n");
  struct stat st {};
  ASSERT_EQ(::stat((b.bin() / "cairnstone").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(b.bin() / "cairnstone.old-1"));
  EXPECT_FALSE(fs::exists(b.bin() / "cairnstone.new"));
  EXPECT_EQ(slurp(b.bin() / "notes.txt"), "mine");
  EXPECT_EQ(slurp(b.root() / "extra.txt"), "kept");
}

TEST(PluginBundle, FailedRenameMovesTheTargetAsideAndTakesItsPlace) {
  Bundle b;
  b.stub("#!/bin/sh\necho new\n");
  fs::create_directories(b.bin());
  testing::write_script(b.bin() / "cairnstone", "running");
  BundlePlaces places = b.places();
  int calls = 0;
  std::vector<fs::path> aside;
  // Call 1 fails as "text file busy". Call 2 moves the target aside and records the new name. Call
  // 3 moves the temporary copy into place.
  places.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (++calls == 1) return std::make_error_code(std::errc::text_file_busy);
    if (from.filename() == "cairnstone") aside.push_back(to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  // remove_old_binaries deletes the moved-aside copy at once on this platform (nothing holds it
  // open), so the test watches the names the protocol used.
  auto root = write_plugin_bundle(places);
  ASSERT_TRUE(root.ok()) << root.error().text();
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(aside.size(), 1u);
  std::string name = aside[0].filename().string();
  EXPECT_TRUE(name.starts_with("cairnstone.old-")) << name;
  // Index 15 is the length of "cairnstone.old-", so the remainder is the millisecond suffix.
  EXPECT_GT(std::stoll(name.substr(15)), 0);
  EXPECT_EQ(slurp(b.bin() / "cairnstone"), "#!/bin/sh\necho new\n");
}

TEST(PluginBundle, FailuresOfTheCopyCarryTheirContext) {
  Bundle b;
  b.stub();
  fs::create_directories(b.bin());
  testing::write_script(b.bin() / "cairnstone", "running");
  BundlePlaces places = b.places();
  // Every rename fails. With the target present the error comes from the move-aside step; after
  // removing it, the move-aside is skipped and the error comes from the final rename.
  places.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  };
  auto root = write_plugin_bundle(places);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().text(),
            "moving " + (b.bin() / "cairnstone").string() + " aside: Permission denied");

  fs::remove(b.bin() / "cairnstone");
  root = write_plugin_bundle(places);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().text(),
            "replacing " + (b.bin() / "cairnstone").string() + ": Permission denied");
}

// The text files are written before the copy fails, but the marketplace manifest, written last,
// keeps its earlier content.
TEST(PluginBundle, MissingSiblingFailsAfterTheTextFilesAndKeepsTheOldMarketplace) {
  Bundle b;
  testing::write_script(b.root() / ".claude-plugin/marketplace.json", "earlier");
  auto root = write_plugin_bundle(b.places());
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().text(),
            "bundled cairnstone binary not found at " + (b.exe / "cairnstone").string());
  for (const char* rel : kTextFiles) {
    if (std::string_view(rel).starts_with(".claude-plugin")) continue;
    EXPECT_EQ(slurp(b.root() / rel), slurp(kGolden / rel)) << rel;
  }
  EXPECT_EQ(slurp(b.root() / ".claude-plugin/marketplace.json"), "earlier");

  fs::create_directories(b.exe / "cairnstone");  // a folder is no executable either
  EXPECT_FALSE(write_plugin_bundle(b.places()).ok());
}

// create_directories fails on the file in the way, and make_dirs adds no context, so the chain has
// one entry.
TEST(PluginBundle, UnwritableDataFolderGivesTheSystemErrorAlone) {
  Bundle b;
  b.stub();
  testing::write_script(b.data / "integration", "a file where the folder goes");
  auto root = write_plugin_bundle(b.places());
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error().chain().size(), 1u) << root.error().text();
}

TEST(PluginBundle, DefaultPlacesFollowTheDataFolderAndTheOwnExecutable) {
  auto places = default_bundle_places();
  ASSERT_TRUE(places.ok()) << places.error().text();
  // The executable folder is the parent of the resolved /proc/self/exe link of the test binary
  // itself.
  EXPECT_EQ(places->exe_dir, fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace cairn::integration
