// Everything computed from an account's sync key: the key id, item ids, the encrypted payload of an
// item and the recovery code in which the user carries the key between machines.
//
// All of it is pure computation on bytes and texts (libsodium does the cryptography), safe to call
// from any thread at once. The free functions cache no derived key: each call derives its sub-key
// again from the master key it is given; ItemIds holds the item-id key for a run that names many
// items (a snapshot names one item per row) and wipes it when it goes. The three label texts below
// name the derived keys on every installation that shares an account's cloud copy, so they can
// never change.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/sha256.h"
#include "core/util/error.h"

namespace cairn::cloud {

using MasterKey = std::array<uint8_t, 32>;

inline constexpr std::string_view kKeyIdLabel = "cairnstone/key-id/";
inline constexpr std::string_view kEncryptLabel = "cairnstone/encrypt/";
inline constexpr std::string_view kItemIdLabel = "cairnstone/item-id/";

// HMAC-SHA-256 with a 32-byte key.
Digest hmac_sha256(const Digest& key, std::string_view message);
// SHA-256 of the bytes.
Digest sha256(std::string_view bytes);
// Two lower-case hex digits per byte.
std::string encode_hex(std::span<const uint8_t> bytes);

// 32 lower-case hex digits: the first 16 bytes of HMAC(master, key-id label).
std::string derive_key_id(const MasterKey& master);
// 32 lower-case hex digits naming (kind, natkey) for this key on every machine.
std::string derive_item_id(const MasterKey& master, std::string_view kind, std::string_view natkey);

// derive_item_id for many items under one master key: the sub-key and the HMAC's inner and outer
// states are derived once, so an id costs two SHA-256 blocks instead of six. Not copyable (it holds
// key material); const calls are safe from any thread at once.
class ItemIds {
 public:
  explicit ItemIds(const MasterKey& master);
  ~ItemIds();
  ItemIds(const ItemIds&) = delete;
  ItemIds& operator=(const ItemIds&) = delete;

  std::string operator()(std::string_view kind, std::string_view natkey) const;
  // The whole MAC whose first 16 bytes, in hex, are the id.
  Digest digest(std::string_view kind, std::string_view natkey) const;

 private:
  static Digest item_key(const MasterKey& master);
  HmacSha256 mac_;
};

// Padded standard base64 of nonce(24) ‖ ciphertext ‖ tag(16), XChaCha20-Poly1305 under the
// encryption sub-key with the item id as associated data. A fresh nonce every call.
std::string encrypt_item(const MasterKey& master, std::string_view item_id,
                         std::string_view plaintext);

using Nonce = std::array<uint8_t, 24>;
// n nonces from the system's random source in one draw.
std::vector<Nonce> draw_nonces(size_t n);

// encrypt_item for many items under one master key: the encryption sub-key is derived once (and
// wiped when it goes). Not copyable; const calls are safe from any thread at once.
class ItemSealer {
 public:
  explicit ItemSealer(const MasterKey& master);
  ~ItemSealer();
  ItemSealer(const ItemSealer&) = delete;
  ItemSealer& operator=(const ItemSealer&) = delete;

  std::string operator()(std::string_view item_id, std::string_view plaintext) const;
  // The same with a nonce drawn by draw_nonces for this item alone: a first push seals every item,
  // and the system call of a draw an item cost more than encrypting a kilobyte.
  std::string operator()(std::string_view item_id, std::string_view plaintext,
                         const Nonce& nonce) const;
  // The same for a plaintext that `room` holds after kSealHead bytes and before kSealTail more,
  // sealed where it lies (all of `room` is overwritten): a first push writes each item's text once,
  // into its batch, and seals it there instead of copying it into a payload of its own.
  // Requires: room.size() >= kSealHead + kSealTail.
  static constexpr size_t kSealHead = 24;  // the nonce
  static constexpr size_t kSealTail = 16;  // the tag
  std::string seal_in_place(std::string_view item_id, std::span<char> room,
                            const Nonce& nonce) const;

 private:
  Digest key_;
};

// Appends padded standard base64 (the alphabet with "+" and "/") of the bytes.
void append_base64(std::string& out, std::string_view bytes);
// The payload construction with the key and nonce given: encrypt_item draws the nonce and derives
// the key; known-answer tests call this directly.
std::string seal_payload(const Digest& key, const Nonce& nonce, std::string_view associated,
                         std::string_view plaintext);
// The plaintext of a payload made for item_id. Fails with "payload is not base64: …",
// "payload too short" or "cannot decrypt item (another key?)".
Result<std::string> decrypt_item(const MasterKey& master, std::string_view item_id,
                                 std::string_view payload);

// 32 random bytes from the system's source; the process ends when the source fails.
MasterKey generate_master_key();

// 52 base32 symbols in 13 groups of 4 joined by "-".
std::string format_recovery_code(const MasterKey& master);
// Reads a typed or pasted code leniently (case, separators, 0/1/8 for O/I/B). Any other failure is
// the plain error "invalid_key".
Result<MasterKey> parse_recovery_code(std::string_view text);

}  // namespace cairn::cloud
