#include "app/shell/js_text.h"

namespace cairn::shell {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void escape_unit(std::string& out, unsigned unit) {
  const char text[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15],
                        kHex[(unit >> 4) & 15], kHex[unit & 15]};
  out.append(text, 6);
}

void escape_code_point(std::string& out, unsigned cp) {
  if (cp < 0x10000) return escape_unit(out, cp);
  cp -= 0x10000;
  escape_unit(out, 0xD800 + (cp >> 10));
  escape_unit(out, 0xDC00 + (cp & 0x3FF));
}

bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

std::string js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t run = i;
    while (i < n && plain(bytes[i])) ++i;
    out.append(text.data() + run, i - run);
    if (i == n) break;
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: escape_unit(out, c);  // the other controls and DEL
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length and the range of its second byte (the rest are 80..BF), which
    // leave out overlong forms, surrogates and code points past U+10FFFF.
    size_t length = 0;
    unsigned cp = 0, low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, cp = c & 0x07;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (length == 0) {  // not a lead byte
      escape_unit(out, 0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < length && i + k < n; ++k) {
      const unsigned char b = bytes[i + k];
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k < length) {
      // Cut short: one replacement for the bytes read, and the byte that broke it is read again.
      escape_unit(out, 0xFFFD);
      i += k;
      continue;
    }
    escape_code_point(out, cp);
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace cairn::shell
