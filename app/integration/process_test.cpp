#include "app/integration/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/integration/claude_program.h"
#include "app/updates/restart.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_kit.h"

namespace cairn::integration {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The program's own output, read from a pipe until the program ends.
Result<std::string> output_of_spawn(const fs::path& program) {
  int fds[2];
  if (::pipe(fds) != 0) return CoreError("pipe");
  SpawnOptions options;
  options.stdout_fd = fds[1];
  auto pid = spawn_process(program.string(), {}, options);
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  if (!pid.ok()) return pid.error();
  ::waitpid(*pid, nullptr, 0);
  return out;
}

// The restart's program keeps this process's standard output, so it writes to a file instead.
Result<std::string> output_of_restart(const fs::path& program, const fs::path& out) {
  auto pid = updates::spawn_program(program, {out.string()});
  if (!pid.ok()) return pid.error();
  ::waitpid(*pid, nullptr, 0);
  return testing::read_file(out);
}

// A library preload set for WebKit's own processes reached every program the window started
// (the browser's opener, `claude`, the restarted program), as the environment is inherited.
TEST(ChildEnvironment, VariablesKeptFromChildrenReachNoProgramThisOneStarts) {
  keep_from_children("CAIRN_TEST_KEPT_FROM_CHILDREN");
  ScopedEnv env;
  env.set("CAIRN_TEST_KEPT_FROM_CHILDREN", "libkept.so.1");
  // Names that share its beginning are other variables and are passed on.
  env.set("CAIRN_TEST_KEPT_FROM_CHILDREN_TOO", "passed");
  env.set("CAIRN_TEST_KEPT", "passed as well");
  TempDir dir;
  const std::string print =
      "printf '%s|%s|%s' \"${CAIRN_TEST_KEPT_FROM_CHILDREN-unset}\" "
      "\"${CAIRN_TEST_KEPT_FROM_CHILDREN_TOO-unset}\" \"${CAIRN_TEST_KEPT-unset}\"";
  fs::path to_stdout = dir.write("prints", "#!/bin/sh\n" + print + "\n");
  fs::path to_file = dir.write("writes", "#!/bin/sh\n" + print + " > \"$1\"\n");
  fs::permissions(to_stdout, fs::perms(0755));
  fs::permissions(to_file, fs::perms(0755));

  struct Case {
    const char* how;
    std::function<Result<std::string>()> run;
  };
  const Case cases[] = {
      {"spawn_process", [&] { return output_of_spawn(to_stdout); }},
      {"run_claude", [&] { return run_claude(to_stdout, {}); }},
      {"the restart's spawn_program", [&] { return output_of_restart(to_file, dir / "out"); }},
  };
  for (const Case& c : cases) {
    auto out = c.run();
    ASSERT_TRUE(out.ok()) << c.how << ": " << out.error().text();
    EXPECT_EQ(*out, "unset|passed|passed as well") << c.how;
  }

  // This process keeps it, for the processes WebKit starts.
  EXPECT_STREQ(std::getenv("CAIRN_TEST_KEPT_FROM_CHILDREN"), "libkept.so.1");
  bool listed = false;
  for (const std::string& e : inherited_environment()) {
    listed = listed || e.starts_with("CAIRN_TEST_KEPT_FROM_CHILDREN=");
  }
  EXPECT_FALSE(listed);
}

}  // namespace
}  // namespace cairn::integration
