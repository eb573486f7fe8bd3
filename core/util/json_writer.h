// A streaming writer of compact JSON text, for answers whose objects keep their declared field
// order.
//
// The writer appends to one buffer and places the commas itself; the caller opens and closes
// objects and arrays in order. Strings are escaped as JSON requires (quote, backslash, control
// characters as \b \f \n \r \t or \u00xx) and written otherwise as UTF-8; bytes that are not valid
// UTF-8 (text read from other programs' files can hold them) become U+FFFD instead of failing.
// Floating-point numbers are written in the shortest form that reads back as the same double, with
// ".0" on whole numbers, and null when not finite. Nothing here throws or allocates beyond the
// buffer.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::util {

// Appends s as a quoted JSON string.
void append_json_string(std::string& out, std::string_view s);
// s as a quoted JSON string.
std::string json_string(std::string_view s);
// Appends a double in shortest round-trip form ("0.5773502691896258", "1.0"), or null.
void append_json_double(std::string& out, double v);

class JsonWriter {
 public:
  JsonWriter() : JsonWriter(128) {}
  // A writer whose buffer holds `capacity` bytes before it grows: an answer of megabytes written
  // into a growing buffer touches its bytes two or three times over in fresh blocks (see
  // kept_answer_from_reader).
  explicit JsonWriter(size_t capacity) { out_.reserve(std::max<size_t>(capacity, 128)); }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Writes the key of the next member.
  JsonWriter& key(std::string_view k);

  JsonWriter& null();
  JsonWriter& value(std::string_view s);
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonWriter& value(T v) {
    if constexpr (std::is_signed_v<T>) {
      return integer(static_cast<int64_t>(v));
    } else {
      return unsigned_integer(static_cast<uint64_t>(v));
    }
  }
  JsonWriter& value(double v);
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    if (!v) return null();
    return value(*v);
  }
  // Appends text that already is one JSON value.
  JsonWriter& raw(std::string_view json);

  // key(k) then value(v).
  template <class T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  // An array of plain values.
  template <class T>
  JsonWriter& array(const std::vector<T>& items) {
    begin_array();
    for (const T& item : items) value(item);
    return end_array();
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (comma_) out_ += ',';
  }
  JsonWriter& integer(int64_t v);
  JsonWriter& unsigned_integer(uint64_t v);

  std::string out_;
  bool comma_ = false;  // a value was just completed at the current level
};

}  // namespace cairn::util
