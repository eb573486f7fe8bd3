/*
 * Starts a program with posix_spawn or posix_spawnp and returns its pid without waiting for it.
 * File actions set the child's descriptors 0, 1 and 2, and attributes reset its signal mask and
 * SIGPIPE and can give it a process group of its own. The argv and environment arrays point into
 * owned string copies that live until the spawn call returns.
 */
#include "app/integration/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "core/util/child_env.h"
#include "core/util/paths.h"

extern char** environ;

namespace cairn::integration {

Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                            const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 0 in the child is always /dev/null opened read-only, whatever this process's own
  // standard input is.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A negative source opens /dev/null for writing on the target. A source equal to its target is
  // left as inherited, so a stdout_fd of 1 keeps this process's standard output.
  auto route = [&](int from, int to) {
    if (from < 0) {
      posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
    } else if (from != to) {
      posix_spawn_file_actions_adddup2(&actions, from, to);
    }
  };
  route(options.stdout_fd, 1);
  route(options.stderr_fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    // A process group of 0 makes the child's own pid its group id.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> arg_copies;
  arg_copies.reserve(args.size() + 1);
  arg_copies.push_back(program);
  arg_copies.insert(arg_copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn takes non-const char pointers, so argv points into the copies, all taken after the
  // last insert so no reallocation moves them.
  for (std::string& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child sees the user's environment, without what this process added to its own for the
  // web engine's processes (child_env.h).
  std::vector<std::string> env_copies;
  std::vector<char*> envp;
  // With no env given and no preload change, the child inherits environ as it is.
  char** child_env = environ;
  if (options.env || util::user_preload().changed) {
    env_copies = options.env ? util::as_user_gave(*options.env) : util::user_environment();
    for (std::string& e : env_copies) envp.push_back(e.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  pid_t pid = 0;
  // glibc reports a failed exec (no such program, not executable) as the spawn's own result.
  int spawned = options.search_path
                    ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), child_env)
                    : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno, so that number goes
  // straight to strerror.
  if (spawned != 0)
    return CoreError(std::strerror(spawned)).context("running " + util::path_text(program));
  return pid;
}

}  // namespace cairn::integration
