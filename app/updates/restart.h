// The running program as it was started, and starting it again after an update.
//
// The executable's path is read once at start: after an update has swapped the install, the old
// path may no longer name a file ("/proc/self/exe" then reads "… (deleted)"), and the restart has
// to start the new executable through the install's `current` link anyway.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace cairn::updates {

struct ProcessImage {
  std::filesystem::path executable;  // resolved; empty when it cannot be read
  std::vector<std::string> args;     // the original arguments after the program name

  // Reads /proc/self/exe and keeps argv[1..].
  static ProcessImage capture(int argc, char** argv);
};

// Starts `executable` with `args` (no shell) and, once it started, ends this process with exit
// code 0. Returns only the error of a start that failed.
Status restart_into(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Starts `executable` with `args` and returns its process id (the first half of restart_into).
Result<int> spawn_program(const std::filesystem::path& executable,
                          const std::vector<std::string>& args);

}  // namespace cairn::updates
