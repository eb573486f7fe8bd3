#include "core/cloud/strict_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cloud/push.h"
#include "core/cloud/records.h"
#include "core/util/text.h"

namespace cairn::cloud {
namespace {

std::string nested_arrays(int depth, std::string_view inner = "1") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<size_t>(depth), ']');
}

std::string nested_objects(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out.append(static_cast<size_t>(depth), '}');
  return out;
}

// Copying, comparing or writing a value recurses once per level: a record nested some ten
// thousand levels deep, read from the service or from another machine's item, would run out of
// stack on its first copy. Such a text is refused as it is read.
TEST(StrictJson, RefusesNestingPastTheLimit) {
  EXPECT_TRUE(parse_strict(nested_arrays(kMaxJsonDepth)).ok());
  EXPECT_TRUE(parse_strict(nested_objects(kMaxJsonDepth)).ok());
  for (const std::string& text :
       {nested_arrays(kMaxJsonDepth + 1), nested_objects(kMaxJsonDepth + 1),
        nested_arrays(100000), nested_objects(100000),
        "{\"items\":[" + nested_arrays(100000) + "],\"more\":false}"}) {
    auto parsed = parse_strict(text);
    ASSERT_FALSE(parsed.ok()) << text.size();
    EXPECT_EQ(parsed.error().text(), "recursion limit exceeded");
  }
  // A syntax error still reads as one.
  EXPECT_NE(parse_strict(std::string(100000, '[')).error().text(), "recursion limit exceeded");
}

TEST(StrictJson, ADeepItemRecordIsAnErrorNotACrash) {
  auto envelope = read_envelope(R"({"kind":"memory","key":"m1","data":{"topics":)" +
                                nested_arrays(100000, "\"x\"") + "}}");
  ASSERT_FALSE(envelope.ok());
  EXPECT_EQ(envelope.error().text(), "recursion limit exceeded");

  auto page = parse_strict(R"({"items":[{"id":"x","rev":1,"ts":1,"deleted":false,"extra":)" +
                           nested_objects(100000) + "}],\"more\":false}");
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().text(), "recursion limit exceeded");
}

// The parser's message quotes the text it read last byte by byte, and may cut a character in two
// (here U+078D, whose first byte ends the quote).
TEST(StrictJson, ErrorTextsAreUtf8) {
  for (const std::string& text : {std::string("{\"accepted\": [{\xde\x8d\": 1}]}"),
                                  std::string("[\"\xe2\x98\x83\", \xe2\x98\x83]")}) {
    auto parsed = parse_strict(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(util::is_valid_utf8(parsed.error().text())) << parsed.error().text();
  }
}

}  // namespace
}  // namespace cairn::cloud
