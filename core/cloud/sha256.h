// SHA-256 on the CPU's SHA extensions where it has them, libsodium's portable code elsewhere.
//
// The sync hashes every item's text and names every item with an HMAC on each pending count and
// push build: at 50,000 ideas libsodium's portable SHA-256 was most of the count's time beyond
// reading the rows (bench/cloud_bench.cpp, callgrind). The path is chosen once from CPUID; both
// give the same bytes (sha256_test.cpp checks them against each other on every length up to
// 1,100). Everything here is pure computation, safe from any thread at once.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace cairn::cloud {

using Digest = std::array<uint8_t, 32>;

// Initialises libsodium once per process (any thread); aborts if it cannot: without a working
// library there is no safe way on, and no weaker fallback exists.
void ensure_sodium();

enum class ShaPath { kLibrary, kExtensions };

// Whether this CPU has the SHA extensions (and the SSSE3 and SSE4.1 they are used with).
bool cpu_has_sha_extensions();
// The path the hashes below take: the extensions when the CPU has them.
ShaPath sha_path();
// Tests only: makes the hashes below take `path` (the extensions only where the CPU has them) and
// returns the previous path.
ShaPath force_sha_path(ShaPath path);

// SHA-256 of the bytes.
Digest sha256_digest(std::string_view bytes);

// HMAC-SHA-256 under one 32-byte key for many messages: the key's inner and outer states are
// computed once, so a short message costs two compressions. Not copyable (it holds key material,
// wiped when it goes); const calls are safe from any thread at once.
class HmacSha256 {
 public:
  explicit HmacSha256(const Digest& key);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // The MAC of the parts' concatenation.
  Digest operator()(std::initializer_list<std::string_view> parts) const;

 private:
  ShaPath path_;
  // The states after the inner (key ^ 0x36) and outer (key ^ 0x5c) blocks.
  std::array<uint32_t, 8> inner_{}, outer_{};
  // libsodium's keyed state, for the library path.
  crypto_auth_hmacsha256_state library_{};
};

}  // namespace cairn::cloud
