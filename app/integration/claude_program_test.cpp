/*
 * Tests find_claude, run_claude, end_claude_children and claude_time_limit with small shell
 * scripts named claude written into temporary folders. The find_claude tests point HOME and PATH
 * at those folders through ScopedEnv and check which script is chosen. The run_claude tests check
 * the returned output, the error texts, the child's PATH and arguments, and whether started
 * processes end, looking them up in /proc. The ending test calls resume_claude_runs before its
 * last run, because after end_claude_children every run in the same process fails at once.
 */
#include "app/integration/claude_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/fake_claude.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;
namespace fs = std::filesystem;

// Exits 0 at once: find_claude only checks the file, and a run of it succeeds with empty output.
constexpr const char* kExit0 = "#!/bin/sh\nexit 0\n";

// Each later write adds a candidate higher in the fixed order, so the answer moves up from .bun to
// .claude/local to .local/bin, and the copy on PATH is never chosen.
TEST(FindClaude, FixedCandidatesComeFirstInTheirOrder) {
  TempDir home, bin;
  write_script(home / ".bun/bin/claude", kExit0);
  write_script(bin / "claude", kExit0);
  ScopedEnv env;
  env.set("HOME", home.path().string()).set("PATH", bin.path().string());
  EXPECT_EQ(find_claude(), home / ".bun/bin/claude");

  write_script(home / ".claude/local/claude", kExit0);
  EXPECT_EQ(find_claude(), home / ".claude/local/claude");
  write_script(home / ".local/bin/claude", kExit0);
  EXPECT_EQ(find_claude(), home / ".local/bin/claude");
}

TEST(FindClaude, SearchesPathForAnExecutableFileSkippingRelativeEntries) {
  TempDir home, folder, plain, good, cwd;
  fs::create_directories(folder / "claude");  // a folder named claude
  write_script(plain / "claude", kExit0);
  ::chmod((plain / "claude").c_str(), 0644);  // not executable
  write_script(good / "claude", kExit0);
  write_script(cwd / "claude", kExit0);
  ScopedEnv env;
  env.set("HOME", home.path().string());
  // Working in cwd means "." or an empty PATH entry would find cwd/claude if either were searched,
  // so getting good/claude shows both are skipped.
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  // In order: empty, ".", a folder named claude, a file that is not executable, empty, and only
  // then the executable file.
  env.set("PATH", ":.:" + folder.path().string() + ":" + plain.path().string() +
                      "::" + good.path().string());
  EXPECT_EQ(find_claude(), good / "claude");

  // What is left is a relative entry and a folder, so nothing qualifies.
  env.set("PATH", ".:" + folder.path().string());
  EXPECT_EQ(find_claude(), std::nullopt);
  env.unset("PATH");
  EXPECT_EQ(find_claude(), std::nullopt);
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(FindClaude, FollowsLinksAndIsNeverCached) {
  TempDir home, store;
  ScopedEnv env;
  env.set("HOME", home.path().string()).set("PATH", "/nonexistent");
  EXPECT_EQ(find_claude(), std::nullopt);
  fs::path real = write_script(store / "claude.real", kExit0);
  fs::create_directories(home / ".local/bin");
  fs::create_symlink(real, home / ".local/bin/claude");
  EXPECT_EQ(find_claude(), home / ".local/bin/claude");
  // With the target removed, the fixed candidate is a dangling link, and the PATH entry does not
  // exist, so the result is none.
  fs::remove(real);  // a dangling link is no file
  EXPECT_EQ(find_claude(), std::nullopt);
}

TEST(RunClaude, ReturnsStandardOutputVerbatim) {
  TempDir dir;
  auto claude = write_script(dir / "claude", "#!/bin/sh\nprintf '2.1.3 (Claude Code)\\n'\n");
  auto out = run_claude(claude, {"--version"});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "2.1.3 (Claude Code)\n");
}

TEST(RunClaude, FailureJoinsArgumentsAndBothTrimmedStreams) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  } cases[] = {
      {"word on stderr, blank stdout", "printf 'boom\\n' >&2; printf '\\n'; exit 1",
       "claude plugin list failed: boom"},
      {"both streams, no separator", "printf ' out \\n'; printf ' err\\n' >&2; exit 3",
       "claude plugin list failed: errout"},
      {"killed by a signal", "kill -TERM $$", "claude plugin list failed: "},
  };
  // Case two: " out \n" trims to "out" and " err" to "err", joined stderr first as "errout". Case
  // three: the shell sends SIGTERM to itself and writes nothing, so the text ends after "failed:
  // ".
  for (const Case& c : cases) {
    TempDir dir;
    auto claude = write_script(dir / "claude", std::string("#!/bin/sh\n") + c.script + "\n");
    auto out = run_claude(claude, {"plugin", "list"});
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().text(), c.expected) << c.name;
  }
}

// Each stream gets 1 MiB at the same time, far more than a pipe holds. Reading one stream to its
// end before the other would leave the other writer blocked. Only stdout comes back, hence 1048576
// 'b's.
TEST(RunClaude, DrainsMegabytesOnBothStreams) {
  TempDir dir;
  auto claude = write_script(
      dir / "claude",
      "#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' a >&2 &\nhead -c 1048576 /dev/zero | tr "
      "'\\0' b\nwait\n");
  auto out = run_claude(claude, {});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->size(), 1048576u);
  EXPECT_EQ(out->find_first_not_of('b'), std::string::npos);
}

// cat reads standard input; on /dev/null it meets end of file at once, so the script goes on. The
// byte \377 is not valid UTF-8 and becomes EF BF BD, the encoding of U+FFFD.
TEST(RunClaude, ReplacesInvalidUtf8AndReadsNothingFromStandardInput) {
  TempDir dir;
  auto claude =
      write_script(dir / "claude", "#!/bin/sh\ncat\nprintf 'a\\377b'\n");  // cat ends at once
  auto out = run_claude(claude, {});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(RunClaude, PutsTheProgramsFolderFirstOnPath) {
  TempDir dir;
  auto claude = write_script(dir / "claude", "#!/bin/sh\nprintf '%s' \"$PATH\"\n");
  ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");
  auto out = run_claude(claude, {});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, dir.path().string() + ":/usr/bin:/bin");
}

TEST(RunClaude, PassesArgumentsWithoutAShell) {
  TempDir dir;
  auto claude =
      write_script(dir / "claude", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  // Spaces, $, ;, backticks and & stay inside a single argument, which the brackets in the output
  // show.
  auto out = run_claude(claude, {"plugin", "marketplace", "add", "/a b/$HOME;`x`&"});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(*out, "[plugin][marketplace][add][/a b/$HOME;`x`&]");
}

TEST(RunClaude, MissingProgramFailsWithRunningContext) {
  TempDir dir;
  auto out = run_claude(dir / "gone" / "claude", {"--version"});
  ASSERT_FALSE(out.ok());
  // The system's message varies, so only the "running {path}: " prefix is checked.
  EXPECT_TRUE(out.error().text().starts_with("running " + (dir / "gone/claude").string() + ": "))
      << out.error().text();
}

// A hung claude once held a blocking thread for good; now the whole process group is killed.
TEST(RunClaude, HangIsKilledAtTheLimitWithItsChildren) {
  TempDir dir;
  fs::path pidfile = dir / "child.pid";
  // The script writes its background sleep's pid to the file and then waits, so it outlives the
  // 500 ms limit.
  auto claude = write_script(
      dir / "claude", "#!/bin/sh\nsleep 300 &\necho $! > '" + pidfile.string() + "'\nwait\n");
  auto out = run_claude(claude, {"plugin", "list", "--json"}, std::chrono::milliseconds(500));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "claude plugin list --json timed out");
  auto pid = testing::read_lines(pidfile);
  ASSERT_EQ(pid.size(), 1u);
  // The grandchild got SIGKILL with its group; give the kernel a moment to finish it.
  bool gone = false;
  // Polls for up to 2 s (200 × 10 ms); a missing /proc entry or state Z counts as gone.
  for (int i = 0; i < 200 && !gone; ++i) {
    // A killed process may linger as a zombie until its new parent reaps it.
    auto stat = testing::read_lines("/proc/" + pid[0] + "/stat");
    gone = stat.empty() || stat[0].find(") Z") != std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

// A slow `claude plugin update` started by the refresh at start once kept running after the window
// closed: ending the program ends every run under way, with what it started, and no new one starts.
TEST(RunClaude, EndingTheProgramEndsRunsUnderWayWithTheirChildren) {
  TempDir dir;
  fs::path pidfile = dir / "child.pid";
  auto claude = write_script(
      dir / "claude", "#!/bin/sh\nsleep 300 &\necho $! > '" + pidfile.string() + "'\nwait\n");
  // Starts as an error, so a run that never assigns it still fails the check below.
  Result<std::string> out = CoreError("not run");
  std::thread run([&] { out = run_claude(claude, {"plugin", "update", "cairnstone@cairnstone"}); });
  // Waits up to 5 s for the pid file, so the run is under way before the program ends it.
  for (int i = 0; i < 500 && testing::read_lines(pidfile).empty(); ++i) usleep(10000);
  auto pid = testing::read_lines(pidfile);
  ASSERT_EQ(pid.size(), 1u);

  auto started = std::chrono::steady_clock::now();
  // A 5 s grace means that finishing in under 5 s shows SIGTERM alone was enough.
  end_claude_children(std::chrono::seconds(5));
  run.join();
  // The shell ignores SIGTERM while it waits, so the run ends by SIGTERM to its group, not at its
  // five-minute limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().text().starts_with("claude plugin update cairnstone@cairnstone failed"))
      << out.error().text();
  auto stat = testing::read_lines("/proc/" + pid[0] + "/stat");
  EXPECT_TRUE(stat.empty() || stat[0].find(") Z") != std::string::npos) << "the grandchild ended";

  auto late = run_claude(claude, {"--version"});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "claude --version not started: the program is closing");
  // Lets later tests in this process run claude again.
  resume_claude_runs();
  EXPECT_TRUE(run_claude(write_script(dir / "quick", kExit0), {"--version"}).ok());
}

TEST(ClaudeTimeLimit, InstallUpdateAndMarketplaceRunsGetLonger) {
  using std::chrono::seconds;
  // Only plugin install, update and marketplace get 300 s; list and --version fall to 120 s.
  EXPECT_EQ(claude_time_limit({"plugin", "install", "x"}), seconds(300));
  EXPECT_EQ(claude_time_limit({"plugin", "update", "x"}), seconds(300));
  EXPECT_EQ(claude_time_limit({"plugin", "marketplace", "add", "/x"}), seconds(300));
  EXPECT_EQ(claude_time_limit({"plugin", "list", "--json"}), seconds(120));
  EXPECT_EQ(claude_time_limit({"--version"}), seconds(120));
}

}  // namespace
}  // namespace cairn::integration
