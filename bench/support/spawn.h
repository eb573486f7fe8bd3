// Starting a program under test with its own settings on top of this process's environment.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace cairn::bench {

// Starts `path` without arguments, its environment this process's with each "NAME=value" of
// `settings` in place of any variable of that name. Returns its pid, or -1 if it did not start.
inline pid_t spawn_with_settings(const std::string& path, std::vector<std::string> settings) {
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(settings.begin(), settings.end(),
                     [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
      settings.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : settings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

}  // namespace cairn::bench
