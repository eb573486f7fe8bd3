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

// Writes the character at bytes[i] (not plain ASCII) in its escaped ASCII form and returns the
// index of the next one.
size_t escape_at(std::string& out, const unsigned char* bytes, size_t n, size_t i) {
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
    return i + 1;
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
    return i + 1;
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
    return i + k;
  }
  escape_code_point(out, cp);
  return i + length;
}

bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned hex_value(unsigned char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Whether a JSON string's checked contents (between the quotes) read "__proto__".
bool unescapes_to_proto(std::string_view raw) {
  constexpr std::string_view kProto = "__proto__";
  size_t matched = 0;
  for (size_t i = 0; i < raw.size();) {
    unsigned unit = static_cast<unsigned char>(raw[i]);
    if (unit == '\\') {
      const char e = raw[i + 1];
      if (e == 'u') {
        unit = 0;
        for (size_t k = 2; k < 6; ++k) unit = unit * 16 + hex_value(raw[i + k]);
        i += 6;
      } else {
        unit = e == 'b'   ? '\b'
               : e == 'f' ? '\f'
               : e == 'n' ? '\n'
               : e == 'r' ? '\r'
               : e == 't' ? '\t'
                          : static_cast<unsigned char>(e);
        i += 2;
      }
    } else {
      ++i;
    }
    if (matched == kProto.size() || unit != static_cast<unsigned char>(kProto[matched]))
      return false;
    ++matched;
  }
  return matched == kProto.size();
}

// One pass over a JSON text that writes it back as a script literal (see the header).
class JsonLiteral {
 public:
  explicit JsonLiteral(std::string_view json)
      : text_(json.data()), bytes_(reinterpret_cast<const unsigned char*>(json.data())),
        n_(json.size()) {
    out_.reserve(n_ + n_ / 16 + 2);
  }

  std::optional<std::string> run() {
    // The containers open around the current position: '{' or '['.
    std::string open;
    skip_space();
    for (;;) {
      // A value.
      if (i_ == n_) return std::nullopt;
      const unsigned char c = bytes_[i_];
      if (c == '{' || c == '[') {
        out_ += static_cast<char>(c);
        ++i_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        if (i_ < n_ && bytes_[i_] == close) {
          out_ += close;
          ++i_;
        } else {
          open += static_cast<char>(c);
          if (c == '{' && !key()) return std::nullopt;
          continue;
        }
      } else if (!scalar()) {
        return std::nullopt;
      }
      // After a value: a separator, the end of containers, or the end of the text.
      for (;;) {
        skip_space();
        if (open.empty()) {
          if (i_ != n_) return std::nullopt;
          return std::move(out_);
        }
        if (i_ == n_) return std::nullopt;
        const unsigned char d = bytes_[i_];
        if (d == ',') {
          out_ += ',';
          ++i_;
          skip_space();
          if (open.back() == '{' && !key()) return std::nullopt;
          break;
        }
        if (d != (open.back() == '{' ? '}' : ']')) return std::nullopt;
        out_ += static_cast<char>(d);
        ++i_;
        open.pop_back();
      }
    }
  }

 private:
  void skip_space() {
    while (i_ < n_ && (bytes_[i_] == ' ' || bytes_[i_] == '\n' || bytes_[i_] == '\r' ||
                       bytes_[i_] == '\t'))
      ++i_;
  }

  // A member's name and its colon; refuses the name "__proto__", escaped or not.
  bool key() {
    const size_t start = i_;
    bool escaped = false;
    if (!string(&escaped)) return false;
    const std::string_view raw(text_ + start + 1, i_ - start - 2);
    if (raw == "__proto__" || (escaped && unescapes_to_proto(raw))) return false;
    skip_space();
    if (i_ == n_ || bytes_[i_] != ':') return false;
    out_ += ':';
    ++i_;
    skip_space();
    return true;
  }

  bool scalar() {
    const unsigned char c = bytes_[i_];
    if (c == '"') return string(nullptr);
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == 'n') return word("null");
    if (c == '-' || is_digit(c)) return number();
    return false;
  }

  bool word(std::string_view w) {
    if (std::string_view(text_ + i_, n_ - i_).substr(0, w.size()) != w) return false;
    out_.append(w);
    i_ += w.size();
    return true;
  }

  bool number() {
    const size_t start = i_;
    if (bytes_[i_] == '-') ++i_;
    if (i_ == n_ || !is_digit(bytes_[i_])) return false;
    if (bytes_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n_ && is_digit(bytes_[i_])) ++i_;
    }
    if (i_ < n_ && bytes_[i_] == '.') {
      ++i_;
      if (i_ == n_ || !is_digit(bytes_[i_])) return false;
      while (i_ < n_ && is_digit(bytes_[i_])) ++i_;
    }
    if (i_ < n_ && (bytes_[i_] == 'e' || bytes_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (bytes_[i_] == '+' || bytes_[i_] == '-')) ++i_;
      if (i_ == n_ || !is_digit(bytes_[i_])) return false;
      while (i_ < n_ && is_digit(bytes_[i_])) ++i_;
    }
    out_.append(text_ + start, i_ - start);
    return true;
  }

  // A string from its opening quote; its escapes are checked and kept, its other characters
  // written as js_string writes them.
  bool string(bool* escaped) {
    if (i_ == n_ || bytes_[i_] != '"') return false;
    out_ += '"';
    ++i_;
    for (;;) {
      const size_t run = i_;
      while (i_ < n_ && plain(bytes_[i_])) ++i_;
      out_.append(text_ + run, i_ - run);
      if (i_ == n_) return false;
      const unsigned char c = bytes_[i_];
      if (c == '"') {
        out_ += '"';
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (escaped) *escaped = true;
        if (i_ + 1 == n_) return false;
        const unsigned char e = bytes_[i_ + 1];
        size_t length = 2;
        if (e == 'u') {
          if (n_ - i_ < 6) return false;
          for (size_t k = 2; k < 6; ++k)
            if (!is_hex(bytes_[i_ + k])) return false;
          length = 6;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          return false;
        }
        out_.append(text_ + i_, length);
        i_ += length;
        continue;
      }
      if (c < 0x20) return false;  // JSON has no raw control characters in strings
      i_ = escape_at(out_, bytes_, n_, i_);
    }
  }

  const char* text_;
  const unsigned char* bytes_;
  size_t n_;
  size_t i_ = 0;
  std::string out_;
};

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
    i = escape_at(out, bytes, n, i);
  }
  out += '"';
  return out;
}

std::optional<std::string> js_json_literal(std::string_view json) {
  return JsonLiteral(json).run();
}

}  // namespace cairn::shell
