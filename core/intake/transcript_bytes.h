// The byte-level searches of the transcript reader: where a title marker may stand, and whether
// bytes are valid UTF-8. Both run over whole buffers (a transcript's first 400 lines, its tail) at
// memory speed, so the reader pays per byte only what reading the file costs; the lines they
// point at are then parsed. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace cairn::intake {

// The offset of the first "-title\"" or "\"summary\"" in `text`, or of the first "\\u" too when
// `escapes` (a title line's type spelled with a JSON escape holds no marker as written); npos
// when there is none. A marker holds no line end, so a hit always lies within one line.
size_t find_title_marker(std::string_view text, bool escapes);

// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF):
// the same answer as util::is_valid_utf8, from simdjson's vectorised check.
bool is_valid_utf8_fast(std::string_view text);

// find_title_marker without the AVX2 form that the machine may use, for tests.
size_t find_title_marker_portable(std::string_view text, bool escapes);

}  // namespace cairn::intake
