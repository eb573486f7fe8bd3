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

// Rewrites a JSON text in place so that it is pure ASCII: every character past ASCII becomes its
// \uXXXX escape (a surrogate pair past U+FFFF), which JSON.parse reads as the same character, since
// in JSON such characters stand only inside strings. A text with invalid UTF-8 is left as it is:
// the page's decoding replaces those bytes by its own rules; so is a text whose buffer has no room
// for the escapes (a copy made to its size), which growing would copy whole into a new block.
// Returns whether the text changed. Only the part from the first byte past ASCII is moved.
//
// For the answers the page fetches as a body (app/shell/window.h): the page decodes a body into a
// string of one byte a character unless a character needs two, and then the whole joined text and
// every string parsed from it take two bytes a character. The large data's inbox holds 1,222 bytes
// of "…" in its last 700 KB of 4.6 MB (chat titles), so its 4.6 million characters crossed as
// 9.2 MB, each fresh page of it a fault in the web process (bench/README.md, "The inbox's body as
// ASCII").
bool escape_past_ascii(std::string& text);

}  // namespace cairn::shell
