#include "app/shell/js_text.h"

#include <cstdint>
#include <cstring>

#include "core/util/text.h"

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

// The character at `i`, moving `i` past it, as util::next_char reads it; false when the bytes there
// are not well-formed UTF-8 (next_char then gives U+FFFD, which well-formed text spells EF BF BD).
bool next_well_formed(std::string_view text, size_t& i, char32_t& c) {
  const size_t at = i;
  c = util::next_char(text, i);
  return c != util::kReplacementChar || text.substr(at, i - at) == "\xEF\xBF\xBD";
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
    // An ill-formed sequence reads as one U+FFFD for its longest well-formed start; the byte that
    // broke it is read again.
    escape_code_point(out, util::next_char(text, i));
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
    const size_t at = i;
    char32_t cp;
    if (!next_well_formed(text, i, cp)) return false;
    extra += escaped_size(cp) - (i - at);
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
    size_t at = start;
    const char32_t cp = util::next_char(text, at);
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
