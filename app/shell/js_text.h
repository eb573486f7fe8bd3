// Text handed to the page as JavaScript source: every answer and event payload crosses into the
// page as a script that the window runs in it.
//
// js_string writes a string literal. The literal is pure ASCII: every non-ASCII character (U+2028
// and U+2029 among them, which end a line in older script parsers) is written as \uXXXX, surrogate
// pairs above U+FFFF; invalid UTF-8 from outside files becomes U+FFFD, one for each maximal invalid
// run a byte at a time, as the JSON library's "replace" handler writes it, so the page reads the
// same text it did before. Written for answers of megabytes: the large data's inbox (4.6 MB) took
// 311-479 ms through the JSON library's escaping at load 20, which is why this is not that
// library's dump().
//
// js_json_literal writes a JSON text as a literal the page's script engine reads as the same value
// JSON.parse gives, so an answer can cross as `__cairnstone._answer({"id":7,"ok":true,"value":…})`:
// JavaScriptCore reads a script of that one-call form with its JSON parser, where a string literal
// went through the full script parser and then JSON.parse (about 480 ms for the 4.6 MB inbox in the
// window). The JSON is checked whole, because text that is not one JSON value could be script;
// strings are rewritten in js_string's ASCII form (invalid UTF-8 as U+FFFD), whitespace between
// tokens is dropped. Refused (std::nullopt): anything but one JSON value, and an object key that may
// be "__proto__", which a script literal reads as the object's prototype where JSON.parse makes a
// plain member; the caller then sends the text as a string for JSON.parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cairn::shell {

std::string js_string(std::string_view text);

std::optional<std::string> js_json_literal(std::string_view json);

}  // namespace cairn::shell
