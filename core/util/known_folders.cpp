/*
 * Finds the user's home folder and per-user data folder. The environment is read first, and the
 * passwd entry of the current user is the fallback for the home. local_app_data builds on profile,
 * so both share that fallback order, and neither result is checked on disk.
 */
#include "core/util/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cairn::util {
namespace {

std::optional<std::filesystem::path> passwd_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns ERANGE when the buffer is too small, so each retry doubles it. Any other
  // result ends the loop, and a missing entry leaves found null.
  while (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> profile() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  return passwd_home();
}

std::optional<std::filesystem::path> local_app_data() {
  // A relative $XDG_DATA_HOME is invalid by the XDG rules and is ignored, as the desktop does.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p;
  }
  auto home = profile();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::kLocalAppData:
      return local_app_data();
    case KnownFolder::kProfile:
      return profile();
  }
  return std::nullopt;
}

}  // namespace cairn::util
