/*
 * Checks the transcript byte searches against plain definitions. `naive_marker` is the marker
 * search one position at a time, and `util::is_valid_utf8` is the reference for UTF-8. Each marker
 * case runs through both the dispatched search and the sixteen-byte portable one, over a
 * hand-written table, over each marker placed at every offset of several blocks, and over random
 * text. The UTF-8 check runs over a table repeated at several paddings and over random byte
 * strings. Each table is first checked against its reference, so a wrong table fails on its own
 * line rather than as a search fault.
 */
#include "core/intake/transcript_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/util/text.h"

namespace cairn::intake {
namespace {

constexpr size_t kNone = std::string_view::npos;

// The definition, one position at a time.
size_t naive_marker(std::string_view text, bool escapes) {
  // Runs to the last byte, unlike the vector scans' `i + 1 < n`; a one-byte rest cannot start any
  // marker, so the answers agree.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view rest = text.substr(i);
    if ((escapes && rest.starts_with("\\u")) || rest.starts_with("-title\"") ||
        rest.starts_with("\"summary\""))
      return i;
  }
  return kNone;
}

void expect_all_forms(std::string_view text, bool escapes, size_t expected,
                      const std::string& name) {
  // On a machine without AVX2 the dispatched form is the sixteen-byte scan too, and both lines
  // test the same code.
  EXPECT_EQ(find_title_marker(text, escapes), expected) << name;
  EXPECT_EQ(find_title_marker_portable(text, escapes), expected) << name << " (portable)";
}

TEST(FindTitleMarker, FindsTheFirstMarkerAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    bool escapes;
    size_t expected;
  };
  // Expected offsets point at the marker's first byte: in `{"type":"ai-title"}` the `-` sits at
  // 11, and in `{"type":"summary"}` the opening quote of `"summary"` sits at 8.
  const Case cases[] = {
      {"empty", "", true, kNone},
      {"custom title", R"({"type":"custom-title","customTitle":"T"})", false, 15},
      {"ai title", R"({"type":"ai-title"})", false, 11},
      {"summary", R"({"type":"summary"})", false, 8},
      {"summary without its closing quote", R"({"type":"summary)", false, kNone},
      {"title without its quote", R"(-title)", false, kNone},
      {"a key starting with s", R"({"sessionId":"x","subtype":"-titles"})", false, kNone},
      {"escape counted only when asked", R"({"type":"\u0073ummary"})", false, kNone},
      {"escape", R"({"type":"\u0073ummary"})", true, 9},
      {"backslash before another letter", R"(\n\t\"\\)", true, kNone},
      {"first of two", R"("summary" then -title")", false, 0},
      {"NUL before u is no escape", std::string("a\0u", 3), false, kNone},
      {"marker at the very end", std::string(40, 'x') + "-title\"", false, 40},
      {"marker cut by the end", std::string(40, 'x') + "-title", false, kNone},
  };
  for (const Case& c : cases) {
    // ASSERT rather than EXPECT: a table entry that disagrees with the definition stops the test
    // before the searches are blamed.
    ASSERT_EQ(naive_marker(c.text, c.escapes), c.expected) << c.name << " (the table itself)";
    expect_all_forms(c.text, c.escapes, c.expected, c.name);
  }
}

TEST(FindTitleMarker, FindsEachMarkerAtEveryOffsetOfABlock) {
  // The search tests 32 (or 16) positions at a time and ends byte by byte: each marker at every
  // place of the blocks and of the end, after near misses that share its first bytes.
  for (const std::string marker : {"-title\"", "\"summary\"", "\\u"}) {
    // Only the escape marker is searched with escapes on; the other two are searched with them
    // off.
    const bool escapes = marker == "\\u";
    for (size_t at = 0; at < 80; ++at) {
      for (size_t after : {0, 1, 5, 33}) {
        // The `-` filler matches each marker's first byte but never its whole, and the trailing
        // quotes move the text's end across the vector loop's stopping point.
        std::string text = std::string(at, '-') + marker + std::string(after, '"');
        // Near misses before the marker: "-ti" and "\"su" without the rest.
        if (at >= 8) text.replace(0, 8, "-ti\"su\\x");
        const size_t expected = naive_marker(text, escapes);
        expect_all_forms(text, escapes, expected,
                         marker + " at " + std::to_string(at) + ", " + std::to_string(after) +
                             " after");
      }
    }
  }
}

TEST(FindTitleMarker, AgreesWithTheDefinitionOnRandomText) {
  // Texts drawn from the bytes the markers are made of, so that hits and near misses are dense.
  std::mt19937 rng(7);
  const std::string alphabet = "-title\"summary\\u x\n";
  for (int round = 0; round < 3000; ++round) {
    // Lengths from 0 to 199 cover empty text, texts shorter than one block, and several blocks
    // with a byte-by-byte end.
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    for (bool escapes : {false, true}) {
      expect_all_forms(text, escapes, naive_marker(text, escapes),
                       "round " + std::to_string(round));
    }
  }
}

TEST(IsValidUtf8Fast, AgreesWithTheTextCheck) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "plain text", true},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"a genuine replacement character", "\xEF\xBF\xBD", true},
      {"lone continuation byte", "a\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte form", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"cut at the end", "ab\xE2\x82", false},
      {"cut by a line end", "\xE2\x82\n\xAC", false},
  };
  for (const Case& c : cases) {
    // At several offsets, so that the vectorised check meets each sequence across its blocks.
    for (size_t pad : {0, 31, 63, 64, 100}) {
      // Pads of 31, 63 and 64 place the sequence just before and at 32- and 64-byte offsets.
      std::string text = std::string(pad, 'a') + c.bytes;
      ASSERT_EQ(util::is_valid_utf8(text), c.valid) << c.name << " (the table itself)";
      EXPECT_EQ(is_valid_utf8_fast(text), c.valid) << c.name << ", after " << pad;
    }
  }
  std::mt19937 rng(11);
  const unsigned char pieces[] = {'a', 0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                  0xF0, 0xF4, 0xA0, 0x90, 0x8F, 0xC0, 0xF5, '\n'};
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 80, 'a');
    for (char& c : text) c = static_cast<char>(pieces[rng() % sizeof pieces]);
    // Random strings have no known answer, so the reference check gives it.
    EXPECT_EQ(is_valid_utf8_fast(text), util::is_valid_utf8(text)) << "round " << round;
  }
}

}  // namespace
}  // namespace cairn::intake
