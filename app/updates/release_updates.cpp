/*
 * Builds the update manager for the running program from build-time settings. When both settings
 * are present, its updater factory makes a fresh updater on each call from the captured version
 * and executable. Its restart finds the install again from that executable, ends the `claude`
 * children and starts the program through the `current` link.
 */
#include "app/updates/release_updates.h"

#include "app/integration/claude_program.h"

#ifndef CAIRN_UPDATE_ENDPOINT
#define CAIRN_UPDATE_ENDPOINT ""
#endif
#ifndef CAIRN_UPDATE_PUBLIC_KEY
#define CAIRN_UPDATE_PUBLIC_KEY ""
#endif

namespace cairn::updates {
namespace {

constexpr const char* kEndpoint = CAIRN_UPDATE_ENDPOINT;
constexpr const char* kPublicKey = CAIRN_UPDATE_PUBLIC_KEY;

}  // namespace

// Both settings must be non-empty; either one alone leaves updates off and the factory empty.
bool release_updates_configured() { return kEndpoint[0] != '\0' && kPublicKey[0] != '\0'; }

std::unique_ptr<Updates> make_release_updates(std::string current_version, ProcessImage image) {
  Updates::BuildUpdater build;
  if (release_updates_configured()) {
    build = [version = current_version, exe = image.executable] {
      UpdaterConfig config;
      config.endpoint = kEndpoint;
      config.public_key = kPublicKey;
      config.current_version = version;
      config.executable = exe;
      return build_updater(std::move(config), nullptr);
    };
  }
  Updates::Restart restart = [image]() -> Status {
    CAIRN_TRY(InstallLayout layout, install_layout_of(image.executable));
    // The process ends without running its exit path: its `claude` runs end here.
    integration::end_claude_children();
    return restart_into(layout.root / "current" / layout.executable, image.args);
  };
  return std::make_unique<Updates>(std::move(current_version), image.executable, std::move(build),
                                   std::move(restart));
}

}  // namespace cairn::updates
