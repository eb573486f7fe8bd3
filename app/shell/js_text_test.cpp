/*
 * Checks js_string and escape_past_ascii against nlohmann::json's own escaping, which is what the
 * page read before. Fixed cases pin exact literals and the rules for invalid UTF-8, and seeded
 * random inputs compare both byte for byte. For escape_past_ascii each fixed case also runs with a
 * buffer shrunk to fit, where a text that would have to grow must come back unchanged with false.
 */
#include "app/shell/js_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

using cairn::shell::escape_past_ascii;
using cairn::shell::js_string;

// What the window wrote before, through the JSON library: the page must read the same text.
std::string library(const std::string& text) {
  // Indent -1 gives the compact form, true asks for ASCII output, and the replace handler writes
  // each invalid run as U+FFFD.
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

TEST(JsString, WritesPureAsciiLiterals) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Traced through the rule of one U+FFFD for each maximal invalid run: in "overlong", C0 begins
  // no well-formed sequence, so C0 and AF each stand alone and give two replacements; in "cut
  // short, then ASCII", E2 82 is one cut start and gives one replacement, and z is then read again
  // as itself.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "map 12/3", R"("map 12/3")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls and DEL", std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
      {"two bytes", "caf\xc3\xa9", R"("caf\u00e9")"},
      {"line separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"above the basic plane", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"stray continuation", "a\x80z", R"("a\ufffdz")"},
      {"cut short, then ASCII", "\xe2\x82z", R"("\ufffdz")"},
      {"cut short at the end", "a\xf0\x9f\x98", R"("a\ufffd")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(js_string(c.in), c.out) << c.name;
    // Each case is held both to its written literal and to the library, so a wrong row in the
    // table cannot pass on its own.
    EXPECT_EQ(js_string(c.in), library(c.in)) << c.name;
  }
}

TEST(JsString, AgreesWithTheJsonLibraryOnRandomBytes) {
  // A fixed seed makes any failure repeat on the next run.
  std::mt19937 random(20261215);
  // Bytes drawn mostly from the edges of the UTF-8 ranges, where decoders differ.
  const unsigned char pool[] = {'a',  '"',  '\\', 0x00, 0x1f, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 11 bytes, so empty texts and texts that end inside a sequence both
    // come up.
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += static_cast<char>(pool[random() % sizeof pool]);
    // ASSERT stops at the first disagreement and prints the text with its bytes escaped.
    ASSERT_EQ(js_string(text), library(text)) << testing::PrintToString(text);
  }
}

TEST(EscapePastAscii, WritesEveryCharacterPastAsciiAsItsEscape) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;  // the text as it was when it is left alone
  };
  const std::string ascii = R"({"a":["map 12/3","q\"\\",1.5e3,null]})";
  // The invalid rows expect the input back whole, even where the valid part comes first and would
  // already have been counted.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII only", ascii, ascii},
      {"two bytes", "{\"t\":\"caf\xc3\xa9\"}", R"({"t":"caf\u00e9"})"},
      {"three bytes at the end", "[\"a\xe2\x80\xa6\"]", R"(["a\u2026"])"},
      {"line separators", "\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {"above the basic plane", "\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"},
      {"in a member's name", "{\"\xc3\xa9\":1}", R"({"\u00e9":1})"},
      {"first and last byte", "\xc3\xa9xxxxxxxxxxxxxxxxx\xe2\x80\xa6",
       R"(\u00e9xxxxxxxxxxxxxxxxx\u2026)"},
      {"past the eight-byte steps", "0123456789abcdefghi\xc3\xa9 0123456789\xf0\x9f\x98\x80.",
       R"(0123456789abcdefghi\u00e9 0123456789\ud83d\ude00.)"},
      {"next to each other", "\xc3\xa9\xe2\x80\xa6\xf0\x9f\x98\x80\xc3\xa9",
       R"(\u00e9\u2026\ud83d\ude00\u00e9)"},
      // Invalid UTF-8 anywhere: the whole text stays as it was.
      {"stray continuation", "\"a\x80z\"", "\"a\x80z\""},
      {"cut short at the end", "\"\xc3\xa9\xf0\x9f\x98", "\"\xc3\xa9\xf0\x9f\x98"},
      {"cut short, then ASCII", "\"\xe2\x82z\xc3\xa9\"", "\"\xe2\x82z\xc3\xa9\""},
      {"overlong", "\"\xc0\xaf\"", "\"\xc0\xaf\""},
      {"surrogate", "\"\xed\xa0\x80\"", "\"\xed\xa0\x80\""},
      {"past U+10FFFF", "\"\xf4\x90\x80\x80\"", "\"\xf4\x90\x80\x80\""},
      {"valid, then a bad byte far on", "\xe2\x80\xa6" + std::string(40, 'x') + "\xff",
       "\xe2\x80\xa6" + std::string(40, 'x') + "\xff"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // Reserving the expected size gives the in-place rewrite its room; where the text is left
    // alone, out equals in and the reserve changes nothing.
    text.reserve(c.out.size());
    const bool changed = escape_past_ascii(text);
    EXPECT_EQ(text, c.out) << c.name;
    // The return value must be true exactly when the text changed.
    EXPECT_EQ(changed, c.out != c.in) << c.name;
    // Without room for the escapes the text goes as it is.
    std::string tight(c.in.data(), c.in.size());
    tight.shrink_to_fit();
    // shrink_to_fit is only a request, so the check runs just where the capacity really came out
    // short; for example, "two bytes" is 13 bytes and needs 17 once escaped.
    if (tight.capacity() < c.out.size()) {
      EXPECT_FALSE(escape_past_ascii(tight)) << c.name;
      EXPECT_EQ(tight, c.in) << c.name;
    }
  }
}

// Builds random JSON objects from well-formed text and dumps each one plain and with ASCII output.
// The in-place rewrite of the plain dump must equal the ASCII dump and parse back to the same
// value.
TEST(EscapePastAscii, GivesTheJsonLibrarysAsciiTextForRandomValues) {
  std::mt19937 random(20261217);
  // Code points from every length of UTF-8 and its edges, among ASCII that JSON escapes and not
  // (DEL left out: the library's ASCII text escapes it, which JSON does not need).
  const unsigned pool[] = {'a',    '"',    '\\',    0x01,    0x80,    0xe9,
                           0x7ff,  0x800,  0x2026,  0x2028,  0xd7ff,  0xe000,
                           0xfffd, 0xffff, 0x10000, 0x1f600, 0x10ffff};
  // Encodes each drawn code point as UTF-8 by hand, up to 39 of them a text; the pool skips the
  // surrogate range, so every text is well-formed.
  auto random_text = [&] {
    std::string utf8;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      const unsigned cp = pool[random() % (sizeof pool / sizeof pool[0])];
      if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
      } else if (cp < 0x800) {
        utf8 += static_cast<char>(0xC0 | (cp >> 6));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (cp >> 12));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        // For U+10FFFF: 0xF0 | 4 gives F4, and the next three bytes are 8F, BF, BF.
        utf8 += static_cast<char>(0xF0 | (cp >> 18));
        utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return utf8;
  };
  for (int round = 0; round < 2000; ++round) {
    nlohmann::json value = nlohmann::json::object();
    const int members = static_cast<int>(random() % 6);
    for (int i = 0; i < members; ++i)
      value[random_text()] = nlohmann::json::array({random_text(), static_cast<int>(random() % 9)});
    std::string text = value.dump();
    const std::string ascii = value.dump(-1, ' ', true);
    // Up to two spare bytes are added, so some rounds have exactly the room needed and others a
    // little more.
    text.reserve(ascii.size() + static_cast<size_t>(round % 3));
    // A change is expected exactly when the ASCII dump differs from the plain one, that is, when
    // some character lies past ASCII.
    EXPECT_EQ(escape_past_ascii(text), ascii != value.dump());
    ASSERT_EQ(text, ascii) << value.dump();
    // Parsing back also covers escapes in member names, not only in values.
    ASSERT_EQ(nlohmann::json::parse(text), value);
  }
}

}  // namespace
