// Short texts appended to one buffer and named by their place in it: one allocation for many
// texts, and names that stay good when the buffer grows, which views into it would not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cairn::util {

struct PackedTexts {
  struct Span {
    size_t at = 0, size = 0;
  };

  std::string bytes;

  Span put(std::string_view s) {
    Span span{bytes.size(), s.size()};
    bytes.append(s);
    return span;
  }
  std::string_view view(Span span) const { return {bytes.data() + span.at, span.size}; }
};

}  // namespace cairn::util
