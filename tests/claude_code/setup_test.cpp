// `cairnstone-desktop --setup` as a process with no display, against Claude Code's real program: it
// imports a fixture Claude Code folder, installs the plugin through `claude` and prints its report;
// without `claude` it fails after the import and prints nothing on standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "core/store/db.h"
#include "core/store/settings.h"
#include "core/views/overview.h"
#include "tests/support/claude_code_world.h"
#include "tests/support/claude_tree.h"
#include "tests/support/fake_claude.h"

namespace cairn {
namespace {

using testing::ClaudeCodeWorld;
using testing::slurp_file;
using testing::TempDir;
namespace fs = std::filesystem;

// Code stays -1 when popen fails or the child does not exit normally, so any expected exit code
// then fails.
struct ProgramRun {
  int code = -1;
  std::string out, err;
};

// Runs the program with the test's environment, standard input closed and no display.
ProgramRun run_program(const fs::path& program, const std::string& args, const fs::path& scratch) {
  // Standard error goes to a file because popen captures only standard output, and the tests check
  // the two streams separately.
  fs::path err_file = scratch / "stderr.txt";
  // Unsetting DISPLAY and WAYLAND_DISPLAY leaves the child with no display, and closing standard
  // input means it cannot wait on a prompt.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + program.string() + "' " + args +
                        " </dev/null 2>'" + err_file.string() + "'";
  ProgramRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  int status = pclose(pipe);
  // pclose gives a wait status; a child killed by a signal has no exit status, so it reports -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = slurp_file(err_file);
  return r;
}

// The program under test, copied beside a stand-in of the sibling executable.
struct Installed : ClaudeCodeWorld {
  TempDir exe;
  // The member order matters: exe is built before program is derived from it, and sample fills the
  // .claude folder of the inherited home.
  fs::path program = exe / "cairnstone-desktop";
  testing::SampleTree sample = testing::build_sample_tree(home / ".claude");
  Installed() {
    fs::copy_file(DESKTOP_BIN, program);
    // The sibling script reads and discards its standard input, then exits with status 0.
    testing::write_script(exe / "cairnstone", "#!/bin/sh\ncat >/dev/null\n");
  }
};

TEST(HeadlessSetup, InstallsThroughClaudeCodeAndPrintsTheSortedReport) {
  Installed w;
  ASSERT_TRUE(w.installed()) << w.claude << " is missing: run scripts/install-deps.sh";
  // The scratch path is the exe folder, so stderr.txt sits beside the copied program.
  ProgramRun r = run_program(w.program, "--setup", w.exe.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  auto db = store::open_database(w.data.path());
  ASSERT_TRUE(db.ok());
  auto overview = views::build_overview(*db);
  ASSERT_TRUE(overview.ok());
  auto n = [](auto v) { return std::to_string(v); };
  // Keys are sorted at every level, with a two-space indent and a final newline; the counts come
  // from the fixture tree and from the database the run left behind.
  std::string expected =
      "{\n  \"data_dir\": \"" + w.data.path().string() +
      "\",\n  \"imported\": {\n    \"added\": " + n(w.sample.alpha_memories.size()) +
      ",\n    \"archived\": 0,\n    \"chats\": " + n(w.sample.chat_count()) +
      ",\n    \"projects\": " + n(w.sample.mapped_folders()) +
      ",\n    \"unchanged\": 0,\n    \"updated\": 0\n  },\n"
      "  \"integration\": {\n    \"app_version\": \"0.6.10\",\n"
      "    \"claude_path\": \"" +
      w.claude.string() +
      "\",\n    \"claude_version\": \"2.1.346\",\n    \"enabled\": true,\n"
      "    \"installed\": true,\n    \"plugin_version\": \"0.6.10\",\n"
      "    \"settings_path\": \"~/.claude/settings.json\",\n"
      "    \"tools_allowed\": true,\n    \"update_available\": false\n  },\n"
      "  \"memories\": " +
      n(overview->memories) + ",\n  \"projects\": " + n(overview->projects.size()) + "\n}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_GT(overview->memories, 0);

  // The setup writes this marker only when it succeeds; the test without claude expects it to be
  // absent.
  auto marker = store::get_setting(*db, "onboarding_done");
  ASSERT_TRUE(marker.ok());
  EXPECT_TRUE(marker->has_value());
  nlohmann::json entry = w.plugin("cairnstone@cairnstone");
  ASSERT_TRUE(entry.is_object());
  EXPECT_EQ(entry["enabled"], true);
  EXPECT_TRUE(fs::exists(w.data / "integration/plugin/bin/cairnstone"));
}

// With the flag, the report still says the plugin is installed but shows tools_allowed as false.
TEST(HeadlessSetup, NoAllowToolsLeavesTheSettingsRuleOut) {
  Installed w;
  ASSERT_TRUE(w.installed());
  ProgramRun r = run_program(w.program, "--no-allow-tools --setup", w.exe.path());
  ASSERT_EQ(r.code, 0) << r.err;
  auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["integration"]["tools_allowed"], false);
  EXPECT_EQ(report["integration"]["installed"], true);
}

TEST(HeadlessSetup, WithoutClaudeOnPathFailsAndKeepsTheImport) {
  Installed w;
  // With only the system folders on PATH, the fixture claude cannot be found; run_program passes
  // this environment to the child.
  w.env.set("PATH", "/usr/bin:/bin");
  ProgramRun r = run_program(w.program, "--setup", w.exe.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cairnstone setup failed: Claude Code was not found on this PC\n");
  auto db = store::open_database(w.data.path());
  ASSERT_TRUE(db.ok());
  auto overview = views::build_overview(*db);
  ASSERT_TRUE(overview.ok());
  // The import still ran before the failure, so every mapped folder is a project.
  EXPECT_EQ(overview->projects.size(), w.sample.mapped_folders());
  auto marker = store::get_setting(*db, "onboarding_done");
  ASSERT_TRUE(marker.ok());
  EXPECT_FALSE(marker->has_value());
}

}  // namespace
}  // namespace cairn
