/*
 * Adds one library to this process's LD_PRELOAD, and hands back, for children, an environment with
 * that addition undone. add_own_preload builds the new value with preload_adding. It then records,
 * in one function-local static, the full entry it set and the user's earlier value. user_preload
 * and as_user_gave only read that record, so add_own_preload must run first and before any thread
 * starts. user_environment copies environ and passes the copy through as_user_gave.
 */
#include "core/util/child_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace cairn::util {
namespace {

constexpr std::string_view kPreload = "LD_PRELOAD=";

// Written once by add_own_preload before any thread exists; only read afterwards.
struct OwnPreload {
  bool changed = false;
  std::string entry;                      // "LD_PRELOAD=..." as this process set it
  std::optional<std::string> user_value;  // the user's value; none when unset
};

OwnPreload& own() {
  static OwnPreload state;
  return state;
}

// The dynamic linker splits LD_PRELOAD at spaces and colons.
bool is_separator(char c) { return c == ' ' || c == ':'; }

// Matches whole entries only. For the list "a.so  b.so" and library "b.so", the first pass
// compares "a.so", and the next pass skips both spaces and compares "b.so". A name that merely
// ends in `library` or extends it is a different entry.
bool names(std::string_view list, std::string_view library) {
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_separator(list[at])) ++at;
    size_t end = at;
    while (end < list.size() && !is_separator(list[end])) ++end;
    if (list.substr(at, end - at) == library) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::optional<std::string> preload_adding(const std::optional<std::string>& user,
                                          const std::string& library) {
  if (!user || user->empty()) return library;
  if (names(*user, library)) return std::nullopt;
  // A trailing space or colon already separates, so "/u/liba.so:" simply gets the library
  // appended, with no doubled colon.
  if (is_separator(user->back())) return *user + library;
  return *user + ":" + library;
}

bool add_own_preload(const std::string& library) {
  if (library.empty() || ::access(library.c_str(), R_OK) != 0) return false;
  const char* current = std::getenv("LD_PRELOAD");
  std::optional<std::string> user = current ? std::optional<std::string>(current) : std::nullopt;
  std::optional<std::string> value = preload_adding(user, library);
  // None means the library is already named. In that case the environment is left as it is and no
  // state is recorded, so as_user_gave later changes nothing.
  if (!value || ::setenv("LD_PRELOAD", value->c_str(), /*overwrite=*/1) != 0) return false;
  OwnPreload& state = own();
  state.changed = true;
  state.entry = std::string(kPreload) + *value;
  state.user_value = std::move(user);
  return true;
}

UserPreload user_preload() {
  const OwnPreload& state = own();
  return {state.changed, state.user_value};
}

std::vector<std::string> as_user_gave(std::vector<std::string> env) {
  const OwnPreload& state = own();
  if (!state.changed) return env;
  for (auto it = env.begin(); it != env.end(); ++it) {
    // Only an entry equal to the exact string this process set is replaced, so a value the caller
    // put there itself stays. The break stops after the first match and keeps the loop from using
    // the iterator that erase invalidates.
    if (*it != state.entry) continue;
    if (state.user_value) {
      *it = std::string(kPreload) + *state.user_value;
    } else {
      env.erase(it);
    }
    break;
  }
  return env;
}

std::vector<std::string> user_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return as_user_gave(std::move(env));
}

}  // namespace cairn::util
