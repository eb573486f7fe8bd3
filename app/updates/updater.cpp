/*
 * Implements the updater. LinuxUpdater fetches the manifest and keeps a release only when it is
 * newer than the running version. It then downloads the package and checks its signature, and
 * installs it through install_layout_of and install_package. build_updater validates the
 * configuration and parses the key and the running version once, so each updater starts with ready
 * values and a fetcher.
 */
#include "app/updates/updater.h"

#include <fmt/format.h>

#include "app/updates/minisign.h"
#include "app/updates/version.h"

namespace cairn::updates {
namespace {

// Any 2xx status counts as success; for example, 304 and 404 are both failures.
bool success(long status) { return status >= 200 && status < 300; }

class LinuxUpdater final : public Updater {
 public:
  LinuxUpdater(UpdaterConfig config, PublicKey key, Version current,
               std::shared_ptr<HttpFetcher> fetcher)
      : config_(std::move(config)),
        key_(key),
        current_(std::move(current)),
        fetcher_(std::move(fetcher)) {}

  Result<std::optional<Release>> check() override {
    CAIRN_TRY(HttpResponse answer, fetcher_->get(config_.endpoint, {config_.max_manifest_bytes,
                                                                    config_.manifest_timeout}));
    if (!success(answer.status)) {
      return CoreError(fmt::format("Update manifest request failed with status: {}",
                                   status_text(answer.status)));
    }
    CAIRN_TRY(std::optional<Release> release, parse_manifest(answer.body, platform_key()));
    if (!release) return release;
    std::optional<Version> offered = parse_version(release->version);
    // An offered version that cannot be parsed is dropped without an error, and so is an equal one
    // (comparison result 0), so only a strictly newer release is returned.
    if (!offered || compare_versions(*offered, current_) <= 0) return std::optional<Release>();
    return release;
  }

  Result<std::string> download(const Release& release) override {
    CAIRN_TRY(HttpResponse answer,
              fetcher_->get(release.url, {config_.max_package_bytes, config_.package_timeout}));
    if (!success(answer.status)) {
      return CoreError(
          fmt::format("Download request failed with status: {}", status_text(answer.status)));
    }
    // The body is returned only after it verifies, and a refusal names the version that was
    // offered.
    auto verified = verify(release, answer.body);
    if (!verified.ok()) {
      return std::move(verified).error().context(
          fmt::format("refusing the package of version {}", release.version));
    }
    return std::move(answer.body);
  }

  Status install(const Release& release, std::string_view bytes) override {
    CAIRN_TRY(InstallLayout layout, install_layout_of(config_.executable));
    // The layout is found again on each install from the configured executable, and the configured
    // hook is passed through.
    return install_package(layout, release.version, bytes, config_.install_hook);
  }

 private:
  Status verify(const Release& release, std::string_view bytes) const {
    CAIRN_TRY(std::string comment, verify_signature(key_, release.signature, bytes));
    // The version named in the trusted comment must match the manifest's, so a validly signed
    // package for another version is refused.
    std::string named = signed_version(comment);
    if (named.empty()) return CoreError("its signature names no version");
    if (named != release.version) {
      return CoreError(fmt::format("its signature names version {}", named));
    }
    return {};
  }

  UpdaterConfig config_;
  PublicKey key_;
  Version current_;
  std::shared_ptr<HttpFetcher> fetcher_;
};

}  // namespace

Result<std::unique_ptr<Updater>> build_updater(UpdaterConfig config,
                                               std::shared_ptr<HttpFetcher> fetcher) {
  // A missing setting fails first, before any parsing; a fetcher is created only once everything
  // else has checked out, and it is the curl fetcher unless a caller passes one.
  if (config.endpoint.empty() || config.public_key.empty()) return CoreError(kNotConfigured);
  CAIRN_CHECK(check_fetch_url(config.endpoint));
  auto key = parse_public_key_base64(config.public_key);
  if (!key.ok()) return std::move(key).error().context("reading the update public key");
  std::optional<Version> current = parse_version(config.current_version);
  if (!current) {
    return CoreError(
        fmt::format("the running version `{}` is not a version", config.current_version));
  }
  if (!fetcher) fetcher = make_curl_fetcher();
  return std::unique_ptr<Updater>(std::make_unique<LinuxUpdater>(
      std::move(config), *key, std::move(*current), std::move(fetcher)));
}

}  // namespace cairn::updates
