/*
 * Checks the title helpers with table-driven cases, each naming itself in the failure message:
 * first_line_clipped for blank-line skipping, trimming and character-based clipping, and
 * chat_title for its order of sources and its fallback to a cut id.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/intake/chats.h"

namespace cairn::intake {
namespace {

// Builds multi-byte inputs, such as 81 copies of a two-byte letter, whose byte length is far over
// the character limit.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(FirstLineClipped, TakesTheFirstNonBlankLineTrimmedAndClipsByCharacters) {
  const std::string e_acute = "\xC3\xA9";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string name;
    std::string text;
    size_t max;
    std::string expected;
  };
  // The "characters not bytes" case has 162 bytes but 81 characters, so at max 80 it keeps 79
  // letters plus the ellipsis, while 80 letters stay whole.
  const std::vector<Case> cases = {
      {"blank lines skipped", "\n   \n  Fix the build \nmore", 13, "Fix the build"},
      {"roomy max", "\n   \n  Fix the build \nmore", 200, "Fix the build"},
      {"one over", "\n   \n  Fix the build \nmore", 12, "Fix the bui" + ellipsis},
      {"exactly max", "abcde", 5, "abcde"},
      {"max plus one", "abcdef", 5, "abcd" + ellipsis},
      {"characters not bytes", repeat(e_acute, 81), 80, repeat(e_acute, 79) + ellipsis},
      {"two-byte letters within max", repeat(e_acute, 80), 80, repeat(e_acute, 80)},
      {"unicode white space trimmed", "\xE3\x80\x80\xC2\xA0Hello\xE2\x80\xA9", 80, "Hello"},
      {"carriage return trimmed", "\r\nTitle\r\nnext", 80, "Title"},
      {"all blank", "  \n \t \n", 80, ""},
      {"empty", "", 80, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(first_line_clipped(c.text, c.max), c.expected) << c.name;
}

TEST(ChatTitle, PrefersTitleThenPromptThenId) {
  const std::string id = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  using Opt = std::optional<std::string>;
  struct Case {
    std::string name;
    Opt title;
    Opt prompt;
    std::string id;
    std::string expected;
  };
  // The id fallback takes at most 8 bytes, cut back to a character boundary: "abcdefg" followed by
  // a two-byte letter would be split at byte 8, so only 7 characters remain.
  const std::vector<Case> cases = {
      {"title", "Refactor", "Hello", id, "Refactor"},
      {"prompt when no title", std::nullopt, "  Hello\nworld", id, "Hello"},
      {"blank title beats prompt", "   ", "Hello", id, "Chat a1b2c3d4"},
      {"nothing", std::nullopt, std::nullopt, id, "Chat a1b2c3d4"},
      {"blank prompt", std::nullopt, " \n ", id, "Chat a1b2c3d4"},
      {"short id whole", std::nullopt, std::nullopt, "ab12c", "Chat ab12c"},
      {"id cut at a character boundary", std::nullopt, std::nullopt, "abcdefg\xC3\xA9xyz",
       "Chat abcdefg"},
      {"long title clipped to 80", repeat("x", 100), std::nullopt, id,
       repeat("x", 79) + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat_title(c.title, c.prompt, c.id), c.expected) << c.name;
}

}  // namespace
}  // namespace cairn::intake
