/*
 * Tests the argument scan against a table of exact, misspelled, padded and repeated flags. It also
 * runs the headless setup end to end, with HOME, the Claude config, the data folder and PATH
 * pointed at temporary folders.
 */
#include "app/integration/headless_setup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/store/settings.h"
#include "tests/support/claude_tree.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ScanArgs, OnlyExactOptionsCountWhereverTheyStand) {
  struct Case {
    std::vector<std::string> args;
    EntryMode mode;
  } cases[] = {
      {{"cairnstone-desktop"}, {false, true}},
      {{"cairnstone-desktop", "--no-allow-tools"}, {false, false}},
      {{"cairnstone-desktop", "--setup"}, {true, true}},
      {{"cairnstone-desktop", "x", "--setup", "--setup"}, {true, true}},
      {{"cairnstone-desktop", "--no-allow-tools", "y", "--setup"}, {true, false}},
      {{"--setup"}, {true, true}},  // the program path counts as an argument too
      {{"cairnstone-desktop", "--SETUP"}, {false, true}},
      {{"cairnstone-desktop", "--setup=1"}, {false, true}},
      {{"cairnstone-desktop", " --setup"}, {false, true}},
      {{"cairnstone-desktop", "--setup", "--no-allow-tools=1"}, {true, true}},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Each argument is bracketed in the failure message, so leading spaces and empty arguments
    // show.
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(scan_args(c.args), c.mode) << joined;
  }
}

// Without Claude Code the setup stops at the install: the import stays, onboarding is not recorded,
// and nothing reaches standard output.
TEST(HeadlessSetup, WithoutClaudeFailsAfterTheImport) {
  // PATH points at an empty folder, so no claude program can be found.
  TempDir home, data, empty_bin;
  ScopedEnv env;
  auto sample = testing::build_sample_tree(home / ".claude");
  env.set("HOME", home.path().string())
      .set("CLAUDE_CONFIG_DIR", (home / ".claude").string())
      .set("CAIRNSTONE_HOME", data.path().string())
      .set("PATH", empty_bin.path().string());
  std::ostringstream out, err;
  // The import runs before the install, which then fails with the not-found message.
  EXPECT_EQ(setup_main(true, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Cairnstone setup failed: Claude Code was not found on this PC\n");

  // Reopens the store the setup wrote, to check that the imported chats stayed after the failure.
  auto db = store::open_database(data.path());
  ASSERT_TRUE(db.ok());
  auto chats = db->query_row("SELECT count(*) FROM sessions",
                             [](const sql::Row& r) { return r.get_int(0); });
  ASSERT_TRUE(chats.ok()) << chats.error().text();
  EXPECT_EQ(*chats, static_cast<int64_t>(sample.chat_count()));
  auto marker = store::get_setting(*db, "onboarding_done");
  ASSERT_TRUE(marker.ok());
  // onboarding_done is unset because the failing install comes before it.
  EXPECT_EQ(*marker, std::nullopt);
}

TEST(HeadlessSetup, UnopenableDataFolderFailsWithTheChain) {
  TempDir dir;
  ScopedEnv env;
  // CAIRNSTONE_HOME names a plain file, so opening the store fails at the first step.
  env.set("CAIRNSTONE_HOME", dir.write("file", "x").string());
  std::ostringstream out, err;
  EXPECT_EQ(setup_main(false, out, err), 1);
  EXPECT_EQ(out.str(), "");
  std::string line = err.str();
  EXPECT_TRUE(line.starts_with("Cairnstone setup failed: ")) << line;
  // The whole error chain must be on one line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

}  // namespace
}  // namespace cairn::integration
