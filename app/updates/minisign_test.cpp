/*
 * Checks minisign key parsing and signature verification against keys and signatures made by the
 * test kit's MinisignKey. The tests cover both signature algorithms, each tampering the verifier
 * must catch with its exact message, and reading the version word of a trusted comment.
 */
#include "app/updates/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/support/update_kit.h"

namespace cairn::updates {
namespace {

using testing::MinisignKey;

class Minisign : public ::testing::Test {
 protected:
  // Both keys come from the kit; if making them failed, nothing else here can run.
  void SetUp() override { ASSERT_TRUE(key.ok() && other.ok()) << "minisign -G failed"; }
  MinisignKey key;
  MinisignKey other;
  // The explicit length of 25 keeps the embedded zero byte in the message, so verification is
  // shown to work on bytes, not on a C string.
  std::string package = std::string("package bytes\0with a zero", 25);
};

TEST_F(Minisign, ReadsThePublicKeyInEveryForm) {
  auto from_file = parse_public_key(key.pub_file());
  auto from_base64 = parse_public_key_base64(key.pub_base64());
  ASSERT_TRUE(from_file.ok()) << from_file.error().text();
  ASSERT_TRUE(from_base64.ok()) << from_base64.error().text();
  EXPECT_EQ(from_file->key, from_base64->key);
  // The setting holds the Base64 of the whole .pub file. Its length is not fixed: minisign writes the
  // key id in the comment line without leading zeros.
  const std::string& file = key.pub_file();
  // sodium_base64_ENCODED_LEN counts a terminating zero, so the text is cut at its first zero
  // before the comparison.
  std::string encoded(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.find('\0'));
  EXPECT_EQ(key.pub_base64(), encoded);
  // Everything after the first newline is the key line alone, which must also parse.
  std::string key_line = key.pub_file().substr(key.pub_file().find('\n') + 1);
  ASSERT_TRUE(parse_public_key(key_line).ok());
}

// The "three lines" case leaves three lines after trimming, which is neither a key line alone nor
// a comment plus key.
TEST_F(Minisign, RefusesMalformedPublicKeys) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not base64", "untrusted comment: x\n!!!!"},
      {"short", "untrusted comment: x\nRWQ="},
      {"three lines", key.pub_file() + "extra\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(parse_public_key(c.text).ok()) << c.name;
  EXPECT_FALSE(parse_public_key_base64("not base64 at all").ok());
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheRealTool) {
  auto pk = *parse_public_key(key.pub_file());
  for (bool legacy : {false, true}) {
    // The third argument picks the legacy algorithm; both kinds must verify and give back the
    // trusted comment unchanged.
    std::string sig = key.sign(package, "version:0.6.11 file:cairnstone.tar.gz", legacy);
    auto comment = verify_signature(pk, sig, package);
    ASSERT_TRUE(comment.ok()) << (legacy ? "legacy: " : "prehashed: ") << comment.error().text();
    EXPECT_EQ(*comment, "version:0.6.11 file:cairnstone.tar.gz");
  }
}

TEST_F(Minisign, RefusesEveryTamperedSignature) {
  auto pk = *parse_public_key(key.pub_file());
  std::string good = key.sign(package, "version:0.6.11");
  std::string flipped = package;
  flipped[3] ^= 1;
  std::string edited_comment = good;
  edited_comment.replace(edited_comment.find("0.6.11"), 6, "0.6.12");
  std::string legacy = key.sign(package, "version:0.6.11", true);
  std::string swapped_alg = legacy;  // a legacy signature relabelled as prehashed
  {
    // The raw signature sits on the second line. Setting its second byte to 'D' relabels the
    // legacy tag as prehashed, so the verifier hashes the message and the file signature no longer
    // matches.
    size_t line = swapped_alg.find('\n') + 1;
    std::string raw = *decode_base64(swapped_alg.substr(line, swapped_alg.find('\n', line) - line));
    raw[1] = 'D';
    swapped_alg.replace(line, swapped_alg.find('\n', line) - line, testing::base64(raw));
  }
  struct Case {
    const char* name;
    std::string sig;
    std::string message;
    const char* error;
  } cases[] = {
      {"flipped byte", good, flipped, "the package signature does not match the package"},
      {"other key", other.sign(package, "version:0.6.11"), package,
       "the package was signed with another key"},
      {"edited trusted comment", edited_comment, package,
       "the trusted comment of the package signature was changed"},
      {"relabelled algorithm", swapped_alg, package,
       "the package signature does not match the package"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), package,
       "the package signature is not a minisign signature"},
      {"empty", "", package, "the package signature is not a minisign signature"},
  };
  // The "three lines" case cuts at the next-to-last newline, dropping the global signature line.
  for (const Case& c : cases) {
    auto r = verify_signature(pk, c.sig, c.message);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(SignedVersion, ReadsTheVersionWordOfATrustedComment) {
  struct Case {
    const char* comment;
    const char* version;
  } cases[] = {
      {"version:0.6.11", "0.6.11"},
      {"version:0.6.11 file:x.tar.gz", "0.6.11"},
      {"timestamp:1700000000\tversion:1.0.0-rc.1 file:x", "1.0.0-rc.1"},
      {"timestamp:1700000000 file:x hashed", ""},
      {"myversion:0.6.11", ""},
      {"", ""},
  };
  // The version word may follow a tab, and a comment without one gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace cairn::updates
