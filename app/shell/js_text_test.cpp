#include "app/shell/js_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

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

}  // namespace
