/*
 * Computes SHA-256 and HMAC-SHA-256 through libsodium or through sha256_blocks_extensions,
 * choosing by a process-wide atomic path that starts from the CPU check and that tests can switch.
 * On the extensions path Hasher buffers input into 64-byte blocks, compresses whole blocks
 * straight from the input and pads in finish. HmacSha256 reads the path once when built and keeps
 * it, so a later switch never changes an existing MAC. Its inner and outer states are raw
 * compression states, resumed with a byte count of 64.
 */
#include "core/cloud/sha256.h"

#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/cloud/sha256_blocks.h"

namespace cairn::cloud {
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

namespace {

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::atomic<ShaPath>& active_path() {
  // Set once on first use; relaxed loads suffice because either value gives the same bytes.
  static std::atomic<ShaPath> path{cpu_has_sha_extensions() ? ShaPath::kExtensions
                                                            : ShaPath::kLibrary};
  return path;
}

// A hash on the extensions path: the state, the bytes hashed so far and the partial block.
class Hasher {
 public:
  Hasher(const std::array<uint32_t, 8>& state, uint64_t done) : h_(state), total_(done) {}

  void update(std::string_view data) {
    const auto* in = bytes(data);
    size_t n = data.size();
    total_ += n;
    // A partial block is topped up first: with 60 bytes buffered and 10 arriving, 4 complete the
    // block, it is compressed, and the other 6 go on below.
    if (fill_) {
      size_t take = std::min(n, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, in, take);
      fill_ += take;
      in += take;
      n -= take;
      if (fill_ < sizeof block_) return;
      sha256_blocks_extensions(h_.data(), block_, 1);
      fill_ = 0;
    }
    if (n >= 64) {
      sha256_blocks_extensions(h_.data(), in, n / 64);
      in += n / 64 * 64;
      n %= 64;
    }
    std::memcpy(block_, in, n);
    fill_ = n;
  }

  // The padding (0x80, zeros, the length in bits, big-endian), then the state as bytes.
  Digest finish() {
    // total_ includes any block absorbed before the Hasher was made: for HMAC it starts at 64, so
    // a 3-byte message is 67 bytes, 536 bits.
    uint64_t bits = total_ * 8;
    block_[fill_++] = 0x80;
    // After the 0x80 the length needs 8 free bytes: a 55-byte tail becomes 56 and fits, while a
    // 56-byte tail becomes 57, so this block is zero-filled and compressed and the length goes in
    // a fresh one.
    if (fill_ > 56) {
      std::memset(block_ + fill_, 0, sizeof block_ - fill_);
      sha256_blocks_extensions(h_.data(), block_, 1);
      fill_ = 0;
    }
    std::memset(block_ + fill_, 0, 56 - fill_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    sha256_blocks_extensions(h_.data(), block_, 1);
    Digest out;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    }
    sodium_memzero(block_, sizeof block_);
    return out;
  }

  const std::array<uint32_t, 8>& state() const { return h_; }

 private:
  std::array<uint32_t, 8> h_;
  uint64_t total_;
  uint8_t block_[64];
  size_t fill_ = 0;
};

// The state after one block of the key padded with zeros, each byte xor `pad`.
std::array<uint32_t, 8> keyed_state(const Digest& key, uint8_t pad) {
  uint8_t block[64];
  for (size_t i = 0; i < 64; ++i)
    block[i] = static_cast<uint8_t>((i < key.size() ? key[i] : 0) ^ pad);
  std::array<uint32_t, 8> state = kInitialState;
  sha256_blocks_extensions(state.data(), block, 1);
  sodium_memzero(block, sizeof block);
  return state;
}

}  // namespace

bool cpu_has_sha_extensions() {
  static const bool has = sha256_extensions_supported();
  return has;
}

ShaPath sha_path() { return active_path().load(std::memory_order_relaxed); }

ShaPath force_sha_path(ShaPath path) {
  if (path == ShaPath::kExtensions && !cpu_has_sha_extensions()) path = ShaPath::kLibrary;
  return active_path().exchange(path);
}

Digest sha256_digest(std::string_view data) {
  if (sha_path() == ShaPath::kExtensions) {
    Hasher hasher(kInitialState, 0);
    hasher.update(data);
    return hasher.finish();
  }
  ensure_sodium();
  Digest out;
  crypto_hash_sha256(out.data(), bytes(data), data.size());
  return out;
}

HmacSha256::HmacSha256(const Digest& key) : path_(sha_path()) {
  if (path_ == ShaPath::kExtensions) {
    inner_ = keyed_state(key, 0x36);
    outer_ = keyed_state(key, 0x5c);
  } else {
    ensure_sodium();
    crypto_auth_hmacsha256_init(&library_, key.data(), key.size());
  }
}

HmacSha256::~HmacSha256() {
  sodium_memzero(inner_.data(), sizeof inner_);
  sodium_memzero(outer_.data(), sizeof outer_);
  sodium_memzero(&library_, sizeof library_);
}

Digest HmacSha256::operator()(std::initializer_list<std::string_view> parts) const {
  Digest out;
  if (path_ == ShaPath::kExtensions) {
    // Each call resumes from copies of the stored states, so the object is never changed and
    // concurrent const calls share nothing mutable.
    Hasher inner(inner_, 64);
    for (std::string_view part : parts) inner.update(part);
    Digest inner_digest = inner.finish();
    Hasher outer(outer_, 64);
    outer.update({reinterpret_cast<const char*>(inner_digest.data()), inner_digest.size()});
    return outer.finish();
  }
  // A local copy of libsodium's keyed state is updated, finalised and wiped, leaving library_ as
  // it was for the next call.
  crypto_auth_hmacsha256_state state = library_;
  for (std::string_view part : parts) {
    crypto_auth_hmacsha256_update(&state, bytes(part), part.size());
  }
  crypto_auth_hmacsha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace cairn::cloud
