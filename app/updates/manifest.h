// The release manifest behind the update endpoint:
//
//   {"version":"0.6.11","pub_date":"2026-12-01T10:00:00Z","notes":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…/cairnstone_0.6.11_linux-x86_64.tar.gz",
//                                 "signature":"<Base64 of the whole .minisig text>"}}}
//
// Reading is strict where a mistake could install something: the version must be a semantic
// version, and this platform's entry, when present, must hold a URL and a signature that decodes.
// A manifest without an entry for this platform offers no update. Unknown keys are ignored so the
// server can add fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/updates/version.h"
#include "core/util/error.h"

namespace cairn::updates {

// The platform key of this build ("linux-x86_64", "linux-aarch64").
std::string_view platform_key();

// One release as the manifest offers it for one platform.
struct Release {
  std::string version;   // as written in the manifest
  std::string pub_date;  // RFC 3339 text, empty when absent
  std::string notes;
  std::string url;
  std::string signature;  // the .minisig text, decoded from the manifest's Base64
};

// The release for `platform`, or nothing when the manifest has no entry for it; an error when the
// text is not a well-formed manifest.
Result<std::optional<Release>> parse_manifest(std::string_view json, std::string_view platform);

}  // namespace cairn::updates
