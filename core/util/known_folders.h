// The user's well-known folders, as the desktop (XDG) conventions place them.
//
// known_folder(kLocalAppData) is where per-user application data lives: $XDG_DATA_HOME when it is
// an absolute path, else the profile's ".local/share". known_folder(kProfile) is the home folder:
// $HOME when set and non-empty, else the passwd entry of the current user. Neither creates nor
// checks the folder. Both read the environment afresh on every call and are safe to call from any
// thread.
#pragma once

#include <filesystem>
#include <optional>

namespace cairn::util {

enum class KnownFolder { kLocalAppData, kProfile };

// The folder, or none when the environment and the passwd database give no answer.
std::optional<std::filesystem::path> known_folder(KnownFolder which);

}  // namespace cairn::util
