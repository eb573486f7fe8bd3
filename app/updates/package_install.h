// Installing a verified package: a .tar.gz of the install tree (the desktop executable and the
// sibling "cairnstone" beside it) unpacked beside the running version and switched to with one
// symlink.
//
// The install folder holds every version in `versions/<version>/` and a symlink `current` naming
// the one that runs; the launcher starts `current/<executable>`. An install unpacks into a private
// temporary folder, syncs every file and folder to disk, renames the folder to its version, and
// then replaces `current` by renaming a new symlink over it. A crash or power loss at any step
// therefore leaves `current` naming either the old or the new complete tree, never a mix. Only
// regular files and folders at relative paths inside the tree are unpacked; links, devices and
// paths that climb out are refused.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/config.h"
#include "core/util/error.h"

namespace cairn::updates {

// The product's command-line executable, shipped beside the desktop program: the plugin bundle
// looks for it there.
inline constexpr const char* kSiblingInPackage = shell::kSiblingExecutable;

struct InstallLayout {
  std::filesystem::path root;               // holds `versions/` and `current`
  std::string executable;                   // the desktop executable's file name
  std::vector<std::string> required_files;  // paths the package must hold
};

// The layout that the running executable (its resolved path, as read at start) lies in; an error
// when it does not lie in `<root>/versions/<version>/` beside a `<root>/current` symlink.
Result<InstallLayout> install_layout_of(const std::filesystem::path& executable);

// The points between the steps of an install, where a test hook may fail it or end the process.
enum class InstallStep {
  kUnpacked,  // the tree is in its temporary folder and synced
  kPlaced,    // the temporary folder was renamed to `versions/<version>`
  kLinked,    // the new symlink exists under a temporary name
  kSwapped,   // `current` names the new version
};
using InstallHook = std::function<Status(InstallStep)>;

// Installs `tar_gz` as `version` and makes it current. `version` must be a semantic version (it
// names a folder). Earlier versions other than the one that ran before are removed afterwards.
Status install_package(const InstallLayout& layout, std::string_view version,
                       std::string_view tar_gz, const InstallHook& hook = {});

// Unpacks `tar_gz` into the existing empty folder `into`, syncing what it writes.
Status unpack_tar_gz(std::string_view tar_gz, const std::filesystem::path& into);

// The message for a failure to write into the install folder with `err` (an errno value).
std::string install_write_error(const std::filesystem::path& root, int err);

}  // namespace cairn::updates
