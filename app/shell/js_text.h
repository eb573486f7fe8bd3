// Text handed to the page as a JavaScript string literal: every answer and event payload crosses
// into the page this way (window.__cairnstone._settle(id, ok, "...")).
//
// The literal is pure ASCII: every non-ASCII character (U+2028 and U+2029 among them, which end a
// line in older script parsers) is written as \uXXXX, surrogate pairs above U+FFFF; invalid UTF-8
// from outside files becomes U+FFFD, one for each maximal invalid run a byte at a time, as the
// JSON library's "replace" handler writes it, so the page reads the same text it did before.
// Written for answers of megabytes: the large data's inbox (4.6 MB) took 311-479 ms through the
// JSON library's escaping at load 20, which is why this is not that library's dump().
#pragma once

#include <string>
#include <string_view>

namespace cairn::shell {

std::string js_string(std::string_view text);

}  // namespace cairn::shell
