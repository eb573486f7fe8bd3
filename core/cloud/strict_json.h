// Strict reading of the JSON records that other machines and the cloud service send.
//
// parse_strict refuses a key given twice in one object ("duplicate field `x`"): the JSON library
// would silently keep the last one, and a record that names a field twice is malformed, not
// ambiguous. It also refuses arrays and objects nested more than kMaxJsonDepth deep ("recursion
// limit exceeded"): no record is nested a tenth as deep, and copying, comparing or writing a value
// nested some ten thousand levels deep recurses once per level and runs out of stack. RecordReader reads the fields of one object by name with the errors "missing field
// `x`" and "invalid type: … for field `x` of Record, expected …"; keys it is not asked for are
// ignored. Nothing here throws.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace cairn::cloud {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON text; a duplicate key in any object, or nesting deeper than kMaxJsonDepth, is an
// error.
Result<Json> parse_strict(std::string_view text);

// The JSON type's name as the errors write it ("string", "integer", "object", ...).
std::string json_type_name(const Json& value);

class RecordReader {
 public:
  // `value` must outlive the reader. A value that is not an object fails every read with
  // "invalid type: … expected struct {record}".
  RecordReader(const Json& value, std::string_view record) : value_(value), record_(record) {}

  Status expect_object() const;

  // Required fields.
  Result<std::string> text(std::string_view key) const;
  Result<int64_t> i64(std::string_view key) const;
  Result<uint64_t> u64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<const Json*> object(std::string_view key) const;
  Result<const Json*> array(std::string_view key) const;

  // Absent or null gives none.
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::optional<int64_t>> opt_i64(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  Result<const Json*> opt_object(std::string_view key) const;  // null pointer when absent or null

 private:
  Result<const Json*> field(std::string_view key) const;  // null pointer when absent
  CoreError type_error(std::string_view key, const Json& found, std::string_view wanted) const;

  const Json& value_;
  std::string record_;
};

}  // namespace cairn::cloud
