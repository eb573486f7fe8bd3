/*
 * Parses minisign public keys and signature files and verifies messages with libsodium. Text is
 * split into lines by lines_of, and each Base64 line is decoded by decode_base64. parse_public_key
 * yields the key id and Ed25519 key. verify_signature first matches that key id against the
 * signature's, then checks the file signature, then the global signature over the file signature
 * and the trusted comment. signed_version reads a version word from the comment that verification
 * returned.
 */
#include "app/updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace cairn::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Lines without their line ends ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no further newline, substr takes the rest and the loop stops after pushing it:
    // "a\r\nb\n" gives "a" and "b".
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool sodium_ready() {
  // The function-local static runs sodium_init once, on the first call, even across threads; a
  // failure stays cached for every later call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  text = trim(text);
  if (!sodium_ready()) return std::nullopt;
  // Each 4 Base64 characters give at most 3 bytes, plus slack: 56 characters allow 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // `end` marks where decoding stopped, so requiring it to reach the end of the input rejects
  // trailing characters the decoder did not read.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view pub_file) {
  std::vector<std::string_view> lines = lines_of(trim(pub_file));
  // The comment line is dropped only when exactly two lines remain and the first is an untrusted
  // comment, so a key line given alone also parses.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1)
    return CoreError("a minisign public key has a comment line and a key line");
  std::optional<std::string> raw = decode_base64(lines[0]);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id at offset 2 and a 32-byte Ed25519
  // key at offset 10.
  if (!raw || raw->size() != 42)
    return CoreError("the minisign public key is not valid Base64 of 42 bytes");
  if (raw->compare(0, 2, "Ed") != 0)
    return CoreError("the minisign public key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes(*raw) + 2, 8, key.key_id.begin());
  std::copy_n(bytes(*raw) + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view pub_file_base64) {
  std::optional<std::string> text = decode_base64(pub_file_base64);
  if (!text) return CoreError("the update public key is not valid Base64");
  return parse_public_key(*text);
}

Result<std::string> verify_signature(const PublicKey& key, std::string_view minisig,
                                     std::string_view message) {
  if (!sodium_ready()) return CoreError("the signature library could not start");
  std::vector<std::string_view> lines = lines_of(minisig);
  // A .minisig has exactly four lines: untrusted comment, signature, trusted comment, global
  // signature; a final newline adds no fifth.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return CoreError("the package signature is not a minisign signature");
  }
  std::optional<std::string> sig = decode_base64(lines[1]);
  std::optional<std::string> global = decode_base64(lines[3]);
  // The signature line must decode to 74 bytes (2-byte algorithm, 8-byte key id, 64-byte
  // signature), and the global signature to 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return CoreError("the package signature is not a minisign signature");
  }
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "Ed" && alg != "ED") {
    return CoreError("the package signature uses an unknown algorithm");
  }
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*sig) + 2)) {
    return CoreError("the package was signed with another key");
  }
  const uint8_t* file_sig = bytes(*sig) + 10;
  int verified;
  // "ED" signs a crypto_generichash of the message rather than the message itself, so a relabelled
  // legacy signature is checked against the wrong bytes and fails.
  if (alg == "ED") {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes(message), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(file_sig, hash.data(), hash.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(file_sig, bytes(message), message.size(), key.key.data());
  }
  if (verified != 0) return CoreError("the package signature does not match the package");

  // The global signature covers the 64-byte file signature followed by the comment text, so
  // neither can be swapped alone; the comment is returned only after this check.
  std::string_view comment = lines[2].substr(kTrusted.size());
  std::string signed_part(reinterpret_cast<const char*>(file_sig), 64);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(),
                                  key.key.data()) != 0) {
    return CoreError("the trusted comment of the package signature was changed");
  }
  return std::string(comment);
}

// Scans words split by spaces or tabs: "a version:0.6.11 b" gives "0.6.11", and "myversion:1" does
// not count because the prefix must begin the word.
std::string signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kPrefix = "version:";
  while (!trusted_comment.empty()) {
    size_t start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    size_t end = trusted_comment.find_first_of(" \t");
    std::string_view word = trusted_comment.substr(0, end);
    if (word.starts_with(kPrefix)) return std::string(word.substr(kPrefix.size()));
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end);
  }
  return "";
}

}  // namespace cairn::updates
