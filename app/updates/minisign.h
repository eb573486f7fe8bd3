// Verifying a package against a minisign signature with a minisign public key (Ed25519 through
// libsodium).
//
// Both signature algorithms of the minisign format are accepted: "ED", the default of current
// minisign, signs the BLAKE2b-512 hash of the file; the legacy "Ed" signs the file itself. A
// signature is good only when its key id is the public key's, the file signature verifies, and the
// global signature over the file signature and the trusted comment verifies; only then is the
// trusted comment returned. Pure functions over bytes; nothing here reads files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace cairn::updates {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The key from the text of a minisign .pub file (comment line and key line), or from the key line
// alone.
Result<PublicKey> parse_public_key(std::string_view pub_file);
// The key from the Base64 of a whole .pub file, the form the build settings hold.
Result<PublicKey> parse_public_key_base64(std::string_view pub_file_base64);

// Checks `minisig` (the text of a .minisig file) over `message`; answers its trusted comment (the
// text after "trusted comment: ").
Result<std::string> verify_signature(const PublicKey& key, std::string_view minisig,
                                     std::string_view message);

// The value of the first "version:" word of a trusted comment, or empty when it names none.
std::string signed_version(std::string_view trusted_comment);

// Standard padded Base64 (whitespace at either end ignored), or nothing when malformed.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace cairn::updates
