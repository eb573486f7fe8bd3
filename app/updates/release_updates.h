// The update manager of this build: its endpoint and public key are build settings
// (CAIRN_UPDATE_ENDPOINT, CAIRN_UPDATE_PUBLIC_KEY), empty in a developer build, which then never
// checks. Nothing at run time (no environment variable, no setting) can change them.
#pragma once

#include <memory>
#include <string>

#include "app/updates/restart.h"
#include "app/updates/updates.h"

namespace cairn::updates {

// Whether this build was given an endpoint and a public key.
bool release_updates_configured();

// The manager for the running program: updates `image.executable`'s install and restarts it with
// the same arguments.
std::unique_ptr<Updates> make_release_updates(std::string current_version, ProcessImage image);

}  // namespace cairn::updates
