// The updater: finds a newer release in the manifest, downloads and verifies its package, and
// installs it. `Updater` is the seam the update manager works through; `build_updater` makes the
// real one from the build's endpoint and public key.
//
// A package counts as downloaded only after its minisign signature verified with the configured key
// and its trusted comment named the manifest's version ("version:0.6.11 …"): a validly signed older
// package offered as a newer release is refused. The bytes returned by `download` are the bytes
// that were verified, and `install` writes exactly the bytes it is given.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/http_fetch.h"
#include "app/updates/manifest.h"
#include "app/updates/package_install.h"
#include "core/util/error.h"

namespace cairn::updates {

inline constexpr const char* kNotConfigured = "updates are not configured in this build";

class Updater {
 public:
  virtual ~Updater() = default;
  // A release newer than the running version, or nothing.
  virtual Result<std::optional<Release>> check() = 0;
  // The package bytes, verified against the release's signature.
  virtual Result<std::string> download(const Release& release) = 0;
  // Installs the verified bytes; the program restarts afterwards.
  virtual Status install(const Release& release, std::string_view bytes) = 0;
};

struct UpdaterConfig {
  std::string endpoint;              // the manifest's address; empty when not configured
  std::string public_key;            // Base64 of a minisign .pub file
  std::string current_version;       // the running version
  std::filesystem::path executable;  // the running executable, resolved at start
  size_t max_manifest_bytes = size_t{1} << 20;
  size_t max_package_bytes = size_t{256} << 20;
  std::chrono::seconds manifest_timeout{60};
  std::chrono::seconds package_timeout{900};
  InstallHook install_hook;  // tests only
};

// An error when the endpoint or key is missing or unusable.
Result<std::unique_ptr<Updater>> build_updater(UpdaterConfig config,
                                               std::shared_ptr<HttpFetcher> fetcher);

}  // namespace cairn::updates
