/*
 * Checks that both SHA-256 paths give libsodium's bytes. Each comparing test loops over paths_here
 * and forces one path at a time through ForcedPath, whose destructor restores the path that was
 * active before, so later tests see the default choice again. Digests are compared with fixed hex
 * strings and with libsodium called directly, and MACs with libsodium's one-shot HMAC.
 */
#include "core/cloud/sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

namespace cairn::cloud {
namespace {

std::string hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // High nibble first, two lowercase hex characters per byte.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Digest library_sha256(std::string_view data) {
  Digest out;
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

Digest library_hmac(const Digest& key, std::string_view data) {
  Digest out;
  crypto_auth_hmacsha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), key.data());
  return out;
}

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

// Runs the test body on each path this machine has, forced, and restores the chosen one.
std::vector<ShaPath> paths_here() {
  std::vector<ShaPath> paths{ShaPath::kLibrary};
  // The library path is always tested; the extensions are tested only where the CPU has them,
  // since forcing them elsewhere falls back to the library.
  if (cpu_has_sha_extensions()) paths.push_back(ShaPath::kExtensions);
  return paths;
}

class ForcedPath {
 public:
  explicit ForcedPath(ShaPath path) : before_(force_sha_path(path)) {}
  ~ForcedPath() { force_sha_path(before_); }

 private:
  ShaPath before_;
};

const char* name(ShaPath path) { return path == ShaPath::kLibrary ? "library" : "extensions"; }

TEST(Sha256, ChoosesTheExtensionsWhereTheCpuHasThem) {
  EXPECT_EQ(sha_path(), cpu_has_sha_extensions() ? ShaPath::kExtensions : ShaPath::kLibrary);
}

TEST(Sha256, MatchesTheStandardVectorsOnEveryPath) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (ShaPath path : paths_here()) {
    ForcedPath forced(path);
    for (const Case& c : cases) {
      EXPECT_EQ(hex(sha256_digest(c.input)), c.digest) << name(path) << ", " << c.input.size();
    }
  }
}

TEST(Sha256, EveryLengthUpToElevenHundredMatchesTheLibrary) {
  // Every padding case: a block's tail under and over 55 bytes, exact blocks, many blocks.
  std::mt19937 rng(20261215);
  std::string data = random_bytes(rng, 1100);
  for (ShaPath path : paths_here()) {
    ForcedPath forced(path);
    // ASSERT stops at the first length that differs, so a broken padding case is reported once
    // rather than for every later length.
    for (size_t n = 0; n <= data.size(); ++n) {
      std::string_view part(data.data(), n);
      ASSERT_EQ(sha256_digest(part), library_sha256(part)) << name(path) << ", length " << n;
    }
  }
}

TEST(Sha256, HmacMatchesTheLibraryForAnyLengthAndSplit) {
  std::mt19937 rng(7);
  for (ShaPath path : paths_here()) {
    ForcedPath forced(path);
    for (int round = 0; round < 40; ++round) {
      Digest key;
      for (uint8_t& b : key) b = static_cast<uint8_t>(rng());
      HmacSha256 mac(key);
      // Lengths around 55, 56, 63, 64, 119 and 120 hit each padding case; the inner hash also
      // counts the 64-byte keyed block, so those tail boundaries hold for the MAC too.
      for (size_t n : {0, 1, 20, 55, 56, 63, 64, 65, 119, 120, 128, 300, 1100}) {
        std::string data = random_bytes(rng, n);
        std::string_view all = data;
        // cut lies anywhere in 0 to n and cut2 halfway from it to the end: n = 20 with cut = 7
        // gives cut2 = 13 and parts of 7, 6 and 7 bytes; parts may be empty.
        size_t cut = n ? rng() % (n + 1) : 0;
        size_t cut2 = cut + (n - cut) / 2;
        Digest whole = mac({all});
        Digest split = mac({all.substr(0, cut), all.substr(cut, cut2 - cut), all.substr(cut2)});
        Digest expected = library_hmac(key, all);
        ASSERT_EQ(whole, expected) << name(path) << ", length " << n;
        ASSERT_EQ(split, expected) << name(path) << ", length " << n << " cut at " << cut;
      }
    }
  }
}

TEST(Sha256, AMacKeepsThePathItWasMadeOn) {
  if (!cpu_has_sha_extensions()) GTEST_SKIP() << "this CPU has no SHA extensions";
  Digest key{};
  key[0] = 1;
  ForcedPath forced(ShaPath::kExtensions);
  HmacSha256 mac(key);
  // The global path changes after the MAC was built; a MAC that followed it would use its zeroed
  // library_ state and not match.
  force_sha_path(ShaPath::kLibrary);
  EXPECT_EQ(mac({"item"}), library_hmac(key, "item"));
}

}  // namespace
}  // namespace cairn::cloud
