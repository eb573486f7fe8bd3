#include "core/cloud/keys.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "core/cloud/base64_blocks.h"

namespace cairn::cloud {
namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonceBytes == 24 && kTagBytes == 16);
static_assert(ItemSealer::kSealHead == kNonceBytes && ItemSealer::kSealTail == kTagBytes);
static_assert(crypto_auth_hmacsha256_KEYBYTES == 32);

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Digest sub_key(const MasterKey& master, std::string_view label) {
  return hmac_sha256(master, label);
}

}  // namespace

Digest hmac_sha256(const Digest& key, std::string_view message) {
  ensure_sodium();
  Digest out;
  crypto_auth_hmacsha256(out.data(), bytes(message), message.size(), key.data());
  return out;
}

Digest sha256(std::string_view data) { return sha256_digest(data); }

std::string encode_hex(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string derive_key_id(const MasterKey& master) {
  return encode_hex(sub_key(master, kKeyIdLabel)).substr(0, 32);
}

std::string derive_item_id(const MasterKey& master, std::string_view kind,
                           std::string_view natkey) {
  return ItemIds(master)(kind, natkey);
}

Digest ItemIds::item_key(const MasterKey& master) { return sub_key(master, kItemIdLabel); }

ItemIds::ItemIds(const MasterKey& master)
    : mac_([&] {
        // The sub-key lives only until the MAC's states are made from it.
        struct Wiped {
          Digest key;
          ~Wiped() { sodium_memzero(key.data(), key.size()); }
        } held{item_key(master)};
        return HmacSha256(held.key);
      }()) {}

ItemIds::~ItemIds() = default;

Digest ItemIds::digest(std::string_view kind, std::string_view natkey) const {
  // HMAC(key, kind ‖ NUL ‖ natkey).
  return mac_({kind, std::string_view("\0", 1), natkey});
}

std::string ItemIds::operator()(std::string_view kind, std::string_view natkey) const {
  return encode_hex(digest(kind, natkey)).substr(0, 32);
}

void append_base64(std::string& out, std::string_view data) {
  // Table lookups, not libsodium's constant-time encoder: what is encoded here is ciphertext, so
  // no timing can tell a secret, and a first push encodes every item of the database. Twelve bits
  // a lookup (two characters), half the lookups and shifts of six bits a lookup.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const std::array<std::array<char, 2>, 4096> kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return pairs;
  }();
  const auto* in = bytes(data);
  size_t n = data.size();
  size_t at = out.size();
  out.resize(at + (n + 2) / 3 * 4);
  char* o = out.data() + at;
  // Sixteen characters a step where the CPU has SSSE3 (about a kilobyte and a half an item of a
  // first push); the table below writes the rest.
  static const bool kBlocks = base64_blocks_supported();
  size_t i = kBlocks ? base64_blocks(in, n, o) : 0;
  o += i / 3 * 4;
  for (; i + 3 <= n; i += 3, o += 4) {
    uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xfff].data(), 2);
  }
  if (size_t rest = n - i) {
    uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::vector<Nonce> draw_nonces(size_t n) {
  ensure_sodium();
  std::vector<Nonce> nonces(n);
  // An empty vector's data() may be null, which the source must not be given.
  if (n > 0) randombytes_buf(nonces.data(), n * sizeof(Nonce));  // aborts when the source fails
  return nonces;
}

namespace {

// Seals the plaintext between the nonce's and the tag's room of `sealed` in place, then encodes it.
std::string seal_room(const Digest& key, const Nonce& nonce, std::string_view associated,
                      std::span<char> sealed) {
  ensure_sodium();
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  const size_t plain = sealed.size() - kNonceBytes - kTagBytes;
  std::copy(nonce.begin(), nonce.end(), out);
  // The library seals in place when the plaintext and the ciphertext are the same bytes.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, nullptr, out + kNonceBytes, plain,
                                             bytes(associated), associated.size(), nullptr, out,
                                             key.data());
  std::string encoded;
  append_base64(encoded, std::string_view(sealed.data(), sealed.size()));
  return encoded;
}

}  // namespace

std::string seal_payload(const Digest& key, const Nonce& nonce, std::string_view associated,
                         std::string_view plaintext) {
  std::string sealed(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  std::copy(plaintext.begin(), plaintext.end(), sealed.begin() + kNonceBytes);
  return seal_room(key, nonce, associated, sealed);
}

std::string encrypt_item(const MasterKey& master, std::string_view item_id,
                         std::string_view plaintext) {
  return ItemSealer(master)(item_id, plaintext);
}

ItemSealer::ItemSealer(const MasterKey& master) : key_(sub_key(master, kEncryptLabel)) {}

ItemSealer::~ItemSealer() { sodium_memzero(key_.data(), key_.size()); }

std::string ItemSealer::operator()(std::string_view item_id, std::string_view plaintext) const {
  ensure_sodium();
  Nonce nonce;
  randombytes_buf(nonce.data(), nonce.size());  // aborts the process when the source fails
  return seal_payload(key_, nonce, item_id, plaintext);
}

std::string ItemSealer::operator()(std::string_view item_id, std::string_view plaintext,
                                   const Nonce& nonce) const {
  return seal_payload(key_, nonce, item_id, plaintext);
}

std::string ItemSealer::seal_in_place(std::string_view item_id, std::span<char> room,
                                      const Nonce& nonce) const {
  assert(room.size() >= kSealHead + kSealTail);
  return seal_room(key_, nonce, item_id, room);
}

Result<std::string> decrypt_item(const MasterKey& master, std::string_view item_id,
                                 std::string_view payload) {
  ensure_sodium();
  std::string sealed(payload.size() / 4 * 3 + 3, '\0');
  size_t sealed_len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(),
                        payload.data(), payload.size(), nullptr, &sealed_len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != payload.data() + payload.size()) {
    size_t at = end ? static_cast<size_t>(end - payload.data()) : 0;
    return CoreError("invalid text at offset " + std::to_string(at))
        .context("payload is not base64");
  }
  if (sealed_len < kNonceBytes + kTagBytes) return CoreError("payload too short");
  Digest key = sub_key(master, kEncryptLabel);
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed_len - kNonceBytes - kTagBytes, '\0');
  unsigned long long plain_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, in + kNonceBytes,
      sealed_len - kNonceBytes, bytes(item_id), item_id.size(), in, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return CoreError("cannot decrypt item (another key?)");
  plain.resize(plain_len);
  return plain;
}

MasterKey generate_master_key() {
  ensure_sodium();
  MasterKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string format_recovery_code(const MasterKey& master) {
  std::string symbols;
  symbols.reserve(52);
  uint32_t buffer = 0;
  int pending = 0;
  for (uint8_t byte : master) {
    buffer = (buffer << 8) | byte;
    pending += 8;
    while (pending >= 5) {
      pending -= 5;
      symbols.push_back(kBase32[(buffer >> pending) & 31]);
    }
  }
  // One bit is left: it becomes the high bit of the 52nd symbol.
  symbols.push_back(kBase32[(buffer << (5 - pending)) & 31]);
  std::string code;
  code.reserve(64);
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i && i % 4 == 0) code.push_back('-');
    code.push_back(symbols[i]);
  }
  return code;
}

Result<MasterKey> parse_recovery_code(std::string_view text) {
  MasterKey key{};
  size_t symbols = 0;
  size_t out = 0;
  uint32_t buffer = 0;
  int pending = 0;
  // Bytes of a multi-byte UTF-8 sequence are never ASCII letters or digits, so walking bytes skips
  // exactly the characters that walking scalars would.
  for (char ch : text) {
    int value;
    if (ch >= 'a' && ch <= 'z') {
      value = ch - 'a';
    } else if (ch >= 'A' && ch <= 'Z') {
      value = ch - 'A';
    } else if (ch >= '2' && ch <= '7') {
      value = ch - '2' + 26;
    } else if (ch == '0') {
      value = 14;  // O
    } else if (ch == '1') {
      value = 8;  // I
    } else if (ch == '8') {
      value = 1;  // B
    } else if (ch == '9') {
      return CoreError("invalid_key");
    } else {
      continue;
    }
    if (++symbols > 52) return CoreError("invalid_key");
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      if (out < key.size()) key[out++] = static_cast<uint8_t>(buffer >> pending);
    }
  }
  if (symbols != 52) return CoreError("invalid_key");
  return key;
}

}  // namespace cairn::cloud
