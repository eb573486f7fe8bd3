/*
 * Tests the key functions of keys.h against fixed answers, against libsodium's own output and
 * against each other. Small helpers turn hex into bytes, pad short keys into a Digest, encode and
 * decode base64 with the library, draw repeatable bytes from a seeded generator and build a key
 * whose byte i is i. Frozen-value tests pin ids that every installation must agree on. Comparison
 * tests check that the held-key classes, the in-place seal and the vector base64 path give exactly
 * the bytes of the one-shot functions and the library. Recovery-code tests cover formatting, round
 * trips, lenient reading and refusals.
 */
#include "core/cloud/keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "core/cloud/base64_blocks.h"

namespace cairn::cloud {
namespace {

// Takes two hex digits per byte; the loop bound drops an odd trailing digit instead of reading
// past the text.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Copies into a zeroed Digest, so a key shorter than 32 bytes comes out zero-padded; callers pass
// at most 32 bytes.
Digest digest_from(std::string_view bytes) {
  Digest d{};
  std::copy(bytes.begin(), bytes.end(), d.begin());
  return d;
}

// The buffer is as long as the text, more than any decoding needs. A failure is only recorded, and
// the length the library reported is kept, so the test goes on.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    ADD_FAILURE() << "not base64: " << text;
  }
  out.resize(len);
  return out;
}

// Base64 as the library writes it.
std::string library_base64(std::string_view bytes) {
  // The library's length counts a terminating NUL, which the resize below drops.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Bytes from a fixed seed: every byte value, in every place of a 12-byte group.
std::string seeded_bytes(size_t n) {
  // A fixed seed gives every run, and every failure message, the same bytes.
  std::mt19937 random(20261216);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// A fixed, non-trivial key shared by the frozen-value and round-trip tests.
MasterKey counting_key() {
  MasterKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

TEST(Keys, HmacMatchesTheRfc4231Vectors) {
  // Keys up to 32 bytes: HMAC pads a short key with zero bytes, so the padded key is the same key.
  struct Case {
    std::string key, message, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
  };
  // Compared in hex, so a failure prints both MACs readably.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_hex(hmac_sha256(digest_from(c.key), c.message)), c.mac) << c.message;
  }
}

TEST(Keys, SealMatchesTheXChaChaVector) {
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  Digest key =
      digest_from(from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  Nonce nonce;
  std::string nonce_bytes = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  // Decoded first, so the comparison is on the raw layout: nonce, then ciphertext, then tag.
  std::string sealed =
      base64_decode(seal_payload(key, nonce, from_hex("50515253c0c1c2c3c4c5c6c7"), plaintext));
  std::string expected =
      nonce_bytes +
      from_hex(
          "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3"
          "a82f4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2b"
          "c369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e") +
      from_hex("c0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(sealed, expected);
}

// These ids name every item already in the cloud: if they change, every machine loses its data.
TEST(Keys, KeyIdAndItemIdsAreFrozen) {
  // These outputs depend on the label texts, the NUL separator and the 32-digit truncation; a
  // change to any of them fails here.
  MasterKey key = counting_key();
  EXPECT_EQ(derive_key_id(key), "465fbb708c782efd843c5d35d9869bb4");
  EXPECT_EQ(derive_item_id(key, "project", "~/code/app"), "cd41cef085f0eed7bc39ce10f8c29a02");
  EXPECT_EQ(derive_item_id(key, "memory", "m0123abcd"), "beb472e59a27fd3d7a128ebe9eafac2f");
  EXPECT_EQ(derive_item_id(key, "link", "~/a\n~/b"), "55c8dd0ad18f60ca94d455902a526c4e");
  // Pinning the lengths catches a label that gains or loses a trailing byte.
  EXPECT_EQ(kKeyIdLabel.size(), 18u);
  EXPECT_EQ(kEncryptLabel.size(), 19u);
  EXPECT_EQ(kItemIdLabel.size(), 19u);
}

// The held keyed state must name items exactly as the two HMACs written out do, whatever the
// length of the natural key (within one hash block, across its end, many blocks, bytes of any
// value).
TEST(Keys, HeldItemIdKeyNamesItemsAsTheTwoHmacsDo) {
  MasterKey key = counting_key();
  // The item-id key derived the long way, as an HMAC of the label under the master, to check the
  // held state against it.
  Digest item_key = hmac_sha256(key, kItemIdLabel);
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  struct Case {
    std::string kind, natkey;
  } cases[] = {
      {"memory", ""},
      {"", "m1"},
      {"project", "~/code/app"},
      {"link", "~/a\n~/b"},
      {"share", std::string("m1\0~/x", 6)},
      {"chat", std::string(55, 'c')},
      {"chat", std::string(56, 'c')},
      {"chat", std::string(64, 'c')},
      {"memory", std::string(1000, 'm')},
      {"memory", all_bytes},
      {"project", "~/\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
  };
  ItemIds ids(key);
  for (const auto& c : cases) {
    // Built as kind, NUL, natkey: the message layout ItemIds::digest feeds its MAC.
    std::string message = c.kind + std::string(1, '\0') + c.natkey;
    std::string expected = encode_hex(hmac_sha256(item_key, message)).substr(0, 32);
    // The held ItemIds and the one-shot derive_item_id must both match.
    EXPECT_EQ(ids(c.kind, c.natkey), expected) << c.kind << " " << c.natkey.size();
    EXPECT_EQ(derive_item_id(key, c.kind, c.natkey), expected) << c.kind << " " << c.natkey.size();
  }
}

TEST(Keys, ItemIdSeparatesKindFromKey) {
  MasterKey key = counting_key();
  // Without the NUL separator both messages would be "abc"; with it they differ.
  EXPECT_NE(derive_item_id(key, "ab", "c"), derive_item_id(key, "a", "bc"));
  MasterKey other = key;
  // A single flipped bit of the master must change both the item ids and the key id.
  other[0] ^= 1;
  EXPECT_NE(derive_item_id(key, "memory", "m1"), derive_item_id(other, "memory", "m1"));
  EXPECT_NE(derive_key_id(key), derive_key_id(other));
}

TEST(Keys, PayloadOpensOnlyUnderItsItemIdAndKey) {
  MasterKey key = counting_key();
  std::string id = derive_item_id(key, "memory", "m1");
  std::string a = encrypt_item(key, id, "{\"kind\":\"memory\"}");
  std::string b = encrypt_item(key, id, "{\"kind\":\"memory\"}");
  EXPECT_NE(a, b) << "a fresh nonce every time";
  // A 17-byte plaintext plus a 24-byte nonce and a 16-byte tag gives 57 bytes.
  EXPECT_EQ(base64_decode(a).size(), 17u + 40u);
  auto opened = decrypt_item(key, id, a);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(*opened, "{\"kind\":\"memory\"}");

  // A different item id is different associated data, so authentication fails and the specific
  // error text comes back.
  auto wrong_id = decrypt_item(key, derive_item_id(key, "memory", "m2"), a);
  ASSERT_FALSE(wrong_id.ok());
  EXPECT_EQ(wrong_id.error().text(), "cannot decrypt item (another key?)");
  MasterKey other = key;
  other[5] ^= 0x80;
  EXPECT_FALSE(decrypt_item(other, id, a).ok());

  std::string empty = encrypt_item(key, id, "");
  // An empty plaintext still carries the nonce and the tag: 24 + 16 = 40 bytes.
  EXPECT_EQ(base64_decode(empty).size(), 40u);
  auto opened_empty = decrypt_item(key, id, empty);
  ASSERT_TRUE(opened_empty.ok());
  EXPECT_EQ(*opened_empty, "");
}

TEST(Keys, Base64IsTheLibrarysForEveryLength) {
  // Payloads travel in this encoding and older readers decode them with the library: every tail
  // (no, one and two padding signs) and all byte values.
  std::string data;
  // Since 167 is odd, the first 256 values of i give every byte value once.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>((i * 167 + 13) & 0xff));
  // Lengths 0 to 300 cover all three remainders modulo 3, so every padding tail is checked.
  for (size_t n = 0; n <= data.size(); ++n) {
    std::string expected(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(expected.data(), expected.size(),
                      reinterpret_cast<const unsigned char*>(data.data()), n,
                      sodium_base64_VARIANT_ORIGINAL);
    expected.resize(expected.size() - 1);
    // The prefix checks that append_base64 writes after what the string already holds and leaves
    // it untouched.
    std::string out = "kept:";
    append_base64(out, std::string_view(data.data(), n));
    ASSERT_EQ(out, "kept:" + expected) << "length " << n;
  }
}

TEST(Keys, Base64OfLongInputsIsTheLibrarysAtEveryOffset) {
  // Past sixteen bytes the encoder takes twelve bytes a step on the CPU's vector unit where it has
  // one: every length up to a large item's, started at every alignment, against the library.
  const std::string data = seeded_bytes(1600);
  // Several start offsets shift the input's alignment in memory.
  for (size_t start : {0, 1, 5, 11}) {
    // Every length up to 64, then steps of 37, reaches many remainders modulo 12 and 3 without
    // encoding all 1600 lengths.
    for (size_t n = 0; start + n <= data.size(); n += n < 64 ? 1 : 37) {
      std::string_view part(data.data() + start, n);
      std::string out = "kept:";
      append_base64(out, part);
      ASSERT_EQ(out, "kept:" + library_base64(part)) << "start " << start << ", length " << n;
    }
  }
}

TEST(Keys, Base64BlocksEncodeWholeGroupsAndLeaveTheRest) {
  if (!base64_blocks_supported()) GTEST_SKIP() << "no SSSE3 on this CPU";
  const std::string data = seeded_bytes(400);
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t n = 0; n <= data.size(); ++n) {
    // Room for every whole 12-byte group's 16 characters, plus one spare block of '#' to catch
    // writes beyond them.
    std::string out(n / 12 * 16 + 16, '#');
    const size_t done = base64_blocks(in, n, out.data());
    EXPECT_EQ(done % 12, 0u) << n;
    // At least four input bytes must follow the encoded groups, or a step would have read beyond
    // n.
    EXPECT_TRUE(done == 0 || done + 4 <= n) << "read past the input, length " << n;
    // From 16 bytes on, the block encoder must leave fewer than 16 bytes for the table loop.
    EXPECT_TRUE(n < 16 || n - done < 16) << "stopped early, length " << n;
    ASSERT_EQ(out.substr(0, done / 3 * 4), library_base64(data.substr(0, done))) << n;
    // The character just after the encoded groups must still be the filler.
    EXPECT_EQ(out[done / 3 * 4], '#') << "wrote past its groups, length " << n;
  }
}

TEST(Keys, SealingInPlaceGivesTheLibrarysSeparateSeal) {
  // The push writes each envelope between room for the nonce and the tag and seals it there; the
  // payload must be the bytes the library gives with the plaintext and ciphertext apart, whatever
  // the room held.
  const MasterKey master = counting_key();
  const ItemSealer seal(master);
  // The encryption sub-key derived as ItemSealer derives it, so the library reference below seals
  // under the same key.
  const Digest key = hmac_sha256(master, kEncryptLabel);
  Nonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0xa0 + i);
  const std::string id = derive_item_id(master, "memory", "m-1");
  // Lengths on both sides of 16 and 64 bytes, plus large items.
  for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 1000, 5000}) {
    const std::string plain = seeded_bytes(n);
    std::string sealed(24 + n + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, nonce.data(), nonce.size());
    // The reference seal keeps plaintext and ciphertext in separate buffers, the case the in-place
    // call must reproduce.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + 24, nullptr,
                                               reinterpret_cast<const unsigned char*>(plain.data()),
                                               n, reinterpret_cast<const unsigned char*>(id.data()),
                                               id.size(), nullptr, nonce.data(), key.data());
    const std::string expected = library_base64(sealed);

    // Filler bytes in the head and the tail show that seal_in_place overwrites all of the room.
    std::string room = std::string(ItemSealer::kSealHead, '\x5a') + plain +
                       std::string(ItemSealer::kSealTail, '\x5a');
    EXPECT_EQ(seal.seal_in_place(id, room, nonce), expected) << "length " << n;
    EXPECT_EQ(room, sealed) << "the room holds nonce, ciphertext and tag, length " << n;
    // The nonce-taking operator and seal_payload must give the same payload as the in-place seal.
    EXPECT_EQ(seal(id, plain, nonce), expected) << "length " << n;
    EXPECT_EQ(seal_payload(key, nonce, id, plain), expected) << "length " << n;
  }
}

TEST(Keys, HeldSealerSealsAsEncryptItemDoes) {
  MasterKey key = counting_key();
  ItemSealer seal(key);
  for (std::string plain :
       {std::string(), std::string("{\"kind\":\"memory\"}"), std::string(5000, 'x')}) {
    // The id varies with the plaintext's first three characters, so each case seals under its own
    // associated data.
    std::string id = derive_item_id(key, "memory", plain.substr(0, 3));
    std::string payload = seal(id, plain);
    // Forty bytes of overhead for any length, the empty plaintext included.
    EXPECT_EQ(base64_decode(payload).size(), 40u + plain.size());
    auto opened = decrypt_item(key, id, payload);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(*opened, plain);
    EXPECT_NE(seal(id, plain), payload) << "a fresh nonce every time";
  }
}

TEST(Keys, UnreadablePayloadsAreRefused) {
  MasterKey key = counting_key();
  struct Case {
    std::string payload, error;
  } cases[] = {
      {"not base64!", "payload is not base64: invalid text at offset 3"},
      {std::string(52, 'A'), "payload too short"},  // 39 bytes
      {"", "payload too short"},
      {std::string(56, 'A'), "cannot decrypt item (another key?)"},  // 42 bytes of zeros
  };
  for (const auto& c : cases) {
    auto r = decrypt_item(key, "00", c.payload);
    ASSERT_FALSE(r.ok()) << c.payload;
    EXPECT_EQ(r.error().text(), c.error) << c.payload;
  }
}

TEST(RecoveryCode, FormatsAllZeroAndAllOneKeys) {
  MasterKey zero{};
  EXPECT_EQ(format_recovery_code(zero),
            "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA");
  MasterKey ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_recovery_code(ones),
            "7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-777Q");
  EXPECT_EQ(format_recovery_code(counting_key()),
            "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ");
}

TEST(RecoveryCode, RandomKeysRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    MasterKey key = generate_master_key();
    std::string code = format_recovery_code(key);
    // 52 symbols plus 12 dashes is 64 characters.
    ASSERT_EQ(code.size(), 64u);
    // The last symbol's four low bits are always zero, so only the key's last bit picks between A
    // and Q.
    EXPECT_TRUE(code.back() == 'A' || code.back() == 'Q') << code;
    // A dash at every fifth position, after each group of four.
    for (size_t at = 4; at < code.size(); at += 5) EXPECT_EQ(code[at], '-') << code;
    auto parsed = parse_recovery_code(code);
    ASSERT_TRUE(parsed.ok()) << code;
    EXPECT_EQ(*parsed, key) << code;
  }
}

TEST(RecoveryCode, ReadsLenientForms) {
  MasterKey key = counting_key();
  std::string code = format_recovery_code(key);  // AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-...
  std::string lower;
  for (char c : code) lower.push_back(static_cast<char>(std::tolower(c)));
  std::string bare, spaced, lines;
  for (char c : code) {
    if (c != '-') bare.push_back(c);
    spaced.push_back(c == '-' ? ' ' : c);
    lines.push_back(c == '-' ? '\n' : c);
  }
  std::string digits = code;  // "O" -> "0", "I" -> "1", "B" -> "8"
  for (char& c : digits) {
    if (c == 'O') c = '0';
    if (c == 'I') c = '1';
    if (c == 'B') c = '8';
  }
  ASSERT_NE(digits, code);
  // Leading spaces, non-ASCII bytes, a dash-like character and a line ending are all skipped by
  // the parser.
  std::string noisy = "  é" + code + "—\r\n";
  std::string last_b = code;
  // Sets the lowest padding bit (A to B, Q to R); the parser discards it, so the key is unchanged.
  last_b.back() = last_b.back() == 'A' ? 'B' : 'R';  // the last symbol's four low bits are padding
  for (const std::string& form : {code, lower, bare, spaced, lines, digits, noisy, last_b}) {
    auto parsed = parse_recovery_code(form);
    ASSERT_TRUE(parsed.ok()) << form;
    EXPECT_EQ(*parsed, key) << form;
  }
}

TEST(RecoveryCode, LastSymbolPaddingIsIgnored) {
  auto zero =
      parse_recovery_code("AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAB");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*zero, MasterKey{});
}

TEST(RecoveryCode, RefusesCodesThatDoNotReadAsFiftyTwoSymbols) {
  std::string code = format_recovery_code(counting_key());
  std::string bare;
  for (char c : code) {
    if (c != '-') bare.push_back(c);
  }
  for (const std::string& bad :
       {bare.substr(0, 51), bare + "A", bare.substr(0, 20) + "9" + bare.substr(20),
        std::string("9"), std::string(""), std::string("----"), std::string(104, 'A')}) {
    auto parsed = parse_recovery_code(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().text(), "invalid_key") << bad;
  }
}

TEST(Keys, NoncesAreDrawnFreshAndNoneForAnEmptyShare) {
  // A build with nothing to seal asked the random source to fill a null pointer (the sanitizer
  // build caught it): an empty draw must give nothing and touch nothing.
  EXPECT_TRUE(draw_nonces(0).empty());
  auto nonces = draw_nonces(64);
  ASSERT_EQ(nonces.size(), 64u);
  // Any duplicate nonce would collapse in the set and make it smaller than 64.
  std::set<Nonce> distinct(nonces.begin(), nonces.end());
  EXPECT_EQ(distinct.size(), nonces.size());
}

}  // namespace
}  // namespace cairn::cloud
