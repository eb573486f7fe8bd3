#include "app/shell/js_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cairn::shell {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escape \uXXXX of one UTF-16 unit, written at `at` (six bytes).
void write_unit(char* at, unsigned unit) {
  at[0] = '\\';
  at[1] = 'u';
  for (int k = 0; k < 4; ++k) at[2 + k] = kHex[(unit >> (12 - 4 * k)) & 15];
}

void escape_unit(std::string& out, unsigned unit) {
  char text[6];
  write_unit(text, unit);
  out.append(text, 6);
}

void escape_code_point(std::string& out, unsigned cp) {
  if (cp < 0x10000) return escape_unit(out, cp);
  cp -= 0x10000;
  escape_unit(out, 0xD800 + (cp >> 10));
  escape_unit(out, 0xDC00 + (cp & 0x3FF));
}

bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// The UTF-8 sequence a byte past ASCII leads, read from `bytes` (at most `left` of them): the
// length its lead byte announces (0 when the byte leads none), how many of its bytes are well
// formed from the first on, and its code point when all of them are. The range allowed for the
// second byte leaves out overlong forms, surrogates and code points past U+10FFFF; the others
// are 80..BF.
struct Sequence {
  size_t length = 0;
  size_t valid = 0;
  unsigned cp = 0;
  bool whole() const { return length != 0 && valid == length; }
};

Sequence read_sequence(const unsigned char* bytes, size_t left) {
  Sequence s;
  const unsigned char c = bytes[0];
  unsigned low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    s.length = 2, s.cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    s.length = 3, s.cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    s.length = 4, s.cp = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  }
  if (s.length == 0) return s;
  for (s.valid = 1; s.valid < s.length && s.valid < left; ++s.valid) {
    const unsigned char b = bytes[s.valid];
    if (b < (s.valid == 1 ? low : 0x80) || b > (s.valid == 1 ? high : 0xBF)) break;
    s.cp = (s.cp << 6) | (b & 0x3F);
  }
  return s;
}

size_t escaped_size(unsigned cp) { return cp < 0x10000 ? 6 : 12; }

// The first byte past ASCII from `i` on, eight bytes a step; n when there is none.
size_t next_past_ascii(const unsigned char* bytes, size_t i, size_t n) {
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && bytes[i] < 0x80) ++i;
  return i;
}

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
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          escape_unit(out, c);  // the other controls and DEL
      }
      ++i;
      continue;
    }
    const Sequence seq = read_sequence(bytes + i, n - i);
    if (!seq.whole()) {
      // Not a lead byte, or cut short: one replacement for the bytes read, and the byte that broke
      // the sequence is read again.
      escape_unit(out, 0xFFFD);
      i += std::max<size_t>(seq.valid, 1);
      continue;
    }
    escape_code_point(out, seq.cp);
    i += seq.length;
  }
  out += '"';
  return out;
}

bool escape_past_ascii(std::string& text) {
  const size_t n = text.size();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t first = next_past_ascii(in, 0, n);
  if (first == n) return false;
  size_t extra = 0;
  for (size_t i = first; i < n; i = next_past_ascii(in, i, n)) {
    const Sequence seq = read_sequence(in + i, n - i);
    if (!seq.whole()) return false;
    extra += escaped_size(seq.cp) - seq.length;
    i += seq.length;
  }
  // Growing past the buffer would copy the whole text into a new block of twice its size, each
  // fresh page of it a fault: the text then goes as it is.
  if (text.capacity() < n + extra) return false;
  text.resize(n + extra);
  // From the end back to the first byte past ASCII: what is written lies at or after what is still
  // to read, the text growing by the escapes not yet written.
  char* out = text.data();
  in = reinterpret_cast<const unsigned char*>(out);
  size_t read = n, write = n + extra;
  while (read > first) {
    size_t run = read;
    while (run > first && in[run - 1] < 0x80) --run;
    if (run < read) {
      write -= read - run;
      std::memmove(out + write, in + run, read - run);
      read = run;
      continue;
    }
    size_t start = read - 1;
    while ((in[start] & 0xC0) == 0x80) --start;
    const unsigned cp = read_sequence(in + start, read - start).cp;
    write -= escaped_size(cp);
    if (cp < 0x10000) {
      write_unit(out + write, cp);
    } else {
      write_unit(out + write, 0xD800 + ((cp - 0x10000) >> 10));
      write_unit(out + write + 6, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    read = start;
  }
  return true;
}

}  // namespace cairn::shell
