// Release versions: parsing and ordering of semantic versions ("0.6.11", "1.0.0-rc.1+build.5").
//
// A release is newer only when its version is strictly greater than the running one under the
// semantic versioning precedence rules: major, minor and patch compared as numbers, a pre-release
// below its release, pre-release identifiers compared one by one (numeric ones as numbers and below
// alphanumeric ones), build metadata ignored. Anything that is not such a version is refused, so a
// malformed manifest can never look newer.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::updates {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata, kept but never compared
};

// The version, or nothing when `text` is not a semantic version (a leading "v", spaces, leading
// zeros and empty identifiers are refused).
std::optional<Version> parse_version(std::string_view text);

// Precedence order; build metadata does not take part.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace cairn::updates
