// Starting another program directly: posix_spawn with an argv array, never through a shell, so no
// argument is ever read as shell syntax. The child's standard input is /dev/null; it starts with an
// empty signal mask and the default SIGPIPE whatever the calling thread uses. Waiting for the
// child is the caller's business (run_claude drains and waits; the browser opener reaps on a
// thread of its own). Safe to call from several threads at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/util/error.h"

namespace cairn::integration {

struct SpawnOptions {
  // Look a bare program name up on $PATH (posix_spawnp) instead of taking it as a path.
  bool search_path = false;
  // Where the child's standard output and error go: an open descriptor, or -1 for /dev/null.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child leads a process group of its own, so that killing the group ends what it started.
  bool own_process_group = false;
  // "NAME=value" entries; null: this process's environment. Either way as the user gave it
  // (util::as_user_gave): without the LD_PRELOAD this process added for the web engine's processes.
  const std::vector<std::string>* env = nullptr;
};

// Starts program with args (argv[0] is the program as given). Fails with "running {program}" over
// the system's error text when the program cannot be started (not found, not executable).
Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                            const SpawnOptions& options);

}  // namespace cairn::integration
