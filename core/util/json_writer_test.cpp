/*
 * Checks the JSON text functions against fixed expectations: escaping and UTF-8 repair in
 * json_string, the shortest round-trip form of append_json_double, and comma placement and field
 * order in JsonWriter. Most tests are tables of rows, and each failed expectation streams the
 * row's name so the broken row is named. The invalid-UTF-8 rows are also parsed with
 * nlohmann::json in its non-throwing mode, so every repaired string must be JSON a standard parser
 * accepts.
 */
#include "core/util/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace cairn::util {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsUtf8Raw) {
  struct Case {
    const char* name;
    // A std::string rather than const char*, so an input can hold the embedded NUL of the
    // control-character row, built there with an explicit length of 3.
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls in lower-case hex", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"slash and DEL unescaped", "/\x7f", "\"/\x7f\""},
      {"accents and CJK raw", "é日本", "\"é日本\""},
      {"four-byte character raw", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.name;
}

// Plain text is skipped eight bytes at a time; a byte that needs attention must be found at every
// place in and across those steps, and bytes that need none (DEL, the space, '~') at the edges of
// the tests must not be taken for one.
TEST(JsonString, FindsEachSpecialByteAtEveryPlaceOfALongString) {
  struct Special {
    const char* name;
    std::string in;
    std::string out;
  };
  const Special specials[] = {
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"newline", "\n", "\\n"},
      {"unit separator", "\x1f", "\\u001f"},
      {"nul", std::string(1, '\0'), "\\u0000"},
      {"accent", "é", "é"},
      {"broken byte", "\xFF", "\xEF\xBF\xBD"},
      {"DEL", "\x7f", "\x7f"},
      {"space", " ", " "},
      {"tilde", "~", "~"},
      {"exclamation", "!", "!"},
  };
  for (const Special& c : specials) {
    // Positions 0 through 19 place the special at every offset of a string that spans more than
    // two eight-byte steps: with a one-byte special the string is 20 bytes, at = 0 puts it first,
    // at = 8 on the first byte of the second step, and at = 19 last.
    for (size_t at = 0; at <= 19; ++at) {
      const std::string in = std::string(at, 'a') + c.in + std::string(19 - at, 'b');
      const std::string out =
          "\"" + std::string(at, 'a') + c.out + std::string(19 - at, 'b') + "\"";
      EXPECT_EQ(json_string(in), out) << c.name << " at " << at;
    }
  }
}

TEST(JsonString, ReplacesInvalidUtf8InsteadOfFailing) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The counts show where a sequence is cut. A lead byte whose next byte can never complete a
  // valid character (overlong, surrogate, above the range) gives one replacement per byte, so
  // three bytes give three. A valid prefix cut short, as by 'x', gives one replacement for the
  // whole prefix.
  const Case cases[] = {
      {"stray continuation byte", "a\x80z", "a" + r + "z"},
      {"lone lead byte at the end", "a\xC3", "a" + r},
      {"overlong two-byte form", "\xC0\xAF", r + r},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"surrogate half", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated sequence is one replacement", "\xE6\x97x", r + "x"},
      {"invalid byte 0xFF", "\xFF", r},
  };
  for (const Case& c : cases) {
    std::string out = json_string(c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << c.name;
    // Whatever came in, the text parses as JSON.
    EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << c.name;
  }
}

TEST(JsonDouble, WritesShortestRoundTripForm) {
  struct Case {
    double in;
    const char* out;
  };
  // These rows pin both edges of the decimal form: 1e15 is still written out with ".0" but 1e16
  // switches to an exponent, and 0.00001 stays decimal while 1e-7 does not.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-2.0, "-2.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.5773502691896258, "0.5773502691896258"},
      {123.25, "123.25"},
      {0.00001, "0.00001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_double(out, c.in);
    EXPECT_EQ(out, c.out) << c.out;
    // Non-finite inputs are skipped here because "null" is not a number to read back. Each finite
    // one must come back through std::stod as exactly the same double.
    if (std::isfinite(c.in)) {
      EXPECT_EQ(std::stod(out), c.in) << out;
    }
  }
}

TEST(JsonWriter, PlacesCommasAndKeepsFieldOrder) {
  JsonWriter w;
  // One chain covers each way a comma arises: after a key's value, between array items that are
  // themselves containers, after an empty array written by array(), and after raw text. An empty
  // optional becomes null, and the largest uint64_t must come out whole, which it could not if it
  // went through int64_t.
  w.begin_object()
      .field("z", 1)
      .field("a", std::optional<std::string>())
      .field("m", std::optional<int64_t>(-3))
      .key("list")
      .begin_array()
      .value(true)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .value(uint64_t{18446744073709551615u})
      .end_array()
      .key("empty")
      .array(std::vector<std::string>{})
      .key("raw")
      .raw(R"({"k":[1]})")
      .field("score", 1.0)
      .end_object();
  // Keys appear in call order, "z" before "a", so the writer does no sorting.
  EXPECT_EQ(w.text(),
            R"({"z":1,"a":null,"m":-3,"list":[true,{},[],18446744073709551615],"empty":[],)"
            R"("raw":{"k":[1]},"score":1.0})");
}

}  // namespace
}  // namespace cairn::util
