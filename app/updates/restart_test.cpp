#include "app/updates/restart.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/util/child_env.h"
#include "tests/support/update_kit.h"

namespace cairn::updates {
namespace {

namespace fs = std::filesystem;

TEST(Restart, CapturesTheResolvedExecutableAndTheArguments) {
  char a0[] = "anything", a1[] = "--setup", a2[] = "two words";
  char* argv[] = {a0, a1, a2, nullptr};
  ProcessImage image = ProcessImage::capture(3, argv);
  EXPECT_EQ(image.executable, fs::read_symlink("/proc/self/exe"));
  EXPECT_TRUE(image.executable.is_absolute());
  EXPECT_EQ(image.args, (std::vector<std::string>{"--setup", "two words"}));
}

TEST(Restart, StartsTheNewProgramWithTheSameArgumentsAndEndsThisOne) {
  testing::TempDir dir;
  fs::path out = dir / "started-with";
  fs::path program = dir.write("versions/0.6.11/cairnstone-desktop",
                               "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() +
                                   ".tmp\"\n"
                                   "mv \"" +
                                   out.string() + ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(program, fs::perms(0755));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Status s = restart_into(program, {"--no-allow-tools", "a b;$(rm -rf x)"});
    _exit(s.ok() ? 3 : 4);  // restart_into returns only on failure
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the old process ends with 0";
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_file(out), "--no-allow-tools|a b;$(rm -rf x)|");

  Status missing = restart_into(dir / "nothing-here", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "starting " + (dir / "nothing-here").string() + ": No such file or directory");
}

// After an update the restarted program kept the old one's open connections (descriptors without
// close-on-exec), so the page's request to install never got its end and hung.
TEST(Restart, TheNewProgramInheritsNoDescriptorButTheStandardOnes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // no close-on-exec, like a library's socket
  testing::TempDir dir;
  fs::path program = dir.write("slow", "#!/bin/sh\nsleep 5\n");
  fs::permissions(program, fs::perms(0755));
  auto pid = spawn_program(program, {});
  ASSERT_TRUE(pid.ok()) << pid.error().text();
  ::close(fds[1]);
  // The spawn returns once the program runs, so the read end has hung up by now unless the new
  // program holds an inherited copy of the write end.
  pollfd read_end{fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&read_end, 1, 0), 1);
  EXPECT_TRUE(read_end.revents & POLLHUP);
  ::close(fds[0]);
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
}

// The restarted program adds the window's preload to its environment again at its start; it must
// be started with the user's, not with this process's addition in it.
TEST(Restart, TheNewProgramGetsTheUsersEnvironment) {
  testing::TempDir dir;
  const std::string ours = dir.write("libvoice.so.1", "").string();
  fs::path out = dir / "preload";
  fs::path program =
      dir.write("cairnstone-desktop", "#!/bin/sh\nprintf '%s' \"${LD_PRELOAD-unset}\" > \"" +
                                          out.string() + ".tmp\"\nmv \"" + out.string() +
                                          ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(program, fs::perms(0755));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("LD_PRELOAD");
    if (!util::add_own_preload(ours)) _exit(5);
    Status s = restart_into(program, {});
    _exit(s.ok() ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the old process ends with 0";
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_file(out), "unset");
}

}  // namespace
}  // namespace cairn::updates
