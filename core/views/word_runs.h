// The word splitting shared by the word model, the themes and the suggestions: maximal runs of
// Alphabetic or numeric (Nd, Nl, No) characters, each with its full lower-case form.
//
// Most idea text is ASCII, so ASCII runs are split and lower-cased here without a copy per run;
// any other character goes through the Unicode layer (core/util/text.h), which gives the same
// results for ASCII. Internal to core/views.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/text.h"

namespace cairn::views::internal {

inline bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Calls visit(written, lowered, chars) for each run in order: the run as written (a view into
// `text`), its lower-case form (the run itself when it has no capitals and is ASCII, else a view
// into `scratch`; valid until the next call) and the number of characters of the lower-case form.
// Most runs are lower-case ASCII words: copying each into `scratch` was a fifth of the word sets
// of a large inbox.
template <class F>
void for_each_run(std::string_view text, std::string& scratch, F&& visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    bool ascii = true;
    bool capitals = false;
    while (pos < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c < 0x80) {
        if (!is_ascii_alphanumeric(c)) break;
        capitals = capitals || (c >= 'A' && c <= 'Z');
        ++pos;
      } else {
        size_t next = pos;
        if (!util::is_alphanumeric(util::next_char(text, next))) break;
        pos = next;
        ascii = false;
      }
    }
    if (pos > start) {
      const std::string_view written = text.substr(start, pos - start);
      if (ascii && !capitals) {
        visit(written, written, written.size());
      } else if (ascii) {
        scratch.assign(written);
        for (char& c : scratch) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        visit(written, std::string_view(scratch), scratch.size());
      } else {
        scratch = util::to_lower(written);
        visit(written, std::string_view(scratch), util::count_chars(scratch));
      }
    }
    // Step over the separator that ended the run.
    if (pos < text.size()) {
      if (static_cast<unsigned char>(text[pos]) < 0x80) {
        ++pos;
      } else {
        util::next_char(text, pos);
      }
    }
  }
}

// Whether a lower-cased word is one of the stop words of build_stop_words.
bool is_stop_word(std::string_view word);

inline bool all_ascii_digits(std::string_view word) {
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace cairn::views::internal
