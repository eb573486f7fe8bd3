/*
 * Turns a chat's title, first prompt or session id into a short display title, clipping by
 * characters rather than bytes; chat_title picks the source and first_line_clipped keeps its first
 * non-blank trimmed line.
 */
#include "core/intake/chats.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

std::string first_line_clipped(std::string_view text, size_t max) {
  std::string_view line;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view piece = util::trim(text.substr(start, end - start));
    if (!piece.empty()) {
      line = piece;
      break;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (util::count_chars(line) <= max) return std::string(line);
  if (max == 0) return {};
  // Keeping max - 1 characters leaves room for the ellipsis, so the result is exactly max
  // characters: "abcdef" at 5 gives "abcd…".
  std::string out(util::clip_chars(line, max - 1));
  out += kEllipsis;
  return out;
}

std::string chat_title(const std::optional<std::string>& title,
                       const std::optional<std::string>& first_prompt, std::string_view id) {
  // A present but blank title still wins over the prompt, so it falls through to the id rather
  // than to the prompt.
  const std::optional<std::string>& source = title ? title : first_prompt;
  if (source) {
    std::string clipped = first_line_clipped(*source, 80);
    if (!clipped.empty()) return clipped;
  }
  // Session ids are ASCII in practice; cutting back to a boundary keeps the title valid UTF-8.
  return "Chat " + std::string(id.substr(0, util::floor_char_boundary(id, 8)));
}

}  // namespace cairn::intake
