#include "app/shell/js_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

using cairn::shell::js_json_literal;
using cairn::shell::js_string;

// What the window wrote before, through the JSON library: the page must read the same text.
std::string library(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

TEST(JsString, WritesPureAsciiLiterals) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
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
    EXPECT_EQ(js_string(c.in), library(c.in)) << c.name;
  }
}

TEST(JsString, AgreesWithTheJsonLibraryOnRandomBytes) {
  std::mt19937 random(20261215);
  // Bytes drawn mostly from the edges of the UTF-8 ranges, where decoders differ.
  const unsigned char pool[] = {'a',  '"',  '\\', 0x00, 0x1f, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += static_cast<char>(pool[random() % sizeof pool]);
    ASSERT_EQ(js_string(text), library(text)) << testing::PrintToString(text);
  }
}

TEST(JsJsonLiteral, WritesTheSameValueInAsciiWithoutSpaces) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"scalars", "[true,false,null,0,-0,12,-3.5,1e9,2E-7,1.5e+3]",
       "[true,false,null,0,-0,12,-3.5,1e9,2E-7,1.5e+3]"},
      {"space between tokens", " {\n\t\"a\" : [ 1 , 2 ] ,\r\"b\":{ } , \"c\":[ ]} ",
       R"({"a":[1,2],"b":{},"c":[]})"},
      {"a bare string", R"("x")", R"("x")"},
      {"escapes kept as written", R"(["a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u2028"])",
       R"(["a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u2028"])"},
      {"a lone surrogate escape, as JSON.parse takes it", R"(["\ud800"])", R"(["\ud800"])"},
      {"non-ASCII text escaped", "{\"caf\xc3\xa9\":\"\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x98\x80\"}",
       R"({"caf\u00e9":"\u2028\u2029\ud83d\ude00"})"},
      {"DEL escaped", "[\"a\x7f\"]", R"(["a\u007f"])"},
      {"invalid UTF-8 replaced", "[\"a\x80z\",\"\xe2\x82\",\"\xc0\xaf\"]",
       R"(["a\ufffdz","\ufffd","\ufffd\ufffd"])"},
      {"a closing script tag is only text", R"({"t":"</script><script>x()</script>"})",
       R"({"t":"</script><script>x()</script>"})"},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'),
       std::string(5000, '[') + std::string(5000, ']')},
      {"a long name with an escape cannot be __proto__",
       R"({"\"quoted\" name that is far longer than any escaped form of the prototype key":1})",
       R"({"\"quoted\" name that is far longer than any escaped form of the prototype key":1})"},
      {"__proto__ as a value", R"({"k":"__proto__"})", R"({"k":"__proto__"})"},
      {"names near __proto__", R"({"__proto_":1,"__proto__x":2,"\u005f_proto_":3,"__p\ro\to__":4})",
       R"({"__proto_":1,"__proto__x":2,"\u005f_proto_":3,"__p\ro\to__":4})"},
  };
  for (const Case& c : cases) {
    const auto out = js_json_literal(c.in);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.out) << c.name;
    // The same value as the JSON library reads from the original (invalid UTF-8 aside).
    if (nlohmann::json::accept(c.in)) {
      EXPECT_EQ(nlohmann::json::parse(*out), nlohmann::json::parse(c.in)) << c.name;
    }
  }
}

TEST(JsJsonLiteral, RefusesWhatIsNotOneJsonValueOrMayNameThePrototype) {
  // Text that is not one JSON value could be script once written into the page's script.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"only space", "  "},
      {"script after a value", "1); alert(1"},
      {"two values", "1 2"},
      {"a call", "f(1)"},
      {"an identifier", "undefined"},
      {"a bare word prefix", "tru"},
      {"single quotes", "['a']"},
      {"unclosed array", "[1,2"},
      {"unclosed object", R"({"a":1)"},
      {"unclosed string", R"(["abc)"},
      {"mismatched close", "[1}"},
      {"trailing comma", "[1,]"},
      {"trailing comma in an object", R"({"a":1,})"},
      {"leading comma", "[,1]"},
      {"missing colon", R"({"a" 1})"},
      {"a name that is not a string", "{a:1}"},
      {"a number name", "{1:1}"},
      {"leading zero", "[01]"},
      {"a bare point", "[1.]"},
      {"a bare exponent", "[1e]"},
      {"plus sign", "[+1]"},
      {"hex number", "[0x10]"},
      {"NaN", "[NaN]"},
      {"a raw newline in a string", "[\"a\nb\"]"},
      {"a raw NUL in a string", std::string("[\"a\0b\"]", 6)},
      {"an unknown escape", R"(["\x41"])"},
      {"a short unicode escape", R"(["\u12"])"},
      {"a non-hex unicode escape", R"(["\u12g4"])"},
      {"a comment", "[1 /* c */]"},
      {"a closing tag outside a string", "[1]</script>"},
      {"the prototype name", R"({"__proto__":{"polluted":true}})"},
      {"the prototype name, nested", R"([{"a":{"__proto__":1}}])"},
      {"the prototype name escaped", R"({"\u005f_proto__":1})"},
      {"the prototype name fully escaped",
       R"({"\u005f\u005f\u0070\u0072\u006f\u0074\u006f\u005f\u005f":1})"},
  };
  for (const auto& [name, in] : cases) {
    EXPECT_FALSE(js_json_literal(in).has_value()) << name;
  }
}

TEST(JsJsonLiteral, KeepsTheValueOfRandomJsonDocuments) {
  // Documents written by the JSON library from random strings and numbers: the literal must read
  // back as the same document, as the page's JSON.parse read the string form.
  std::mt19937 random(20261216);
  const unsigned char pool[] = {'a', '"', '\\', '/', 0x01, 0x1f, 0x7f, 0xc3, 0xa9, 0xe2, 0x80, 0xa8,
                                0xf0, 0x9f, 0x98, 0x80, 0xff, ' ', '_', 'p'};
  auto text = [&] {
    std::string s;
    const int length = static_cast<int>(random() % 10);
    for (int i = 0; i < length; ++i) s += static_cast<char>(pool[random() % sizeof pool]);
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    nlohmann::json doc = nlohmann::json::object();
    for (int k = 0; k < 4; ++k) {
      doc[text()] = nlohmann::json::array(
          {text(), static_cast<double>(random()) / 7.0, -static_cast<int64_t>(random()), nullptr});
    }
    const std::string json = doc.dump(random() % 2 ? 2 : -1, ' ', false,
                                      nlohmann::json::error_handler_t::replace);
    const auto out = js_json_literal(json);
    ASSERT_TRUE(out.has_value()) << json;
    for (unsigned char c : *out) ASSERT_LT(c, 0x80) << json;
    ASSERT_EQ(nlohmann::json::parse(*out), nlohmann::json::parse(json)) << json;
  }
}

}  // namespace
