/*
 * Table tests for where the script tag lands in index.html, and for how ascii_json escapes valid
 * and broken UTF-8.
 */
#include "app/bridge/page.h"

#include <gtest/gtest.h>

namespace cairn::bridge {
namespace {

TEST(InjectPageScript, PutsTheScriptFirstInHead) {
  const std::string tag = "<script src=\"/__cairnstone.js\"></script>";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each case name says what its input covers; the input with no head tag gets the tag at offset
  // 0.
  const Case cases[] = {
      {"plain head", "<html><head><title>t</title></head></html>",
       "<html><head>" + tag + "<title>t</title></head></html>"},
      {"head with attributes and upper case", "<HEAD lang=en><script type=module></script>",
       "<HEAD lang=en>" + tag + "<script type=module></script>"},
      {"a header element is not the head", "<body><header>h</header><head></head>",
       "<body><header>h</header><head>" + tag + "</head>"},
      {"no head at all", "<p>x</p>", tag + "<p>x</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(inject_page_script(c.in), c.out) << c.name;
}

TEST(AsciiJson, EscapesEveryCharacterPastAscii) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each invalid byte becomes its own U+FFFD. The overlong C0 AF yields two, the encoded surrogate
  // ED A0 80 three, F4 90 80 80 (above U+10FFFF) four, and the cut E2 80 two.
  const Case cases[] = {
      {"all ASCII stays as it is", R"({"a":"x\"y","b":[1,2]})", R"({"a":"x\"y","b":[1,2]})"},
      {"two bytes", "\"caf\xC3\xA9\"", R"("caf\u00e9")"},
      {"three bytes", "[\"a\xE2\x80\xA6\",\"\xE2\x80\xA8\"]", R"(["a\u2026","\u2028"])"},
      {"four bytes become a surrogate pair", "\"\xF0\x9F\x98\x80!\"", R"("\ud83d\ude00!")"},
      {"a stray continuation byte", "\"a\x80z\"", R"("a\ufffdz")"},
      {"a byte that is never UTF-8", "\"\xFF\xFE\"", R"("\ufffd\ufffd")"},
      {"an overlong form", "\"\xC0\xAF\"", R"("\ufffd\ufffd")"},
      {"an encoded surrogate", "\"\xED\xA0\x80\"", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\"\xF4\x90\x80\x80\"", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"a sequence cut at the end", "\"\xE2\x80", R"("\ufffd\ufffd)"},
  };
  // The case name is printed with any mismatch.
  for (const Case& c : cases) EXPECT_EQ(ascii_json(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace cairn::bridge
