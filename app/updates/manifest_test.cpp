/*
 * Checks parse_manifest on manifests built as text. The entry for the requested platform is read
 * and its Base64 signature decoded. A manifest without that entry gives an empty optional, not an
 * error. Each kind of malformed input fails with its exact message.
 */
#include "app/updates/manifest.h"

#include <gtest/gtest.h>

#include "tests/support/update_kit.h"

namespace cairn::updates {
namespace {

// Wraps a version and a raw `platforms` JSON fragment in a manifest whose other fields stay fixed,
// so each case varies only what it tests; the version is spliced in unescaped.
std::string manifest(const std::string& version, const std::string& platforms) {
  return R"({"version":")" + version + R"(","pub_date":"2026-12-01T10:00:00Z","notes":"Fixes",)" +
         R"("platforms":)" + platforms + "}";
}

TEST(Manifest, ReadsThisPlatformsRelease) {
  // The manifest carries the minisig text as Base64, and the parsed release must hold the decoded
  // text again.
  std::string sig = testing::base64("untrusted comment: x\nAAAA\ntrusted comment: y\nBBBB\n");
  // The Windows entry's signature is not valid Base64, yet parsing succeeds: only the entry for
  // the requested platform is checked.
  auto r = parse_manifest(
      manifest("0.6.11", R"({"linux-x86_64":{"url":"https://u/p.tar.gz","signature":")" + sig +
                             R"("},"windows-x86_64":{"url":"https://u/p.msi","signature":"x"}})"),
      "linux-x86_64");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->has_value());
  const Release& rel = **r;
  EXPECT_EQ(rel.version, "0.6.11");
  EXPECT_EQ(rel.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(rel.notes, "Fixes");
  EXPECT_EQ(rel.url, "https://u/p.tar.gz");
  EXPECT_EQ(rel.signature, "untrusted comment: x\nAAAA\ntrusted comment: y\nBBBB\n");
}

TEST(Manifest, WithoutThisPlatformOffersNothing) {
  auto r = parse_manifest(manifest("0.6.11", R"({"windows-x86_64":{"url":"u","signature":"x"}})"),
                          "linux-x86_64");
  // A missing platform means no update, so the result is ok and holds an empty optional.
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->has_value());
}

// A `v` before the version makes it invalid, a missing `platforms` reads as not an object, and
// `notes` is optional but must be text when present.
TEST(Manifest, RefusesMalformedManifests) {
  const std::string entry = R"({"linux-x86_64":{"url":"https://u/p","signature":"QUJD"}})";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"not json", "{", "the update manifest is malformed: not a JSON object"},
      {"array", "[]", "the update manifest is malformed: not a JSON object"},
      {"no version", R"({"platforms":{}})",
       "the update manifest is malformed: missing field `version`"},
      {"numeric version", R"({"version":6,"platforms":{}})",
       "the update manifest is malformed: field `version` is not a string"},
      {"not semver", manifest("v0.6.11", entry),
       "the update manifest is malformed: `v0.6.11` is not a semantic version"},
      {"no platforms", R"({"version":"0.6.11"})",
       "the update manifest is malformed: field `platforms` is not an object"},
      {"entry not object", manifest("0.6.11", R"({"linux-x86_64":"x"})"),
       "the update manifest is malformed: platform `linux-x86_64` is not an object"},
      {"no url", manifest("0.6.11", R"({"linux-x86_64":{"signature":"QUJD"}})"),
       "the update manifest is malformed: linux-x86_64: missing field `url`"},
      {"no signature", manifest("0.6.11", R"({"linux-x86_64":{"url":"https://u"}})"),
       "the update manifest is malformed: linux-x86_64: missing field `signature`"},
      {"bad base64", manifest("0.6.11", R"({"linux-x86_64":{"url":"https://u","signature":"%%"}})"),
       "the update manifest is malformed: the signature of `linux-x86_64` is not valid Base64"},
      {"notes not text", R"({"version":"0.6.11","notes":1,"platforms":{}})",
       "the update manifest is malformed: field `notes` is not a string"},
  };
  // Each case must fail with exactly its message, prefix included, so a reworded error breaks this
  // test.
  for (const Case& c : cases) {
    auto r = parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace cairn::updates
