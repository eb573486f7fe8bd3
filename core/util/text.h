// The small Unicode layer shared by the store and the views: counting characters, trimming white
// space, lower-casing, character classes and clipping text at a character boundary.
//
// Text is UTF-8 in std::string / std::string_view. A "character" is a Unicode scalar value.
// Functions accept ill-formed UTF-8 without failing: each maximal ill-formed subpart reads as one
// U+FFFD, as the Unicode standard recommends (and as a lossy UTF-8 decoder does), so counts and
// splits stay defined. Case mapping and character properties come from ICU with the root locale, so
// the results never depend on the user's locale. Every function is pure and safe to call from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character starting at byte `pos` and moves `pos` past it. An ill-formed sequence
// gives U+FFFD and moves past its maximal subpart (at least one byte). Requires pos < text.size().
char32_t next_char(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a scalar value; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed subpart replaced by U+FFFD; valid text is returned unchanged.
std::string to_valid_utf8(std::string_view text);

// The number of characters (an ill-formed subpart counts as one).
size_t count_chars(std::string_view text);

// Unicode properties of one character.
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // Alphabetic or numeric
bool is_uppercase(char32_t c);     // Uppercase

// The text without White_Space characters at either end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing of the whole text in the root locale: one character may become several
// ("İ" gives "i̇"), and a capital sigma that ends a word becomes "ς".
std::string to_lower(std::string_view text);

// The maximal runs of alphanumeric characters, in order (the separators between them dropped).
std::vector<std::string_view> alphanumeric_runs(std::string_view text);

// True when byte `index` is the end of the text or holds no UTF-8 continuation byte, so that
// cutting there never splits a character.
bool is_char_boundary(std::string_view text, size_t index);
// The largest character boundary at or below `index` (the text's size when index is beyond it).
size_t floor_char_boundary(std::string_view text, size_t index);
// The first `max_chars` characters of the text (all of it when it is shorter).
std::string_view clip_chars(std::string_view text, size_t max_chars);

}  // namespace cairn::util
