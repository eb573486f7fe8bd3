/*
 * Checks that parse_version accepts semantic versions and refuses malformed ones. It also checks
 * that compare_versions puts a list of versions in strict ascending order in both directions,
 * ignoring build metadata.
 */
#include "app/updates/version.h"

#include <gtest/gtest.h>

namespace cairn::updates {
namespace {

TEST(Version, ParsesSemanticVersionsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.6.10", true},
      {"1.0.0-rc.1", true},
      {"1.0.0+build.7", true},
      {"1.0.0-alpha-1.x+b", true},
      {"", false},
      {"0.6", false},
      {"0.6.10.1", false},
      {"v0.6.11", false},
      {"0.06.1", false},
      {" 0.6.11", false},
      {"0.6.11 ", false},
      {"1.0.0-", false},
      {"1.0.0-rc..1", false},
      {"1.0.0-01", false},
      {"1.0.0+", false},
      {"1.0.x", false},
      {"99999999999999999999.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_version(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(Version, OrdersByPrecedence) {
  // Each row is strictly greater than the row before it.
  const char* ascending[] = {
      "0.6.9",       "0.6.10",        "0.6.11-alpha",   "0.6.11-alpha.1", "0.6.11-alpha.beta",
      "0.6.11-beta", "0.6.11-beta.2", "0.6.11-beta.11", "0.6.11-rc.1",    "0.6.11",
      "0.7.0",       "1.0.0",         "10.0.0"};
  // Each neighbouring pair is compared both ways, so an ordering that answered "less" for both
  // orders would fail.
  for (size_t i = 1; i < std::size(ascending); ++i) {
    auto lo = parse_version(ascending[i - 1]);
    auto hi = parse_version(ascending[i]);
    ASSERT_TRUE(lo && hi) << ascending[i];
    EXPECT_TRUE(compare_versions(*lo, *hi) < 0) << ascending[i - 1] << " < " << ascending[i];
    EXPECT_TRUE(compare_versions(*hi, *lo) > 0) << ascending[i] << " > " << ascending[i - 1];
  }
  // Only the build metadata differs, so the two compare equal.
  EXPECT_TRUE(compare_versions(*parse_version("0.6.11+a"), *parse_version("0.6.11+b")) == 0);
}

}  // namespace
}  // namespace cairn::updates
