#include "app/integration/process.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/integration/claude_program.h"
#include "core/util/child_env.h"
#include "tests/support/fake_claude.h"
#include "tests/support/temp_dir.h"

namespace cairn::integration {
namespace {

using testing::TempDir;
using testing::write_script;

// What a started program prints: its LD_PRELOAD ("unset" when it has none) and a variable the
// test set, which must come through.
constexpr const char* kPrintEnv =
    "#!/bin/sh\nprintf '%s|%s' \"${LD_PRELOAD-unset}\" \"${CAIRN_PROCESS_MARK-unset}\"\n";

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Waits for pid and says whether it exited with 0.
bool exited_cleanly(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `start` in a child process (whose environment and own preload are its alone), which writes
// what the program it started printed to a pipe; returns that text.
template <typename Start>
std::string printed_in_child(Start start) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string text = start();
    ssize_t written = ::write(out[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string text = read_all(out[0]);
  ::close(out[0]);
  if (child < 0 || !exited_cleanly(child)) return "the child failed: " + text;
  return text;
}

// The window adds a library to its own LD_PRELOAD for the web engine's processes; `claude` and
// the browser must not load it: what they get is the environment the user started the window with.
TEST(SpawnProcess, ChildrenGetTheUsersEnvironmentWithoutOurPreload) {
  TempDir dir;
  const std::string ours = dir.write("libvoice.so.1", "").string();
  const std::string script = write_script(dir / "print-env", kPrintEnv).string();
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::printf), &libc), 0);
  const std::string users = libc.dli_fname;  // a library that loads anywhere

  enum class Way { kEnviron, kGivenEnv, kClaude };
  struct Case {
    const char* name;
    std::optional<std::string> user;
    Way way;
  } cases[] = {
      {"none, this process's environment", std::nullopt, Way::kEnviron},
      {"one, this process's environment", users, Way::kEnviron},
      {"none, an environment copied from this one", std::nullopt, Way::kGivenEnv},
      {"one, an environment copied from this one", users, Way::kGivenEnv},
      {"none, claude", std::nullopt, Way::kClaude},
      {"one, claude", users, Way::kClaude},
  };
  for (const Case& c : cases) {
    std::string printed = printed_in_child([&]() -> std::string {
      if (c.user) {
        ::setenv("LD_PRELOAD", c.user->c_str(), 1);
      } else {
        ::unsetenv("LD_PRELOAD");
      }
      ::setenv("CAIRN_PROCESS_MARK", "kept", 1);
      if (!util::add_own_preload(ours)) return "not added";
      if (c.way == Way::kClaude) {
        Result<std::string> out = run_claude(script, {"--version"});
        return out.ok() ? *out : out.error().text();
      }
      int pipe_fds[2];
      if (::pipe(pipe_fds) != 0) return "no pipe";
      std::vector<std::string> env;  // as a caller copies it, with our addition in it
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      SpawnOptions options;
      options.stdout_fd = pipe_fds[1];
      if (c.way == Way::kGivenEnv) options.env = &env;
      Result<pid_t> pid = spawn_process(script, {}, options);
      ::close(pipe_fds[1]);
      if (!pid.ok()) return pid.error().text();
      std::string out = read_all(pipe_fds[0]);
      ::close(pipe_fds[0]);
      return exited_cleanly(*pid) ? out : "the program failed";
    });
    EXPECT_EQ(printed, c.user.value_or("unset") + "|kept") << c.name;
  }
}

}  // namespace
}  // namespace cairn::integration
