/*
 * Tests the UTF-8 and Unicode helpers with tables of named cases. These cover counting characters,
 * repairing ill-formed bytes by maximal subparts, encoding each sequence length, trimming by
 * White_Space, root-locale lower-casing, character classes, splitting into alphanumeric runs and
 * clipping at character boundaries. Each row's name or value is streamed into its assertion so a
 * failure points at that row.
 */
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cairn::util {
namespace {

TEST(Text, CountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    size_t chars;
  };
  // E2 82 is a valid prefix cut short, so it counts as one character. F0 80 80 and ED A0 80 fail
  // at their second byte (below 90 after F0, above 9F after ED), so each byte counts on its own.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"two-byte", "h\u00e9llo", 5},
      {"three-byte", "\u65e5\u672c", 2},
      {"four-byte", "\U0001F600", 1},
      {"truncated two-byte", "\xC3", 1},
      {"truncated three-byte is one subpart", "\xE2\x82", 1},
      {"overlong lead reads byte by byte", "\xF0\x80\x80", 3},
      {"surrogate reads byte by byte", "\xED\xA0\x80", 3},
      {"stray byte between letters",
       "a\xFF"
       "b",
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(count_chars(c.text), c.chars) << c.name;
}

TEST(Text, RepairsIllFormedUtf8ByMaximalSubparts) {
  // The worked example of the Unicode standard: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
  const std::string bad = "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64";
  // F1 80 80 stops at E1 as one replacement, E1 80 stops at C2, and C2 stops at 62. Each lone 80
  // or BF is its own replacement.
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_EQ(to_valid_utf8(bad),
            "a\uFFFD\uFFFD\uFFFD"
            "b\uFFFD"
            "c\uFFFD\uFFFD"
            "d");

  // A literal U+FFFD counts as valid, so is_valid_utf8 must tell it apart from a replacement made
  // for bad bytes.
  const std::string good = "caf\u00e9 \uFFFD \U0001F600";
  EXPECT_TRUE(is_valid_utf8(good));
  EXPECT_EQ(to_valid_utf8(good), good);
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Text, AppendUtf8WritesEachLengthAndRefusesSurrogates) {
  std::string out;
  for (char32_t c : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "A\u00e9\u20ac\U0001F600");
  out.clear();
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // U+200B lacks White_Space, so it stays. In the last row C3 decodes to U+FFFD, which is not
  // white space, so trimming stops after removing the blank.
  const Case cases[] = {
      {"ascii controls and space", " \t\n\v\f\r a b \r\n", "a b"},
      {"no-break and ideographic space", "\u00a0x\u3000", "x"},
      {"next line and line separator", "\u0085x\u2028\u2029", "x"},
      {"zero-width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
      {"inner white space stays", "a \u00a0 b", "a \u00a0 b"},
      {"all white space", " \t\u3000 ", ""},
      {"empty", "", ""},
      {"ill-formed tail is kept", "x\xC3 ", "x\xC3"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.name;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Text, LowerCasesWithTheFullRootMapping) {
  struct Case {
    const char* name;
    std::string text;
    std::string lower;
  };
  // Sigma lowers to final ς only after a letter and not before another, so a lone Σ gives σ and Σ
  // before '.' gives ς. İ grows from two bytes to three.
  const Case cases[] = {
      {"ascii", "Hello WORLD 42", "hello world 42"},
      {"accented", "\u00c9COLE", "\u00e9cole"},
      {"final sigma", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
      {"sigma inside and at the end", "\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},
      {"lone sigma is not final", "\u03a3", "\u03c3"},
      {"sigma before punctuation is final", "\u0391\u03a3.", "\u03b1\u03c2."},
      {"dotted capital I grows", "\u0130", "i\u0307"},
      {"capital I is never dotless", "I", "i"},
      {"capital sharp s", "\u1e9e", "\u00df"},
      {"ill-formed byte is repaired",
       "A\xFF"
       "B",
       "a\uFFFD"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.name;
}

TEST(Text, ClassifiesCharacters) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric, white_space, uppercase;
  };
  // The ASCII rows take each predicate's own fast path and the others go through ICU, so both
  // branches are checked.
  const Case cases[] = {
      {U'a', true, false, false, false},
      {U'Z', true, false, false, true},
      {U'7', false, true, false, false},
      {U'\u00e9', true, false, false, false},
      {U'\u00c9', true, false, false, true},
      {U'\u4e2d', true, false, false, false},  // CJK ideograph
      {U'\u0663', false, true, false, false},  // Arabic-Indic digit three (Nd)
      {U'\u216b', true, true, false, true},    // Roman numeral twelve (Nl)
      {U'\u00bd', false, true, false, false},  // vulgar fraction one half (No)
      {U'\u00b2', false, true, false, false},  // superscript two (No)
      {U'\u01c5', true, false, false, false},  // title-case letter, not Uppercase
      {U'_', false, false, false, false},
      {U'-', false, false, false, false},
      {U'\u20ac', false, false, false, false},
      {U'\U0001F600', false, false, false, false},
      {U'\u00a0', false, false, true, false},
      {U'\u200b', false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
    EXPECT_EQ(is_white_space(c.c), c.white_space);
    EXPECT_EQ(is_uppercase(c.c), c.uppercase);
  }
}

TEST(Text, SplitsIntoAlphanumericRuns) {
  using Runs = std::vector<std::string_view>;
  // Runs are cut between decoded characters, never inside a multibyte sequence, and '_' separates
  // because it is neither alphabetic nor numeric.
  EXPECT_EQ(alphanumeric_runs("Caf\u00e9-Cr\u00e8me, br\u00fbl\u00e9e!"),
            (Runs{"Caf\u00e9", "Cr\u00e8me", "br\u00fbl\u00e9e"}));
  EXPECT_EQ(alphanumeric_runs("snake_case x2\u00bd"), (Runs{"snake", "case", "x2\u00bd"}));
  EXPECT_EQ(alphanumeric_runs("  ...  "), Runs{});
  EXPECT_EQ(alphanumeric_runs(""), Runs{});
}

TEST(Text, ClipsAtCharacterBoundaries) {
  const std::string text = "a\u00e9\u65e5";  // 1 + 2 + 3 bytes
  struct Case {
    size_t index, floor;
  };
  // In 'aé日' the boundaries are bytes 0, 1, 3 and 6. An index inside é or 日 floors back to its
  // lead byte, and any index past the end gives 6.
  const Case floors[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {100, 6}};
  for (const Case& c : floors) EXPECT_EQ(floor_char_boundary(text, c.index), c.floor) << c.index;
  EXPECT_TRUE(is_char_boundary(text, 6));
  EXPECT_FALSE(is_char_boundary(text, 7));

  EXPECT_EQ(clip_chars(text, 0), "");
  // Two characters are three bytes here, because clip_chars counts characters.
  EXPECT_EQ(clip_chars(text, 2), "a\u00e9");
  EXPECT_EQ(clip_chars(text, 3), text);
  EXPECT_EQ(clip_chars(text, 50), text);
}

}  // namespace
}  // namespace cairn::util
