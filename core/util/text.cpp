#include "core/util/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace cairn::util {

namespace {

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

bool is_continuation_byte(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Decoding follows the table of well-formed byte sequences in the Unicode standard (chapter 3): the
// second byte's range depends on the lead byte, which rules out overlong forms, surrogates and
// values above U+10FFFF. On a bad byte the maximal subpart read so far becomes one U+FFFD.
char32_t next_char(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int trail = 0;
  char32_t c = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacementChar;
  }
  size_t i = pos + 1;
  for (int k = 0; k < trail; ++k) {
    if (i >= text.size()) {
      pos = i;
      return kReplacementChar;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < lo || b > hi) {
      pos = i;
      return kReplacementChar;
    }
    c = (c << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
    ++i;
  }
  pos = i;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII, eight bytes at a time: most of what is checked (transcript lines) is ASCII.
    uint64_t word;
    while (pos + 8 <= text.size() &&
           (std::memcpy(&word, text.data() + pos, 8), (word & 0x8080808080808080ULL) == 0)) {
      pos += 8;
    }
    if (pos == text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    if (next_char(text, pos) == kReplacementChar) {
      // A genuine U+FFFD in the text is three bytes EF BF BD; a replacement for a bad subpart is
      // not.
      if (pos - start != 3 || text.compare(start, 3, "\xEF\xBF\xBD") != 0) return false;
    }
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) append_utf8(out, next_char(text, pos));
  return out;
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      next_char(text, pos);
    }
    ++count;
  }
  return count;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && is_continuation_byte(static_cast<unsigned char>(text[start]))) --start;
    size_t pos = start;
    const char32_t c = next_char(text, pos);
    // A decode that does not end exactly at `end` means the tail is ill-formed: not white space.
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  // ICU copies ill-formed bytes through unchanged; repairing first keeps the result valid UTF-8.
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian special cases, whatever the user's locale is.
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return valid;  // only on allocation failure
  return out;
}

std::vector<std::string_view> alphanumeric_runs(std::string_view text) {
  std::vector<std::string_view> runs;
  size_t run_start = 0;
  size_t pos = 0;
  bool in_run = false;
  while (pos < text.size()) {
    const size_t start = pos;
    const bool alnum = is_alphanumeric(next_char(text, pos));
    if (alnum && !in_run) {
      run_start = start;
      in_run = true;
    } else if (!alnum && in_run) {
      runs.push_back(text.substr(run_start, start - run_start));
      in_run = false;
    }
  }
  if (in_run) runs.push_back(text.substr(run_start));
  return runs;
}

bool is_char_boundary(std::string_view text, size_t index) {
  if (index >= text.size()) return index == text.size();
  return !is_continuation_byte(static_cast<unsigned char>(text[index]));
}

size_t floor_char_boundary(std::string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  while (index > 0 && !is_char_boundary(text, index)) --index;
  return index;
}

std::string_view clip_chars(std::string_view text, size_t max_chars) {
  size_t pos = 0;
  for (size_t n = 0; n < max_chars && pos < text.size(); ++n) next_char(text, pos);
  return text.substr(0, pos);
}

}  // namespace cairn::util
