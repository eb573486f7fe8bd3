// The environment of the programs this process starts.
//
// The window has the dynamic linker load one library first in its web engine's processes, through
// LD_PRELOAD in its own environment (add_own_preload), which those processes inherit. Every other
// program started from this process would inherit it too, so the programs we start ourselves
// (`claude`, the browser, the program restarted after an update) are given the environment as the
// user gave it instead: LD_PRELOAD as the user set it, or unset if it was.
//
// Threads: add_own_preload changes the environment, so it runs before any thread exists; the rest
// only read, and are safe from any thread after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cairn::util {

// The value of LD_PRELOAD with `library` after the entries of `user` (the user's value; none when
// unset), or none when the user's value names `library` already.
std::optional<std::string> preload_adding(const std::optional<std::string>& user,
                                          const std::string& library);

// Appends `library` to this process's LD_PRELOAD, keeping whatever the user set there first, and
// keeps the user's value for the environments below. Does nothing and returns false when the file
// is not there or LD_PRELOAD names it already.
// Requires: no thread started yet; called at most once.
bool add_own_preload(const std::string& library);

// LD_PRELOAD as the user gave it, once add_own_preload changed it (`changed`): its value, or none
// when the user had it unset.
struct UserPreload {
  bool changed = false;
  std::optional<std::string> value;
};
UserPreload user_preload();

// `env` ("NAME=value" entries taken from this process's environment) as the user gave it: an
// LD_PRELOAD entry that still holds this process's addition is put back to the user's value, or
// dropped when the user had none. Any other entry, and any other value, stays as it is.
std::vector<std::string> as_user_gave(std::vector<std::string> env);

// This process's environment as the user gave it.
std::vector<std::string> user_environment();

}  // namespace cairn::util
