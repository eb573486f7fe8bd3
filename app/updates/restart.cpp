#include "app/updates/restart.h"

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "core/util/child_env.h"

namespace cairn::updates {

ProcessImage ProcessImage::capture(int argc, char** argv) {
  ProcessImage image;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) image.executable = exe;
  for (int i = 1; i < argc; ++i) image.args.emplace_back(argv[i]);
  return image;
}

Result<int> spawn_program(const std::filesystem::path& executable,
                          const std::vector<std::string>& args) {
  std::string program = executable.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program gets standard input, output and error and nothing else: a descriptor this
  // process opened without close-on-exec (a client's connection, a listening socket) would
  // otherwise stay open in it, and a peer waiting for that connection to end would wait forever.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The environment as the user gave it: the new program adds its own preload again at its start.
  std::vector<std::string> env = util::user_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return CoreError(std::strerror(rc)).context(fmt::format("starting {}", program));
  }
  return static_cast<int>(pid);
}

Status restart_into(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  CAIRN_TRY(int pid, spawn_program(executable, args));
  (void)pid;
  // No shutdown code runs, as when the window closes: the database is left consistent by its
  // journal, and the new process takes over.
  ::_exit(0);
}

}  // namespace cairn::updates
